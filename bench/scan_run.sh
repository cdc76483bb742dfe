#!/usr/bin/env bash
# Whole runs of the frame scanner (braxel_scan_pass: read the capture in
# 128 KiB pieces and scan it) against braxel framing the same input, pairwise,
# on tmpfs, for the scanner's figures in docs/performance.md:
#   1. braxel's send.dat of 256 MiB of random input, checked;
#   2. the 256 MiB of random input itself searched bit by bit (no frame);
#   3. that send.dat through a G3RUH scrambler, 3 bits late, descrambled;
#   4. peak resident memory on 1 MiB and on the 384 MiB send.dat;
#   5. captures made to be hard beside a clean one, in memory
#      (braxel_scan_hostile).
#
#   bench/scan_run.sh [BUILD_DIR]     (default: build)
#   RUNS=11 bench/scan_run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${RUNS:-11}
braxel=$build/braxel
scan=$build/bench/braxel_scan_pass
measure=(python3 "$here/measure.py")
for exe in "$braxel" "$scan"; do
  [[ -x $exe ]] || { echo "missing $exe: build with benchmarks first" >&2; exit 1; }
done
tmp=$(mktemp -d "${BENCH_TMP:-/dev/shm}/braxel-scan.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp"/{braxel,scan}

grep -m1 'model name' /proc/cpuinfo | sed 's/.*: /cpu: /'
head -c 256M /dev/urandom > "$tmp/input.bin"
(cd "$tmp/braxel" && "$braxel" "$tmp/input.bin" > /dev/null && mv send.dat "$tmp/send.dat")
"$scan" --scramble 3 "$tmp/send.dat" "$tmp/scrambled.bin"

echo "== a clean send.dat (384 MiB) against braxel on its 256 MiB input"
"${measure[@]}" pairs "$runs" "braxel:$tmp/braxel:$braxel $tmp/input.bin" "scan:$tmp/scan:$scan $tmp/send.dat"
cat "$tmp/scan/stdout.txt"
echo "== 256 MiB of random bytes, no frame"
"${measure[@]}" pairs "$runs" "braxel:$tmp/braxel:$braxel $tmp/input.bin" "scan:$tmp/scan:$scan $tmp/input.bin"
cat "$tmp/scan/stdout.txt"
echo "== the send.dat scrambled, 3 bits off the byte grid, descrambled"
"${measure[@]}" pairs "$runs" "braxel:$tmp/braxel:$braxel $tmp/input.bin" "scan:$tmp/scan:$scan --descramble $tmp/scrambled.bin"
cat "$tmp/scan/stdout.txt"
echo "== peak resident memory (KiB), 1 MiB of random bytes and the 384 MiB send.dat"
if [[ -x /usr/bin/time ]]; then
  head -c 1M /dev/urandom > "$tmp/small.bin"
  for f in "$tmp/small.bin" "$tmp/send.dat"; do
    /usr/bin/time -f %M -o "$tmp/rss.txt" "$scan" "$f" > /dev/null
    echo "  $(basename "$f"): $(cat "$tmp/rss.txt")"
  done
else
  echo "  skipped: /usr/bin/time (package time) not installed"
fi
echo "== captures made to be hard, in memory, per MiB beside a clean send.dat"
if [[ -x $build/bench/braxel_scan_hostile ]]; then
  "$build/bench/braxel_scan_hostile" 32 5
else
  echo "  skipped: $build/bench/braxel_scan_hostile not built"
fi
