#!/usr/bin/env bash
# Measures the program's start-up (exec to the buddy's window mapped) and resident memory in a Release build:
# builds the program and bench/startup_bench.cpp, starts a private Xvfb with openbox unless
# QUILLMERE_TEST_X11_DISPLAY names a display, and runs the benchmark (arguments go to Google Benchmark).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/release}
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "${BUILD_JOBS:-3}" --target quillmere startup_bench

source tools/test-display.sh
bench_display 1280x800x24

"$BUILD_DIR/bench/startup_bench" "$@"
