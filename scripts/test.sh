#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=${TP_BUILD_DIR:-build}
# CTest gives every test the data folder build/test-data (never the user's); each
# run starts it empty.
rm -rf "$BUILD_DIR/test-data" && mkdir -p "$BUILD_DIR/test-data"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" "$@"
