#!/usr/bin/env bash
# The plugin index benchmark in one command: builds it, seeds a fresh data folder
# (5 plugins, 100,000 rows) and prints the summary and issue page timings.
#     bash bench/plugin_index/run.sh [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
[[ -d "$repo/build" ]] || bash "$repo/scripts/build.sh" >&2
cmake --build "$repo/build" --target bench_plugin_index >&2
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
XDG_DATA_HOME="$data" "$repo/build/bin/bench_plugin_index" "$data" "${1:-50}"
