"""The texts written for users, held to the build and to each other where
they name the same thing: the programs a package installs, braxmod's
rates, the examples of the sound-card path, how to read a serial port."""

import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def read(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8") as f:
        return f.read()


def plain(text):
    """Text with the manual pages' escapes and font changes taken out."""
    return re.sub(r"\\f[BIRP]|\\&|\\e", "", text).replace("\\-", "-")


def section(text, heading):
    """The part of a Markdown text under `heading`, up to the next heading
    of that level or above."""
    start = re.search(r"^(#+) " + re.escape(heading) + r"\s*$", text, re.M)
    assert start, heading
    stop = re.compile(r"^#{1,%d} " % len(start.group(1)), re.M).search(text, start.end())
    return text[start.end():stop.start() if stop else len(text)]


USER_TEXTS = ["README.md", "docs/audio.md", "docs/braxchk.md", "docs/windows.md", "man/braxchk.1.in",
              "man/braxmod.1.in", "man/braxel.1.in", "packaging/windows/README.TXT"]


class Docs(unittest.TestCase):
    def test_sound_card_examples_rebuild_a_file_of_their_own(self):
        """Every braxchk --audio example that writes a file gives the length
        and writes a received copy, never over the sender's own file when
        both ends are tried in one directory."""
        seen = 0
        for name in USER_TEXTS:
            for line in plain(read(*name.split("/"))).splitlines():
                if "braxchk" in line and "--audio" in line and re.search(r" -o \S", line):
                    seen += 1
                    with self.subTest(name=name, line=line):
                        self.assertIn("--length", line)
                        self.assertRegex(line, r" -o received\.")
        self.assertGreaterEqual(seen, 3, "the examples were not found")

    def test_serial_port_is_set_raw_before_it_is_read(self):
        capture = section(read("docs", "braxchk.md"), "Getting a capture")
        for setup, read_port in ((r"stty -F (/dev/tty\w+) raw -echo", r"cat %s >"),
                                 (r"mode (COM\d) BAUD=\d+", r"copy /b %s ")):
            with self.subTest(setup=setup):
                found = re.search(setup, capture)
                self.assertTrue(found, setup)
                reading = re.search(read_port % re.escape(found.group(1)), capture)
                self.assertTrue(reading and reading.start() > found.start(), "read before it is set up")

    def test_every_program_installed_is_named(self):
        """The programs of each package: the Debian package's (its list of
        contents) in README.md's install section and braxel's manual page;
        the Windows zip's (cmake/packaging.cmake) in README.TXT and
        docs/windows.md."""
        debian = re.findall(r"^\./usr/bin/(\w+)$", read("packaging", "deb-contents.txt"), re.M)
        windows = re.search(r"elseif\(WIN32\).*?install\(TARGETS ([\w ]+?) RUNTIME", read("cmake", "packaging.cmake"),
                            re.S).group(1).split()
        self.assertIn("braxmod", debian)
        installing = section(read("README.md"), "Installing")
        see_also = plain(read("man", "braxel.1.in")).partition(".SH SEE ALSO")[2]
        for program in debian:
            with self.subTest(program=program):
                self.assertIn("bin/" + program, installing)
                self.assertIn(program + ".1", installing)
                if program != "braxel":
                    self.assertIn(".BR %s (1)" % program, see_also)
        zip_text = read("packaging", "windows", "README.TXT")
        zip_list = re.search(r"\*\*Installing\.\*\*(.*?)\n\n", read("docs", "windows.md"), re.S).group(1)
        for program in windows:
            with self.subTest(program=program + ".exe"):
                self.assertIn(program + ".exe", zip_text)
                self.assertIn(program + ".exe", zip_list)
        self.assertIn("--audio", zip_text)

    def test_braxmods_rates_as_built(self):
        top = int(re.search(r"MAX_RATE = (\d+);", read("src", "braxmod_driver.cpp")).group(1))
        bottom = 9600 * int(re.search(r"MIN_SAMPLES_PER_BIT = (\d+);", read("src", "audio", "g3ruh.h")).group(1))
        sound_card = " ".join(section(read("README.md"), "Through a sound card").split())
        self.assertIn("%g to %g kHz" % (bottom / 1000, top / 1000), sound_card)
        for name in ("man/braxmod.1.in", "docs/audio.md", "packaging/windows/README.TXT"):
            with self.subTest(name=name):
                text = plain(read(*name.split("/"))).replace(",", "")
                self.assertRegex(text, r"%d\D[^.]*?%d" % (bottom, top))

    def test_no_text_says_what_the_build_refutes(self):
        """Statements the programs once contradicted, each as its text had
        it: none may come back."""
        rows = [
            ("README.md", r"MS-DOS without the\s+merging of passes"),  # BRAXCHK.EXE merges; it does not combine
            ("docs/audio.md", r"1 to 8 channels"),                      # the reader takes any number
            ("man/braxchk.1.in", r"the first channel of 1 to 8"),
            ("packaging/windows/README.TXT", r"or a frame disagrees with\s+the manifest\)"),  # counted bad: 1
            ("README.md", r"Any rate of 38\.4 kHz or more works at\s+both ends"),  # braxmod stops at 768 kHz
        ]
        for name, wrong in rows:
            with self.subTest(name=name, wrong=wrong):
                self.assertNotRegex(plain(read(*name.split("/"))), wrong)
        # The reader takes any number of channels, the one --channel names.
        self.assertNotRegex(read("src", "audio", "wav.cpp"), r"channels > \d+\) return")
        for name in ("docs/audio.md", "man/braxchk.1.in"):
            with self.subTest(name=name):
                self.assertRegex(" ".join(plain(read(*name.split("/"))).split()), r"(?i)any number of channels")
