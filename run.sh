#!/usr/bin/env bash
# Installs what the build needs when missing, builds Quillmere (Release) and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-image-formats-plugins qcoro-qt6-dev libgtest-dev
          libgmock-dev libbenchmark-dev libsecret-1-dev libzip-dev libavformat-dev libavcodec-dev libswresample-dev
          libavutil-dev libxcb1-dev libxcb-screensaver0-dev libxcb-xfixes0-dev libxcb-composite0-dev libxcb-render0-dev libxcb-shape0-dev libical-dev
          libpulse-dev libcanberra-dev libcanberra-pulse xvfb xauth openbox pulseaudio
          pulseaudio-utils fonts-noto-cjk libssl-dev)
bash tools/ensure-packages.sh "${PACKAGES[@]}"

BUILD_DIR=${BUILD_DIR:-build/release}
LAUNCHER=()
# Clones in other folders (CI's fresh one among them) share the compiler cache.
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCH=OFF \
    "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target quillmere

exec "$BUILD_DIR/src/app/quillmere" "$@"
