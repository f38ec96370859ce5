#!/usr/bin/env bash
# Measures what streaming a long reply into the open chat panel costs at its start and at its end, in a Release
# build: builds the program and bench/chat_stream_growth_bench.cpp, starts a private Xvfb with openbox unless
# QUILLMERE_TEST_X11_DISPLAY names a display, and runs the benchmark, which prints the figures of both 10 s windows
# (arguments go to Google Benchmark; QUILLMERE_BENCH_REAL_TIME=1 streams the whole reply at the real rate).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/bench}
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_SANITIZE=OFF -DQUILLMERE_TESTS=OFF \
    "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "${BUILD_JOBS:-2}" --target quillmere chat_stream_growth_bench

source tools/test-display.sh
bench_display 1920x1080x24

"$BUILD_DIR/bench/chat_stream_growth_bench" "$@"
