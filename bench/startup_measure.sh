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

RUNTIME=$(mktemp -d)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$RUNTIME"
}
trap cleanup EXIT

if [ -z "${QUILLMERE_TEST_X11_DISPLAY:-}" ]; then
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$RUNTIME/display" 2>"$RUNTIME/xvfb.log" &
    PIDS+=($!)
    for _ in $(seq 50); do [ -s "$RUNTIME/display" ] && break; sleep 0.1; done
    [ -s "$RUNTIME/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    export QUILLMERE_TEST_X11_DISPLAY=":$(tr -d '\n' <"$RUNTIME/display")"
    DISPLAY=$QUILLMERE_TEST_X11_DISPLAY openbox >"$RUNTIME/openbox.log" 2>&1 &
    PIDS+=($!)
    sleep 1
fi

"$BUILD_DIR/bench/startup_bench" "$@"
