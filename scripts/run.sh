#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >&2
BUILD_DIR=${TP_BUILD_DIR:-build}
exec "$BUILD_DIR/bin/trawlpelican" "$@"
