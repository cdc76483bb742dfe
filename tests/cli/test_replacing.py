"""An earlier send.dat replaced: its mode, its links, the input itself."""

import os
import stat

from harness import Case, host_streams, posix_only, random_data


class Replacing(Case):
    @host_streams
    def test_input_is_send_dat_itself(self):
        data = random_data(3000, 3)
        os.mkdir(self.path("sub"))
        for how in ["send.dat", "./send.dat", "ABS", "symlink", "hardlink", "sub/../send.dat"]:
            with self.subTest(how=how):
                for extra in ["alias", "sub/alias"]:
                    if os.path.lexists(self.path(extra)):
                        os.remove(self.path(extra))
                self.put("send.dat", data)
                name = how
                if how == "ABS":
                    name = self.path("send.dat")
                elif how == "symlink":
                    os.symlink("send.dat", self.path("alias"))
                    name = "alias"
                elif how == "hardlink":
                    os.link(self.path("send.dat"), self.path("sub", "alias"))
                    name = "sub/alias"
                self.assert_framed(self.run_tool(name), data)

    @posix_only
    def test_keeps_permission_bits_of_replaced_file(self):
        self.put("send.dat", b"old")
        os.chmod(self.path("send.dat"), 0o640)
        self.put("in.bin", b"abc")
        self.assert_framed(self.run_tool("in.bin"), b"abc")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("send.dat")).st_mode), 0o640)

    @posix_only
    def test_new_file_follows_umask(self):
        self.put("in.bin", b"abc")
        result = self.run_tool("in.bin", prefix=["sh", "-c", 'umask 027 && exec "$@"', "sh"])
        self.assert_framed(result, b"abc")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("send.dat")).st_mode), 0o640)

    @host_streams
    def test_symlinked_send_dat_keeps_pointing_at_its_target(self):
        os.mkdir(self.path("store"))
        self.put(os.path.join("store", "frames.bin"), b"old")
        os.symlink(os.path.join("store", "frames.bin"), self.path("send.dat"))
        data = random_data(1500, 4)
        self.put("in.bin", data)
        self.assert_framed(self.run_tool("in.bin"), data)
        self.assertTrue(os.path.islink(self.path("send.dat")))
        self.assertEqual(os.readlink(self.path("send.dat")), os.path.join("store", "frames.bin"))
        self.assert_entries("frames.bin", where=self.path("store"))

    @posix_only
    def test_dangling_symlink_creates_its_target(self):
        os.mkdir(self.path("store"))
        os.symlink(os.path.join("store", "new.bin"), self.path("send.dat"))
        self.put("in.bin", b"abc")
        self.assert_framed(self.run_tool("in.bin"), b"abc")
        self.assertTrue(os.path.islink(self.path("send.dat")))
        self.assert_entries("new.bin", where=self.path("store"))
