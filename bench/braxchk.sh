#!/usr/bin/env bash
# Whole-run measurements of braxchk beside braxel, for docs/performance.md:
#   1. a clean send.dat of 256 MiB of data checked and rebuilt (-o) against
#      braxel framing the same data;
#   2. 256 MiB of random bytes (no frames: the bit-level search alone)
#      against braxel on the same 256 MiB;
#   3. that send.dat scrambled and moved 3 bits off the byte grid, with
#      --descramble, against braxel on the data;
#   4. peak resident memory checking a 1 MiB and a 256 MiB send.dat.
# Pairwise, RUNS rounds, medians of wall and CPU time and their ratios.
#
#   bench/braxchk.sh [BUILD_DIR]      (default: build, with benchmarks on)
#   RUNS=7 SIZE=256M bench/braxchk.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${RUNS:-7}
size=${SIZE:-256M}
braxel=$build/braxel
braxchk=$build/braxchk
line_code=$build/bench/braxel_line_code
for exe in "$braxel" "$braxchk" "$line_code"; do
  [[ -x $exe ]] || { echo "missing $exe: build with benchmarks first (BRAXEL_BENCH=ON)" >&2; exit 1; }
done

tmp=$(mktemp -d "${BENCH_TMP:-/dev/shm}/braxchk-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp"/{braxel,braxchk}

echo "== machine"
grep -m1 'model name' /proc/cpuinfo | sed 's/.*: /  cpu: /'
echo "  cores: $(nproc), tmp: $(df -h --output=fstype,avail "$tmp" | tail -1)"

# pairs ROUNDS NAME DIR STATUS CMD... -- NAME DIR STATUS CMD...: each
# command in its directory with standard output to a file, the pairs
# interleaved; STATUS is the exit status the command must give.
pairs() {
  python3 - "$@" <<'PY'
import os, statistics, subprocess, sys, time
rounds = int(sys.argv[1])
args = sys.argv[2:]
split = args.index("--")
progs = []
for part in (args[:split], args[split + 1:]):
    progs.append((part[0], part[1], int(part[2]), part[3:]))
wall = {p[0]: [] for p in progs}
cpu = {p[0]: [] for p in progs}
for _ in range(rounds):
    for name, where, want, argv in progs:
        for old in ("send.dat", "out.bin"):
            if os.path.exists(os.path.join(where, old)):
                os.remove(os.path.join(where, old))
        with open(os.path.join(where, "stdout.txt"), "wb") as out:
            start = time.perf_counter()
            child = subprocess.Popen(argv, cwd=where, stdout=out)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        if code != want:
            sys.exit(f"{name}: status {code}, not {want}")
        wall[name].append(elapsed)
        cpu[name].append(usage.ru_utime + usage.ru_stime)
base = progs[0][0]
for name, *_ in progs:
    w, c = statistics.median(wall[name]), statistics.median(cpu[name])
    print(f"  {name:8s} wall {w:7.3f} s  cpu {c:7.3f} s  ratio to {base}: wall {w / statistics.median(wall[base]):.2f}, cpu {c / statistics.median(cpu[base]):.2f}")
PY
}

head -c "$size" /dev/urandom > "$tmp/data.bin"
(cd "$tmp/braxel" && "$braxel" "$tmp/data.bin" > listing.txt && mv send.dat "$tmp/send.dat")
cp "$tmp/braxel/listing.txt" "$tmp/listing.txt"

echo "== 1. clean send.dat ($size of data) checked and rebuilt vs braxel framing the data"
pairs "$runs" braxel "$tmp/braxel" 0 "$braxel" "$tmp/data.bin" \
  -- braxchk "$tmp/braxchk" 0 "$braxchk" -o out.bin "$tmp/send.dat"
cmp -n "$(stat -c %s "$tmp/data.bin")" "$tmp/braxchk/out.bin" "$tmp/data.bin" && echo "  rebuilt file identical to the data"
rm -f "$tmp"/*/out.bin "$tmp"/*/send.dat

echo "== 2. $size of random bytes (no frames) vs braxel on the same bytes"
pairs "$runs" braxel "$tmp/braxel" 0 "$braxel" "$tmp/data.bin" \
  -- braxchk "$tmp/braxchk" 2 "$braxchk" "$tmp/data.bin"
rm -f "$tmp"/*/send.dat

echo "== 3. the send.dat scrambled, 3 bits off the byte grid, --descramble, vs braxel on the data"
"$line_code" 3 < "$tmp/send.dat" > "$tmp/capture.bin"
pairs "$runs" braxel "$tmp/braxel" 0 "$braxel" "$tmp/data.bin" \
  -- braxchk "$tmp/braxchk" 0 "$braxchk" --descramble -o out.bin "$tmp/capture.bin"
cmp -n "$(stat -c %s "$tmp/data.bin")" "$tmp/braxchk/out.bin" "$tmp/data.bin" && echo "  rebuilt file identical to the data"
rm -f "$tmp"/*/out.bin "$tmp"/*/send.dat "$tmp/capture.bin"

echo "== 4. peak resident memory checking and rebuilding a send.dat (KiB)"
if [[ ! -x /usr/bin/time ]]; then
  echo "  skipped: /usr/bin/time (package time) not installed"
  exit 0
fi
head -c 1M "$tmp/data.bin" > "$tmp/small.bin"
(cd "$tmp/braxel" && "$braxel" "$tmp/small.bin" > /dev/null && mv send.dat "$tmp/small.dat")
for case in "1 MiB:$tmp/small.dat" "$size:$tmp/send.dat"; do
  (cd "$tmp/braxchk" && /usr/bin/time -f %M -o "$tmp/rss.txt" "$braxchk" -o out.bin "${case#*:}" > /dev/null)
  echo "  ${case%%:*} of data: $(cat "$tmp/rss.txt")"
done
