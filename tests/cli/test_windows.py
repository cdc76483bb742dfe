"""What a native Windows build must do besides the text console."""

import os
import signal

from harness import Case, host_streams, interrupt_run, windows_only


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
