"""How sure braxchk is of each good block: the line's error rate read from
the fill between frames, a good copy's chance of being a damaged frame
that passed its CRC by accident, copies that agree, and the file's own
status when it may hold a wrong block.

The channel hits the fill only, so that every frame comes through good
and the rebuilt file is right: what changes is only how likely braxchk
may take it to be wrong, which is what these rows look at."""

import os
from dataclasses import dataclass, field

from harness import Case
from test_braxchk import BRAXCHK, Channel, block_data, frames_of, json_lines, listing, needs_braxchk, transmit

BLOCKS = 20


def fill_hits(blocks=BLOCKS, bit=400, skip=()):
    """One line error in each frame's preamble, clear of its sync word and
    of the fill the scanner looks at beside it: 1 in the 1,984 fill bits
    counted before each frame, a line error rate of about 5e-4."""
    return [(k, bit, 1) for k in range(blocks) if k not in skip]


@dataclass
class ConfidenceRow:
    name: str
    passes: list                 # one Channel per capture (a list of Channels: a loop, one capture)
    status: int
    unconfirmed: str             # of the good blocks: "all", "none"
    manifest: bool = True
    options: list = field(default_factory=list)


def scrambled(**kw):
    return Channel(scramble=True, **kw)


ROWS = [
    ConfidenceRow("clean line", [Channel(seed=1, lead=3)], 0, "none"),
    # Noise before the first frame and in place of others, beside clean
    # fill: none of it is the line's errors.
    ConfidenceRow("clean line, noise between frames", [Channel(seed=19, lead=700, drowned=[3, 6, 9, 12, 15])],
                  1, "none"),
    ConfidenceRow("fill hit, one pass", [Channel(seed=2, lead=3, bursts=fill_hits())], 4, "all"),
    ConfidenceRow("fill hit, one pass, no manifest", [Channel(seed=3, lead=5, bursts=fill_hits())], 4, "all",
                  manifest=False),
    ConfidenceRow("fill hit behind the descrambler", [scrambled(seed=4, lead=3, bursts=fill_hits())], 4, "all",
                  options=["--descramble"]),
    ConfidenceRow("fill hit behind the descrambler and NRZI",
                  [scrambled(seed=5, lead=3, nrzi=True, bursts=fill_hits())], 4, "all",
                  options=["--descramble", "--nrzi"]),
    # Another pass confirms: a clean one outright, a hit one as a copy
    # that agrees (two damaged frames passing into the same block).
    ConfidenceRow("fill hit, another pass clean",
                  [Channel(seed=6, lead=3, bursts=fill_hits()), Channel(seed=7, lead=9)], 0, "none"),
    ConfidenceRow("fill hit in both passes",
                  [Channel(seed=8, lead=3, bursts=fill_hits()), Channel(seed=9, lead=9, bursts=fill_hits())],
                  0, "none"),
    # One pass given twice (the same file, or a copy) is one pass still.
    ConfidenceRow("fill hit, the same capture twice",
                  [Channel(seed=14, lead=3, bursts=fill_hits()), Channel(seed=14, lead=3, bursts=fill_hits())],
                  4, "all"),
    ConfidenceRow("fill hit, the transmission twice in one capture",
                  [[Channel(seed=10, lead=3, bursts=fill_hits()), Channel(seed=11, lead=13, bursts=fill_hits())]],
                  0, "none"),
    # What is missing outweighs what is unconfirmed.
    ConfidenceRow("fill hit and a frame lost", [Channel(seed=12, lead=3, drowned=[6], bursts=fill_hits(skip=(6,)))],
                  1, "all"),
]


@needs_braxchk
class BraxchkConfidence(Case):
    def make(self, n, row, data, frames, lines):
        where = self.path("u%02d" % n)
        os.mkdir(where)
        with open(os.path.join(where, "m.log"), "wb") as f:
            f.write(listing(lines))
        names = []
        for p, chs in enumerate(row.passes):
            capture = b"".join(transmit(frames, ch)[0] for ch in (chs if isinstance(chs, list) else [chs]))
            names.append("p%d.bin" % p)
            with open(os.path.join(where, names[-1]), "wb") as f:
                f.write(capture)
        return where, names

    def test_rows(self):
        data = block_data(BLOCKS * 512, 77)
        frames, lines = frames_of(data)
        runs, wheres = [], []
        for n, row in enumerate(ROWS):
            where, names = self.make(n, row, data, frames, lines)
            args = ["--json"] + row.options + (["--manifest", "m.log"] if row.manifest else []) + ["-o", "out.bin"]
            runs.append((where, args + names))
            wheres.append(where)
        chances = {}
        for row, where, result in zip(ROWS, wheres, self.run_each(runs, tool=BRAXCHK)):
            with self.subTest(row=row.name):
                records = json_lines(result)
                summary = records[-1]
                self.assertEqual(result.status, row.status, summary)
                self.assertEqual(summary["status"], row.status)
                good = [r for r in records if r["type"] == "frame" and r["good"]]
                self.assertTrue(good)
                # One capture read along marks each good frame, its block's
                # only copy; a merge weighs the copies at its end and names
                # each block that stays unconfirmed there.
                merged = summary["captures"] > 1 or isinstance(row.passes[0], list)
                listed = {r["block"] for r in records if r["type"] == "unconfirmed"}
                if merged:
                    self.assertEqual(len(listed), summary["unconfirmed"])
                else:
                    for r in good:
                        self.assertEqual(r["unconfirmed"], r["wrong_chance"] > 1e-6, r)
                    self.assertEqual(sum(r["unconfirmed"] for r in good), summary["unconfirmed"])
                good_blocks = BLOCKS - sum(b - a + 1 for a, b in summary["missing"])
                if row.unconfirmed == "none":
                    self.assertEqual(summary["unconfirmed"], 0, summary)
                    self.assertLess(summary["wrong_chance"], 1e-3)
                else:
                    self.assertEqual(summary["unconfirmed"], good_blocks, summary)
                    self.assertGreater(summary["wrong_chance"], 1e-3)
                if row.name.startswith("clean line"):
                    self.assertEqual(summary["wrong_chance"], 0)
                    self.assertTrue(all(r["wrong_chance"] == 0 for r in good))
                # Unconfirmed or not, the file is written, and right.
                with open(self.path(os.path.basename(where), "out.bin"), "rb") as f:
                    out = f.read()
                for k in range(BLOCKS):
                    if not any(a <= k <= b for a, b in summary["missing"]):
                        self.assertEqual(out[k * 512:(k + 1) * 512], data[k * 512:(k + 1) * 512], "block %d" % k)
                if not merged:
                    chances[row.name] = [r["wrong_chance"] for r in good]
        # The same line errors read as the same rate in every line coding:
        # behind the decoders each one spoils several fill bits, counted back.
        plain = chances["fill hit, one pass"]
        for coded in ("fill hit behind the descrambler", "fill hit behind the descrambler and NRZI"):
            with self.subTest(coding=coded):
                # Frames 8 on: the rate pooled over as many frames in each.
                for a, b in zip(plain[8:], chances[coded][8:]):
                    self.assertLess(max(a, b) / min(a, b), 1.5, (plain, chances[coded]))

    def test_text_report(self):
        data = block_data(BLOCKS * 512, 78)
        frames, lines = frames_of(data)
        row = ConfidenceRow("fill hit", [Channel(seed=20, lead=3, bursts=fill_hits())], 4, "all")
        where, names = self.make(0, row, data, frames, lines)
        result, = self.run_each([(where, ["--manifest", "m.log"] + names)], tool=BRAXCHK)
        self.assertEqual(result.status, 4)
        text = result.out.decode()
        marked = [line for line in text.splitlines() if line.endswith("that it is wrong") and ", good, " in line]
        self.assertEqual(len(marked), BLOCKS, text)
        self.assertIn("%d block(s) unconfirmed" % BLOCKS, text)
        self.assertIn("chance that the file holds a wrong block: at most ", text)
        self.assertTrue(text.rstrip().endswith("complete but unconfirmed: another pass would confirm it"), text)
