#!/usr/bin/env bash
# Measures the idle buddy beside the smallest Qt 6 window of its size repainted 15 times a second, in a Release
# build: builds the program, bench/idle_minimal_window.cpp and bench/idle_side_by_side_bench.cpp, starts a private
# Xvfb with openbox unless QUILLMERE_TEST_X11_DISPLAY names a display, and runs the benchmark, which prints the
# figures side by side (arguments go to Google Benchmark; QUILLMERE_BENCH_SECONDS sets the sample length, default 30).
# QUILLMERE_BENCH_COMPOSITOR=1 runs xcompmgr on the display first, as on a desktop with a compositor.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/rel}
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_SANITIZE=OFF "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "${BUILD_JOBS:-2}" --target quillmere idle_minimal_window idle_side_by_side_bench

source tools/test-display.sh
bench_display 1920x1080x24

if [ "${QUILLMERE_BENCH_COMPOSITOR:-0}" = 1 ]; then
    command -v xcompmgr >/dev/null || { echo "QUILLMERE_BENCH_COMPOSITOR=1 needs xcompmgr (apt-get install xcompmgr)" >&2; exit 1; }
    DISPLAY=$QUILLMERE_TEST_X11_DISPLAY xcompmgr &
    PIDS+=($!)
    sleep 1
fi

"$BUILD_DIR/bench/idle_side_by_side_bench" "$@"
