#!/usr/bin/env bash
# Fuzzes the decoders of outside input for a chosen time (default 60 s), built
# with AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/:
#
#     bash bench/fuzz/run.sh [SECONDS] [more bench_fuzz arguments]
#     bash bench/fuzz/run.sh 0 --replay meta build-fuzz/fuzz-crash-meta.bin
#
# A finding stops the run with the sanitizer's report and leaves the input in
# build-fuzz/fuzz-crash-<kind>.bin.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh
seconds=${1:-60}
shift || true
BUILD_DIR=build-fuzz
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAWLPELICAN_TEST_HOOKS=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
cmake --build "$BUILD_DIR" --target bench_fuzz -- -j"$(nproc)"
cd "$BUILD_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec ./bin/bench_fuzz --seconds "$seconds" "$@"
