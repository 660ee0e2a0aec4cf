#!/bin/sh
# Runs every benchmark program of a build directory, reporting the median,
# mean and spread of five repetitions. Builds nothing.
# Usage: scripts/bench.sh BUILD_DIR [extra benchmark flags...]
set -eu
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [benchmark flags...]" >&2
  exit 2
fi
build=$1
shift
found=0
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
done
if [ "$found" = 0 ]; then
  echo "no benchmark programs in $build/bench" >&2
  exit 1
fi
