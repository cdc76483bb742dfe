"""Every list of exit statuses written for users names exactly the statuses
of src/exit_status.h, where the programs take them from: the programs'
help, their manual pages, README.md, docs/braxchk.md and the DOS README.TXT.
A list may also name the statuses a shell gives a run that a signal ended
(SIGNAL_STATUSES), which no program chooses."""

import os
import re

from harness import BRAXEL, NL, Case
from test_audio import BRAXMOD, needs_braxmod
from test_braxchk import BRAXCHK, needs_braxchk

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SIGNAL_STATUSES = {130, 143}


def read(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8", errors="replace") as f:
        return f.read()


def exit_statuses():
    """{program: set of statuses} from src/exit_status.h: each `NAME = value,`
    entry, and the programs' lists BRAXEL_STATUSES, BRAXCHK_STATUSES and
    BRAXMOD_STATUSES;
    "check" the statuses of what braxchk's check found (CHECK_*)."""
    source = read("src", "exit_status.h")
    values = {name: int(value) for name, value in re.findall(r"^\s*((?:EXIT|CHECK)_\w+) = (\d+),", source, re.M)}
    lists = {"check": {value for name, value in values.items() if name.startswith("CHECK_")}}
    for program in ("BRAXEL", "BRAXCHK", "BRAXMOD"):
        body = re.search(program + r"_STATUSES\[\] = \{(.*?)\};", source, re.S).group(1)
        lists[program.lower()] = {values[name] for name in re.findall(r"\w+", body)}
    return lists


STATUSES = exit_statuses()


def items(text):
    """The statuses a running list names: each number that starts an item
    (at the start of a line or after ':', ',' or ';'), not those inside
    one (the 386 of a processor)."""
    return {int(n) for n in re.findall(r"(?:^|[:,;])[ \t]*(\d+)(?=\s+[^\s\d])", text, re.M)}


def section(text, start, end):
    """The part of `text` from the match of `start` to that of `end`."""
    begin = re.search(start, text, re.M)
    assert begin, start
    stop = re.compile(end, re.M).search(text, begin.end())
    return text[begin.end():stop.start() if stop else len(text)]


def table_statuses(markdown, heading):
    """The first column's numbers of the table under `heading`."""
    table = section(markdown, "^#+ " + re.escape(heading) + "$", r"^#+ ")
    found = set()
    for row in re.findall(r"^\|([^|]*)\|", table, re.M):
        found |= {int(n) for n in re.findall(r"\d+", row)}
    return found


def man_statuses(page):
    return {int(n) for n in re.findall(r"^\.B (\d+)$", section(page, r"^\.SH EXIT STATUS$", r"^\.SH "), re.M)}


class Statuses(Case):
    def assert_names(self, where, named, program):
        with self.subTest(where=where):
            self.assertEqual(named - SIGNAL_STATUSES, STATUSES[program])

    def test_documents_name_every_status(self):
        self.assertTrue(STATUSES["braxel"] and STATUSES["braxchk"] and STATUSES["braxmod"] and STATUSES["check"])
        readme = read("README.md")
        self.assert_names("README.md", table_statuses(readme, "Exit statuses and messages"), "braxel")
        # braxchk's section of README names what its check found only.
        braxchk_part = section(readme, r"^## Checking and rebuilding: braxchk$", r"^## ")
        self.assertEqual(items(section(braxchk_part, r"Status", r"\(nothing")),
                         STATUSES["check"], "README.md's braxchk section")
        self.assert_names("docs/braxchk.md", table_statuses(read("docs", "braxchk.md"), "Exit statuses"), "braxchk")
        self.assert_names("man/braxel.1.in", man_statuses(read("man", "braxel.1.in")), "braxel")
        self.assert_names("man/braxchk.1.in", man_statuses(read("man", "braxchk.1.in")), "braxchk")
        self.assert_names("man/braxmod.1.in", man_statuses(read("man", "braxmod.1.in")), "braxmod")
        dos = read("packaging", "dos", "README.TXT")
        self.assert_names("README.TXT, BRAXEL.EXE",
                          items(section(dos, r"^Exit status \(IF ERRORLEVEL.*$", r"^\S")), "braxel")
        self.assert_names("README.TXT, BRAXCHK.EXE", items(section(dos, r"its exit status is", r"\.\s")), "braxchk")

    def test_braxels_help_names_every_status(self):
        [result] = self.run_each([(self.dir, ["--help"])], tool=BRAXEL)
        self.assertEqual(result.status, 0, result.out)
        text = result.out.replace(NL, b"\n").decode("ascii")
        self.assert_names("braxel --help", items(section(text, r"CODES DE SORTIE :", r"^MANUEL")), "braxel")

    @needs_braxchk
    def test_braxchks_help_names_every_status(self):
        [result] = self.run_each([(self.dir, ["--help"])], tool=BRAXCHK)
        self.assertEqual(result.status, 0, result.out)
        text = result.out.replace(NL, b"\n").decode("ascii")
        self.assert_names("braxchk --help", items(section(text, r"Exit status:", r"\Z")), "braxchk")

    @needs_braxmod
    def test_braxmods_help_names_every_status(self):
        [result] = self.run_each([(self.dir, ["--help"])], tool=BRAXMOD)
        self.assertEqual(result.status, 0, result.out)
        text = result.out.replace(NL, b"\n").decode("ascii")
        self.assert_names("braxmod --help", items(section(text, r"Exit status:", r"\Z")), "braxmod")
