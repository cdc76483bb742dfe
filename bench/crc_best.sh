#!/usr/bin/env bash
# Best time per 512-byte block of each CRC kernel over many short
# repetitions.  On a shared machine a long median mostly measures the
# neighbours; the best short trial is what the code can do.
#
#   bench/crc_best.sh [BUILD_DIR] [REPETITIONS]     (defaults: build, 200)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
reps=${2:-200}
"$build/bench/braxel_bench" --benchmark_filter='block_crc/.*/512$' --benchmark_min_time=0.005 \
  --benchmark_repetitions="$reps" --benchmark_format=csv 2> /dev/null |
  awk -F, '/^"block_crc\// && $1 !~ /_(mean|median|stddev|cv)"$/ {
             n = $1; gsub(/"/, "", n); t = $4
             if (!(n in best) || t < best[n]) best[n] = t
           }
           END { for (k in best) printf "  %-20s best %7.1f ns  %5.2f GB/s\n", k, best[k], 512 / best[k] }' |
  sort
