#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=${TP_BUILD_DIR:-build}
# Tests must never touch the real user's data folder.
export XDG_DATA_HOME="$(mktemp -d)"
trap 'rm -rf "$XDG_DATA_HOME"' EXIT
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" "$@"
