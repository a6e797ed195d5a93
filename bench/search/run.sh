#!/usr/bin/env bash
# The search benchmark in one command: builds it, makes sure the corpus is there
# (Debian's linux-source-6.1, unpacked once outside the repository) and runs it.
#     bash bench/search/run.sh [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
corpus="$(bash "$here/corpus.sh")"
[[ -d "$repo/build" ]] || bash "$repo/scripts/build.sh" >&2
cmake --build "$repo/build" --target bench_search >&2
data="$(mktemp -d)"  # no installed plugins, and nothing written to the user's data folder
trap 'rm -rf "$data"' EXIT
XDG_DATA_HOME="$data" "$repo/build/bin/bench_search" "$corpus" "${1:-5}"
