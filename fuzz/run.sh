#!/usr/bin/env bash
# Builds the frame writer's fuzz target (preset "fuzz", into build-fuzz/) and
# fuzzes it for a bounded time, starting from a copy of the committed seed
# corpus so that the run's new inputs stay out of the repository.
#
#   fuzz/run.sh [SECONDS]      default 60
#
# Exits nonzero if the fuzzer finds a crash, a failed check or a leak; the
# input that caused it is kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "usage: fuzz/run.sh [SECONDS]" >&2; exit 2; }

cmake --preset fuzz
cmake --build --preset fuzz

work=build-fuzz/corpus
rm -rf "$work" build-fuzz/artifacts
mkdir -p "$work" build-fuzz/artifacts
cp fuzz/corpus/* "$work"/

build-fuzz/fuzz/frame_writer_fuzz \
  -max_total_time="$seconds" \
  -timeout=20 \
  -max_len=4096 \
  -print_final_stats=1 \
  -artifact_prefix=build-fuzz/artifacts/ \
  "$work"
