"""Runs as nobody, where permissions really apply."""

import os

from harness import NOT_FOUND, Case, needs_other_users, posix_only, random_data


@posix_only
@needs_other_users
class Unprivileged(Case):
    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        self.tool = self.private_copy()
        self.put("in.bin", random_data(3000, 7))
        os.chmod(self.path("in.bin"), 0o644)

    def run_as_nobody(self, cwd):
        return self.run_as_user(self.path("in.bin"), cwd=cwd, tool=self.tool)

    def test_read_only_send_dat_is_not_replaced(self):
        # In a directory nobody may write: the file's own mode decides.
        os.mkdir(self.path("rw"))
        os.chmod(self.path("rw"), 0o777)  # exactly: mkdir's mode is cut by the umask
        self.put(os.path.join("rw", "send.dat"), b"earlier")
        os.chmod(self.path("rw", "send.dat"), 0o444)
        result = self.run_as_nobody(self.path("rw"))
        self.assert_failed(result, 40, b"IMPOSSIBLE DE CREER SEND.DAT")
        self.assertEqual(self.get(os.path.join("rw", "send.dat")), b"earlier")
        self.assert_entries("send.dat", where=self.path("rw"))

    def test_unreadable_input_is_not_found(self):
        os.mkdir(self.path("rw"))
        os.chmod(self.path("rw"), 0o777)
        os.chmod(self.path("in.bin"), 0o600)
        result = self.run_as_nobody(self.path("rw"))
        self.assert_failed(result, 20, NOT_FOUND)
        self.assert_entries(where=self.path("rw"))

    def test_unreadable_file_named_like_a_switch_is_not_found(self):
        # It is there, so the name is no switch: the not-found message, as
        # for any file that does not open, and no help.
        os.mkdir(self.path("rw"))
        os.chmod(self.path("rw"), 0o777)
        self.put(os.path.join("rw", "--help"), b"abc")
        os.chmod(self.path("rw", "--help"), 0o600)
        result = self.run_as_user("--help", cwd=self.path("rw"), tool=self.tool)
        self.assert_failed(result, 20, NOT_FOUND)
        self.assert_entries("--help", where=self.path("rw"))
