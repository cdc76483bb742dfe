#!/usr/bin/env bash
# Whole-run measurements of braxel, for the figures in docs/performance.md:
#   1. braxel against the I/O-only yardstick (braxel_io_pass, reading into a
#      buffer and copying, and with --scatter, reading straight into the
#      frames as braxel does) on 256 MiB of random input on tmpfs, pairwise,
#      RUNS rounds, medians and ratios of wall and CPU time;
#   2. braxel against the byte-at-a-time yardstick (braxel_bytewise);
#   3. peak resident memory for a 1 MiB and a 4 GiB (sparse) input (skipped,
#      and said so, without GNU time: it installs nothing);
#   4. instructions per input byte under callgrind on 8 MiB (skipped without
#      valgrind).
#
#   bench/run.sh [BUILD_DIR]        (default: build, after cmake --workflow --preset default)
#   RUNS=11 SLOW_RUNS=3 BIG_DIR=/some/disk bench/run.sh
#
# Work files go to a fresh directory on /dev/shm (BENCH_TMP to choose
# another tmpfs) and are removed at the end.  The 4 GiB case writes 6 GiB:
# on BIG_DIR if set, else on the same tmpfs when it has room, else skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${RUNS:-11}
slow_runs=${SLOW_RUNS:-3}
braxel=$build/braxel
io_pass=$build/bench/braxel_io_pass
bytewise=$build/bench/braxel_bytewise
measure=(python3 "$here/measure.py")
for exe in "$braxel" "$io_pass" "$bytewise"; do
  [[ -x $exe ]] || { echo "missing $exe: build with benchmarks first (BRAXEL_BENCH=ON)" >&2; exit 1; }
done

tmp=$(mktemp -d "${BENCH_TMP:-/dev/shm}/braxel-bench.XXXXXX")
big_dir=""
cleanup() { rm -rf "$tmp"; [[ -n $big_dir ]] && rm -rf "$big_dir"; return 0; }
trap cleanup EXIT
mkdir -p "$tmp"/{braxel,io_pass,io_scatter,bytewise}

echo "== machine"
grep -m1 'model name' /proc/cpuinfo | sed 's/.*: /  cpu: /'
echo "  cores: $(nproc), clmul: $(grep -qw pclmulqdq /proc/cpuinfo && echo yes || echo no), tmp: $(df -h --output=fstype,avail "$tmp" | tail -1)"

echo "== 256 MiB random input: braxel vs I/O-only pass"
head -c 256M /dev/urandom > "$tmp/input.bin"
"${measure[@]}" pairs "$runs" \
  "braxel:$tmp/braxel:$braxel $tmp/input.bin" \
  "io_pass:$tmp/io_pass:$io_pass $tmp/input.bin" \
  "io_scatter:$tmp/io_scatter:$io_pass --scatter $tmp/input.bin"

echo "== same input: braxel vs byte-at-a-time port"
"${measure[@]}" pairs "$slow_runs" \
  "braxel:$tmp/braxel:$braxel $tmp/input.bin" \
  "bytewise:$tmp/bytewise:$bytewise $tmp/input.bin"
cmp "$tmp/braxel/send.dat" "$tmp/bytewise/send.dat" && echo "  send.dat identical to the port's"
cmp <(grep '^CRC=' "$tmp/braxel/stdout.txt") "$tmp/bytewise/stdout.txt" && echo "  checksum lines identical to the port's"
rm -f "$tmp"/*/send.dat

# Peak resident set of one run, in KiB, by GNU time: a small parent, so the
# figure is braxel's own (a Python parent would lend it its own pages).
peak_rss() {
  (cd "$1" && rm -f send.dat && /usr/bin/time -f %M -o "$tmp/rss.txt" "$braxel" "$2" > stdout.txt)
  cat "$tmp/rss.txt"
}

echo "== peak resident memory (KiB)"
# A benchmark installs nothing: without GNU time this part is skipped, and
# says so.
if [[ ! -x /usr/bin/time ]]; then
  echo "  skipped: needs GNU time (/usr/bin/time, Debian package time), not installed"
  big_dir=""
  skip_rss=1
fi
head -c 1M /dev/urandom > "$tmp/small.bin"
[[ -z ${skip_rss:-} ]] && echo "  1 MiB input: $(peak_rss "$tmp/braxel" "$tmp/small.bin")"
rm -f "$tmp/braxel/send.dat"
if [[ -n ${skip_rss:-} ]]; then
  :
elif [[ -n ${BIG_DIR:-} ]]; then
  big_dir=$(mktemp -d "$BIG_DIR/braxel-bench.XXXXXX")
elif (($(df --output=avail -k "$tmp" | tail -1) > 7 * 1024 * 1024)); then
  big_dir=$(mktemp -d "$tmp/big.XXXXXX")
fi
if [[ -n $big_dir ]] && (($(df --output=avail -k "$big_dir" | tail -1) > 7 * 1024 * 1024)); then
  truncate -s 4G "$tmp/huge.bin"
  echo "  4 GiB input: $(peak_rss "$big_dir" "$tmp/huge.bin")"
  ls -l "$big_dir/send.dat" | awk '{print "  (send.dat: " $5 " bytes)"}'
  rm -rf "$big_dir" "$tmp/huge.bin"
  big_dir=""
elif [[ -z ${skip_rss:-} ]]; then
  echo "  4 GiB input: skipped, less than 7 GiB free (set BIG_DIR)"
fi

echo "== instructions per input byte (callgrind, 8 MiB)"
if command -v valgrind > /dev/null; then
  head -c 8M /dev/urandom > "$tmp/mid.bin"
  (cd "$tmp/braxel" && valgrind --tool=callgrind --callgrind-out-file="$tmp/callgrind.out" \
     "$braxel" "$tmp/mid.bin" > stdout.txt 2> "$tmp/valgrind.txt")
  ir=$(awk '/^(summary|totals):/ {print $2; exit}' "$tmp/callgrind.out")
  awk -v ir="$ir" 'BEGIN {printf "  %d instructions, %.3f per input byte\n", ir, ir / (8 * 1048576)}'
else
  echo "  skipped: valgrind not installed"
fi
