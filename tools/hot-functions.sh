#!/usr/bin/env bash
# Lists the program's own functions that run while it starts, idles and answers one chat turn into
# src/app/hot-functions.txt, which the optimised link places together (cmake/HotFunctions.cmake). Runs the Release
# program under callgrind through the idle runs of bench/idle_side_by_side_bench, over a fresh data folder and over a
# well-used one (every endpoint a loopback fake server), on a private Xvfb with openbox; QUILLMERE_BENCH_SECONDS sets
# the length of each idle sample (default 30, as the benchmark measures). Takes about ten minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/ensure-packages.sh valgrind binutils

BUILD_DIR=${BUILD_DIR:-build/rel}
LIST=src/app/hot-functions.txt
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_SANITIZE=OFF "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "${BUILD_JOBS:-2}" --target quillmere idle_minimal_window idle_side_by_side_bench
BINARY=$(realpath "$BUILD_DIR/src/app/quillmere")

source tools/test-display.sh
open_runtime
start_test_display 1920x1080x24 || { echo "Xvfb did not start" >&2; exit 1; }
sleep 1

# profile NAME FILTER: runs one idle benchmark with the program under callgrind and writes the names of the program's
# functions that ran to $RUNTIME/NAME. The profile is cut where the program begins to quit: what runs on the way out
# need not be kept near the rest. Callgrind slows the program tens of times, so the benchmark stretches its waits.
profile() {
    mkdir "$RUNTIME/$1.d"
    QUILLMERE_BENCH_WRAPPER="valgrind --tool=callgrind --demangle=no --dump-instr=no \
--callgrind-out-file=$RUNTIME/$1.d/profile.%p --dump-before=_ZN16QCoreApplication4quitEv" \
    QUILLMERE_BENCH_TIME_SCALE=${QUILLMERE_BENCH_TIME_SCALE:-20} \
    QUILLMERE_BENCH_SECONDS=${QUILLMERE_BENCH_SECONDS:-30} \
    QUILLMERE_BENCH_SETTLE_SECONDS=${QUILLMERE_BENCH_SETTLE_SECONDS:-10} \
        "$BUILD_DIR/bench/idle_side_by_side_bench" --benchmark_filter="$2" | tee "$RUNTIME/$1.log"
    if grep -q "ERROR OCCURRED" "$RUNTIME/$1.log"; then
        echo "The profiled run $2 did not complete; $LIST is unchanged" >&2
        exit 1
    fi
    local profiles=("$RUNTIME/$1.d"/profile.*.1)
    if [ ! -f "${profiles[0]}" ]; then
        echo "The program did not quit normally in $2, so no profile was cut; $LIST is unchanged" >&2
        exit 1
    fi
    awk -v binary="$BINARY" -f tools/profiled-functions.awk "${profiles[0]}" | sort -u >"$RUNTIME/$1.ran"
    if [ ! -s "$RUNTIME/$1.ran" ]; then
        echo "No function of $BINARY in the profile of $2; $LIST is unchanged" >&2
        exit 1
    fi
    # A function's other names at the same address too (a constructor's C1 beside the C2 whose section holds the
    # code, functions folded into one): the section is named after one of them, the profile may show another.
    nm --defined-only "$BINARY" | awk '
        NR == FNR { ran[$1] = 1; next }
        $2 ~ /^[tTwWi]$/ { names[$1] = names[$1] " " $3; if ($3 in ran) hot[$1] = 1 }
        END { for (address in hot) { n = split(names[address], list, " "); for (i = 1; i <= n; i++) print list[i] } }
    ' "$RUNTIME/$1.ran" - | LC_ALL=C sort -u >"$RUNTIME/$1"
}

# A fresh folder first, then a well-used one, which reads and shows more; the link keeps the list's order, so a start
# over a fresh folder touches only the front of the range.
profile fresh BM_IdleFreshFolder
profile used BM_IdleBenchmarkMemory
LC_ALL=C comm -13 "$RUNTIME/fresh" "$RUNTIME/used" >"$RUNTIME/used-only"
{
    echo "# Made by tools/hot-functions.sh: the functions that ran while the program started, idled and answered a chat"
    echo "# turn, by mangled name; the optimised link places them together in this order (cmake/HotFunctions.cmake)."
    echo "# Over a fresh data folder:"
    cat "$RUNTIME/fresh"
    echo "# Over a well-used data folder, beside those:"
    cat "$RUNTIME/used-only"
} >"$LIST"
echo "$(wc -l <"$RUNTIME/fresh") + $(wc -l <"$RUNTIME/used-only") functions in $LIST"
