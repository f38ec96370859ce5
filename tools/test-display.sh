# Sourced by test.sh and bench/startup_measure.sh: a private folder for the helper servers, and a private virtual X
# server with a window manager in it.

# Makes $RUNTIME and the PIDS list; whatever is started into them is stopped and removed when the script exits.
open_runtime() {
    RUNTIME=$(mktemp -d)
    PIDS=()
    trap 'for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$RUNTIME"' EXIT
}

# start_test_display SCREEN (such as 1920x1080x24): starts Xvfb with openbox and a system tray (trayer, a panel along
# the bottom edge that reserves its strip of the work area, as a desktop's panel does) and exports
# QUILLMERE_TEST_X11_DISPLAY; fails when Xvfb does not start.
start_test_display() {
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$RUNTIME/display" 2>"$RUNTIME/xvfb.log" &
    PIDS+=($!)
    for _ in $(seq 50); do [ -s "$RUNTIME/display" ] && break; sleep 0.1; done
    [ -s "$RUNTIME/display" ] || return 1
    export QUILLMERE_TEST_X11_DISPLAY=":$(tr -d '\n' <"$RUNTIME/display")"
    DISPLAY=$QUILLMERE_TEST_X11_DISPLAY openbox >"$RUNTIME/openbox.log" 2>&1 &
    PIDS+=($!)
    DISPLAY=$QUILLMERE_TEST_X11_DISPLAY trayer --edge bottom --align right --widthtype request --height 24 \
        --SetDockType true --SetPartialStrut true --transparent false >"$RUNTIME/trayer.log" 2>&1 &
    PIDS+=($!)
}

# bench_display SCREEN: the display QUILLMERE_TEST_X11_DISPLAY names, or a private one started as above (in a runtime
# folder of its own); exits the script when Xvfb does not start.
bench_display() {
    open_runtime
    if [ -z "${QUILLMERE_TEST_X11_DISPLAY:-}" ]; then
        start_test_display "$1" || { echo "Xvfb did not start" >&2; exit 1; }
        # The window manager and the tray settle before the first measured window.
        sleep 1
    fi
}
