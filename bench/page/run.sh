#!/usr/bin/env bash
# The results-list benchmark in one command: builds the harness and page, then pages
# 100,000 hits into the page in Debian's Chromium and scrolls the whole list, printing
# the longest main-thread task, the longest frame and the most result rows in the document.
#     bash bench/page/run.sh [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
[[ -d "$repo/build" ]] || bash "$repo/scripts/build.sh" >&2
cmake --build "$repo/build" --target trawlpelican-devhost >&2
TP_BUILD_BIN_DIR="$repo/build/bin" node "$here/results_bench.mjs" "${1:-3}"
