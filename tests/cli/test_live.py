"""braxchk fed live, as from a receiver's pipe: '-' is standard input in
every capture form, each frame's report line comes out while the writer
still writes, the first interrupt ends the reading as the recording's end
would (the report, the summary and the rebuilt file), and on a terminal a
status line on standard error says how the reading goes.

BRAXCHK, BRAXMOD and BRAXEL name the built programs (the other settings are
the harness's).
"""

import os
import pty
import re
import select
import signal
import subprocess
import threading
import time

from harness import DOS, Case, built_program, command, frames_of, posix_only, random_data

BRAXCHK = built_program("BRAXCHK")
BRAXMOD = built_program("BRAXMOD")
FRAME_LEN = 768
BLOCK_LEN = 512
BLOCKS = 12
LEAD_IN_BITS = 2400
SAMPLES_PER_BIT = 5  # braxmod's 48 kHz


def bits_of(data):
    return bytes((b >> (7 - i)) & 1 for b in data for i in range(8))


class Live(Case):
    """Captures of a dozen frames through a pipe into '-'."""

    def setUp(self):
        super().setUp()
        if BRAXCHK is None or DOS:
            self.skipTest("runs from pipes fed as they go: not on MS-DOS, whose pipes are files")
        self.data = random_data(BLOCKS * BLOCK_LEN - 100, 33)
        self.put("data.bin", self.data)
        self.assertEqual(subprocess.run(command("data.bin"), cwd=self.dir, stdout=subprocess.DEVNULL).returncode, 0)

    def forms(self):
        """(name, braxchk's options, the capture, the bytes that carry the
        first n frames whole) for each form braxchk reads."""
        send = self.get("send.dat")
        rows = [
            ("packed", [], send, lambda n: n * FRAME_LEN),
            ("unpacked", ["--unpacked"], bits_of(send), lambda n: n * FRAME_LEN * 8),
            ("soft s8", ["--soft", "s8"], bytes(0x40 if b else 0xC0 for b in bits_of(send)),
             lambda n: n * FRAME_LEN * 8),
        ]
        if BRAXMOD is not None:
            proc = subprocess.run(command("-o", "tx.wav", "send.dat", tool=BRAXMOD), cwd=self.dir,
                                  stderr=subprocess.PIPE)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            rows.append(("audio", ["--audio"], self.get("tx.wav"),
                         lambda n: 44 + 2 * SAMPLES_PER_BIT * (LEAD_IN_BITS + n * FRAME_LEN * 8)))
        return rows

    def start(self, args, stderr=subprocess.PIPE):
        proc = subprocess.Popen(command(*args, tool=BRAXCHK), cwd=self.dir, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=stderr)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)  # a run a failed case left waiting for its input
        return proc

    def write(self, proc, data):
        """Writes `data` on a thread of its own (the run reads as it
        reports); gives the thread."""
        def feed():
            try:
                proc.stdin.write(data)
                proc.stdin.flush()
            except BrokenPipeError:
                pass
        writer = threading.Thread(target=feed)
        writer.start()
        return writer

    def finish(self, proc, seconds=300):
        """The rest of the run's output and messages once it ends, its
        standard input left as it is (open, for a run that must end by
        itself); killed should it not end within `seconds`."""
        timer = threading.Timer(seconds, proc.kill)
        timer.start()
        try:
            out = proc.stdout.read()
            err = proc.stderr.read() if proc.stderr else b""
            proc.wait()
        finally:
            timer.cancel()
        return out, err

    def lines_until(self, proc, count, seconds=120):
        """The report's output until it holds `count` frame lines, the run
        ends, or `seconds` pass: a generous bound for a loaded machine, not
        a measure of speed."""
        seen = b""
        deadline = time.monotonic() + seconds
        while seen.count(b": block ") < count and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 0.1)
            if ready:
                got = os.read(proc.stdout.fileno(), 65536)
                if not got:
                    break
                seen += got
        return seen

    def test_lines_come_while_the_writer_still_writes(self):
        """Half the frames written and the pipe held open: their lines are
        out already (nothing waits for a buffer to fill or the input to
        end); the rest then gives the whole file.  The audio path holds back
        no more than a frame."""
        for name, args, capture, upto in self.forms():
            with self.subTest(name):
                proc = self.start(args + ["-o", "out.bin", "--length", str(len(self.data)), "-"])
                half = BLOCKS // 2
                self.write(proc, capture[:upto(half)]).join()
                seen = self.lines_until(proc, half - 1)
                self.assertIsNone(proc.poll(), "the run ended before its input did")
                self.assertGreaterEqual(seen.count(b": block "), half - 1, seen)
                self.assertTrue(seen.startswith(b"-: block 0 "), seen[:80])
                self.write(proc, capture[upto(half):]).join()
                proc.stdin.close()
                out, err = self.finish(proc)
                self.assertEqual(err, b"")
                self.assertEqual(proc.returncode, 0, (seen + out)[-300:])
                self.assertEqual(self.get("out.bin"), self.data)

    def test_standard_input_redirected_from_a_file(self):
        """'-' on a file given as standard input: read once, as a pipe, to
        the same report as the file by its name."""
        self.put("capture.bin", self.get("send.dat"))
        by_name = subprocess.run(command("capture.bin", tool=BRAXCHK), cwd=self.dir, stdout=subprocess.PIPE)
        with open(self.path("capture.bin"), "rb") as f:
            by_stdin = subprocess.run(command("-", tool=BRAXCHK), cwd=self.dir, stdin=f, stdout=subprocess.PIPE)
        self.assertEqual(by_stdin.returncode, 0)
        self.assertEqual(by_stdin.stdout.replace(b"-: ", b"capture.bin: "), by_name.stdout)

    @posix_only
    def test_first_interrupt_ends_the_reading_as_its_end(self):
        """SIGINT or SIGTERM with half the frames in and the pipe still
        open: the run reports, sums up and writes what it rebuilt, ending 1
        (incomplete), as a recording that stopped there would."""
        rows = [(name, args, capture, upto, sig) for (name, args, capture, upto) in self.forms()
                if name in ("packed", "audio") for sig in (signal.SIGINT, signal.SIGTERM)]
        for name, args, capture, upto, sig in rows:
            with self.subTest(name, signal=sig.name):
                if os.path.exists(self.path("out.bin")):
                    os.remove(self.path("out.bin"))
                proc = self.start(args + ["-o", "out.bin", "--length", str(len(self.data)), "-"])
                half = BLOCKS // 2
                self.write(proc, capture[:upto(half)]).join()
                seen = self.lines_until(proc, half - 1)
                self.assertIsNone(proc.poll(), "the run ended before its input did")
                proc.send_signal(sig)
                out, err = self.finish(proc)
                proc.stdin.close()
                self.assertEqual(err, b"")
                self.assertEqual(proc.returncode, 1, (seen + out)[-300:])
                report = seen + out
                good = report.count(b", good")
                self.assertGreaterEqual(good, half - 1)
                # A frame the interrupt cut short is reported bad, as at a
                # recording's end; the rest are missing.
                summary = re.search(rb"\n(\d+) blocks: (\d+) good, (\d+) bad, (\d+) missing", report)
                self.assertIsNotNone(summary, report[-300:])
                blocks, summed_good, _, missing = map(int, summary.groups())
                self.assertEqual((blocks, summed_good), (BLOCKS, good))
                self.assertIn(missing, (BLOCKS - good, BLOCKS - good - 1), report[-300:])
                self.assertEqual(report.splitlines()[-1], b"incomplete")
                rebuilt = self.get("out.bin")
                self.assertEqual(rebuilt[:good * BLOCK_LEN], self.data[:good * BLOCK_LEN])

    @posix_only
    def test_status_line_on_a_terminal(self):
        """Standard error a terminal: while a recording comes slowly, a
        status line of its signal and frames, written over in place and
        erased at the end; the report on standard output stays as it is."""
        name, args, capture, upto = self.forms()[-1]
        if name != "audio":
            self.skipTest("braxmod is not built here")
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        proc = self.start(args + ["-"], stderr=slave)
        os.close(slave)
        screen = b""

        def drain(wait):
            nonlocal screen
            while select.select([master], [], [], wait)[0]:
                try:
                    got = os.read(master, 65536)
                except OSError:  # the terminal's other end closed
                    return
                if not got:
                    return
                screen += got
                wait = 0

        # Slowly enough that the line shows (it waits a second, so that a
        # short check shows none), quickly enough to keep the test short.
        # The last bits of the tail, after every frame, come after a pause:
        # the line then shows with no report line after it to erase it, and
        # the end of the reading must.
        body = capture[:-1500]
        for i in range(0, len(body), 48000):
            self.write(proc, body[i:i + 48000]).join()
            drain(0.3)
        for piece in (capture[-1500:-500], capture[-500:]):
            drain(0.6)
            self.write(proc, piece).join()
        proc.stdin.close()
        out, _ = self.finish(proc)
        drain(0.5)
        self.assertEqual(proc.returncode, 0, out[-300:])
        self.assertNotIn(b"\r", out)
        self.assertEqual(out.count(b", good"), BLOCKS)
        # A clean recording: the demodulator locks, and its eye's figures show.
        self.assertRegex(screen, rb"\r-: -\d+ dBFS DC [+-]0\.\d\d Eb/N0 \d+ dB [+-]\d+ ppm  \d+ good, 0 bad, 0 missing")
        # The last thing written there blanks the line and goes back to its start.
        self.assertRegex(screen, rb"\r {40,79}\r$")



class StandardInputDos(Case):
    """BRAXCHK.EXE's '-': standard input as COMMAND.COM redirects it, read
    as bytes (a Ctrl-Z among them ends nothing) to the report the capture
    gives by its name."""

    def test_redirected_capture_reads_as_by_its_name(self):
        if not DOS or BRAXCHK is None:
            self.skipTest("MS-DOS behaviour")
        data = random_data(6 * BLOCK_LEN, 35)
        frames = frames_of(data)[0]
        self.assertIn(b"\x1a", frames)
        self.put("CAP.BIN", frames)
        by_name, by_stdin = self.run_dos_batch([{"argv": [BRAXCHK, "C:\\CAP.BIN"]},
                                                {"argv": [BRAXCHK, "-", "<", "C:\\CAP.BIN"]}])
        self.assertEqual(by_stdin.status, 0, by_stdin.out[-300:])
        self.assertEqual(by_stdin.out.replace(b"-: ", b"C:\\CAP.BIN: "), by_name.out)
