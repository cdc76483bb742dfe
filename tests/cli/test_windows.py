"""What a native Windows build must do besides the text console."""

import os
import signal
import subprocess

from harness import EMULATOR, NL, Case, built_program, frames_of, host_streams, interrupt_run, windows_only

BRAXCHK = built_program("BRAXCHK")


@windows_only
class Windows(Case):
    def test_names_beyond_the_ansi_code_page_open_as_typed(self):
        data = b"\r\n\x1a" * 400
        for name in ["Donn\u00e9es \u00e9t\u00e9.bin", "\u65e5\u672c\u8a9e \u0444\u0430\u0439\u043b.bin",
                     "\u00e9t\u00e9\\in.bin"]:
            with self.subTest(name=name):
                if "\\" in name:
                    os.makedirs(self.path(name.split("\\")[0]), exist_ok=True)
                self.put(name.replace("\\", os.sep), data)
                self.assert_framed(self.run_tool(name), data)

    def test_read_only_send_dat_is_not_replaced(self):
        self.put("send.dat", b"earlier")
        os.chmod(self.path("send.dat"), 0o444)
        self.put("in.bin", b"abc")
        self.assert_failed(self.run_tool("in.bin"), 40, b"IMPOSSIBLE DE CREER SEND.DAT")
        self.assertEqual(self.get(), b"earlier")
        self.assert_entries("in.bin", "send.dat")

    @host_streams
    def test_interrupted_or_killed_run_leaves_earlier_send_dat_and_nothing_else(self):
        # Ctrl-C reaches the console handler, which ends the run with
        # STATUS_CONTROL_C_EXIT (Wine gives its low byte); a termination or
        # a kill runs no code of the tool's at all.
        for sig, status in [(signal.SIGINT, 0xC000013A & 0xFF), (signal.SIGTERM, -signal.SIGTERM),
                            (signal.SIGKILL, -signal.SIGKILL)]:
            with self.subTest(signal=sig):
                # The temporary file shows once it has content.
                returncode, _, _ = interrupt_run(self, sig, lambda proc: any(
                    n.startswith(".send.dat.") and os.path.getsize(self.path(n))
                    for n in os.listdir(self.dir)), seed=18)
                self.assertEqual(returncode, status)

    def attributes(self, name):
        """The DOS attribute letters Wine's own ATTRIB shows for `name`."""
        out = subprocess.run(EMULATOR + ["attrib", name], cwd=self.dir, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
        # "A    H        Z:\tmp\in\send.dat": the letters before the path.
        path_at = out.find(b":\\")
        return out[:path_at - 1].decode("ascii", "replace") if path_at > 0 else ""

    def test_hidden_send_dat_stays_hidden_when_replaced(self):
        self.put("send.dat", b"earlier")
        subprocess.run(EMULATOR + ["attrib", "+h", "send.dat"], cwd=self.dir, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if "H" not in self.attributes("send.dat"):
            self.skipTest("this file system keeps no DOS attributes for Wine (no user extended attributes)")
        data = b"abc" * 300
        self.put("in.bin", data)
        self.assert_framed(self.run_tool("in.bin"), data)
        self.assertIn("H", self.attributes("send.dat"))
        self.assert_entries("in.bin", "send.dat")

    def test_console_redirected_into_send_dat_is_refused_before_any_frame(self):
        # As `braxel in.bin > send.dat` and `>> send.dat` in cmd.exe.
        self.put("in.bin", b"abc" * 400)
        for mode, kept in [("wb", b""), ("ab", b"earlier")]:
            with self.subTest(mode=mode):
                self.put("send.dat", b"earlier")
                with open(self.path("send.dat"), mode) as out:
                    result = self.run_tool("in.bin", stdout=out)
                # Told before the banner, as on Linux: nothing reaches
                # send.dat, which stays as the shell left it.
                self.assertEqual(result.status, 40)
                self.assertEqual(self.get(), kept)
                self.assert_entries("in.bin", "send.dat")

    def test_help_sends_windows_users_to_the_readme_of_the_zip(self):
        result = self.run_tool("/?")
        self.assertEqual(result.status, 0)
        self.assertIn(b"README.TXT (WINDOWS", result.out)
        self.assertNotIn(b"README.md", result.out)

    def test_output_to_a_device_is_written_through(self):
        data = b"xyz" * 700
        self.put("in.bin", data)
        self.assert_framed(self.run_tool("in.bin"), data)
        for device in ["NUL", "nul", "\\\\.\\NUL"]:
            with self.subTest(device=device):
                result = self.run_tool("-o", device, "send.dat", tool=BRAXCHK)
                self.assertEqual(result.status, 0, result.out)
                self.assert_entries("in.bin", "send.dat")
