#!/usr/bin/env bash
# The scanning benchmark in one command: builds it and runs it in a throw-away
# data folder.
#     bash bench/scan/run.sh [--files N] [--runs R]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
[[ -d "$repo/build" ]] || bash "$repo/scripts/build.sh" >&2
cmake --build "$repo/build" --target bench_scan >&2
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
XDG_DATA_HOME="$data" "$repo/build/bin/bench_scan" "$@"
