#!/bin/bash
# What a recorded reading costs in the window, beside the logger and a minimal Qt window, in
# one run on a private X display (Xvfb + openbox):
#   minimal     bench_window minimal: a Qt window with one label
#   not conn.   ms42k --simulate before Connect
#   logger      ms42k log --simulate --format csv (rows: its CSV rows stamped in the interval)
#   recording   ms42k --simulate after Connect (rows: the recovery journal's rows stamped in
#               the interval, read after the run by bench_window rows)
#   ratio       the recording window's ms per row over the logger's
#   silent      bench_window silent after Connect: cable found, the meter answers nothing
# The logger and the recording window run at the same time, each with its own simulated
# meter, and are measured over the same intervals: what else the machine does weighs on both
# alike (measured one after the other, the logger alone varied from 2.8 to 4.7 ms per row).
# For each: CPU of the process over the interval (utime + stime of every thread, from
# /proc/PID/stat) as % of one core and ms per recorded row, and wake-ups a second (voluntary
# context switches: of the main thread, and of all threads).
#
# usage: bench/window_cpu.sh BUILD_DIR [DISPLAY_NUMBER] [OUTDIR] [SECONDS]
#   BUILD_DIR built with -DMS42K_BENCH=ON (ms42k and bench/bench_window); DISPLAY_NUMBER
#   default 57; OUTDIR (default a new temporary folder) gets the screenshots and logs;
#   SECONDS: the recording interval (default 60; the idle ones are half of it).
#   WARMUP=S (default 3): seconds between Connect and the recording interval (90: the device
#   log is full, as in a long run: it keeps its newest 5000 lines).
#   ROUNDS=N (default 1): recording intervals one after the other, a line each.
#   CONNECT_XY="X Y": where the Connect button is on the screen (default: found from where the
#   window is, with xwininfo).
set -u
build=$(cd "${1:?usage: window_cpu.sh BUILD_DIR [DISPLAY_NUMBER] [OUTDIR] [SECONDS]}" && pwd)
dn=${2:-57}
out=${3:-$(mktemp -d /tmp/window_cpu.XXXXXX)}
secs=${4:-60}
idle=$((secs / 2))
src=$(cd "$(dirname "$0")/.." && pwd)
table=$src/data/Ms35fdb.DB
[ -f "$table" ] || table=$build/share/ms42k/Ms35fdb.DB
hz=$(getconf CLK_TCK)
mkdir -p "$out"
out=$(cd "$out" && pwd)

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap cleanup EXIT

Xvfb ":$dn" -screen 0 1280x1024x24 >"$out/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=":$dn" QT_QPA_PLATFORM=xcb
openbox >"$out/openbox.log" 2>&1 &
pids+=($!)
sleep 1

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
wakes_main() { awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$1/task/$1/status"; }
# every thread's count, "tid count" a line (a thread that ends within the interval is not counted)
wakes_threads() {
    local t
    for t in /proc/"$1"/task/*; do
        awk -v t="${t##*/}" '/^voluntary_ctxt_switches/ {print t, $2}' "$t/status" 2>/dev/null
    done
}
# the wake-ups of all threads since the snapshot $2
wakes_since() { wakes_threads "$1" | awk 'NR == FNR {before[$1] = $2; next} {n += $2 - before[$1]} END {print n + 0}' "$2" -; }
second_of_day() { date +%H:%M:%S.%N | awk -F: '{printf "%.3f", $1 * 3600 + $2 * 60 + $3}'; }

# measure PID SECONDS -> sets m_ticks m_main m_all m_from m_to (m_from/m_to: seconds of the day
# and the ISO stamps m_iso_from/m_iso_to)
measure() {
    local pid=$1 s=$2 t0 w0 snap="$out/threads.txt"
    m_from=$(second_of_day); m_iso_from=$(date +%Y-%m-%dT%H:%M:%S.%3N)
    t0=$(ticks "$pid"); w0=$(wakes_main "$pid"); wakes_threads "$pid" >"$snap"
    sleep "$s"
    m_ticks=$(($(ticks "$pid") - t0)); m_main=$(($(wakes_main "$pid") - w0)); m_all=$(wakes_since "$pid" "$snap")
    m_to=$(second_of_day); m_iso_to=$(date +%Y-%m-%dT%H:%M:%S.%3N)
}

# line NAME SECONDS ROWS
line() {
    awk -v n="$1" -v s="$2" -v r="$3" -v t="$m_ticks" -v hz="$hz" -v w="$m_main" -v a="$m_all" 'BEGIN {
        ms = t * 1000 / hz
        printf "%-12s %5.1f s  %6.2f %% of a core  %6s rows  %8s ms/row  %7.1f wake-ups/s main  %7.1f all threads\n",
            n, s, ms / s / 10, (r == "" ? "-" : r), (r > 0 ? sprintf("%.2f", ms / r) : "-"), w / s, a / s
    }' | tee -a "$out/results.txt"
}

click_connect() {
    local x y w
    if [ -n "${CONNECT_XY:-}" ]; then
        read -r x y <<<"$CONNECT_XY"
    else
        # the button is 49, 33 from the window's upper left corner (inside the frame, if any)
        w=$(xdotool search --name "MS42K Interface" | head -1)
        read -r x y < <(xwininfo -id "$w" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x + 49, y + 33}')
    fi
    xdotool mousemove "$x" "$y" click 1
}

echo "load before: $(uptime)" | tee "$out/results.txt"

# 1. the minimal window
"$build/bench/bench_window" minimal >"$out/minimal.log" 2>&1 &
p=$!; pids+=("$p")
sleep 3
measure "$p" "$idle"
line minimal "$idle" ""
kill "$p"; wait "$p" 2>/dev/null

# 2. to 4. the window not connected; then, at the same time, the logger and the window
# recording
rm -rf "$out/window" && mkdir -p "$out/window" && cp "$table" "$out/window/Ms35fdb.DB"
(cd "$out/window" && exec "$build/ms42k" --simulate) >"$out/window.log" 2>&1 &
p=$!; pids+=("$p")
sleep 4
import -window root "$out/not-connected.png"
measure "$p" "$idle"
line not-conn. "$idle" ""
rounds=${ROUNDS:-1}
warmup=${WARMUP:-3}
mkdir -p "$out/logger"
(cd "$out/logger" && exec "$build/ms42k" log --simulate --time $((warmup + secs * rounds + 6)) --format csv --out rows.csv) >"$out/logger.log" 2>&1 &
lp=$!; pids+=("$lp")
click_connect
sleep "$warmup"
import -window root "$out/recording-start.png"
intervals=()
for ((r = 1; r <= rounds; r++)); do
    # both processes' ticks and wake-ups at the same instants
    m_from=$(second_of_day); m_iso_from=$(date +%Y-%m-%dT%H:%M:%S.%3N)
    lt0=$(ticks "$lp"); lw0=$(wakes_main "$lp"); wakes_threads "$lp" >"$out/lthreads.txt"
    wt0=$(ticks "$p"); ww0=$(wakes_main "$p"); wakes_threads "$p" >"$out/threads.txt"
    sleep "$secs"
    lt=$(($(ticks "$lp") - lt0)); lw=$(($(wakes_main "$lp") - lw0)); la=$(wakes_since "$lp" "$out/lthreads.txt")
    wt=$(($(ticks "$p") - wt0)); ww=$(($(wakes_main "$p") - ww0)); wa=$(wakes_since "$p" "$out/threads.txt")
    m_to=$(second_of_day); m_iso_to=$(date +%Y-%m-%dT%H:%M:%S.%3N)
    intervals+=("$m_from $m_to $m_iso_from $m_iso_to $lt $lw $la $wt $ww $wa")
done
import -window root "$out/recording-end.png"
wait "$lp" 2>/dev/null
sleep 3  # the journal writes its buffer out within a second
for iv in "${intervals[@]}"; do
    read -r m_from m_to m_iso_from m_iso_to lt lw la wt ww wa <<<"$iv"
    lrows=$(awk -F, -v a="$m_iso_from" -v b="$m_iso_to" 'NR > 1 && substr($1, 1, 23) >= a && substr($1, 1, 23) < b' "$out/logger/rows.csv" | wc -l)
    m_ticks=$lt; m_main=$lw; m_all=$la
    line logger "$secs" "$lrows"
    read -r wrows _ < <("$build/bench/bench_window" rows "$out/window/Ms35fdb.DB.journal" "$m_from" "$m_to" || echo "- -")
    m_ticks=$wt; m_main=$ww; m_all=$wa
    line recording "$secs" "$wrows"
    awk -v lt="$lt" -v lr="$lrows" -v wt="$wt" -v wr="$wrows" 'BEGIN {
        if (lr > 0 && wr > 0 && lt > 0) printf "ratio        window %.2f ms/row over logger %.2f ms/row = %.2f\n", wt / wr * 1000 / '"$hz"', lt / lr * 1000 / '"$hz"', (wt / wr) / (lt / lr)
    }' | tee -a "$out/results.txt"
done
kill "$p"; wait "$p" 2>/dev/null

# 5. the window with the meter silent
rm -rf "$out/silent" && mkdir -p "$out/silent" && cp "$table" "$out/silent/Ms35fdb.DB"
(cd "$out/silent" && exec "$build/bench/bench_window" silent) >"$out/silent.log" 2>&1 &
p=$!; pids+=("$p")
sleep 4
click_connect
sleep 3
import -window root "$out/silent.png"
measure "$p" "$idle"
line silent "$idle" ""
kill "$p"; wait "$p" 2>/dev/null

echo "load after: $(uptime)" | tee -a "$out/results.txt"
echo "screenshots and logs: $out"
