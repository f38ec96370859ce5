#!/usr/bin/env bash
# Installs what the build needs when missing, builds with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-image-formats-plugins qcoro-qt6-dev libgtest-dev
          libgmock-dev libbenchmark-dev libsecret-1-dev libzip-dev libavformat-dev libavcodec-dev libswresample-dev
          libavutil-dev libxcb1-dev libxcb-screensaver0-dev libxcb-xfixes0-dev libxcb-composite0-dev libxcb-render0-dev
          libxcb-shape0-dev libical-dev libpulse-dev libcanberra-dev libcanberra-pulse libxcb-xtest0-dev libxcb-keysyms1-dev
          xvfb xauth openbox fluxbox icewm trayer pulseaudio
          pulseaudio-utils fonts-noto-cjk clang libclang-rt-14-dev ccache desktop-file-utils libssl-dev
          dbus-daemon xcompmgr picom openssl nginx xfwm4)
bash tools/ensure-packages.sh "${PACKAGES[@]}"

BUILD_DIR=${BUILD_DIR:-build/test}
WERROR=OFF
[ -n "${CI:-}" ] && WERROR=ON
LAUNCHER=()
# Clones in other folders (CI's fresh one among them) share the compiler cache.
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The benchmarks are built by bench/'s own scripts, in Release; this build makes only what the suite runs.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_SANITIZE=ON -DQUILLMERE_WERROR="$WERROR" \
    -DQUILLMERE_BENCH=OFF "${LAUNCHER[@]}"
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

# The tests of X11 code and of audio capture get a private virtual X server and PulseAudio daemon; the rest of the
# suite runs on Qt's offscreen platform and never sees them.
source tools/test-display.sh
open_runtime
start_test_display 1920x1080x24 || echo "Xvfb did not start; the X11 tests will be skipped" >&2

# At the priority a desktop's sound server takes: starved beside other work, the daemon falls seconds behind in handing
# a monitor stream its audio, and what it still holds when the played stream ends is dropped with the monitor stream.
XDG_RUNTIME_DIR=$RUNTIME pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --high-priority=yes \
    --realtime=yes --log-target=stderr \
    --load="module-native-protocol-unix socket=$RUNTIME/native auth-anonymous=1" \
    --load="module-null-sink sink_name=quillmere_test" >"$RUNTIME/pulse.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do [ -S "$RUNTIME/native" ] && break; sleep 0.1; done
if [ -S "$RUNTIME/native" ]; then
    export QUILLMERE_TEST_PULSE_SERVER="unix:$RUNTIME/native"
else
    echo "PulseAudio did not start; the audio capture tests will be skipped" >&2
fi

export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The suite includes every fuzz target replayed once over its seed corpus (fuzz_replay.*), so a fixed finding stays
# fixed; campaigns use fuzz/run.sh's own clang and libFuzzer build.
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 300

# The core alone, configured without the platform's packages (X11, PulseAudio, FFmpeg, libical, libzip, libsecret,
# canberra): it builds, links none of them and its tests pass. Shares the compiler cache with the build above.
CORE_BUILD_DIR=${CORE_BUILD_DIR:-build/core-only}
cmake -S . -B "$CORE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_SANITIZE=ON -DQUILLMERE_WERROR="$WERROR" \
    -DQUILLMERE_CORE_ONLY=ON "${LAUNCHER[@]}"
cmake --build "$CORE_BUILD_DIR" --parallel "$(nproc)"
for test in "$CORE_BUILD_DIR"/tests/test_core_*; do
    [ -f "$test" ] || continue  # the *_autogen folders
    if readelf -d "$test" | grep -E 'NEEDED.*\[(libxcb|libpulse|libav|libsw|libical|libzip|libsecret|libcanberra)'; then
        echo "$test links a platform library" >&2
        exit 1
    fi
done
ctest --test-dir "$CORE_BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 300
