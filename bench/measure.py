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
    # A DOS program run in DOSBox leaves it as SEND.DAT.
    for name in ("send.dat", "SEND.DAT"):
        target = os.path.join(directory, name)
        if os.path.exists(target):
            os.remove(target)
    with open(os.path.join(directory, "stdout.txt"), "wb") as out:
        start = time.perf_counter()
        child = subprocess.Popen(argv, cwd=directory, stdout=out)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv[0]} exited with status {child.returncode}")
    return elapsed, usage.ru_utime + usage.ru_stime


def pairs(rounds, programs_given):
    programs = []
    for program in programs_given:
        name, directory, command = program.split(":", 2)
        programs.append((name, directory, command.split()))
    wall = {name: [] for name, _, _ in programs}
    cpu = {name: [] for name, _, _ in programs}
    for r in range(rounds):
        # Alternate the order so that drift in the machine's speed does not
        # favour whichever program runs first.
        order = programs if r % 2 == 0 else list(reversed(programs))
        for name, directory, argv in order:
            w, c = run_once(directory, argv)
            wall[name].append(w)
            cpu[name].append(c)
    base = programs[0][0]
    for name, _, _ in programs:
        print(f"  {name:<10} wall median {statistics.median(wall[name]):7.3f} s  min {min(wall[name]):7.3f} s"
              f"   cpu (user+sys) median {statistics.median(cpu[name]):7.3f} s  ({rounds} runs)")
    for name, _, _ in programs[1:]:
        for what, t in (("wall", wall), ("cpu", cpu)):
            ratios = [a / b for a, b in zip(t[base], t[name])]
            print(f"  {base} / {name} ({what}): median of pairwise ratios {statistics.median(ratios):.3f}"
                  f"  (min {min(ratios):.3f}, max {max(ratios):.3f})")


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "pairs":
        pairs(int(sys.argv[2]), sys.argv[3:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
