"""A run stopped in the middle by a signal: the input is a FIFO that
stalls."""

import fcntl
import os
import signal
import struct
import subprocess
import termios
import time

from harness import (Case, as_user, command, fault_env, feed_fifo, frames_of, interrupt_run, needs_fault_library,
                     needs_other_users, open_names, posix_only, random_data)


@posix_only
class Interrupted(Case):
    def interrupt(self, sig, faults=None):
        env = dict(os.environ)
        if faults:
            env.update(fault_env(faults))
        # Under way once the run holds a file open in the directory besides
        # its input: unnamed files show only there.
        return interrupt_run(self, sig, lambda proc: any(
            n.startswith(self.dir + os.sep) and not n.endswith("fifo") for n in open_names(proc.pid)), env)

    def test_interrupt_and_terminate_remove_partial_output(self):
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=sig):
                status, out, _ = self.interrupt(sig)
                self.assertEqual(status, -sig, "ends by the signal, as the shell expects")
                self.assertNotIn(b"SEND.DAT", out.split(b"\n\n", 3)[-1], "no message of its own")

    def test_kill_leaves_earlier_send_dat_and_nothing_else(self):
        status, _, _ = self.interrupt(signal.SIGKILL)
        self.assertEqual(status, -signal.SIGKILL)

    @needs_fault_library
    def test_interrupt_removes_named_partial_output(self):
        # Every signal whose default ends the process, not only the usual
        # three: Ctrl-\, a CPU time limit, alarms, the user signals.
        for sig in [signal.SIGINT, signal.SIGQUIT, signal.SIGXCPU, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM]:
            with self.subTest(signal=sig):
                status, _, before = self.interrupt(sig, {"NO_TMPFILE": 1})
                self.assertEqual(status, -sig)
                stray = [n for n in before if n.startswith(".send.dat.")]
                self.assertEqual(len(stray), 1, "the partial output had a name while the run went on")


def lock_waited_for(path):
    """Whether a lock request on the file `path` waits for another's lock
    (a "->" line of /proc/locks names the file by device and inode)."""
    st = os.stat(path)
    file = "%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
    with open("/proc/locks") as f:
        return any("->" in line and line.split()[-3] == file for line in f)


@posix_only
@needs_other_users
class InPlaceTurns(Case):
    """Two runs writing the same send.dat over in place (a directory nobody
    may write): the second waits for the first, and send.dat holds the
    frames of one run whole."""

    def test_second_run_waits_for_the_first(self):
        tool = self.private_copy()
        os.chmod(self.dir, 0o755)
        first, second = random_data(300 * 1024, 21), random_data(5000, 22)
        self.put("second.bin", second)
        os.chmod(self.path("second.bin"), 0o644)
        ro = self.path("ro")
        os.mkdir(ro)
        self.put("ro/send.dat", b"earlier")
        os.chmod(self.path("ro/send.dat"), 0o666)
        fifo = self.path("fifo")
        os.mkfifo(fifo, 0o644)
        feed = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        runs = []
        try:
            runs.append(subprocess.Popen(as_user() + command(fifo, tool=tool), cwd=ro, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE))
            # The first run has its plan, and the lock, once it reads its input.
            os.write(feed, first[:1000])
            deadline = time.monotonic() + 30
            while struct.unpack("i", fcntl.ioctl(feed, termios.FIONREAD, b"\0" * 4))[0]:
                self.assertLess(time.monotonic(), deadline, "the first run never read its input")
                time.sleep(0.02)
            runs.append(subprocess.Popen(as_user() + command(self.path("second.bin"), tool=tool), cwd=ro,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE))
            # Waiting is seen, not assumed after a pause: on a loaded machine
            # a pause can pass before the second run has even started.  The
            # kernel lists a lock request that waits, for send.dat's file.
            deadline = time.monotonic() + 60
            while not lock_waited_for(self.path("ro/send.dat")):
                self.assertIsNone(runs[1].poll(), "the second run did not wait for the first")
                self.assertLess(time.monotonic(), deadline, "the second run never asked for send.dat's lock")
                time.sleep(0.02)
            self.assertIsNone(runs[1].poll(), "the second run did not wait for the first")
            feed_fifo(self, runs[0], feed, first[1000:])
        finally:
            os.close(feed)
        for proc in runs:
            out, err = proc.communicate(timeout=60)
            self.assertEqual((proc.returncode, err), (0, b""), out[-200:])
        # The second run went last, over the first one's frames.
        self.assertTrue(self.get("ro/send.dat") == frames_of(second)[0], "send.dat is not the second run's")
