#!/bin/sh
# CPU time of the desktop program, Release build, in a real window under an X server of its own (Xvfb) with
# SDL's software renderer and dummy audio, beside a minimal SDL program (desktop_floor) that uploads and
# presents a 200 x 160 texture scaled to the same window at 60 Hz: the floor of any front end on that renderer.
# Each case starts the program afresh, lets it settle, then reads its CPU time (user + system, all threads)
# from /proc over SECONDS seconds. Cases: running at normal speed, paused, the menu open, running and paused
# with --vsync off, and the firmware-missing screen. Targets: paused, menu and firmware screen at most 5 % of
# a core; running at most the floor + 5 points.
# Environment: SECONDS_EACH (default 10), SCALE (window size factor, default 4: 800 x 640), PONDREL (the
# program to measure; default the one this script builds).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
seconds=${SECONDS_EACH:-10}
scale=${SCALE:-4}
settle=2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPONDREL_SANITIZE=OFF \
    -DPONDREL_TESTS=ON -DPONDREL_BENCH=ON >/dev/null
cmake --build "$build" --target pondrel desktop_firmware desktop_floor >/dev/null
program=${PONDREL:-$build/pondrel}
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "desktop_cpu: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pondrel-desktop-cpu.XXXXXX")
xvfb_pid=
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
i=0
while [ ! -e "/tmp/.X11-unix/X$display" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
export DISPLAY=":$display" SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software HOME="$work/home"
unset PONDREL_EXIT_AFTER PONDREL_SCREENSHOT PONDREL_VPAD XDG_DATA_HOME
mkdir -p "$HOME" "$work/bios" "$work/empty"
"$build/bench/desktop_firmware" "$work/bios"
ticks=$(getconf CLK_TCK)

# CPU time of a process so far, in clock ticks (utime + stime of all its threads).
cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# The first window of a process, once it is there.
window_of() {
    w=
    i=0
    while [ -z "$w" ] && [ $i -lt 100 ]; do
        w=$(xdotool search --all --onlyvisible --pid "$1" --name '.' 2>/dev/null | head -n 1) || true
        [ -n "$w" ] || sleep 0.1
        i=$((i + 1))
    done
    echo "$w"
}

# measure NAME KEYS COMMAND...: starts the command, sends the keys (if any) to its window, settles, then
# prints the CPU share over the measured seconds.
measure() {
    name=$1
    keys=$2
    shift 2
    (cd "$work/empty" && exec "$@") >"$work/out" 2>"$work/err" &
    pid=$!
    w=$(window_of "$pid")
    if [ -z "$w" ]; then
        echo "desktop_cpu: no window for $name" >&2
        cat "$work/err" >&2
        exit 1
    fi
    sleep 1
    if [ -n "$keys" ]; then
        xdotool windowfocus --sync "$w" 2>/dev/null || true
        xdotool key --window "$w" $keys
    fi
    sleep "$settle"
    before=$(cpu_ticks "$pid")
    sleep "$seconds"
    after=$(cpu_ticks "$pid")
    title=$(xdotool getwindowname "$w" 2>/dev/null || true)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    awk -v n="$name" -v t="$title" -v d=$((after - before)) -v hz="$ticks" -v s="$seconds" \
        'BEGIN { printf "  %-28s %6.1f %% of a core   (%s)\n", n, 100 * d / hz / s, t }'
}

w=$((200 * scale))
h=$((160 * scale))
echo "desktop CPU time over ${seconds} s per case, window ${w} x ${h}, software renderer, dummy audio"
run="$program --bios $work/bios --scale $scale"
measure "floor (desktop_floor)" "" "$build/bench/desktop_floor" "$w" "$h"
measure "running" "" $run
measure "paused" "Pause" $run
measure "menu open" "Escape" $run
measure "running, --vsync off" "" $run --vsync off
measure "paused, --vsync off" "Pause" $run --vsync off
measure "menu open, --vsync off" "Escape" $run --vsync off
measure "firmware screen" "" "$program" --bios "$work/empty" --scale "$scale"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
