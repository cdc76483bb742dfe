"""The runner itself, as a user starts it by hand."""

import os
import subprocess
import sys
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run.py")


class Runner(unittest.TestCase):
    def test_settings_missing_are_named(self):
        """Without BRAXEL (or with a path that names nothing) the runner says
        which variables to set, and runs no case to fail on a path of None."""
        clean = {k: v for k, v in os.environ.items() if k not in ("BRAXEL", "BRAXCHK", "BRAXMOD")}
        rows = [
            ({}, b"BRAXEL is not set"),
            ({"BRAXEL": "/nonexistent/braxel"}, b"BRAXEL=/nonexistent/braxel names no file"),
        ]
        for extra, said in rows:
            with self.subTest(env=extra):
                proc = subprocess.run([sys.executable, RUNNER, "Switches"], env=dict(clean, **extra),
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
                self.assertEqual(proc.returncode, 1)
                self.assertIn(b"run.py: " + said, proc.stderr)
                self.assertIn(b"BRAXEL=build/braxel BRAXCHK=build/braxchk", proc.stderr)
                self.assertNotIn(b"Error", proc.stderr + proc.stdout)
