#!/usr/bin/env python3
"""Timing and memory helpers for bench/run.sh (standard library only).

  measure.py pairs RUNS NAME:DIR:CMD... -- time commands pairwise, RUNS rounds

Every command runs in its own directory with standard output to a file (not
a terminal), after its previous send.dat is removed, so that no run pays for
freeing the last one's output.
"""
import os
import statistics
import subprocess
import sys
import time


def run_once(directory, argv):
    target = os.path.join(directory, "send.dat")
    if os.path.exists(target):
        os.remove(target)
    with open(os.path.join(directory, "stdout.txt"), "wb") as out:
        start = time.perf_counter()
        status = subprocess.run(argv, cwd=directory, stdout=out).returncode
        elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{argv[0]} exited with status {status}")
    return elapsed


def pairs(rounds, specs):
    programs = []
    for spec in specs:
        name, directory, command = spec.split(":", 2)
        programs.append((name, directory, command.split()))
    times = {name: [] for name, _, _ in programs}
    for r in range(rounds):
        # Alternate the order so that drift in the machine's speed does not
        # favour whichever program runs first.
        order = programs if r % 2 == 0 else list(reversed(programs))
        for name, directory, argv in order:
            times[name].append(run_once(directory, argv))
    base = programs[0][0]
    for name, _, _ in programs:
        t = times[name]
        print(f"  {name:<10} median {statistics.median(t):8.3f} s   min {min(t):8.3f} s   ({rounds} runs)")
    for name, _, _ in programs[1:]:
        ratios = [a / b for a, b in zip(times[base], times[name])]
        print(f"  {base} / {name}: median of pairwise ratios {statistics.median(ratios):.3f}"
              f"  (min {min(ratios):.3f}, max {max(ratios):.3f})")


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "pairs":
        pairs(int(sys.argv[2]), sys.argv[3:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
