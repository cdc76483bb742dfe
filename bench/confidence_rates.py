#!/usr/bin/env python3
"""How sure braxchk is of the good blocks it keeps, against line BER and
passes, beside the blocks that actually came out wrong.  Not a test: a
measurement for docs/performance.md.

Part one: a file of a few hundred blocks sent over the black-box tests'
channel simulator (tests/cli/test_braxchk.py: scrambled, random errors on
the line bits, each pass with errors of its own), checked with --json
--descramble --manifest -o, several seeds a row.  For each row: the share
of good blocks unconfirmed, the median and largest chance that the file
holds a wrong block ("wrong_chance" of the summary), the share of runs
ending 0, 1 and 4, the rate braxchk read from the fill (the mean, backed
out of single copies' chances, for the first frames of a capture and the
rest), and the good blocks of -o that differ from what
was sent, beside the sum of the chances braxchk gave those blocks.

Part two, the calibration: single passes without a manifest at line error
rates where nearly every frame is damaged, enough frames that a few
damaged ones pass their CRC by accident.  The wrong good blocks seen are
set against the sum of the chances given to all good blocks (the number
expected).  The captures are one clean scrambled line
(bench/braxel_line_code) with independent random errors for each run.

  bench/confidence_rates.py [--build DIR] [--seeds N] [--blocks N] [--jobs N]
                            [--calibration-frames N]
"""

import argparse
import json
import math
import multiprocessing
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cli"))
os.environ.setdefault("BRAXEL", "unused")
from test_braxchk import Channel, block_data, transmit  # noqa: E402

BERS = [0.0, 1e-5, 1e-4, 3e-4, 1e-3, 2e-3]
PASSES = 3
NO_MANIFEST_BERS = [3e-4, 1e-3]        # rows checked without the manifest too
NRZI_BERS = [1e-3]                      # and rows sent G3RUH then NRZI
CALIBRATION_BERS = [1e-3, 2e-3]
CALIBRATION_CAPTURE = 16384             # frames a calibration capture
UNCONFIRMED_ABOVE = 1e-6
EARLY_FRAMES = 8                        # the frames judged before the fill window is full
BLOCK = 512
FRAME_BITS = 768 * 8
SYNC_BIT = 100 * 8
LINE_SHIFT = 3                          # the calibration line's bits off the byte grid

# Shared with the workers (set before the pool forks).
G = {}


def parse(stdout):
    return [json.loads(line) for line in stdout.splitlines() if line.strip()]


def missing_blocks(summary):
    out = set()
    for m in summary.get("missing", []):
        a, b = (m[0], m[1]) if isinstance(m, list) else (m, m)
        out.update(range(a, b + 1))
    return out


def block_chances(records):
    """Each good block's chance of being wrong as the report gives it, and
    whether that is only a bound: a block several copies agree on is named
    only where it is unconfirmed, otherwise it is at most 1e-6."""
    per_copy, named = {}, {}
    for r in records:
        if r["type"] == "frame" and r.get("good"):
            per_copy[r["block"]] = min(per_copy.get(r["block"], 1.0), r.get("wrong_chance", 0.0))
        elif r["type"] in ("block", "unconfirmed") and "wrong_chance" in r:
            named[r["block"]] = r["wrong_chance"]
    merged = records[-1].get("captures", 1) > 1
    chances = {}
    for b, c in per_copy.items():
        chances[b] = (c, False) if not merged else (min(c, UNCONFIRMED_ABOVE), True)
    for b, c in named.items():
        chances[b] = (c, False)
    return chances


def implied_rate(chance):
    """The line error rate at which one good copy is wrong with `chance`:
    chance = d / (d + w), w = (1 - r)^4129, d = (1 - w) / 65536."""
    if chance <= 0:
        return 0.0
    if chance >= 1:
        return 1.0
    x = (1 - chance) / (65536 * chance)  # w / (1 - w)
    w = x / (1 + x)
    return 1 - w ** (1 / 4129)


def check(work, names, manifest, options, out, places):
    if os.path.exists(os.path.join(work, out)):
        os.remove(os.path.join(work, out))  # a run that writes nothing must not be read as the last one's
    args = [G["braxchk"], "--json"] + options
    if manifest:
        args += ["--manifest", G["log"]]
    proc = subprocess.run(args + ["-o", out] + names, cwd=work, stdout=subprocess.PIPE)
    records = parse(proc.stdout)
    summary = records[-1]
    chances = block_chances(records)
    missing = missing_blocks(summary)
    data = G["data"]
    # Good frames numbered other than the place they were sent from: a
    # numbering fault, not a damaged frame let through by its CRC.
    elsewhere = {r["block"] for r in records if r["type"] == "frame" and r.get("good")
                 and places[r["capture"]].get(r["bit_offset"], r["block"]) != r["block"]}
    rebuilt = None
    if os.path.exists(os.path.join(work, out)):  # not written where no frame was good, or on a conflict
        with open(os.path.join(work, out), "rb") as f:
            rebuilt = f.read()
    blocks = len(data) // BLOCK
    wrong, wrong_chance, wrong_bound, misplaced = 0, 0.0, False, 0
    # Blocks past the end of what braxchk took the file to be (a numbering
    # that started late) are not in -o: nothing to compare.
    reach = min(blocks, summary["blocks"], len(rebuilt) // BLOCK) if rebuilt is not None else 0
    for n in range(reach):
        if n in missing:
            continue
        if rebuilt[n * BLOCK:(n + 1) * BLOCK] != data[n * BLOCK:(n + 1) * BLOCK]:
            if n in elsewhere:
                misplaced += 1
                continue
            wrong += 1
            c, bound = chances.get(n, (0.0, True))
            wrong_chance += c
            wrong_bound |= bound
    single = [(r["block"], r.get("wrong_chance", 0.0)) for r in records
              if r["type"] == "frame" and r.get("good")] if len(names) == 1 else []
    return dict(status=proc.returncode, good=summary["good"], unconfirmed=summary.get("unconfirmed", 0),
                sum_chance=summary.get("wrong_chance", 0.0), wrong=wrong, wrong_chance=wrong_chance,
                wrong_bound=wrong_bound, misplaced=misplaced, single=single)


def table_job(job):
    """One seed of one line error rate: its passes, checked 1..PASSES at a time."""
    ber, seed, nrzi = job
    work = tempfile.mkdtemp(prefix="conf-", dir=G["work"])
    names, places = [], {}
    for p in range(PASSES):
        ch = Channel(seed=100000 * seed + 1000 * p + int(ber * 1e6), lead=100 + 7 * p,
                     scramble=True, nrzi=nrzi, ber=ber)
        capture, sent = transmit(G["frames"], ch)
        name = "p%d.bin" % p
        places[name] = {pos: index for index, pos, _ in sent}
        with open(os.path.join(work, name), "wb") as f:
            f.write(capture)
        names.append(name)
    options = ["--descramble"] + (["--nrzi"] if nrzi else [])
    results = []
    for k in range(1, PASSES + 1):
        results.append(((ber, k, True, nrzi), check(work, names[:k], True, options, "m.bin", places)))
        if ber in NO_MANIFEST_BERS and not nrzi:
            results.append(((ber, k, False, nrzi), check(work, names[:k], False, options, "n.bin", places)))
    for name in names + ["m.bin", "n.bin"]:
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    os.rmdir(work)
    return results


def calibration_job(job):
    """One large single pass without a manifest.  A good frame's block is
    read back from -o at the number braxchk gave it and compared with the
    block sent at the frame's place on the line."""
    ber, seed = job
    rnd = random.Random(seed)
    line = bytearray(G["clean"])
    bits = len(line) * 8
    k = 0
    while True:
        k += int(rnd.expovariate(ber)) + 1
        if k >= bits:
            break
        line[k >> 3] ^= 0x80 >> (k & 7)
    work = tempfile.mkdtemp(prefix="cal-", dir=G["work"])
    cap, out = os.path.join(work, "c.bin"), os.path.join(work, "o.bin")
    with open(cap, "wb") as f:
        f.write(line)
    proc = subprocess.run([G["braxchk"], "--json", "--descramble", "-o", out, cap], stdout=subprocess.PIPE)
    records = parse(proc.stdout)
    rebuilt = open(out, "rb").read() if os.path.exists(out) else b""
    data = G["big"]
    frames = [r for r in records if r["type"] == "frame"]
    good = [r for r in frames if r.get("good")]
    wrong, expected, misnumbered, shifts, outside = 0, 0.0, 0, set(), 0
    for r in good:
        sent = (r["bit_offset"] - LINE_SHIFT - SYNC_BIT) // FRAME_BITS
        if sent != r["block"]:
            misnumbered += 1
            shifts.add(sent - r["block"])
        b = r["block"]
        if b < 0 or (b + 1) * BLOCK > len(rebuilt):
            outside += 1  # numbered out of -o's reach: nothing to compare
            continue
        expected += r.get("wrong_chance", 0.0)
        if rebuilt[b * BLOCK:(b + 1) * BLOCK] != data[sent * BLOCK:(sent + 1) * BLOCK]:
            wrong += 1
    first = frames[0]["bit_offset"] if frames else -1
    unreported = (first - LINE_SHIFT - SYNC_BIT) // FRAME_BITS if frames else CALIBRATION_CAPTURE
    for p in (cap, out):
        if os.path.exists(p):
            os.remove(p)
    os.rmdir(work)
    return ber, dict(frames=CALIBRATION_CAPTURE, found=len(frames), good=len(good), wrong=wrong,
                     expected=expected, misnumbered=misnumbered, unreported=unreported, seed=seed, outside=outside,
                     shifts=sorted(shifts), status=proc.returncode, first_block=frames[0]["block"] if frames else None,
                     breaks=records[-1].get("breaks"), uncertain=records[-1].get("uncertain"))


def true_chances(rate):
    """The chance that a good copy is wrong at the line's true error rate:
    by the model braxchk uses (a damaged frame passes 1 time in 65,536), and
    with what the CRC's polynomial (0x1021, a multiple of x + 1) does to the
    descrambler's three-bit error patterns: an odd number of line errors
    is always caught, and so are two (worked out for every spacing within a
    frame), an even number from four on passes 1 time in 32,768."""
    lam = 4129 * rate
    w = (1 - rate) ** 4129
    d = (1 - w) / 65536
    even = (1 + math.exp(-2 * lam)) / 2
    pair = math.exp(-lam) * lam * lam / 2
    d_crc = (even - w - pair) / 32768
    return d / (d + w), d_crc / (d_crc + w)


def fmt(x):
    return "0" if x == 0 else ("%.1e" % x)


def poisson_tail(observed, mean):
    """The chance of a count at least this far from `mean` on the side it
    fell, under Poisson(mean)."""
    if mean <= 0:
        return 1.0 if observed == 0 else 0.0
    def pmf(n):
        return math.exp(-mean + n * math.log(mean) - math.lgamma(n + 1))
    if observed >= mean:
        return 1 - sum(pmf(n) for n in range(observed))
    return sum(pmf(n) for n in range(observed + 1))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="build directory (braxel, braxchk, bench/braxel_line_code)")
    ap.add_argument("--braxchk", help="braxchk to measure (default BUILD/braxchk)")
    ap.add_argument("--seeds", type=int, default=24)
    ap.add_argument("--blocks", type=int, default=300)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--calibration-frames", type=int, default=4 * 1024 * 1024,
                    help="frames per line error rate in the calibration (0: none)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    G["braxchk"] = os.path.abspath(a.braxchk or os.path.join(build, "braxchk"))
    braxel = os.path.join(build, "braxel")
    G["work"] = tempfile.mkdtemp(prefix="confidence-rates-")
    work = G["work"]

    G["data"] = block_data(a.blocks * BLOCK, 2026)
    with open(os.path.join(work, "sent.bin"), "wb") as f:
        f.write(G["data"])
    log = subprocess.run([braxel, "sent.bin"], cwd=work, check=True, stdout=subprocess.PIPE).stdout
    G["log"] = os.path.join(work, "sent.log")
    with open(G["log"], "wb") as f:
        f.write(log)
    with open(os.path.join(work, "send.dat"), "rb") as f:
        G["frames"] = f.read()

    calibrate = a.calibration_frames > 0
    if calibrate:
        line_code = os.path.join(build, "bench", "braxel_line_code")
        big_dir = os.path.join(work, "big")
        os.mkdir(big_dir)
        G["big"] = random.Random(7).randbytes(CALIBRATION_CAPTURE * BLOCK)
        with open(os.path.join(big_dir, "big.bin"), "wb") as f:
            f.write(G["big"])
        subprocess.run([braxel, "big.bin"], cwd=big_dir, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(big_dir, "send.dat"), "rb") as src:
            G["clean"] = subprocess.run([line_code, str(LINE_SHIFT)], stdin=src, check=True,
                                        stdout=subprocess.PIPE).stdout

    start = time.perf_counter()
    jobs = [(ber, s, False) for ber in BERS for s in range(a.seeds)]
    jobs += [(ber, s, True) for ber in NRZI_BERS for s in range(a.seeds)]
    rows = {}
    with multiprocessing.Pool(a.jobs) as pool:
        for results in pool.imap_unordered(table_job, jobs):
            for key, r in results:
                rows.setdefault(key, []).append(r)
        table_seconds = time.perf_counter() - start
        cal = {}
        if calibrate:
            runs = max(1, -(-a.calibration_frames // CALIBRATION_CAPTURE))
            cjobs = [(ber, 500000 + int(ber * 1e6) * 1000 + s) for ber in CALIBRATION_BERS for s in range(runs)]
            for ber, r in pool.imap_unordered(calibration_job, cjobs):
                cal.setdefault(ber, []).append(r)

    print("%d blocks a file, %d seeds a row, scrambled (G3RUH); %.0f s" % (a.blocks, a.seeds, table_seconds))
    print("| line BER | passes | manifest | unconfirmed | file's chance: median | max | status 0 / 1 / 4"
          " | rate read, 1 pass: first %d frames / later | wrong blocks seen | their chances, summed | misplaced |"
          % EARLY_FRAMES)
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for key in sorted(rows, key=lambda k: (k[3], k[0], not k[2], k[1])):
        ber, k, manifest, nrzi = key
        rs = rows[key]
        good = sum(r["good"] for r in rs)
        unconf = sum(r["unconfirmed"] for r in rs)
        sums = [r["sum_chance"] for r in rs]
        st = [sum(1 for r in rs if r["status"] == s) for s in (0, 1, 4)]
        other = len(rs) - sum(st)
        early = [implied_rate(c) for r in rs for b, c in r["single"] if b < EARLY_FRAMES]
        later = [implied_rate(c) for r in rs for b, c in r["single"] if b >= EARLY_FRAMES]
        rate = "%s / %s" % (fmt(statistics.fmean(early)) if early else "-",
                            fmt(statistics.fmean(later)) if later else "-") if early or later else ""
        wrong = sum(r["wrong"] for r in rs)
        wchance = sum(r["wrong_chance"] for r in rs)
        bound = any(r["wrong_bound"] for r in rs)
        label = fmt(ber) + (" (G3RUH + NRZI)" if nrzi else "")
        print("| %s | %d | %s | %s | %s | %s | %s%s | %s | %d | %s | %d |" % (
            label, k, "yes" if manifest else "no",
            "%.1f %%" % (100.0 * unconf / good) if good else "no good block",
            fmt(statistics.median(sums)), fmt(max(sums)),
            " / ".join("%.0f %%" % (100.0 * n / len(rs)) for n in st),
            (" (+%d other)" % other) if other else "", rate, wrong,
            (("at most " if bound else "") + fmt(wchance)) if wrong else "-",
            sum(r["misplaced"] for r in rs)))
    if calibrate:
        print()
        print("Calibration: single passes of %d frames, no manifest" % CALIBRATION_CAPTURE)
        print("| line BER | frames sent | frames found | good frames | wrong good blocks seen"
              " | expected (sum of chances) | chance of a count this far off | expected at the true rate: model | by the CRC's polynomial | frames misnumbered"
              " | frames before the first reported | good frames outside -o |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for ber in CALIBRATION_BERS:
            rs = cal[ber]
            wrong = sum(r["wrong"] for r in rs)
            expected = sum(r["expected"] for r in rs)
            compared = sum(r["good"] - r["outside"] for r in rs)
            model, crc = true_chances(ber)
            print("| %s | %d | %d | %d | %d | %.1f | %.2g | %.1f | %.1f | %d | median %d, max %d | %d |" % (
                fmt(ber), sum(r["frames"] for r in rs), sum(r["found"] for r in rs),
                sum(r["good"] for r in rs), wrong, expected, poisson_tail(wrong, expected),
                compared * model, compared * crc,
                sum(r["misnumbered"] for r in rs),
                statistics.median(r["unreported"] for r in rs), max(r["unreported"] for r in rs),
                sum(r["outside"] for r in rs)))
        print()
        print("Runs of the calibration whose good frames were numbered off their places:")
        for ber in CALIBRATION_BERS:
            off = [r for r in cal[ber] if r["misnumbered"]]
            late = [r for r in off if r["first_block"] == 0 and r["unreported"] > 0]
            print("  %s: %d of %d runs (statuses %s), %d with the capture's first %s frames never reported"
                  " (numbering starts at the first reported), %d numbered otherwise (first reported frame"
                  " numbered %s); breaks reported %d, uncertain %d" % (
                      fmt(ber), len(off), len(cal[ber]), sorted({r["status"] for r in off}), len(late),
                      "%d to %d" % (min(r["unreported"] for r in late), max(r["unreported"] for r in late))
                      if late else "-", len(off) - len(late),
                      sorted({r["first_block"] for r in off if r not in late}),
                      sum(1 for r in off if r["breaks"]), sum(1 for r in off if r["uncertain"])))
    print("whole run: %.0f s" % (time.perf_counter() - start))
    return 0


if __name__ == "__main__":
    sys.exit(main())
