#!/usr/bin/env bash
# The time-limit benchmark in one command: builds it and runs it. With
# TP_BENCH_OTHER naming another build's bin folder (its bench_time_limit beside
# its keeper), runs that build's benchmark first, then this one's, back to back.
#     [TP_BENCH_OTHER=<other build's bin folder>] bash bench/time_limit/run.sh [--load N] [--runs R]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
[[ -d "$repo/build" ]] || bash "$repo/scripts/build.sh" >&2
cmake --build "$repo/build" --target bench_time_limit trawlpelican-keeper >&2
if [[ -n "${TP_BENCH_OTHER:-}" ]]; then
  other="$(cd "$TP_BENCH_OTHER" && pwd)"
  echo "build: $other"
  "$other/bench_time_limit" "$@"
  echo
  echo "build: $repo/build/bin"
fi
exec "$repo/build/bin/bench_time_limit" "$@"
