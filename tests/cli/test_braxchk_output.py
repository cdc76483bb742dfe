"""What braxchk's text report shows of a whole check: each pass's share of
a merge, the block map, the summary alone (--quiet), and the list of
missing blocks wrapped to the console's width."""

import re

import unittest

from harness import DOS, Case, frames_of
from test_braxchk import BRAXCHK, block_data, json_lines, listing, needs_braxchk

FRAME = 768
BLOCKS = 150


def damaged(frame, at):
    """`frame` with one bit of its block flipped, `at` bytes into it."""
    out = bytearray(frame)
    out[104 + at] ^= 0x10
    return bytes(out)


def missing_ranges(text):
    """[[first, last], ...] of the summary's list "(3, 7-9)", however it was
    wrapped."""
    listed = re.search(rb"blocks: \d+ good, \d+ bad, \d+ missing\s+\(([^)]*)\)", text).group(1)
    found = []
    for item in listed.replace(b"\n", b" ").split(b","):
        first, _, last = item.strip().partition(b"-")
        found.append([int(first), int(last or first)])
    return found


@needs_braxchk
class BraxchkOutput(Case):
    def setUp(self):
        super().setUp()
        data = block_data(BLOCKS * 512, 21)
        sent, lines = frames_of(data)
        frames = [sent[k * FRAME:(k + 1) * FRAME] for k in range(BLOCKS)]
        self.put("m.log", listing(lines))
        # Pass 1: blocks 10-19 lost, 30 and 40 damaged.  Pass 2: only blocks
        # 0-99, 10-14 lost, 5 damaged, 40 damaged elsewhere (the two damaged
        # copies of 40 rebuild it where the build combines).
        pass1 = [damaged(f, 7) if k in (30, 40) else f for k, f in enumerate(frames) if not 10 <= k <= 19]
        pass2 = [damaged(f, 300) if k in (5, 40) else f for k, f in enumerate(frames[:100]) if not 10 <= k <= 14]
        self.put("p1.dat", b"".join(pass1))
        self.put("p2.dat", b"".join(pass2))

    @unittest.skipIf(DOS, "BRAXCHK.EXE has no --map or --quiet (its code segment is full)")
    def test_passes_map_and_quiet(self):
        args = ["--manifest", "m.log", "p1.dat", "p2.dat"]
        loud, quiet, mapped, as_json, quiet_json = self.run_each(
            [(self.dir, args), (self.dir, ["--quiet"] + args), (self.dir, ["--quiet", "--map"] + args),
             (self.dir, ["--json", "--map"] + args), (self.dir, ["--json", "--map", "--quiet"] + args)], tool=BRAXCHK)
        for result in (loud, quiet, mapped, as_json):
            self.assertEqual(result.status, 1, result.out[-300:])
        text = mapped.out.replace(b"\r\n", b"\n").decode()
        rebuilt = "." if DOS else "+"  # BRAXCHK.EXE does not combine
        # DOS gives the names as it sees them, in upper case.
        self.assertEqual([line.lower() for line in text.splitlines()[:6]], [
            "p1.dat: 138 good, 2 bad, 10 missing",
            "p2.dat: 93 good, 2 bad, 55 missing",
            "block map: # good, + rebuilt, ? unconfirmed, . missing",
            "  0 " + "#" * 10 + "." * 5 + "#" * 25 + rebuilt + "#" * 23,
            " 64 " + "#" * 64,
            "128 " + "#" * 22,
        ])
        self.assertIn("150 blocks: 144 good, 1 bad, 6 missing (10-14, 40)" if DOS else
                      "150 blocks: 145 good, 0 bad, 5 missing (10-14)", text)
        self.assertEqual(text.splitlines()[-1], "incomplete")
        # --quiet: no line for a frame or a block, the summary as it was.
        self.assertNotIn(b": block ", quiet.out)
        self.assertNotIn(b"block 40 rebuilt", quiet.out)
        self.assertIn(b": block ", loud.out)
        if not DOS:
            self.assertIn(b"block 40 rebuilt", loud.out)
        self.assertTrue(loud.out.endswith(quiet.out), "the summary is the same")
        map_lines = "".join(line + "\n" for line in text.splitlines()[2:6])
        self.assertEqual(quiet.out.replace(b"\r\n", b"\n").decode(), text.replace(map_lines, ""))
        # JSON: the same records with --quiet; the map's rows are the text's.
        self.assertEqual(quiet_json.out, as_json.out)
        records = json_lines(as_json)
        rows = [r["blocks"] for r in records if r["type"] == "map"]
        self.assertEqual(rows, [line[4:] for line in text.splitlines()[3:6]])
        shares = [(r["good"], r["bad"], r["missing"]) for r in records if r["type"] == "capture"]
        self.assertEqual(shares, [(138, 2, 10), (93, 2, 55)])

    def test_missing_list_wraps(self):
        """Every third block lost: a list of 50 ranges, wrapped to COLUMNS
        (80 where the console cannot tell), nothing lost in the wrapping."""
        sent, lines = frames_of(block_data(BLOCKS * 512, 22))
        self.put("m.log", listing(lines))
        self.put("p.dat", b"".join(sent[k * FRAME:(k + 1) * FRAME] for k in range(BLOCKS) if k % 3 != 1))
        expected = [[k, k] for k in range(1, BLOCKS, 3)]
        # DOS has no COLUMNS: its screen is 80 wide.
        for columns in ([None] if DOS else [None, "40", "200"]):
            with self.subTest(columns=columns):
                if columns is None:
                    # BRAXCHK.EXE has no --quiet: the same list ends its report.
                    quiet = [] if DOS else ["--quiet"]
                    [result] = self.run_each([(self.dir, quiet + ["--manifest", "m.log", "p.dat"])], tool=BRAXCHK)
                else:
                    result = self.run_tool("--quiet", "--manifest", "m.log", "p.dat", tool=BRAXCHK,
                                           env={"COLUMNS": columns})
                self.assertEqual(result.status, 1, result.out[-300:])
                out = result.out.replace(b"\r\n", b"\n")
                self.assertEqual(missing_ranges(out), expected)
                width = int(columns or 80)
                at = out.index(b" blocks: ")
                start = out.rfind(b"\n", 0, at) + 1
                listed = out[start:out.index(b")", at) + 1].split(b"\n")
                self.assertLessEqual(max(map(len, listed)), width - 1, listed)
                self.assertGreater(len(listed), 1)
                self.assertTrue(all(re.match(rb"  \(?\d", line) for line in listed[1:]), listed)


@needs_braxchk
@unittest.skipUnless(DOS, "BRAXCHK.EXE's own option list")
class BraxchkOptionsDos(Case):
    """What BRAXCHK.EXE leaves out to fit its 64 KiB of code is refused as
    an unknown option (35), not taken and ignored."""

    def test_left_out_options_are_refused(self):
        self.put("p1.dat", frames_of(block_data(512, 5))[0])
        rows = [["--map"], ["--quiet"], ["--soft", "s8"]]
        results = self.run_each([(self.dir, row + ["p1.dat"]) for row in rows], tool=BRAXCHK)
        for row, result in zip(rows, results):
            with self.subTest(option=row[0]):
                self.assertEqual(result.status, 35, result.out[-300:])
                self.assertIn(b"unknown option " + row[0].encode(), result.out)
