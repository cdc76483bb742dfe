"""System calls made to fail by the preloaded fault library
(tests/fault_shim.c)."""

import os
import signal

from harness import FaultCase, random_data


class Injected(FaultCase):
    # Single read and write faults are points of FaultSweep; the flush and
    # close at the end happen once a run, with an unnamed file or a named one.
    def test_sync_or_close_failure_is_reported_and_keeps_earlier_send_dat(self):
        self.put("in.bin", random_data(300 * 1024, 9))
        for faults, event in [({"FSYNC_FAIL": 1}, "fsync-fail"), ({"CLOSE_FAIL": 1}, "close-fail")]:
            for mode in [{}, {"NO_TMPFILE": 1}]:
                with self.subTest(faults=faults, mode=mode):
                    self.put("send.dat", b"earlier")
                    result, fired = self.run_faulted(dict(faults, **mode))
                    self.assertIn(event, fired, "the fault did not fire")
                    if mode:
                        self.assertIn("no-tmpfile", fired)
                    self.assert_failed(result, 255, b"ERREUR DE FERMETURE DE SEND.DAT")
                    self.assertEqual(self.get(), b"earlier")
                    self.assert_entries("in.bin", "send.dat")

    def test_signal_while_the_temporary_name_changes(self):
        # Named temporary files only.  A signal just after the file is made:
        # its name is known to the handler before the signal can come.  A
        # signal while another run holds the first name tried: that run's
        # file stays.  Either way the run ends by the signal with nothing of
        # its own left.
        cases = [
            ("just after the file is made", "CREATE_SIGNAL", "create-signal", 0),
            ("another run holds the name", "NAME_TAKEN", "name-taken", 1),
        ]
        for what, knob, event, others_left in cases:
            with self.subTest(what):
                self.put("in.bin", random_data(2000, 33))
                self.put("send.dat", b"earlier")
                result, fired = self.run_faulted({"NO_TMPFILE": 1, knob: 1})
                self.assertIn(event, fired, "the fault did not fire")
                self.assertEqual(result.status, -signal.SIGTERM)
                self.assertEqual(self.get(), b"earlier")
                others = [n for n in os.listdir(self.dir) if n.startswith(".send.dat.")]
                self.assertEqual(len(others), others_left, others)
                for name in others:
                    os.remove(self.path(name))
                self.assert_entries("in.bin", "send.dat")

    def test_signal_once_send_dat_is_in_place_is_a_success(self):
        # While the directory is flushed, the run has done its work.
        data = random_data(2000, 32)
        self.put("in.bin", data)
        for mode in [{}, {"NO_TMPFILE": 1}]:
            with self.subTest(mode=mode):
                result, fired = self.run_faulted(dict(mode, DIRSYNC_SIGNAL=1))
                self.assertIn("dirsync-signal", fired, "the fault did not fire")
                self.assert_framed(result, data)
                self.assert_entries("in.bin", "send.dat")

    def test_short_reads_and_writes_lose_nothing(self):
        data = random_data(140 * 1024 + 5, 10)
        self.put("in.bin", data)
        for faults in [{"READ_MAX": 1}, {"READ_MAX": 700}, {"WRITE_MAX": 1000}, {"WRITE_MAX": 768}]:
            with self.subTest(faults=faults):
                result, _ = self.run_faulted(faults)
                self.assert_framed(result, data)
                self.assert_entries("in.bin", "send.dat")


class FaultSweep(FaultCase):
    """Every read and every write of a run, failed in turn."""

    LENGTH = 2 * 256 * 512 + 1000   # two whole rounds of frames and a bit

    def sweep(self, faults, key, status, message, event):
        data = random_data(self.LENGTH, 13)
        self.put("in.bin", data)
        k = 1
        while True:
            self.put("send.dat", b"earlier")
            result, fired = self.run_faulted(dict(faults, **{key: k}))
            if event not in fired:
                # Past the last call: the run is complete and correct.
                self.assert_framed(result, data)
                break
            with self.subTest(**{key: k}):
                self.assert_failed(result, status, message)
                self.assertEqual(self.get(), b"earlier")
                self.assert_entries("in.bin", "send.dat")
            k += 1
        return k - 1

    def test_every_read_fails_in_turn(self):
        for mode in [{}, {"NO_TMPFILE": 1}]:
            with self.subTest(mode=mode):
                calls = self.sweep(dict(mode, READ_MAX=700), "READ_FAIL", 42,
                                   b"ERREUR DE LECTURE DU FICHIER", "read-fail")
                self.assertGreaterEqual(calls, -(-self.LENGTH // 700))

    def test_input_shrinks_at_every_read(self):
        self.sweep({"READ_MAX": 512}, "READ_EOF", 43, b"FICHIER RACCOURCI PENDANT LA LECTURE", "read-eof")

    def test_every_write_fails_in_turn(self):
        for mode in [{}, {"NO_TMPFILE": 1}]:
            with self.subTest(mode=mode):
                calls = self.sweep(dict(mode, WRITE_MAX=768), "WRITE_FAIL", 41,
                                   b"ERREUR D'ECRITURE DANS SEND.DAT", "write-fail")
                self.assertEqual(calls, -(-self.LENGTH // 512))
