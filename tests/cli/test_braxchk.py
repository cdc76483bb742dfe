"""Black-box tests of braxchk: captures made by a channel simulator written
here from the line's description alone, checked against braxchk's JSON
report and its rebuilt file.

The simulator knows where every frame went and which ones reached the
receiver untouched (no line error, slip or noise from 18 bits before the
sync word to the end of the CRC, the descrambler's and the NRZI decoder's
memory included).  Every such frame must be reported good, at its bit
offset, with its polarity and bit order and its block number; no block may
be rebuilt other than it was sent; the summary must match the blocks
reported good.

BRAXCHK names the built braxchk (the other settings are the harness's).
"""

import json
import os
import random
import unittest
from dataclasses import dataclass, field

from harness import (BRAXEL, DOS, NL, WINDOWS, Case, built_program, frames_of, needs_other_users,
                     posix_only)

BRAXCHK = built_program("BRAXCHK")

FRAME_BITS = 768 * 8
SYNC_BIT = 100 * 8          # the sync word's first bit in its frame
CHECKED_BITS = 32 + 4096 + 16  # sync word, block and CRC
# Line bits before a frame that reach its decoded bits: 17 through the
# descrambler, one more through the NRZI decoder.
MEMORY_BITS = 18

needs_braxchk = unittest.skipIf(BRAXCHK is None, "BRAXCHK is not set: braxchk was not built")


# --- The line ----------------------------------------------------------------------

def to_bits(data, lsb_first=False):
    """The bits of `data`, each byte most (or least) significant bit first."""
    out = bytearray()
    for byte in data:
        for i in range(8):
            out.append(byte >> i & 1 if lsb_first else byte >> (7 - i) & 1)
    return out


def scramble(bits, rnd):
    """1 + x^12 + x^17: out[n] = in[n] ^ out[n-12] ^ out[n-17], from a random
    register."""
    out = bytearray(rnd.getrandbits(1) for _ in range(17))
    for b in bits:
        out.append(b ^ out[-12] ^ out[-17])
    return out[17:]


def descramble(bits):
    """The receiver's side, written as the three-tap sum it is (zeros before
    the start)."""
    return bytearray(bits[n] ^ (bits[n - 12] if n >= 12 else 0) ^ (bits[n - 17] if n >= 17 else 0)
                     for n in range(len(bits)))


def nrzi_encode(bits, rnd):
    """HDLC's convention: a 0 changes the level, a 1 keeps it."""
    level = rnd.getrandbits(1)
    out = bytearray()
    for b in bits:
        if b == 0:
            level ^= 1
        out.append(level)
    return out


def pack(bits, packing, rnd):
    """A capture file: eight bits a byte, first bit in the most or least
    significant place, or one bit a byte; the last byte filled at random."""
    if packing == "unpacked":
        return bytes(bits)
    bits = bits + bytearray(rnd.getrandbits(1) for _ in range(-len(bits) % 8))
    out = bytearray()
    for i in range(0, len(bits), 8):
        group = bits[i:i + 8]
        if packing == "lsb":
            group = group[::-1]
        out.append(int("".join("01"[b] for b in group), 2))
    return bytes(out)


class ScramblerVectors(unittest.TestCase):
    """The simulator's own line code, against vectors worked out by hand."""

    def test_impulse_response(self):
        # One 1 into a cleared register: out[n] = out[n-12] ^ out[n-17]
        # after it, worked out term by term (29 = 17 + 12 cancels).
        bits = bytearray([1] + [0] * 41)
        out = bytearray()
        reg = [0] * 17
        for b in bits:
            o = b ^ reg[-12] ^ reg[-17]
            reg.append(o)
            out.append(o)
        self.assertEqual([n for n, b in enumerate(out) if b], [0, 12, 17, 24, 34, 36, 41])
        # scramble() from a cleared register gives the same, and the
        # descrambler takes it back.
        zero = random.Random(0)
        zero.getrandbits = lambda n: 0
        self.assertEqual(scramble(bits, zero), out)
        self.assertEqual(descramble(out), bits)

    def test_descrambler_undoes_any_register(self):
        rnd = random.Random(5)
        data = bytearray(rnd.getrandbits(1) for _ in range(500))
        # Wrong for the 17 bits that still hold the unknown register, then right.
        self.assertEqual(descramble(scramble(data, rnd))[17:], data[17:])

    def test_nrzi(self):
        low = random.Random(0)
        low.getrandbits = lambda n: 0
        self.assertEqual(nrzi_encode(bytearray([0, 0, 1, 1, 0, 1]), low), bytearray([1, 0, 0, 0, 1, 1]))


# --- A pass over the channel --------------------------------------------------------

@dataclass
class Channel:
    """How one capture came to be."""
    seed: int = 1
    first: int = 0                 # first frame sent in this pass
    count: int = None              # frames sent (None: to the end)
    lead: int = 0                  # random line bits before the transmission
    tail: int = 0                  # and after it
    crop_start: int = 0            # line bits cut off the transmission's start
    crop_end: int = 0              # and its end
    invert: bool = False
    frame_lsb: bool = False        # frame bytes went out least significant bit first
    packing: str = "msb"           # msb, lsb, unpacked
    scramble: bool = False
    nrzi: bool = False
    ber: float = 0.0
    bursts: list = field(default_factory=list)   # (frame, bit in frame, length)
    slips: list = field(default_factory=list)    # (frame, bit in frame, +n inserted / -n deleted)
    drowned: list = field(default_factory=list)  # frames replaced by noise
    sync_flips: list = field(default_factory=list)  # (frame, bits of its sync word to flip)

    def options(self):
        opts = []
        if self.scramble:
            opts.append("--descramble")
        if self.nrzi:
            opts.append("--nrzi")
        if self.packing == "lsb":
            opts.append("--lsb-first")
        if self.packing == "unpacked":
            opts.append("--unpacked")
        return opts


def transmit(frames, ch):
    """The capture bytes, and for each frame sent: (index, sync position in
    the capture's bits, untouched)."""
    rnd = random.Random(ch.seed)
    count = len(frames) // 768 - ch.first if ch.count is None else ch.count
    sent = list(range(ch.first, ch.first + count))
    line = to_bits(frames[ch.first * 768:(ch.first + count) * 768], ch.frame_lsb)
    starts = [i * FRAME_BITS + SYNC_BIT for i in range(count)]
    hurt = set()  # frames (by position in `sent`) touched by the channel

    for i, flips in ch.sync_flips:
        for b in flips:
            line[starts[i - ch.first] + b] ^= 1
    if ch.nrzi:
        line = nrzi_encode(line, rnd)
    if ch.scramble:
        line = scramble(line, rnd)
    if ch.invert:
        line = bytearray(b ^ 1 for b in line)

    def window(i):
        return starts[i] - MEMORY_BITS, starts[i] + CHECKED_BITS

    def touch(pos, length=1):
        for i in range(count):
            lo, hi = window(i)
            if pos < hi and pos + length > lo:
                hurt.add(i)

    # Slips from the last back, so that earlier positions still hold.
    for frame, bit, n in sorted(ch.slips, reverse=True):
        pos = (frame - ch.first) * FRAME_BITS + bit
        touch(pos, max(n, 1) if n > 0 else -n)
        if n > 0:
            line[pos:pos] = bytearray(rnd.getrandbits(1) for _ in range(n))
        else:
            del line[pos:pos - n]
        starts = [s + n if s > pos else s for s in starts]
    for frame in ch.drowned:
        pos = starts[frame - ch.first] - SYNC_BIT
        line[pos:pos + FRAME_BITS] = bytearray(rnd.getrandbits(1) for _ in range(FRAME_BITS))
        hurt.add(frame - ch.first)
    for frame, bit, length in ch.bursts:
        pos = starts[frame - ch.first] - SYNC_BIT + bit
        for k in range(pos, min(pos + length, len(line))):
            line[k] ^= 1
        touch(pos, length)
    if ch.ber:
        k = 0
        while True:
            # Gaps between errors are geometric.
            k += int(rnd.expovariate(ch.ber)) + 1
            if k >= len(line):
                break
            line[k] ^= 1
            touch(k)

    end = len(line) - ch.crop_end
    line = line[ch.crop_start:end]
    lead = bytearray(rnd.getrandbits(1) for _ in range(ch.lead))
    tail = bytearray(rnd.getrandbits(1) for _ in range(ch.tail))
    shift = ch.lead - ch.crop_start
    result = []
    for i, k in enumerate(sent):
        pos = starts[i] + shift
        lo, hi = window(i)
        inside = lo - ch.crop_start >= 0 and hi <= end
        if not ch.scramble and not ch.nrzi:
            inside = starts[i] - ch.crop_start >= 0 and hi <= end
        result.append((k, pos, inside and i not in hurt))
    return pack(lead + line + tail, ch.packing, rnd), result


def block_data(n, seed, repeats=()):
    """`n` bytes of random blocks; each (a, b) in `repeats` makes block b a
    copy of block a."""
    rnd = random.Random(seed)
    blocks = [bytes(rnd.getrandbits(8) for _ in range(512)) for _ in range(n // 512 + 1)]
    for a, b in repeats:
        blocks[b] = blocks[a]
    return b"".join(blocks)[:n]


def listing(lines):
    """braxel's console output for the sent file: banner, then its lines."""
    banner = [b"", b"GENERATION DE SEND.DAT POUR ZEK.EXE. COMPATIBLE DEMODULATEUR G3RUH", b"",
              b"********** BRAXEL V1.0 - LES DEVELOPPEURS DE BRAXEL**********", b""]
    return b"".join(line + NL for line in banner + lines)


@dataclass
class Row:
    name: str
    length: int                       # bytes of the sent file
    passes: list                      # one Channel per capture
    manifest: bool = False
    repeats: tuple = ()
    max_sync_errors: int = None
    merged: bool = False              # several passes, or one out of order


ROWS = [
    Row("send.dat itself", 2500, [Channel()]),
    Row("3 bits off the grid", 3000, [Channel(seed=2, lead=3, tail=77)]),
    Row("inverted, frame bytes lsb first", 3000, [Channel(seed=3, lead=5, invert=True, frame_lsb=True)]),
    Row("capture packed lsb first", 3000, [Channel(seed=4, lead=1001, packing="lsb")]),
    Row("capture unpacked", 2000, [Channel(seed=5, lead=7, packing="unpacked")]),
    Row("scrambled, random errors", 6000, [Channel(seed=6, lead=3, scramble=True, ber=1e-4)]),
    Row("scrambled, inverted, lsb first", 4000,
        [Channel(seed=7, lead=11, scramble=True, invert=True, frame_lsb=True, packing="lsb")]),
    Row("scrambled NRZI, inverted", 4000, [Channel(seed=8, lead=2, scramble=True, nrzi=True, invert=True)]),
    Row("NRZI alone", 3000, [Channel(seed=9, lead=6, nrzi=True)]),
    Row("burst errors", 6000, [Channel(seed=10, lead=4, scramble=True,
                                       bursts=[(2, 1500, 40), (6, 900, 9)])]),
    Row("bit slips", 8000, [Channel(seed=11, lead=5, scramble=True,
                                    slips=[(2, 5900, -1), (5, 200, 3), (9, 3000, -2)])]),
    Row("drowned frames", 6000, [Channel(seed=12, lead=9, drowned=[1, 2, 7])]),
    Row("starts and ends inside a frame", 5000,
        [Channel(seed=13, lead=0, crop_start=2000, crop_end=3000, scramble=True)]),
    Row("two sync errors are found", 2000, [Channel(seed=14, lead=3, sync_flips=[(1, (0, 17))])],
        max_sync_errors=2),
    Row("heavy errors against the manifest", 8000,
        [Channel(seed=15, lead=3, scramble=True, ber=4e-4)], manifest=True),
    Row("manifest, repeated blocks", 6000,
        [Channel(seed=16, first=2, lead=13)], manifest=True, repeats=((0, 2), (1, 3), (0, 7)),
        merged=True),
    Row("three passes merged by the manifest", 9000, [
        Channel(seed=17, first=3, lead=40, scramble=True, ber=4e-4),
        Channel(seed=18, first=0, count=10, lead=3, scramble=True, drowned=[2, 5]),
        Channel(seed=19, first=6, lead=0, crop_start=3000, scramble=True, invert=True, drowned=[12]),
    ], manifest=True, merged=True),
    Row("two passes without a manifest", 5000, [
        Channel(seed=20, lead=3, drowned=[3, 6]),
        Channel(seed=21, lead=12, drowned=[1]),
    ], merged=True),
]


def ranges(numbers):
    """Sorted numbers as [first, last] runs, as braxchk's summary lists the
    missing blocks."""
    runs = []
    for n in numbers:
        if runs and runs[-1][1] + 1 == n:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    return runs


def json_lines(result):
    return [json.loads(line) for line in result.out.split(NL) if line.strip()]


@needs_braxchk
class BraxchkChannel(Case):
    """Every row of ROWS through braxchk --json -o, all in one start of the
    emulator where it is DOSBox."""

    def test_channel_rows(self):
        plans = []
        runs = []
        for n, row in enumerate(ROWS):
            where = self.path("r%02d" % n)
            os.mkdir(where)
            data = block_data(row.length, n, row.repeats)
            frames, lines = frames_of(data)
            names = []
            sims = []
            for p, ch in enumerate(row.passes):
                capture, sim = transmit(frames, ch)
                names.append("c%d.bin" % p)
                self.put(os.path.join("r%02d" % n, names[-1]), capture)
                sims.append(sim)
            args = ["--json", "-o", "out.bin"] + row.passes[0].options()
            if row.manifest:
                self.put(os.path.join("r%02d" % n, "m.log"), listing(lines))
                args += ["--manifest", "m.log"]
            if row.max_sync_errors is not None:
                args += ["--max-sync-errors", str(row.max_sync_errors)]
            runs.append((where, args + names))
            plans.append((row, data, lines, names, sims))
        for n, ((row, data, lines, names, sims), result) in enumerate(
                zip(plans, self.run_each(runs, tool=BRAXCHK))):
            with self.subTest(row=row.name):
                self.check_row(n, row, data, lines, names, sims, result)

    def check_row(self, n, row, data, lines, names, sims, result):
        records = json_lines(result)
        self.assertTrue(records, result.out)
        summary = records[-1]
        self.assertEqual(summary["type"], "summary", records[-1])
        frames = [r for r in records if r["type"] == "frame"]
        blocks = [data[i:i + 512].ljust(512, b"\0") for i in range(0, max(len(data), 1), 512)]
        good = {}
        for p, name in enumerate(names):
            found = [f for f in frames if f["capture"].upper() == name.upper()]
            ok = [f for f in found if f["good"]]
            self.assertTrue(ok, "no good frame in %s" % name)
            # Where numbering starts: the manifest's place, else the block as
            # sent of the earliest frame found, good or damaged (its sync word
            # found within a slip of where it went).
            base = 0
            if not row.manifest:
                first = found[0]
                base = [k for k, pos, _ in sims[p] if abs(pos - first["bit_offset"]) <= 64]
                self.assertEqual(len(base), 1, "earliest frame at %d is no frame sent" % first["bit_offset"])
                base = base[0]
            by_offset = {f["bit_offset"]: f for f in found}
            for k, pos, untouched in sims[p]:
                if not untouched:
                    continue
                f = by_offset.get(pos)
                self.assertIsNotNone(f, "untouched frame %d at bit %d of %s not found" % (k, pos, name))
                self.assertTrue(f["good"], f)
                self.assertEqual(f["block"], k - base, f)
                ch = row.passes[p]
                self.assertEqual(f["polarity"], "inverted" if ch.invert and not ch.nrzi else "normal", f)
                self.assertEqual(f["order"], "lsb_first" if ch.frame_lsb else "msb_first", f)
            for f in ok:
                good.setdefault(f["block"], []).append(base)
        count = len(blocks) if row.manifest else max(f["block"] for f in frames) + 1
        got = self.get(os.path.join("r%02d" % n, "out.bin"))
        self.assertEqual(len(got), 512 * count)
        for b in range(count):
            piece = got[512 * b:512 * b + 512]
            if b in good:
                for base in good[b]:
                    self.assertTrue(piece == blocks[b + base], "block %d rebuilt wrong" % b)
            else:
                self.assertEqual(piece, bytes(512), "block %d has no good frame" % b)
        missing = [b for b in range(count) if b not in good]
        self.assertEqual(summary["blocks"], count)
        self.assertEqual(summary["good"], count - len(missing))
        self.assertEqual(summary["missing"], ranges(missing))
        self.assertEqual(summary["complete"], not missing)
        self.assertEqual(result.status, 1 if missing else 0)
        if os.environ.get("BRAXCHK_SHOW_ROWS"):
            untouched = sum(u for sim in sims for _, _, u in sim)
            sent = sum(len(sim) for sim in sims)
            print("%-40s sent %3d untouched %3d good %3d/%d" % (row.name, sent, untouched, summary["good"], count))


@needs_braxchk
class BraxchkRandom(Case):
    """Bytes with no frame in them: nothing reported good, nothing written."""

    def test_random_bytes(self):
        rnd = random.Random(99)
        self.put("noise.bin", bytes(rnd.getrandbits(8) for _ in range(200_000 if not DOS else 40_000)))
        runs = [(self.dir, ["--json", "-o", "out.bin", "noise.bin"]),
                (self.dir, ["--json", "--descramble", "noise.bin"])]
        for result in self.run_each(runs, tool=BRAXCHK):
            records = json_lines(result)
            self.assertEqual(result.status, 2, result.out)
            self.assertFalse([r for r in records if r["type"] == "frame" and r["good"]])
            self.assertEqual(records[-1]["good"], 0)
        self.assertFalse(os.path.exists(self.path("out.bin")))


@needs_braxchk
class BraxchkErrors(Case):
    def test_usage_and_files(self):
        data = block_data(1500, 3)
        frames, lines = frames_of(data)
        self.put("send.dat", frames)
        self.put("m.log", listing(lines))
        self.put("keep.bin", b"earlier")
        other, _ = frames_of(block_data(1500, 4))
        self.put("other.dat", other)
        os.mkdir(self.path("sub"))
        cases = [
            # (args, status, file that must be as it was)
            ([], 35, None),
            (["--bogus", "send.dat"], 35, None),
            (["--length", "12x", "send.dat"], 35, None),
            (["--max-sync-errors", "9", "send.dat"], 35, None),
            (["-o"], 35, None),
            (["--json"], 35, None),
            (["nothere.dat"], 20, None),
            (["--manifest", "nothere.log", "send.dat"], 20, None),
            (["-o", "sub", "send.dat"], 40, None),
            (["-o", "nodir/out.bin", "send.dat"], 40, None),
            (["-o", "send.dat", "send.dat"], 40, "send.dat"),
            (["-o", "./SEND.DAT" if DOS else "./send.dat", "m.log", "send.dat"], 40, "send.dat"),
            # Two passes whose block 0 differs: a conflict, nothing written.
            (["-o", "keep.bin", "send.dat", "other.dat"], 3, "keep.bin"),
            (["-o", "keep.bin", "--manifest", "m.log", "other.dat"], 3, "keep.bin"),
            (["--help"], 0, None),
            (["--version"], 0, None),
            # A length the frames refute: a conflict, nothing written.
            (["-o", "keep.bin", "--length", "100", "send.dat"], 3, "keep.bin"),
            (["--json", "-o", "keep.bin", "--length", "1537", "--manifest", "m.log", "send.dat"], 3, "keep.bin"),
            (["-o", "m.log", "--manifest", "m.log", "send.dat"], 40, "m.log"),
            # Missing blocks as ranges: a summary that ends.
            (["--json", "--length", "9999999999999999999", "send.dat"], 1, None),
            (["-o", "new.bin", "--length", "1500", "--manifest", "m.log", "send.dat"], 0, None),
        ]
        before = {name: self.get(name) for name in ("send.dat", "keep.bin", "m.log")}
        results = self.run_each([(self.dir, args) for args, _, _ in cases], tool=BRAXCHK)
        for (args, status, kept), result in zip(cases, results):
            with self.subTest(args=args):
                self.assertEqual(result.status, status, result.out)
                if kept:
                    self.assertEqual(self.get(kept), before[kept])
                if status == 35 and "--json" not in args:
                    self.assertIn(b"usage: braxchk", result.out)
        self.assertEqual(self.get("new.bin"), data)
        self.assertIn(b"--max-sync-errors", results[-7].out)
        self.assertIn(b"braxchk 1.0", results[-6].out)
        self.assertIn(b"conflict: --length 100 is outside what the frames show, 1500 to 1536 bytes", results[-5].out)
        self.assertEqual(json_lines(results[-4])[-2],
                         {"type": "length_conflict", "length": 1537, "length_min": 1500, "length_max": 1536})
        self.assertEqual(json_lines(results[-2])[-1]["missing"], [[3, 19531249999999999]])
        json_error = json_lines(results[5])
        self.assertEqual(json_error[-1]["type"], "error")
        self.assertEqual(json_error[-1]["status"], 35)
        self.assert_entries("send.dat", "m.log", "keep.bin", "other.dat", "sub", "new.bin")

    @posix_only
    @needs_other_users
    def test_output_not_writable_by_this_user(self):
        """-o in a directory this user may not write: 40, nothing there."""
        frames, _ = frames_of(block_data(700, 5))
        self.put("send.dat", frames)
        os.mkdir(self.path("locked"))
        os.chmod(self.path("locked"), 0o755)
        os.chmod(self.dir, 0o755)
        tool = self.private_copy(BRAXCHK)
        result = self.run_as_user("-o", "locked/out.bin", "send.dat", cwd=self.dir, tool=tool)
        self.assertEqual(result.status, 40, result.out)
        self.assertIn(b"cannot create locked/out.bin", result.out)
        self.assertEqual(os.listdir(self.path("locked")), [])

    @posix_only
    def test_output_that_is_the_console(self):
        """-o naming standard output would mix the rebuilt data into the
        report: refused (40) before anything is read.  The null device keeps
        nothing, and may be both."""
        frames, _ = frames_of(block_data(1500, 6))
        self.put("send.dat", frames)
        result = self.run_tool("-o", "/dev/stdout", "send.dat", tool=BRAXCHK)
        self.assertEqual(result.status, 40, result.out)
        self.assertEqual(result.out, b"braxchk: -o names the console, where the report goes: /dev/stdout\n")
        with open(os.devnull, "wb") as null:
            result = self.run_tool("-o", "/dev/null", "send.dat", stdout=null, tool=BRAXCHK)
        self.assertEqual(result.status, 0)

    @posix_only
    def test_console_checked_before_the_output_is_in_place(self):
        """A report that cannot be written (44) leaves no rebuilt file."""
        frames, _ = frames_of(block_data(1500, 7))
        self.put("send.dat", frames)
        with open("/dev/full", "wb") as full:
            result = self.run_tool("-o", "out.bin", "send.dat", stdout=full, tool=BRAXCHK)
        self.assertEqual(result.status, 44)
        self.assert_entries("send.dat")

    @posix_only
    def test_a_merge_refuses_a_pipe_before_reading(self):
        """A merge into a file reads each capture twice: a pipe is refused
        up front, saying why, where it used to fail after the whole report."""
        frames, _ = frames_of(block_data(1500, 8))
        self.put("send.dat", frames)
        read_end, write_end = os.pipe()
        os.write(write_end, frames)  # 3 frames: within a pipe's buffer
        os.close(write_end)
        try:
            result = self.run_tool("--json", "-o", "out.bin", "send.dat", "/dev/stdin", stdin=read_end,
                                   tool=BRAXCHK)
        finally:
            os.close(read_end)
        self.assertEqual(result.status, 42, result.out)
        self.assertEqual(json_lines(result), [{
            "type": "error", "status": 42,
            "message": "cannot merge from a pipe or device, which cannot be read twice: /dev/stdin"}])
        self.assert_entries("send.dat")

    @posix_only
    def test_names_that_are_not_utf8(self):
        """--json stays JSON whatever bytes a capture's name holds: those
        that are not UTF-8 as Python's surrogateescape reads them."""
        frames, _ = frames_of(block_data(700, 9))
        names = [os.fsdecode(b"\xff\xfe.dat"), os.fsdecode(b"a\xc3\xa9\xe2\x82.dat"), "\u00e9t\u00e9.dat"]
        for name in names:
            self.put(name, frames)
        result = self.run_tool("--json", *names, tool=BRAXCHK)
        self.assertEqual(result.status, 0, result.out)
        captures = {r["capture"] for r in json_lines(result) if r["type"] == "frame"}
        self.assertEqual(captures, set(names))

    @posix_only
    def test_more_captures_than_descriptors(self):
        """1,100 captures merged under `ulimit -n 1024`: each opened when it
        is read, few at once when the copies are read again."""
        data = block_data(1500, 10)
        frames, _ = frames_of(data)
        names = []
        for n in range(1100):
            names.append("c%04d" % n)
            self.put(names[-1], frames)
        limited = ["sh", "-c", 'ulimit -n 1024 && exec "$0" "$@"']
        result = self.run_tool("-o", "out.bin", "--length", "1500", *names, prefix=limited, tool=BRAXCHK)
        self.assertEqual(result.status, 0, result.out[-300:])
        self.assertEqual(self.get("out.bin"), data)

    def test_slash_question(self):
        """/? asks for help on Windows; elsewhere it is a capture's name."""
        result, = self.run_each([(self.dir, ["/?"])], tool=BRAXCHK)
        if WINDOWS or DOS:
            self.assertEqual(result.status, 0, result.out)
            self.assertIn(b"--manifest LOG", result.out)
        else:
            self.assertEqual(result.status, 20, result.out)

    @unittest.skipIf(DOS or BRAXEL is None, "a send.dat made by braxel on the host")
    def test_checks_braxels_own_output(self):
        """braxel's send.dat and console output, straight into braxchk."""
        data = block_data(4000, 8)
        self.put("in.bin", data)
        made = self.run_tool("in.bin")
        self.assertEqual(made.status, 0)
        self.put("in.log", made.out)
        result = self.run_tool("--manifest", "in.log", "--length", "4000", "-o", "back.bin", "send.dat",
                               tool=BRAXCHK)
        self.assertEqual(result.status, 0, result.out)
        self.assertEqual(self.get("back.bin"), data)
        self.assertIn(b"8 blocks: 8 good, 0 bad, 0 missing", result.out)
        last = data[3584:].rstrip(b"\0")
        self.assertIn(b"length of the original: %d to 4096 bytes" % (3584 + max(len(last), 1)), result.out)


@needs_braxchk
class BraxchkErrorSweep(Case):
    """Scrambled captures over a sweep of line error rates, against the
    manifest: whatever survives, no block is rebuilt other than it was sent,
    and every frame the channel left untouched is found.  With
    BRAXCHK_SHOW_ROWS set, prints the share of frames that survived."""

    RATES = (1e-5, 1e-4, 3e-4, 1e-3, 3e-3)
    FRAMES = 48

    def test_sweep(self):
        data = block_data(512 * self.FRAMES, 77)
        frames, lines = frames_of(data)
        self.put("m.log", listing(lines))
        runs, sims = [], []
        for n, rate in enumerate(self.RATES):
            capture, sim = transmit(frames, Channel(seed=100 + n, lead=5, scramble=True, ber=rate))
            self.put("s%d.bin" % n, capture)
            sims.append(sim)
            runs.append((self.dir, ["--json", "--descramble", "--manifest", "m.log", "-o", "o%d.bin" % n,
                                    "s%d.bin" % n]))
        for n, (rate, result) in enumerate(zip(self.RATES, self.run_each(runs, tool=BRAXCHK))):
            with self.subTest(rate=rate):
                records = json_lines(result)
                good = {r["block"] for r in records if r["type"] == "frame" and r["good"]}
                untouched = {k for k, _, u in sims[n] if u}
                self.assertLessEqual(untouched, good)
                if not good:
                    self.assertEqual(result.status, 2)
                    self.assertFalse(os.path.exists(self.path("o%d.bin" % n)))
                    continue
                got = self.get("o%d.bin" % n)
                for b in range(self.FRAMES):
                    want = data[512 * b:512 * b + 512] if b in good else bytes(512)
                    self.assertTrue(got[512 * b:512 * b + 512] == want, "block %d" % b)
                if os.environ.get("BRAXCHK_SHOW_ROWS"):
                    print("BER %g: %d of %d frames good, %d untouched" % (rate, len(good), self.FRAMES,
                                                                       len(untouched)))
