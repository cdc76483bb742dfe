"""Inputs and consoles that are not files: pipes, FIFOs, terminals,
devices, a console that cannot be written."""

import os
import pty
import select
import subprocess
import threading
import time

from harness import Case, Result, command, host_streams, posix_only, random_data


class Streams(Case):
    @posix_only
    def test_pipe_is_read_to_its_end(self):
        for n in [0, 100, 512, 200000]:
            with self.subTest(length=n):
                data = random_data(n, n)
                proc = subprocess.run(command("/dev/stdin"), cwd=self.dir, input=data,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual(proc.stderr, b"")
                self.assert_framed(Result(proc), data)

    @host_streams
    def test_fifo_is_read_to_its_end(self):
        data = random_data(70000, 5)
        os.mkfifo(self.path("fifo"))

        def feed():
            with open(self.path("fifo"), "wb") as f:
                for i in range(0, len(data), 1000):
                    f.write(data[i:i + 1000])

        writer = threading.Thread(target=feed)
        writer.start()
        result = self.run_tool("fifo")
        writer.join()
        self.assert_framed(result, data)

    @posix_only
    def test_terminal_sees_lines_as_frames_are_written(self):
        os.mkfifo(self.path("fifo"))
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        proc = subprocess.Popen(command("fifo"), cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=slave, stderr=subprocess.PIPE)
        os.close(slave)
        seen = b""
        with open(self.path("fifo"), "wb") as feed:
            # One round of frames and a bit, then the input stalls: the
            # lines of the frames already written must be on the screen.
            feed.write(random_data(256 * 512 + 100, 20))
            feed.flush()
            # A generous bound for a loaded machine, not a measure of speed:
            # the input stays open, so lines held back would never come.
            deadline = time.monotonic() + 120
            while seen.count(b"CRC=") < 256 and time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.1)
                if ready:
                    seen += os.read(master, 65536)
            self.assertGreaterEqual(seen.count(b"CRC="), 256, "lines held back while the run goes on")
        proc.wait(timeout=60)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr.read(), b"")
        proc.stderr.close()

    @posix_only
    def test_character_device(self):
        self.assert_framed(self.run_tool("/dev/null"), b"")

    @host_streams
    def test_console_that_cannot_be_written_fails_the_run(self):
        self.put("send.dat", b"earlier")
        self.put("in.bin", random_data(5000, 6))
        with open("/dev/full", "wb") as full:
            result = self.run_tool("in.bin", stdout=full)
        self.assertEqual(result.status, 44)
        self.assertEqual(self.get(), b"earlier")
        self.assert_entries("in.bin", "send.dat")
