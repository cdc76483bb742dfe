"""The help and version switches: answered after the banner with status 0
and nothing touched, but only where no file has that name."""

import os
import re

from harness import DOS, NL, NOT_FOUND, USAGE, WINDOWS, Case, random_data
from test_statuses import exit_statuses

# Where /? is a program's help switch; elsewhere it is a path like any other.
SLASH_HELP = WINDOWS or DOS
HELP = ["--help", "-h"] + (["/?"] if SLASH_HELP else [])
VERSION = b"BRAXEL V1.0"
# Every status the tool can end with, each of which the help must name.
STATUSES = sorted(exit_statuses()["braxel"])


class Switches(Case):
    def test_help_and_version_answer_and_touch_nothing(self):
        self.put("send.dat", b"earlier")
        switches = HELP + ["--version"]
        results = self.run_each([(self.dir, [s]) for s in switches])
        for switch, result in zip(switches, results):
            with self.subTest(switch=switch):
                self.assertEqual(result.status, 0, result.out)
                text = result.out[len(self.assert_banner(result)):]
                self.assertTrue(text.endswith(NL + NL), text[-40:])
                self.assertEqual(text.count(b"\r"), text.count(b"\r\n") if NL == b"\r\n" else 0)
                if switch == "--version":
                    self.assertEqual(text, VERSION + NL + NL)
                    continue
                lines = text.split(NL)
                self.assertEqual(lines[0], USAGE)
                self.assertTrue(all(len(line) < 80 for line in lines), "a line wider than the screen")
                named = {int(n) for n in re.findall(rb"\b(\d+) [A-Z]", text)}
                self.assertEqual(named & set(STATUSES), set(STATUSES), "statuses the help leaves out")
                self.assertIn(b"man braxel", text)
                self.assertIn(b"README.TXT", text)
                self.assertEqual(self.get(), b"earlier")
                self.assert_entries("send.dat")

    def test_a_name_that_is_there_is_a_name(self):
        # A file called like a switch is framed; a directory so called, or
        # on POSIX the path /?, is not found, as any name that does not open.
        # (A DOS name has at most 8 characters before the dot: --version
        # cannot be one.)
        data = random_data(700, 50)
        rows = [("--help", "file"), ("-h", "directory")]
        if not DOS:
            rows.append(("--version", "file"))
        if not SLASH_HELP:
            rows.append(("/?", None))
        for name, kind in rows:
            if kind == "file":
                self.put(name, data)
            elif kind == "directory":
                os.mkdir(self.path(name))
        results = self.run_each([(self.dir, [name]) for name, _ in rows])
        for (name, kind), result in zip(rows, results):
            with self.subTest(name=name):
                if kind == "file":
                    self.assert_framed(result, data)
                else:
                    self.assertEqual(result.status, 20, result.out)
                    self.assertEqual(result.out, self.assert_banner(result) + NOT_FOUND + NL + NL)
        self.assert_entries("send.dat", *[name for name, kind in rows if kind])
