#!/usr/bin/env bash
# The search benchmark in one command: builds it, makes sure the corpus is there
# (Debian's linux-source-6.1, unpacked once outside the repository) and runs it.
#     bash bench/search/run.sh [runs]
# Against another build, interleaved in one run with the two taking turns to go
# first (an odd run count is rounded up), each through its own harness process
# (the other build's bin folder holds its trawlpelican-devhost and rg);
# TP_BENCH_PLUGIN=1 installs a document plugin in both, so every search leaves a
# scan due:
#     TP_BENCH_OTHER=/path/to/other/build/bin [TP_BENCH_PLUGIN=1] bash bench/search/run.sh [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
corpus="$(bash "$here/corpus.sh")"
[[ -d "$repo/build" ]] || bash "$repo/scripts/build.sh" >&2
if [[ -n "${TP_BENCH_OTHER:-}" ]]; then
  cmake --build "$repo/build" --target bench_search trawlpelican-devhost >&2
  plugin=()
  [[ "${TP_BENCH_PLUGIN:-}" == 1 ]] && plugin=(--plugin)
  exec "$repo/build/bin/bench_search" --compare "$TP_BENCH_OTHER" "${plugin[@]}" "$corpus" "${1:-5}"
fi
cmake --build "$repo/build" --target bench_search >&2
data="$(mktemp -d)"  # no installed plugins, and nothing written to the user's data folder
trap 'rm -rf "$data"' EXIT
XDG_DATA_HOME="$data" "$repo/build/bin/bench_search" "$corpus" "${1:-5}"
