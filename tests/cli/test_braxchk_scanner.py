"""Black-box rows for braxchk's frame scanner: captures no line makes by
chance, built here byte by byte, each checked against braxchk's JSON report
and its rebuilt file.

  - a file crafted so that a sync word inside one of its blocks reads the
    postamble's fill as a good CRC, its own frame damaged: the match inside
    is never a frame, nor shifts the numbering of the frames after it;
  - a sender whose fill is not ours (0x7E, random bytes): two good frames a
    spacing apart vouch for each other;
  - a stretch of sync words back to back before the frames: every frame
    after it is found.
"""

import binascii
import os
import random

from harness import Case, frames_of
from test_braxchk import BRAXCHK, json_lines, needs_braxchk

SYNC = b"\x39\x15\xED\x30"
PREAMBLE, BLOCK, FRAME = 100, 512, 768
BLOCK_AT = PREAMBLE + len(SYNC)


def frame_bytes(block, fill=b"\x50"):
    crc = binascii.crc_hqx(bytes(block), 0xFFFF)
    return fill * PREAMBLE + SYNC + bytes(block) + crc.to_bytes(2, "big") + fill * 150


def crafted_blocks():
    """Five random blocks; block 2 holds the sync word at byte 200 of its
    frame, and two bytes before it are solved for so that the 512 bytes
    after that sync word, with the fill after them as their CRC, check
    good.  (Those two bytes reach the inner block through the frame's own
    CRC: the CRC is affine in them, so 16 trials and an elimination
    solve it.)"""
    rnd = random.Random(77)
    blocks = [bytearray(rnd.getrandbits(8) for _ in range(BLOCK)) for _ in range(5)]
    inner_at, free = 200, 150 - BLOCK_AT
    evil = blocks[2]
    evil[inner_at - BLOCK_AT:inner_at - BLOCK_AT + 4] = SYNC

    def residue(x):
        evil[free:free + 2] = x.to_bytes(2, "big")
        f = frame_bytes(evil)
        at = inner_at + len(SYNC)
        return binascii.crc_hqx(f[at:at + BLOCK], 0xFFFF) ^ int.from_bytes(f[at + BLOCK:at + BLOCK + 2], "big")

    c0 = residue(0)
    rows = [(residue(1 << i) ^ c0) | (1 << (16 + i)) for i in range(16)]
    for bit in range(16):
        pivot = next((r for r in range(bit, 16) if rows[r] >> bit & 1), None)
        if pivot is None:
            continue
        rows[bit], rows[pivot] = rows[pivot], rows[bit]
        for r in range(16):
            if r != bit and rows[r] >> bit & 1:
                rows[r] ^= rows[bit]
    x, want = 0, c0
    for bit in range(16):
        if want >> bit & 1:
            x ^= rows[bit] >> 16
            want ^= rows[bit] & 0xFFFF
    assert want == 0 and residue(x) == 0, "the crafted block has no solution"
    return [bytes(b) for b in blocks]


@needs_braxchk
class BraxchkScanner(Case):

    def test_captures_made_to_mislead(self):
        crafted = crafted_blocks()
        damaged = bytearray(b"".join(frame_bytes(b) for b in crafted))
        damaged[2 * FRAME + 170] ^= 0x24  # frame 2's block, before the inner sync word
        rnd = random.Random(5)
        data = bytes(rnd.getrandbits(8) for _ in range(12 * BLOCK))
        blocks = [data[i:i + BLOCK] for i in range(0, len(data), BLOCK)]
        send_dat, _ = frames_of(data)
        foreign = b"".join(frame_bytes(b, b"\x7E") for b in blocks)
        random_fill = b"".join(frame_bytes(b, bytes([rnd.getrandbits(8)])) for b in blocks)
        sync_run = SYNC * 8192 + send_dat
        # name, capture, the blocks sent, where frame 0's sync word starts, the blocks missing
        rows = [
            ("crafted match inside a damaged frame", bytes(damaged), crafted, 0, [2]),
            ("another sender's fill, 0x7E", foreign, blocks, 0, []),
            ("another sender's fill, a random byte per frame", random_fill, blocks, 0, []),
            ("sync words back to back before the frames", sync_run, blocks, len(SYNC) * 8192, []),
        ]
        runs = []
        for n, (_, capture, _, _, _) in enumerate(rows):
            where = self.path("s%02d" % n)
            os.mkdir(where)
            self.put(os.path.join("s%02d" % n, "cap.bin"), capture)
            runs.append((where, ["--json", "-o", "out.bin", "cap.bin"]))
        for n, ((name, _, sent, start, missing), result) in enumerate(zip(rows, self.run_each(runs, tool=BRAXCHK))):
            with self.subTest(row=name):
                records = json_lines(result)
                self.assertTrue(records, result.out)
                summary = records[-1]
                self.assertEqual(summary["type"], "summary", summary)
                for f in (r for r in records if r["type"] == "frame" and r["good"]):
                    at = f["bit_offset"] - 8 * (start + PREAMBLE)
                    self.assertEqual(at % (8 * FRAME), 0, "good frame at bit %d, where none was sent" % f["bit_offset"])
                    self.assertEqual(f["block"], at // (8 * FRAME), f)
                self.assertEqual(sorted(b for first, last in summary["missing"] for b in range(first, last + 1)),
                                 missing)
                self.assertEqual(result.status, 1 if missing else 0)
                got = self.get(os.path.join("s%02d" % n, "out.bin"))
                self.assertEqual(len(got), BLOCK * len(sent))
                for b, block in enumerate(sent):
                    self.assertEqual(got[BLOCK * b:BLOCK * (b + 1)], bytes(BLOCK) if b in missing else block,
                                     "block %d" % b)
