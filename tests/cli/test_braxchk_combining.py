"""Blocks braxchk rebuilds from damaged copies: passes over the line-error
channel of test_braxchk.py, checked against what was sent.  Whatever is
rebuilt must be the block sent; what cannot be told apart stays missing.
"""

import binascii
import os
import random
import struct
import unittest
from dataclasses import dataclass, field

from harness import DOS, Case
from test_braxchk import BRAXCHK, Channel, block_data, frames_of, json_lines, listing, needs_braxchk, transmit

# BRAXCHK.EXE keeps whole copies only: its memory holds no combining.
needs_combining = unittest.skipIf(DOS, "BRAXCHK.EXE does not combine damaged copies")

# Bits of a frame from its start: the CRC field follows the preamble, the
# sync word and the block.
CRC_BIT = (100 + 4 + 512) * 8


@dataclass
class CombineRow:
    name: str
    passes: list                  # one Channel per capture
    manifest: bool = True
    other: tuple = ()             # passes (by index) that carry another file's frames
    status: int = 0
    combined: tuple = ()          # the blocks combined from damaged copies, all of them
    mended: tuple = ()            # blocks whose frame had only its CRC field hit
    missing: tuple = None         # blocks that must stay missing, if given
    blocks: int = 24


ROWS = [
    CombineRow("two passes at line BER 5e-4",
               [Channel(seed=31, lead=9, scramble=True, ber=5e-4), Channel(seed=32, lead=3, scramble=True, ber=5e-4)],
               status=1, combined=(2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22)),
    CombineRow("three passes at 7e-4, inverted and not",
               [Channel(seed=33, lead=5, scramble=True, ber=7e-4),
                Channel(seed=34, lead=1, scramble=True, ber=7e-4, invert=True),
                Channel(seed=35, lead=2, scramble=True, ber=7e-4)], blocks=48,
               combined=tuple(set(range(48)) - {6, 17, 28, 29, 30, 32})),
    CombineRow("two passes without a manifest",
               [Channel(seed=36, lead=9, scramble=True, ber=3e-4), Channel(seed=37, lead=4, scramble=True, ber=3e-4)],
               manifest=False, combined=(3, 4, 5, 12, 13, 14, 18, 19, 20, 23)),
    CombineRow("NRZI and scrambler",
               [Channel(seed=38, lead=9, scramble=True, nrzi=True, ber=2e-4),
                Channel(seed=39, lead=4, scramble=True, nrzi=True, ber=2e-4)], combined=(1, 5, 7, 13, 18, 21, 22)),
    # Both copies of block 5 hit at the same line bit (and one more each):
    # the copies agree on the wrong bit, so no search over where they
    # disagree finds the block.
    CombineRow("the same bit wrong in every copy",
               [Channel(seed=40, lead=3, scramble=True, bursts=[(5, 2000, 1), (5, 3000, 1)]),
                Channel(seed=41, lead=3, scramble=True, bursts=[(5, 2000, 1), (5, 4000, 1)])],
               status=1, missing=(5,)),
    # Damaged copies of another file at the places of this one's: refuted by
    # the manifest, never taken for its blocks.
    CombineRow("copies of another file", [Channel(seed=42, lead=3, scramble=True, ber=5e-4),
                                          Channel(seed=43, lead=7, scramble=True, ber=5e-4)], other=(1,), status=1),
    # One line error in the CRC field of block 4: with the manifest the block
    # is taken as received; without it, not.
    CombineRow("only the CRC field hit", [Channel(seed=44, lead=3, scramble=True, bursts=[(4, CRC_BIT + 3, 1)])],
               mended=(4,)),
    CombineRow("only the CRC field hit, no manifest",
               [Channel(seed=45, lead=3, scramble=True, bursts=[(4, CRC_BIT + 3, 1)])], manifest=False, missing=(4,),
               status=1),
]


@needs_braxchk
@needs_combining
class BraxchkCombining(Case):
    def test_combining_rows(self):
        runs, plans = [], []
        for n, row in enumerate(ROWS):
            where = self.path("c%02d" % n)
            os.mkdir(where)
            data = block_data(row.blocks * 512, 500 + n)
            frames, lines = frames_of(data)
            other, _ = frames_of(block_data(row.blocks * 512, 900 + n))
            with open(os.path.join(where, "m.log"), "wb") as f:
                f.write(listing(lines))
            names = []
            for p, ch in enumerate(row.passes):
                capture, _ = transmit(other if p in row.other else frames, ch)
                names.append("p%d.bin" % p)
                with open(os.path.join(where, names[-1]), "wb") as f:
                    f.write(capture)
            args = ["--json", "--descramble"] + (["--nrzi"] if row.passes[0].nrzi else [])
            args += (["--manifest", "m.log"] if row.manifest else []) + ["-o", "out.bin"] + names
            runs.append((where, args))
            plans.append((row, data, where, names))
        for (row, data, where, names), result in zip(plans, self.run_each(runs, tool=BRAXCHK)):
            with self.subTest(row=row.name):
                self.check(row, data, where, names, result)

    def check(self, row, data, where, names, result):
        out_path = os.path.join(where, "out.bin")
        self.assertEqual(result.status, row.status, result.out[-500:])
        records = json_lines(result)
        summary = records[-1]
        rebuilt = [r for r in records if r["type"] == "block"]
        combined = {r["block"] for r in rebuilt if r["rebuilt"] == "combined"}
        mended = {r["block"] for r in rebuilt if r["rebuilt"] == "crc_field"}
        self.assertEqual(combined, set(row.combined), summary)
        self.assertEqual(mended, set(row.mended))
        self.assertEqual(summary["rebuilt"], len(combined) + len(mended))
        whole = {r["block"] for r in records if r["type"] == "frame" and r["good"] and r.get("manifest_agrees", True)}
        self.assertFalse(combined & whole, "a block with a whole copy was combined")
        missing = set()
        for a, b in summary["missing"]:
            missing.update(range(a, b + 1))
        self.assertEqual(summary["good"], row.blocks - len(missing))
        if row.missing is not None:
            self.assertLessEqual(set(row.missing), missing)
        with open(out_path, "rb") as f:
            out = f.read()
        blocks = [data[i:i + 512].ljust(512, b"\0") for i in range(0, len(data), 512)]
        for k in range(row.blocks):
            if k in missing:
                continue
            self.assertEqual(out[k * 512:(k + 1) * 512], blocks[k], "block %d rebuilt wrong" % k)
        if row.other:
            # The other file's frames never stand in for this one's blocks.
            self.assertFalse(combined - whole - set(range(row.blocks)))


if __name__ == "__main__":
    unittest.main()


def soft_capture(frames, ch, sigma, form, seed):
    """The line bits of `ch` (sent without errors) as soft decisions: +-1
    with Gaussian noise of `sigma`, so that a bit comes out wrong where the
    noise crosses zero; as little-endian floats or signed bytes."""
    bits, _ = transmit(frames, Channel(**{**ch.__dict__, "packing": "unpacked", "ber": 0.0}))
    rnd = random.Random(seed)
    values = [(1.0 if b else -1.0) + rnd.gauss(0.0, sigma) for b in bits]
    if form == "f32":
        return struct.pack("<%df" % len(values), *values)
    return bytes((max(-127, min(127, round(v * 40))) & 0xFF) for v in values)


@needs_braxchk
@needs_combining
class BraxchkSoft(Case):
    """Soft decisions: sliced for the scanner, and their sizes guiding the
    search when damaged copies are combined."""

    ROWS = [("f32", 0.30, 2), ("s8", 0.30, 2), ("f32", 0.33, 3)]
    BLOCKS = 24

    def test_soft_rows(self):
        runs, plans = [], []
        for n, (form, sigma, passes) in enumerate(self.ROWS):
            where = self.path("s%02d" % n)
            os.mkdir(where)
            data = block_data(self.BLOCKS * 512, 700 + n)
            frames, lines = frames_of(data)
            with open(os.path.join(where, "m.log"), "wb") as f:
                f.write(listing(lines))
            names = []
            for p in range(passes):
                names.append("p%d.bin" % p)
                with open(os.path.join(where, names[-1]), "wb") as f:
                    f.write(soft_capture(frames, Channel(seed=60 + 10 * n + p, lead=7 + p, scramble=True),
                                         sigma, form, 80 + 10 * n + p))
            runs.append((where, ["--json", "--soft", form, "--descramble", "--manifest", "m.log", "-o", "out.bin"]
                         + names))
            plans.append((data, where, names))
        for (form, sigma, passes), (data, where, names), result in zip(self.ROWS, plans,
                                                                        self.run_each(runs, tool=BRAXCHK)):
            with self.subTest(form=form, sigma=sigma, passes=passes):
                self.assertIn(result.status, (0, 1, 4), result.out[-300:])
                records = json_lines(result)
                summary = records[-1]
                frames_good = {r["block"] for r in records if r["type"] == "frame" and r["good"]}
                combined = {r["block"] for r in records if r["type"] == "block" and r["rebuilt"] == "combined"}
                self.assertTrue(frames_good, "no frame came through whole")
                self.assertTrue(combined, summary)
                missing = set()
                for a, b in summary["missing"]:
                    missing.update(range(a, b + 1))
                with open(os.path.join(where, "out.bin"), "rb") as f:
                    out = f.read()
                for k in set(range(self.BLOCKS)) - missing:
                    self.assertEqual(out[k * 512:(k + 1) * 512], data[k * 512:(k + 1) * 512], "block %d" % k)


@needs_braxchk
@unittest.skipIf(DOS, "BRAXCHK.EXE, built for size, takes the line coding as given")
class BraxchkLineCoding(Case):
    """Told no line coding, braxchk finds it: plain, the G3RUH scrambler,
    NRZI, or both; a switch forces one; and a capture with no good frame in
    any says what was tried and which switches there are."""

    ROWS = [  # name, scrambled, NRZI, the coding braxchk names
        ("plain", False, False, "plain"),
        ("scrambled", True, False, "g3ruh"),
        ("NRZI", False, True, "nrzi"),
        ("scrambled, then NRZI", True, True, "g3ruh_nrzi"),
    ]

    def test_found_by_itself(self):
        data = block_data(6 * 512, 61)
        frames, _ = frames_of(data)
        runs = []
        for n, (_, scrambled, nrzi, _) in enumerate(self.ROWS):
            capture, _ = transmit(frames, Channel(seed=70 + n, lead=11 + n, scramble=scrambled, nrzi=nrzi, invert=n % 2 == 1))
            self.put("c%d.bin" % n, capture)
            runs.append((self.dir, ["--json", "-o", "o%d.bin" % n, "--length", str(len(data)), "c%d.bin" % n]))
        # Forced: the scrambled capture read as plain bits has no good frame.
        runs.append((self.dir, ["--plain", "c1.bin"]))
        runs.append((self.dir, ["--plain", "--descramble", "c1.bin"]))
        results = self.run_each(runs, tool=BRAXCHK)
        for n, ((name, _, _, coding), result) in enumerate(zip(self.ROWS, results)):
            with self.subTest(row=name):
                self.assertEqual(result.status, 0, result.out[-300:])
                records = json_lines(result)
                self.assertEqual([r["coding"] for r in records if r["type"] == "coding"], [coding])
                self.assertEqual(self.get("o%d.bin" % n), data)
        self.assertEqual(results[-2].status, 2)
        self.assertEqual(results[-1].status, 35)

    def test_no_good_frame_says_what_was_tried(self):
        self.put("noise.bin", random.Random(3).randbytes(20000))
        result = self.run_each([(self.dir, ["noise.bin"])], tool=BRAXCHK)[0]
        self.assertEqual(result.status, 2)
        for word in (b"G3RUH", b"NRZI", b"--plain", b"--descramble", b"--nrzi"):
            self.assertIn(word, result.out)


@needs_braxchk
@unittest.skipUnless(DOS, "every other build combines damaged copies")
class BraxchkNotCombined(Case):
    """BRAXCHK.EXE keeps whole copies only, and says which blocks it left
    missing that another build's braxchk could rebuild from their damaged
    copies."""

    def test_says_what_it_left_to_combine(self):
        data = block_data(8 * 512, 62)
        frames, lines = frames_of(data)
        self.put("m.log", listing(lines))
        hits = ([(3, 2000, 1), (5, 2500, 1)], [(3, 3000, 1), (5, 3500, 1), (6, 1200, 1)])
        for p, bursts in enumerate(hits):
            capture, _ = transmit(frames, Channel(seed=80 + p, lead=3 + p, scramble=True, bursts=bursts))
            self.put("p%d.bin" % p, capture)
        args = ["--descramble", "--manifest", "m.log", "p0.bin", "p1.bin"]
        json_run, text_run = self.run_each([(self.dir, ["--json"] + args), (self.dir, args)], tool=BRAXCHK)
        self.assertEqual(json_run.status, 1)
        summary = json_lines(json_run)[-1]
        # Blocks 3 and 5 have two damaged copies each; block 6 one only.
        self.assertEqual(summary["missing"], [[3, 3], [5, 5]])
        self.assertEqual(summary["not_combined"], 2)
        self.assertIn(b"2 block(s) with only damaged copies, which this build does not combine", text_run.out)


def colliding_copy(block, bit):
    """`block` with four bits flipped where the CRC cannot see it: the
    generator polynomial x^16 + x^12 + x^5 + 1 laid on the bits from `bit`."""
    b = bytearray(block)
    for k in (0, 4, 11, 16):
        b[(bit + k) // 8] ^= 0x80 >> ((bit + k) % 8)
    assert binascii.crc_hqx(bytes(b), 0xFFFF) == binascii.crc_hqx(block, 0xFFFF)
    return bytes(b)


@needs_braxchk
@needs_combining
class BraxchkConfirmedByDamagedCopies(Case):
    """A block good in one pass only, on a line whose fill shows errors,
    is unconfirmed; the damaged copies of other passes confirm it where,
    combined with the good copy, they give that block and no other.  A good
    copy that is wrong (its block hit where the CRC cannot see it) is not
    confirmed by damaged copies of the true block: both pass."""

    BLOCKS = 20

    def test_damaged_copies_confirm_only_the_right_block(self):
        data = block_data(self.BLOCKS * 512, 66)
        frames, lines = frames_of(data)
        self.put("m.log", listing(lines))
        # Pass one: every block good, one line error in each frame's fill.
        # Pass two: the same fill errors, and every block but the first (a
        # capture is numbered from a good frame) hit by one more.
        fill = [(k, 400, 1) for k in range(self.BLOCKS)]
        one, _ = transmit(frames, Channel(seed=90, lead=3, bursts=fill))
        hits = [(k, 2000 + 37 * k, 1) for k in range(1, self.BLOCKS)]
        two, _ = transmit(frames, Channel(seed=91, lead=5, bursts=fill + hits))
        # Pass one again, but block 7 wrong where its CRC passes.
        blocks = [data[k * 512:(k + 1) * 512] for k in range(self.BLOCKS)]
        blocks[7] = colliding_copy(blocks[7], 1000)
        wrong_frames, _ = frames_of(b"".join(blocks))
        wrong, _ = transmit(wrong_frames, Channel(seed=92, lead=3, bursts=fill))
        self.put("one.bin", one)
        self.put("two.bin", two)
        self.put("wrong.bin", wrong)
        alone, both, with_wrong = self.run_each([
            (self.dir, ["--json", "--manifest", "m.log", "one.bin"]),
            (self.dir, ["--json", "--manifest", "m.log", "-o", "out.bin", "one.bin", "two.bin"]),
            (self.dir, ["--json", "--manifest", "m.log", "wrong.bin", "two.bin"]),
        ], tool=BRAXCHK)
        self.assertEqual(alone.status, 4, alone.out[-300:])
        self.assertEqual(json_lines(alone)[-1]["unconfirmed"], self.BLOCKS)
        # Every block good in one pass, damaged in the other: confirmed.
        self.assertEqual(both.status, 0, both.out[-300:])
        summary = json_lines(both)[-1]
        self.assertEqual(summary["unconfirmed"], 0, summary)
        self.assertLess(summary["wrong_chance"], 1e-3)
        self.assertEqual(self.get("out.bin"), data)
        # The wrong copy stays unconfirmed, the others are confirmed.
        records = json_lines(with_wrong)
        self.assertEqual([r["block"] for r in records if r["type"] == "unconfirmed"], [7])
        self.assertEqual(records[-1]["unconfirmed"], 1)
