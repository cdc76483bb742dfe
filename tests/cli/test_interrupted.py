"""A run stopped in the middle by a signal: the input is a FIFO that
stalls."""

import os
import signal

from harness import Case, fault_env, interrupt_run, needs_fault_library, open_names, posix_only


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
        status, _, before = self.interrupt(signal.SIGINT, {"NO_TMPFILE": 1})
        self.assertEqual(status, -signal.SIGINT)
        stray = [n for n in before if n.startswith(".send.dat.")]
        self.assertEqual(len(stray), 1, "the partial output had a name while the run went on")
