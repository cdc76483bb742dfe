#!/usr/bin/env bash
# Rebuilding a file from noisy passes, in time and memory, for
# docs/performance.md: scrambled passes of a send.dat with random line
# errors (bench/line_code.cpp, each pass its own errors and scrambler
# start), checked with the manifest and -o:
#   1. 3 passes at line BER 1e-3 (nearly every frame damaged) rebuilt,
#      against merging 3 clean passes of the same file;
#   2. 2 passes at 1e-4 merged, against the two checked one at a time;
#   3. peak resident memory of the 3-pass rebuild (GNU time);
#   4. with OLD=an earlier braxchk: a clean check, a plain merge of 3 clean
#      passes and the 3-pass rebuild, each against the same run of OLD.
# Pairs by farm-bench (medians of pairwise ratios), RUNS pairs each.
#
#   bench/merge_memory.sh [BUILD_DIR]          (default: build)
#   SIZE=1G RUNS=1 OLD=/path/braxchk bench/merge_memory.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${RUNS:-5}
size=${SIZE:-16M}
for exe in "$build/braxel" "$build/braxchk" "$build/bench/braxel_line_code"; do
  [[ -x $exe ]] || { echo "missing $exe: build with benchmarks first (BRAXEL_BENCH=ON)" >&2; exit 1; }
done
command -v farm-bench > /dev/null || { echo "needs farm-bench" >&2; exit 1; }
tmp=$(mktemp -d "${BENCH_TMP:-/dev/shm}/merge-memory.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
cp "$build/braxchk" new
[[ -n ${OLD:-} ]] && cp "$OLD" old

head -c "$size" /dev/urandom > data.bin
"$build/braxel" data.bin > m.log
for p in 1 2 3; do
  "$build/bench/braxel_line_code" 3 0 $((p + 10)) < send.dat > c$p.bin
  "$build/bench/braxel_line_code" 3 1e-3 $p < send.dat > p$p.bin
done
for p in 1 2; do "$build/bench/braxel_line_code" 3 1e-4 $((p + 20)) < send.dat > q$p.bin; done
rm send.dat

echo "== machine"
grep -m1 'model name' /proc/cpuinfo | sed 's/.*: /  cpu: /'
echo "  cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg), data: $size"

check() {  # PROGRAM OUTPUT CAPTURES...: a check that may end on any status
  local prog=$1 out=$2
  shift 2
  echo "./$prog --descramble --manifest m.log -o $out $* > /dev/null; exit 0"
}
pair() {  # TITLE A B
  echo "== $1"
  farm-bench -n "$runs" --timeout 3600 --vs "sh -c '$3'" -- sh -c "$2" 2>&1 | grep -E ' (wall|peak)|A/B wall' | sed 's/^/  /'
}

pair "3 passes at 1e-3 rebuilt (A) against 3 clean passes merged (B)" \
  "$(check new o.bin p1.bin p2.bin p3.bin)" "$(check new o.bin c1.bin c2.bin c3.bin)"
pair "2 passes at 1e-4 merged (A) against each checked alone (B)" \
  "$(check new o.bin q1.bin q2.bin)" "$(check new o1.bin q1.bin); $(check new o2.bin q2.bin)"
echo "== peak resident memory, 3 passes at 1e-3 rebuilt"
/usr/bin/time -f "  %e s, %M KiB" ./new --descramble --manifest m.log -o o.bin p1.bin p2.bin p3.bin > report.txt || true
tail -1 report.txt | sed 's/^/  ended: /'
cmp -s o.bin data.bin && echo "  the file rebuilt is the data" || echo "  the file rebuilt differs from the data (blocks missing or wrong)"
if [[ -n ${OLD:-} ]]; then
  pair "a clean check, this build (A) against OLD (B)" "$(check new o.bin c1.bin)" "$(check old o.bin c1.bin)"
  pair "3 clean passes merged, this build (A) against OLD (B)" \
    "$(check new o.bin c1.bin c2.bin c3.bin)" "$(check old o.bin c1.bin c2.bin c3.bin)"
  pair "3 passes at 1e-3 rebuilt, this build (A) against OLD (B)" \
    "$(check new o.bin p1.bin p2.bin p3.bin)" "$(check old o.bin p1.bin p2.bin p3.bin)"
fi
