#!/usr/bin/env bash
# The window benchmark in one command: builds the window, the harness and the core's
# client, makes sure the search benchmark's corpus is there, then runs the real window
# under Xvfb with a launch request for 100,000 hits of the literal `e` (case-sensitive)
# beside the core alone, printing each run and the medians.
#     bash bench/window/run.sh [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
corpus="$(bash "$repo/bench/search/corpus.sh")"
[[ -d "$repo/build" ]] || bash "$repo/scripts/build.sh" >&2
cmake --build "$repo/build" --target trawlpelican trawlpelican-devhost bench_window >&2
TP_BUILD_BIN_DIR="$repo/build/bin" dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
  node "$here/window_bench.mjs" "$corpus" e 100000 "${1:-3}"
