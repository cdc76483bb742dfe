#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz", into build-fuzz/) and fuzzes each
# for a bounded time, the frame writer and the frame scanner sharing the
# SECONDS between them, each starting from a copy of its committed seed
# corpus so that the run's new inputs stay out of the repository.
#
#   fuzz/run.sh [SECONDS]      default 60, at least 2
#
# Exits nonzero if the fuzzer finds a crash, a failed check or a leak; the
# input that caused it is kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[[ $seconds =~ ^[1-9][0-9]*$ && $seconds -ge 2 ]] || { echo "usage: fuzz/run.sh [SECONDS]" >&2; exit 2; }

cmake --preset fuzz
cmake --build --preset fuzz

rm -rf build-fuzz/corpus build-fuzz/scanner-corpus build-fuzz/artifacts
mkdir -p build-fuzz/artifacts

# fuzz TARGET SEED_CORPUS SECONDS
fuzz() {
  local work=build-fuzz/$(basename "$2")
  mkdir -p "$work"
  cp "$2"/* "$work"/
  "build-fuzz/fuzz/$1" \
    -max_total_time="$3" \
    -timeout=20 \
    -max_len=4096 \
    -print_final_stats=1 \
    -artifact_prefix=build-fuzz/artifacts/ \
    "$work"
}

fuzz frame_writer_fuzz fuzz/corpus $((seconds / 2))
fuzz frame_scanner_fuzz fuzz/scanner-corpus $((seconds - seconds / 2))
