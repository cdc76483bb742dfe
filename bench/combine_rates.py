#!/usr/bin/env python3
"""Share of blocks braxchk rebuilds from damaged passes, against line BER
and the number of passes: plain merging (a block kept only where one pass
got its frame whole) beside combining (blocks rebuilt from damaged copies),
with the blocks that came out wrong (there must be none) and the time a run
takes.  Not a test: a measurement for docs/performance.md.

The captures come from the black-box tests' channel simulator
(tests/cli/test_braxchk.py): braxel's frames scrambled, random errors on the
line bits, each pass with its own errors.

  bench/combine_rates.py BUILD_DIR [BLOCKS]
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cli"))
os.environ.setdefault("BRAXEL", "unused")
from test_braxchk import Channel, block_data, transmit  # noqa: E402

BERS = [1e-4, 3e-4, 5e-4, 1e-3, 2e-3, 3e-3]
MAX_PASSES = 5


def main():
    build = sys.argv[1]
    blocks = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    braxel = os.path.abspath(os.path.join(build, "braxel"))
    braxchk = os.path.abspath(os.path.join(build, "braxchk"))
    data = block_data(blocks * 512, 2026)
    work = tempfile.mkdtemp(prefix="combine-rates-")
    with open(os.path.join(work, "sent.bin"), "wb") as f:
        f.write(data)
    listing = subprocess.run([braxel, "sent.bin"], cwd=work, check=True, stdout=subprocess.PIPE).stdout
    with open(os.path.join(work, "sent.log"), "wb") as f:
        f.write(listing)
    with open(os.path.join(work, "send.dat"), "rb") as f:
        frames = f.read()
    print("%d blocks a pass; shares of the file's blocks (plain / combined), wrong blocks, time" % blocks)
    print("%-8s" % "line BER" + "".join("%22s" % ("%d pass%s" % (k, "es" if k > 1 else "")) for k in range(1, MAX_PASSES + 1)))
    total_wrong = 0
    for ber in BERS:
        names = []
        for p in range(MAX_PASSES):
            capture, _ = transmit(frames, Channel(seed=1000 + p, lead=100 + 7 * p, scramble=True, ber=ber))
            name = "p%d.bin" % p
            with open(os.path.join(work, name), "wb") as f:
                f.write(capture)
            names.append(name)
        row = "%-8g" % ber
        for k in range(1, MAX_PASSES + 1):
            start = time.perf_counter()
            proc = subprocess.run([braxchk, "--descramble", "--json", "--manifest", "sent.log", "-o", "out.bin"]
                                  + names[:k], cwd=work, stdout=subprocess.PIPE)
            seconds = time.perf_counter() - start
            records = [json.loads(line) for line in proc.stdout.splitlines() if line.strip()]
            summary = records[-1]
            whole = {r["block"] for r in records if r["type"] == "frame" and r["good"]}
            rebuilt = summary.get("rebuilt", 0)
            with open(os.path.join(work, "out.bin"), "rb") as f:
                out = f.read()
            missing = set()
            for a, b in summary["missing"] if summary["missing"] and isinstance(summary["missing"][0], list) \
                    else [(m, m) for m in summary["missing"]]:
                missing.update(range(a, b + 1))
            wrong = sum(1 for n in range(blocks) if n not in missing
                        and out[n * 512:(n + 1) * 512] != data[n * 512:(n + 1) * 512])
            total_wrong += wrong
            row += "%22s" % ("%3.0f%% / %3.0f%% %d %.2fs" % (100.0 * len(whole) / blocks,
                                                            100.0 * summary["good"] / blocks, wrong, seconds))
        print(row, flush=True)
    print("wrong blocks in all:", total_wrong)
    return 1 if total_wrong else 0


if __name__ == "__main__":
    sys.exit(main())
