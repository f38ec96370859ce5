#!/usr/bin/env bash
# Lists the program's own functions that run while it starts, idles and answers one chat turn into
# src/app/hot-functions.txt, which the optimised link places together (cmake/HotFunctions.cmake). Runs the Release
# program under callgrind through the fresh-folder run of bench/idle_side_by_side_bench (every endpoint a loopback
# fake server) on a private Xvfb with openbox; QUILLMERE_BENCH_SECONDS sets the length of each idle sample (default
# 30, as the benchmark measures). Takes a few minutes.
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

# The profile is cut where the program begins to quit: what runs on the way out need not be kept near the rest.
# Callgrind slows the program tens of times, so the benchmark stretches its timeouts and pauses.
QUILLMERE_BENCH_WRAPPER="valgrind --tool=callgrind --demangle=no --dump-instr=no \
--callgrind-out-file=$RUNTIME/profile.%p --dump-before=_ZN16QCoreApplication4quitEv" \
QUILLMERE_BENCH_TIME_SCALE=${QUILLMERE_BENCH_TIME_SCALE:-20} \
QUILLMERE_BENCH_SECONDS=${QUILLMERE_BENCH_SECONDS:-30} \
QUILLMERE_BENCH_SETTLE_SECONDS=${QUILLMERE_BENCH_SETTLE_SECONDS:-10} \
    "$BUILD_DIR/bench/idle_side_by_side_bench" --benchmark_filter=BM_IdleFreshFolder | tee "$RUNTIME/bench.log"
if grep -q "ERROR OCCURRED" "$RUNTIME/bench.log"; then
    echo "The profiled run did not complete; $LIST is unchanged" >&2
    exit 1
fi
profiles=("$RUNTIME"/profile.*.1)
if [ ! -f "${profiles[0]}" ]; then
    echo "The program did not quit normally, so no profile was cut; $LIST is unchanged" >&2
    exit 1
fi

awk -v binary="$BINARY" -f tools/profiled-functions.awk "${profiles[0]}" | sort -u >"$RUNTIME/ran"
# A function's other names at the same address too (a constructor's C1 beside the C2 whose section holds the code,
# functions folded into one): the section is named after one of them, the profile may show another.
nm --defined-only "$BINARY" | awk '
    NR == FNR { ran[$1] = 1; next }
    $2 ~ /^[tTwWi]$/ { names[$1] = names[$1] " " $3; if ($3 in ran) hot[$1] = 1 }
    END { for (address in hot) { n = split(names[address], list, " "); for (i = 1; i <= n; i++) print list[i] } }
' "$RUNTIME/ran" - | LC_ALL=C sort -u >"$RUNTIME/hot"
{
    echo "# Made by tools/hot-functions.sh: the functions that ran while the program started, idled and answered a chat"
    echo "# turn, by mangled name. The optimised link places them together (cmake/HotFunctions.cmake)."
    cat "$RUNTIME/hot"
} >"$LIST"
echo "$(wc -l <"$RUNTIME/hot") functions in $LIST"
