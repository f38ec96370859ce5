#!/usr/bin/env bash
# The buddy's own cost under picom on busy desktops, this tree's Release program beside another build of it
# (BASELINE_BINARY, e.g. an older commit's build/release/src/app/quillmere), over the same minutes:
#   animate  a window elsewhere on the screen repainted 60 times a second (bench/x11_scene.cpp);
#   churn    100 small windows mapped and 100 unmapped a second.
# For each program, awake (right after start, scenes taking turns for about four minutes) and asleep (past the
# buddy's 300 s sleep delay, seen by its window growing): CPU in ms a minute (schedstat of every thread; the "stat"
# lines give utime+stime of /proc/PID/stat over the whole phase, at clock-tick resolution) and wake-ups a second
# (voluntary and involuntary context switches of every thread), over SAMPLE_SECONDS samples (default 20). At start
# (8 s after exec) it also counts the program's threads and its connections to the X server.
# Each run has its own Xvfb with openbox, picom and a loopback stand-in for every endpoint. PAIRS runs of each program
# (default 2) go at once, started in turns A B A B so the machine's load falls on both alike; the summary gives medians,
# the range and the ratio of this tree's medians to the baseline's, and each run's median.
set -euo pipefail
cd "$(dirname "$0")/.."

[ -n "${BASELINE_BINARY:-}" ] && [ -x "$BASELINE_BINARY" ] ||
    { echo "BASELINE_BINARY must name the other build's quillmere program" >&2; exit 1; }
command -v picom >/dev/null || { echo "needs picom (apt-get install picom)" >&2; exit 1; }

BUILD_DIR=${BUILD_DIR:-build/release}
if [ -z "${SKIP_BUILD:-}" ]; then
    LAUNCHER=()
    command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_SANITIZE=OFF "${LAUNCHER[@]}" >/dev/null
    cmake --build "$BUILD_DIR" --parallel "${BUILD_JOBS:-3}" --target quillmere x11_scene
fi
BINARY=${QUILLMERE_BINARY:-$BUILD_DIR/src/app/quillmere}
SCENE=${SCENE:-$BUILD_DIR/bench/x11_scene}
PAIRS=${PAIRS:-2}
SAMPLE_SECONDS=${SAMPLE_SECONDS:-20}
AWAKE_UNTIL=${AWAKE_UNTIL:-240}
ASLEEP_CYCLES=${ASLEEP_CYCLES:-2}
OUT=${OUT:-$(mktemp -d)}
CLK_TCK=$(getconf CLK_TCK)
mkdir -p "$OUT"

source tools/test-display.sh

# tid cpu_ns switches, one line per thread.
thread_counters() {
    local pid=$1 t
    for t in /proc/"$pid"/task/*; do
        local ns sw
        ns=$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null) || continue
        sw=$(awk '/^(non)?voluntary_ctxt_switches:/ {s += $2} END {print s}' "$t/status" 2>/dev/null) || continue
        echo "${t##*/} $ns $sw"
    done
}

# utime+stime of the whole process (ended threads included), in clock ticks.
process_ticks() {
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' /proc/"$1"/stat
}

# ms of CPU a minute and wake-ups a second of the threads alive at the end (a thread born in between counts from zero).
sample() {
    local pid=$1 before after start end
    before=$(thread_counters "$pid")
    start=$(date +%s.%N)
    sleep "$SAMPLE_SECONDS"
    after=$(thread_counters "$pid")
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'NR == FNR { ns[$1] = $2; sw[$1] = $3; next }
        { dns += $2 - ns[$1]; dsw += $3 - sw[$1] }
        END { t = e - s; printf "%.1f %.1f\n", dns / 1e6 * 60 / t, dsw / t }' \
        <(echo "$before") <(echo "$after")
}

# Client sockets of the process whose other end is the X server of display :$2.
x_connections() {
    local pid=$1 display=$2 mine
    mine=$(for fd in /proc/"$pid"/fd/*; do readlink "$fd"; done 2>/dev/null | sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p')
    ss -xa | awk -v path="/tmp/.X11-unix/X$display" '$5 == path || $5 == "@" path { print $8 }' |
        grep -Fxc -f <(echo "${mine:-none}") || true
}

buddy_width() {
    local pid=$1 w
    for w in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
        if xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" &&
            xwininfo -id "$w" | grep -q 'Map State: IsViewable'; then
            xwininfo -id "$w" | awk '/Width:/ { print $2 }'
            return
        fi
    done
    echo 0
}

# run_one LABEL BINARY RUN: one program on a display of its own; appends result lines to $OUT/results.
run_one() (
    local label=$1 binary=$2 run=$3 log="$OUT/$1-$3.log"
    open_runtime
    start_test_display 1920x1080x24 || { echo "$label $run: Xvfb did not start" >>"$log"; exit 1; }
    export DISPLAY=$QUILLMERE_TEST_X11_DISPLAY
    sleep 1
    picom --config /dev/null >"$RUNTIME/picom.log" 2>&1 &
    PIDS+=($!)
    # Every endpoint of the program: 404 for all, on loopback.
    python3 -c '
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def answer(self):
        self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers()
    do_GET = do_POST = do_PUT = do_DELETE = answer
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(sys.argv[1], "w").write(str(s.server_port)); s.serve_forever()' "$RUNTIME/port" &
    PIDS+=($!)
    for _ in $(seq 50); do [ -s "$RUNTIME/port" ] && break; sleep 0.1; done
    local base="http://127.0.0.1:$(cat "$RUNTIME/port")"
    mkdir -p "$RUNTIME/home/data/TobbinDaror" "$RUNTIME/home/config" "$RUNTIME/home/cache"
    echo '{"hasCompletedOnboarding": true}' >"$RUNTIME/home/data/TobbinDaror/settings.json"
    printf '{"appcastUrl":"%s/appcast.xml","backendBaseUrl":"%s/v1","downloadUrl":"%s/d","managedLibrarianModelID":"m","managedMainModelID":"m","managedVisionModelID":"m"}' \
        "$base" "$base" "$base" >"$RUNTIME/market.json"
    sleep 1
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME="$RUNTIME/home/data" XDG_CONFIG_HOME="$RUNTIME/home/config" \
        XDG_CACHE_HOME="$RUNTIME/home/cache" MARKET_CONFIG_PATH="$RUNTIME/market.json" QUILLMERE_CLOUD_KEY=bench-key \
        MAIN_MODEL_BASE_URL="$base/v1" DBUS_SESSION_BUS_ADDRESS=disabled: "$binary" >"$RUNTIME/program.log" 2>&1 &
    local pid=$! started=$SECONDS
    PIDS+=($pid)
    sleep 8
    kill -0 "$pid" 2>/dev/null || { echo "$label $run: the program ended: $(tail -5 "$RUNTIME/program.log")" >>"$log"; exit 1; }
    local awake_width
    awake_width=$(buddy_width "$pid")
    echo "$label $run start threads=$(ls /proc/"$pid"/task | wc -l) x_connections=$(x_connections "$pid" "${DISPLAY#:}") width=$awake_width" >>"$OUT/results"

    scene_sample() {
        local state=$1 scene=$2 s
        "$SCENE" "$scene" &
        local scene_pid=$!
        sleep 2
        s=$(sample "$pid")
        kill "$scene_pid"
        wait "$scene_pid" 2>/dev/null || true
        echo "$label $run $scene $state $s" >>"$OUT/results"
    }
    local ticks
    ticks=$(process_ticks "$pid")
    local phase_start=$SECONDS
    while [ $((SECONDS - started + 2 * SAMPLE_SECONDS + 4)) -le "$AWAKE_UNTIL" ]; do
        scene_sample awake animate
        scene_sample awake churn
    done
    echo "$label $run stat awake $(( ($(process_ticks "$pid") - ticks) * 1000 / CLK_TCK * 60 / (SECONDS - phase_start) ))" >>"$OUT/results"

    # Asleep once the window has grown for it, and the growth has settled.
    local width=0
    while [ $((SECONDS - started)) -lt 420 ]; do
        width=$(buddy_width "$pid")
        [ "$width" -ge $((awake_width + 60)) ] && break
        sleep 2
    done
    [ "$width" -ge $((awake_width + 60)) ] || { echo "$label $run: the buddy did not fall asleep" >>"$log"; exit 1; }
    sleep 8
    echo "$label $run asleep-after $((SECONDS - started))s width=$(buddy_width "$pid")" >>"$log"
    ticks=$(process_ticks "$pid")
    phase_start=$SECONDS
    for _ in $(seq "$ASLEEP_CYCLES"); do
        scene_sample asleep animate
        scene_sample asleep churn
    done
    echo "$label $run stat asleep $(( ($(process_ticks "$pid") - ticks) * 1000 / CLK_TCK * 60 / (SECONDS - phase_start) ))" >>"$OUT/results"
    kill "$pid"
)

: >"$OUT/results"
for run in $(seq "$PAIRS"); do
    run_one this "$BINARY" "$run" &
    sleep 5
    run_one baseline "$BASELINE_BINARY" "$run" &
    sleep 5
done
wait
cat "$OUT"/*.log 2>/dev/null || true

# Medians and ranges by program, scene and state; then this tree's medians over the baseline's.
awk '
function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function range(list,   n, a, i, lo, hi) {
    n = split(list, a, " "); lo = hi = a[1]
    for (i = 2; i <= n; ++i) { if (a[i] + 0 < lo + 0) lo = a[i]; if (a[i] + 0 > hi + 0) hi = a[i] }
    return lo "-" hi
}
$3 == "start" { print; next }
$3 == "stat" { stat[$1 " " $4] = stat[$1 " " $4] " " $5; next }
{
    key = $3 " " $4; keys[key] = 1; cpu[$1 " " key] = cpu[$1 " " key] " " $5; wake[$1 " " key] = wake[$1 " " key] " " $6
    runs[$1 " " $2] = 1; runcpu[$1 " " key " " $2] = runcpu[$1 " " key " " $2] " " $5
}
END {
    programs["this"] = 1; programs["baseline"] = 1
    printf "\n| scene | state | this: CPU ms/min (range) | baseline | ratio | this: wake-ups/s (range) | baseline | ratio |\n"
    printf "|---|---|---|---|---|---|---|---|\n"
    for (key in keys) {
        split(key, k, " ")
        ct = median(cpu["this " key]); cb = median(cpu["baseline " key])
        wt = median(wake["this " key]); wb = median(wake["baseline " key])
        printf "| %s | %s | %.0f (%s) | %.0f (%s) | %.2fx | %.1f (%s) | %.1f (%s) | %.2fx |\n", k[1], k[2],
            ct, range(cpu["this " key]), cb, range(cpu["baseline " key]), (cb > 0 ? ct / cb : 0),
            wt, range(wake["this " key]), wb, range(wake["baseline " key]), (wb > 0 ? wt / wb : 0)
    }
    # A run can sit well off the others (what the buddy happens to do while it idles): each run on its own.
    for (key in keys) for (program in programs) {
        line = ""
        for (r in runs) if (index(r, program " ") == 1) line = line " " median(runcpu[program " " key " " substr(r, length(program) + 2)])
        printf "CPU ms/min, %s %s, median of each run:%s\n", program, key, line
    }
    for (s in stat) printf "stat utime+stime, %s: ms/min per run:%s (median %s)\n", s, stat[s], median(stat[s])
}' "$OUT/results"
echo "raw samples: $OUT/results"
