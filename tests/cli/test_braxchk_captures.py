"""braxchk against captures made outside the project: braxel's frames sent
through GNU Radio's scrambler, a Gaussian FM channel with clock and
frequency offsets and noise, and gr-satellites' FSK demodulator
(tests/data/captures/make_captures.py made them and says how).  Which
frames came through whole was found by the script on its own, from the
line bits the scrambler sent; braxchk must report exactly those good, in
every capture, and rebuild no block other than it was sent.
"""

import json
import os
import shutil
import unittest

from harness import DOS, NL, Case
from test_braxchk import BRAXCHK, json_lines, needs_braxchk

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "captures")
with open(os.path.join(DATA, "captures.json")) as f:
    TRUTH = json.load(f)
with open(os.path.join(DATA, "sent.bin"), "rb") as f:
    SENT = f.read()
FALLS = ["fall1.bit", "fall2.bit", "fall3.bit"]


def capture_name(record):
    """The capture a JSON record names, as the test put it there."""
    return os.path.basename(record["capture"].replace("\\", "/")).lower()


@needs_braxchk
class BraxchkCaptures(Case):
    def setUp(self):
        super().setUp()
        for name in os.listdir(DATA):
            if name.endswith((".bit", ".log")):
                shutil.copy(os.path.join(DATA, name), self.path(name))

    def check_frames(self, records, blocks):
        """Every frame reported good came through whole; every whole frame
        was reported good; the rebuilt blocks are the sent ones."""
        got = {}
        for r in records:
            if r["type"] == "frame" and r["good"]:
                got.setdefault(capture_name(r), set()).add(r["block"])
        for name in {capture_name(r) for r in records if r["type"] == "frame"} | set(got):
            whole = set(TRUTH["captures"][name[:-4]]["whole"])
            self.assertEqual(got.get(name, set()), whole, name)
        for k in blocks:
            got = self.rebuilt[k * 512:(k + 1) * 512]
            # Padded as a block, unless --length cut the file there.
            self.assertEqual(got, SENT[k * 512:(k + 1) * 512].ljust(len(got), b"\0"), "block %d" % k)

    def run_braxchk(self, *args):
        result = self.run_each([(self.dir, ["--descramble", "--json"] + list(args))], tool=BRAXCHK)[0]
        return result

    def test_one_capture_at_a_time(self):
        rows = [("clean.bit", 0), ("invert.bit", 0)] + [(name, 1) for name in FALLS]
        runs = [(self.dir, ["--descramble", "--json", "--manifest", "sent.log", "-o", name[:-4] + ".out", name])
                for name, _ in rows]
        for (name, status), result in zip(rows, self.run_each(runs, tool=BRAXCHK)):
            with self.subTest(capture=name):
                self.assertEqual(result.status, status, result.out[-400:])
                records = json_lines(result)
                self.rebuilt = self.get(name[:-4] + ".out")
                self.check_frames(records, TRUTH["captures"][name[:-4]]["whole"])
                summary = records[-1]
                self.assertEqual(summary["type"], "summary")
                self.assertEqual(summary["blocks"], TRUTH["frames"])

    def test_clean_capture_without_manifest(self):
        result = self.run_each([(self.dir, ["--descramble", "--length", str(len(SENT)), "-o", "out.bin",
                                            "clean.bit"])], tool=BRAXCHK)[0]
        self.assertEqual(result.status, 0, result.out[-400:])
        self.assertEqual(self.get("out.bin"), SENT)

    def test_passes_merged(self):
        """The three passes at the waterfall: no block came through whole in
        all of them, and some in none; the damaged copies rebuild the rest,
        so that the file comes out whole (BRAXCHK.EXE keeps the whole copies
        alone)."""
        result = self.run_each([(self.dir, ["--descramble", "--json", "--manifest", "sent.log", "--length",
                                            str(len(SENT)), "-o", "out.bin"] + FALLS)], tool=BRAXCHK)[0]
        records = json_lines(result)
        whole = set()
        for name in FALLS:
            whole |= set(TRUTH["captures"][name[:-4]]["whole"])
        self.rebuilt = self.get("out.bin")
        self.check_frames(records, sorted(whole))
        combined = {r["block"] for r in records if r["type"] == "block" and r["rebuilt"] == "combined"}
        if DOS:
            self.assertEqual((combined, result.status), (set(), 1))
            return
        self.assertEqual(combined, set(range(TRUTH["frames"])) - whole)
        self.assertEqual(result.status, 0, records[-1])
        self.assertEqual(self.rebuilt, SENT)


if __name__ == "__main__":
    unittest.main()
