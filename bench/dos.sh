#!/usr/bin/env bash
# Whole runs of BRAXEL.EXE under DOSBox (cycles=max, build-dos/dosbox.conf)
# on 1 MiB of random input, against BRAXBYTE.EXE, the same DOS program with
# the bitwise CRC step per byte and one frame per round; and DOSBox's own
# start-up, a run on an empty input, to subtract from both.  For the
# figures in docs/performance.md.
#
#   bench/dos.sh [BUILD_DIR]     (default: build-dos, after cmake --workflow --preset dos)
#   RUNS=7 bench/dos.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build-dos}" && pwd)
runs=${RUNS:-5}
measure=(python3 "$here/measure.py")
cmake --build "$build" --target braxel braxel_bytewise > /dev/null
run=$build/dos-run
[[ -x $run ]] || { echo "missing $run: DOSBox was not found when $build was configured" >&2; exit 1; }

tmp=$(mktemp -d "${BENCH_TMP:-/dev/shm}/braxel-dos-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp"/{braxel,bytewise,startup}
head -c 1M /dev/urandom > "$tmp/braxel/IN.BIN"
cp "$tmp/braxel/IN.BIN" "$tmp/bytewise/IN.BIN"
: > "$tmp/startup/IN.BIN"

echo "== machine"
grep -m1 'model name' /proc/cpuinfo | sed 's/.*: /  cpu: /'
echo "  cores: $(nproc), dosbox $(dpkg-query -W -f='${Version}' dosbox 2>/dev/null || echo '(version unknown)')"

echo "== 1 MiB under DOSBox: BRAXEL.EXE vs BRAXBYTE.EXE (whole runs, DOSBox start-up included)"
"${measure[@]}" pairs "$runs" \
  "braxel:$tmp/braxel:$run $build/BRAXEL.EXE IN.BIN" \
  "bytewise:$tmp/bytewise:$run $build/BRAXBYTE.EXE IN.BIN"
cmp "$tmp/braxel/SEND.DAT" "$tmp/bytewise/SEND.DAT" && echo "  SEND.DAT identical"
cmp "$tmp/braxel/stdout.txt" "$tmp/bytewise/stdout.txt" && echo "  console output identical"

echo "== DOSBox start-up and an empty input"
"${measure[@]}" pairs "$runs" "startup:$tmp/startup:$run $build/BRAXEL.EXE IN.BIN"
