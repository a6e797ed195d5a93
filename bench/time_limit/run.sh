#!/usr/bin/env bash
# The time-limit benchmark in one command: builds it and runs it.
#     bash bench/time_limit/run.sh [--load N] [--runs R]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
[[ -d "$repo/build" ]] || bash "$repo/scripts/build.sh" >&2
cmake --build "$repo/build" --target bench_time_limit trawlpelican-keeper >&2
exec "$repo/build/bin/bench_time_limit" "$@"
