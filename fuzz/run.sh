#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs them in parallel.
#   fuzz/run.sh [seconds per target, default 300] [targets...]   a campaign; new inputs go to build/fuzz/runs/<name>
#   fuzz/run.sh --replay [targets...]                            each target once over its seed corpus (the test
#                                                                suite replays them too, without libFuzzer)
# JOBS caps how many targets run at once (default 4); BUILD_DIR defaults to build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/fuzz}
JOBS=${JOBS:-4}
REPLAY=0
SECONDS_EACH=300
if [ "${1:-}" = "--replay" ]; then
    REPLAY=1
    shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
    SECONDS_EACH=$1
    shift
fi

TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
    for source in fuzz/fuzz_*.cpp; do
        name=$(basename "$source" .cpp)
        TARGETS+=("${name#fuzz_}")
    done
fi

LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DQUILLMERE_FUZZ=ON \
    "${LAUNCHER[@]}" >/dev/null
BUILD_TARGETS=()
for t in "${TARGETS[@]}"; do BUILD_TARGETS+=("fuzz_$t"); done
cmake --build "$BUILD_DIR" --parallel "${BUILD_JOBS:-$(nproc)}" --target "${BUILD_TARGETS[@]}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
    local t=$1 binary="$BUILD_DIR/fuzz/fuzz_$1" seeds="fuzz/corpus/$1"
    if [ "$REPLAY" = 1 ]; then
        "$binary" -runs=0 "$seeds" >"$BUILD_DIR/fuzz/$t.log" 2>&1
    else
        local work="$BUILD_DIR/runs/$t"
        mkdir -p "$work/corpus" "$work/findings"
        "$binary" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
            -artifact_prefix="$work/findings/" -print_final_stats=1 "$work/corpus" "$seeds" >"$work/log" 2>&1
    fi
}

declare -A PID_OF
failed=()
for t in "${TARGETS[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
    run_one "$t" &
    PID_OF[$t]=$!
done
for t in "${TARGETS[@]}"; do
    if wait "${PID_OF[$t]}"; then
        echo "fuzz $t: ok"
    else
        failed+=("$t")
        echo "fuzz $t: FAILED"
        if [ "$REPLAY" = 1 ]; then tail -n 40 "$BUILD_DIR/fuzz/$t.log"; else tail -n 40 "$BUILD_DIR/runs/$t/log"; fi
    fi
done
[ ${#failed[@]} -eq 0 ]
