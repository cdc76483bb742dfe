"""Black-box tests of where braxchk puts the frames it finds: blocks whose
CRCs the manifest shares, runs of identical blocks, frames that passed their
CRC by chance, loops of the transmission and lost bits within one capture.

Captures come from the channel simulator of test_braxchk.py; every row
checks the exit status, the summary and, byte for byte, the rebuilt file:
a block is either right or zeros, never another block's data.
"""

import binascii
import os
import random
import unittest
from dataclasses import dataclass, field

from harness import DOS, Case, frames_of
from test_braxchk import (BRAXCHK, FRAME_BITS, Channel, block_data, json_lines, listing, needs_braxchk,
                          transmit)

BLOCK = 512


def blocks_of(data):
    return [data[i:i + BLOCK].ljust(BLOCK, b"\0") for i in range(0, max(len(data), 1), BLOCK)]


def colliding(block, rnd):
    """A block of random bytes other than `block` with the same CRC: its
    last two bytes chosen for it."""
    want = binascii.crc_hqx(block, 0xFFFF)
    head = bytes(rnd.getrandbits(8) for _ in range(BLOCK - 2))
    state = binascii.crc_hqx(head, 0xFFFF)
    for tail in range(65536):
        two = tail.to_bytes(2, "big")
        if binascii.crc_hqx(two, state) == want and head + two != block:
            return head + two
    raise AssertionError("no colliding block")


def with_blocks(data, changes):
    """`data` with block k replaced by changes[k]."""
    blocks = blocks_of(data)
    for k, b in changes.items():
        blocks[k] = b
    return b"".join(blocks)


@dataclass
class Row:
    name: str
    data: bytes
    captures: list                 # capture bytes, one per pass
    manifest: bool
    status: int
    right: list                    # blocks that must come out as sent
    zeros: list = field(default_factory=list)  # blocks that must come out as zeros
    conflicts: int = 0
    breaks: int = None             # breaks in the spacing the summary must count
    lost: list = None              # the bits each break lost, as reported
    refuted: int = None            # good frames the manifest refutes
    merged: bool = False           # a merge of passes
    options: list = field(default_factory=list)
    renumbered: list = None        # (capture, shift, unplaced) the report must give


def rows():
    rnd = random.Random(2026)
    out = []

    # A file that starts with 20 identical blocks, captured without frame 0:
    # its copies wait for block 20 to place them, and the first is missing.
    data = bytes(20 * BLOCK) + block_data(5 * BLOCK, 1)
    frames, _ = frames_of(data)
    capture, _ = transmit(frames, Channel(seed=31, first=1, lead=5))
    out.append(Row("identical first blocks without frame 0", data, [capture], True, 1,
                   right=list(range(1, 25)), zeros=[0]))
    # The same with damaged frames among the copies.
    capture, _ = transmit(frames, Channel(seed=32, first=1, lead=9, bursts=[(4, 2000, 30), (11, 3000, 8)]))
    out.append(Row("identical first blocks, some damaged", data, [capture], True, 1,
                   right=[b for b in range(1, 25) if b not in (4, 11)], zeros=[0, 4, 11]))

    # Blocks 2 and 7 share a CRC.  Pass one got only frame 7 whole, frames 0
    # to 6 damaged before it (their sync words clean): they put it at 7.
    base = block_data(10 * BLOCK, 2)
    data = with_blocks(base, {7: colliding(blocks_of(base)[2], rnd)})
    frames, _ = frames_of(data)
    hurt = [(k, 2000, 40) for k in range(7)] + [(8, 1000, 40), (9, 1000, 40)]
    one, _ = transmit(frames, Channel(seed=33, lead=3, bursts=hurt))
    two, _ = transmit(frames, Channel(seed=34, lead=11, drowned=[7]))
    out.append(Row("a shared CRC placed by the damaged frames before it", data, [one, two], True, 0,
                   right=list(range(10)), merged=True))
    # Frame 7 alone in its pass: the other pass's block 2 is not it, so it
    # is block 7.
    alone, _ = transmit(frames, Channel(seed=35, first=7, count=1, lead=3))
    two, _ = transmit(frames, Channel(seed=36, lead=11, drowned=[7]))
    out.append(Row("a shared CRC placed by the other pass", data, [alone, two], True, 0,
                   right=list(range(10)), merged=True))
    # With neither block in the other pass its place stays open, and it is
    # not placed.
    alone, _ = transmit(frames, Channel(seed=35, first=7, count=1, lead=3))
    two, _ = transmit(frames, Channel(seed=36, lead=11, drowned=[2, 7]))
    out.append(Row("a shared CRC left open is not placed", data, [alone, two], True, 1,
                   right=[0, 1, 3, 4, 5, 6, 8, 9], zeros=[2, 7], merged=True))

    # A frame of another file, whole and with a good CRC, where frame 3 was:
    # the manifest refutes it, the numbering stands on the other frames.
    data = block_data(8 * BLOCK, 3)
    frames, _ = frames_of(data)
    foreign, lines = frames_of(block_data(BLOCK, 99))
    assert b"CRC=%X" % binascii.crc_hqx(foreign[104:616], 0xFFFF) == lines[0]
    mixed = frames[:3 * 768] + foreign + frames[4 * 768:]
    capture, _ = transmit(mixed, Channel(seed=37, lead=6))
    out.append(Row("a foreign frame with a good CRC counts bad", data, [capture], True, 1,
                   right=[0, 1, 2, 4, 5, 6, 7], zeros=[3], refuted=1))
    other, _ = transmit(frames, Channel(seed=38, first=2, count=3, lead=2))
    out.append(Row("the refuted block from another pass", data, [capture, other], True, 0,
                   right=list(range(8)), refuted=1, merged=True))

    # A looped broadcast recorded as one file: frames 5 to 11, then the whole
    # transmission again with 1000 bits lost between the two.
    data = block_data(12 * BLOCK, 4)
    frames, _ = frames_of(data)
    looped = frames[5 * 768:] + frames
    capture, _ = transmit(looped, Channel(seed=39, lead=4, slips=[(6, 5000, -1000)], drowned=[12, 13]))
    out.append(Row("a loop in one capture with the manifest", data, [capture], True, 0,
                   right=list(range(12)), breaks=1, lost=[1000], merged=True))
    # The same loop, one copy of block 1 carrying other data with the same
    # CRC: two whole copies that differ are a conflict.
    changed = with_blocks(data, {1: colliding(blocks_of(data)[1], rnd)})
    looped = frames[:768 * 6] + frames_of(changed)[0]
    capture, _ = transmit(looped, Channel(seed=40, lead=4))
    out.append(Row("two whole copies that differ in one capture", data, [capture], True, 3,
                   right=[], conflicts=1, merged=True))

    # A sender that repeats the file frame after frame: block 0 follows the
    # last block on the spacing.  A two-block file whose blocks share a CRC,
    # caught from block 1: 1, 0, 1, 0 and 0, 1, 0, 1 fit the manifest alike,
    # and neither may be written (taking the capture from block 0 swaps the
    # blocks, status 0).
    base = block_data(2 * BLOCK, 10)
    data = with_blocks(base, {1: colliding(blocks_of(base)[0], rnd)})
    frames, _ = frames_of(data)
    capture, _ = transmit(frames[768:] + frames + frames[:768], Channel(seed=51, lead=5))
    out.append(Row("two blocks that share a CRC, looped from block 1", data, [capture], True, 1,
                   right=[], zeros=[0, 1]))
    # Two passes of it: 1, 0, 1 and a damaged 0, and a lone 0.  Each copy's
    # place stays open between the two blocks, and neither pass settles the
    # other's (a merge writes no block after its last good one: nothing).
    one, _ = transmit(frames[768:] + frames + frames[:768], Channel(seed=55, lead=5, bursts=[(3, 2000, 30)]))
    two, _ = transmit(frames, Channel(seed=56, lead=5, count=1))
    out.append(Row("two passes of two blocks that share a CRC, looped", data, [one, two], True, 1,
                   right=[], merged=True))
    # Blocks 1 and 2 share a CRC: frames 2, 0, 1, 2, the middle two
    # damaged.  The two good frames are a lap apart whichever block they
    # are: open (not block 1 because block 3 would be past the end).  The
    # damaged frames' CRC fields, whether hit or not, lie a lap on from the
    # first frame and tell nothing of it.
    base = block_data(3 * BLOCK, 11)
    data = with_blocks(base, {2: colliding(blocks_of(base)[1], rnd)})
    frames, _ = frames_of(data)
    for bit, right in ((4920, []), (2000, [])):  # the CRC fields hit, or the blocks
        capture, _ = transmit(frames[2 * 768:] + frames, Channel(seed=52, lead=5, bursts=[(1, bit, 30), (2, bit, 30)]))
        out.append(Row("a shared CRC a lap from itself, damaged at bit %d" % bit, data, [capture], True, 1,
                       right=right, zeros=[b for b in range(3) if b not in right]))
    # Blocks 0 and 5 share a CRC, on both sides of the loop: frames 5, 0, 1,
    # 2.  The first is block 5 (as block 0 it would have block 1 after it);
    # the second, past the end as block 5's follower, starts a run, which
    # the next two put at 0 to 2, or else at 5 with them past the end.  A
    # frame past the end rules nothing out, however near (a sender may pause
    # between laps): nothing is placed, and nothing wrong.
    base = block_data(6 * BLOCK, 12)
    data = with_blocks(base, {5: colliding(blocks_of(base)[0], rnd)})
    frames, _ = frames_of(data)
    capture, _ = transmit(frames[5 * 768:] + frames[:3 * 768], Channel(seed=53, lead=5))
    out.append(Row("a shared CRC on both sides of a loop", data, [capture], True, 1, right=[],
                   zeros=list(range(6)), breaks=1, lost=[0]))
    # Frames 3, 4, 5, 0, 1, 2, 3 of a six-block file, the first two after the
    # loop damaged: they are no blocks 6 and 7 (unplaced), and frames 2 and 3
    # start a run of their own.
    data = block_data(6 * BLOCK, 13)
    frames, _ = frames_of(data)
    capture, _ = transmit(frames[3 * 768:] + frames[:4 * 768], Channel(seed=54, lead=5, bursts=[(3, 2000, 30),
                                                                                               (4, 2000, 30)]))
    out.append(Row("damaged frames past the end of a loop", data, [capture], True, 1, right=[2, 3, 4, 5],
                   zeros=[0, 1]))

    # Without a manifest: 3500 bits lost inside frame 5.  Frames after the
    # break have no known place; the run is not complete.
    data = block_data(10 * BLOCK, 5)
    frames, _ = frames_of(data)
    capture, _ = transmit(frames, Channel(seed=41, lead=7, slips=[(5, 100, -3500)]))
    out.append(Row("lost bits without a manifest", data, [capture], False, 1,
                   right=list(range(5)), breaks=1, lost=[3500]))
    # A damaged first frame is block 0 all the same.
    capture, _ = transmit(frames, Channel(seed=42, lead=3, bursts=[(0, 2500, 20)]))
    out.append(Row("a damaged first frame without a manifest", data, [capture], False, 1,
                   right=list(range(1, 10)), zeros=[0]))
    # Its sync word hit too (two errors), after noise: the fill around it
    # shows it a frame, and it is block 0 still.
    capture, _ = transmit(frames, Channel(seed=43, lead=3000, sync_flips=[(0, (4, 21))], bursts=[(0, 2500, 20)]))
    out.append(Row("a damaged first frame with a noisy sync word, no manifest", data, [capture], False, 1,
                   right=list(range(1, 10)), zeros=[0]))
    # Its block begins three bits off a sync word: a worse match a sync
    # word after the frame's own, which must not drop the frame (the file
    # would come out one block off).
    sync = bytes([0x39 ^ 0x83, 0x15, 0xED, 0x30])
    data = with_blocks(block_data(10 * BLOCK, 6), {0: sync + block_data(10 * BLOCK, 6)[4:BLOCK]})
    frames, _ = frames_of(data)
    capture, _ = transmit(frames, Channel(seed=44, lead=3000, bursts=[(0, 3000, 20)]))
    out.append(Row("a damaged first frame whose block starts like a sync word, no manifest", data, [capture],
                   False, 1, right=list(range(1, 10)), zeros=[0]))

    if DOS:  # BRAXCHK.EXE neither checks passes' numbering nor combines copies
        return out
    # Without a manifest each pass counts from its earliest frame.  One
    # begun a frame late, beside one whose frame 0 is damaged: its copies
    # agree with the other's one place on, and it is renumbered there.
    data = block_data(16 * BLOCK, 7)
    frames, _ = frames_of(data)
    late, _ = transmit(frames, Channel(seed=45, first=1, lead=2000))
    hurt, _ = transmit(frames, Channel(seed=46, lead=900, bursts=[(0, 2000, 30)]))
    out.append(Row("a pass begun late beside a damaged block 0, no manifest", data, [late, hurt], False, 1,
                   right=list(range(1, 16)), zeros=[0], merged=True, renumbered=[(0, 1, False)]))
    # A pass of another file among three, whose copies agree nowhere near:
    # left out, unplaced, never merged.
    other, _ = transmit(frames_of(block_data(16 * BLOCK, 8))[0], Channel(seed=47, lead=500))
    one, _ = transmit(frames, Channel(seed=48, lead=700, bursts=[(3, 2000, 30)]))
    two, _ = transmit(frames, Channel(seed=49, lead=100, bursts=[(5, 2000, 30)]))
    out.append(Row("a pass of another file among three, no manifest", data, [one, other, two], False, 1,
                   right=list(range(16)), merged=True, renumbered=[(1, 0, True)]))

    # Below the waterfall (line BER 2e-3, scrambled): no frame whole in any
    # pass, every sync word but a few clean.  The damaged frames, placed on
    # their spacing (with the manifest, by their CRC fields), combine into
    # every block.
    data = block_data(24 * BLOCK, 9)
    frames, _ = frames_of(data)
    passes = [transmit(frames, Channel(seed=50 + p, lead=3000 + 17 * p, scramble=True, ber=2e-3))[0]
              for p in range(5)]
    for manifest in (False, True):
        out.append(Row("no frame whole, five passes combined" + (" with the manifest" if manifest else ""),
                       data, passes, manifest, 0, right=list(range(24)), merged=True))
    return out


@needs_braxchk
class BraxchkNumbering(Case):
    """Every row of rows() through braxchk --json -o, in one start of the
    emulator where it is DOSBox."""

    def test_rows(self):
        plans = rows()
        runs = []
        for n, row in enumerate(plans):
            where = self.path("n%02d" % n)
            os.mkdir(where)
            names = []
            for p, capture in enumerate(row.captures):
                names.append("c%d.bin" % p)
                self.put(os.path.join("n%02d" % n, names[-1]), capture)
            args = ["--json", "-o", "out.bin"] + row.options
            if row.manifest:
                self.put(os.path.join("n%02d" % n, "m.log"), listing(frames_of(row.data)[1]))
                args += ["--manifest", "m.log"]
            runs.append((where, args + names))
        for n, (row, result) in enumerate(zip(plans, self.run_each(runs, tool=BRAXCHK))):
            with self.subTest(row=row.name):
                self.check_row(n, row, result)

    def check_row(self, n, row, result):
        output = self.path(os.path.join("n%02d" % n, "out.bin"))
        records = json_lines(result)
        self.assertTrue(records, result.out)
        summary = records[-1]
        self.assertEqual(summary["type"], "summary", records[-1])
        self.assertEqual(result.status, row.status, summary)
        self.assertEqual(summary["conflicts"], row.conflicts, summary)
        if row.breaks is not None:
            self.assertEqual(summary["breaks"], row.breaks, summary)
            after = [r for r in records if r.get("after_break")]
            self.assertEqual(len(after), row.breaks)
            if row.lost is not None:
                self.assertEqual([r["lost_bits"] for r in after], row.lost)
        if row.refuted is not None:
            self.assertEqual(summary["manifest_disagreements"], row.refuted, summary)
        if row.manifest:
            # A frame is placed in the file or not at all.
            placed = [r["block"] for r in records if r["type"] == "frame" and r["placed"]]
            self.assertTrue(all(0 <= b < len(blocks_of(row.data)) for b in placed), placed)
        if row.renumbered is not None:
            names = ["c%d.bin" % p for p in range(len(row.captures))]
            self.assertEqual([(names.index(os.path.basename(r["capture"])), r["shift"], r["unplaced"])
                              for r in records if r["type"] == "renumbered"], row.renumbered)
        if row.status == 3:
            self.assertFalse(os.path.exists(output), "a conflict writes nothing")
            return
        sent = blocks_of(row.data)
        got = self.get(os.path.join("n%02d" % n, "out.bin"))
        got = [got[i:i + BLOCK] for i in range(0, len(got), BLOCK)]
        for b in row.right:
            self.assertLess(b, len(got), "block %d not written" % b)
            self.assertEqual(got[b], sent[b], "block %d rebuilt wrong" % b)
        for b in row.zeros:
            self.assertEqual(got[b], bytes(BLOCK), "block %d holds data it was not sent" % b)
        # Whatever else was written is some block's own data or zeros, in its
        # own place: never another block's.
        for b, piece in enumerate(got):
            if piece != bytes(BLOCK):
                self.assertTrue(b < len(sent) and piece == sent[b], "block %d holds another block's data" % b)
        if row.status == 0:
            self.assertTrue(summary["complete"], summary)
        else:
            self.assertFalse(summary["complete"], summary)


if __name__ == "__main__":
    unittest.main()
