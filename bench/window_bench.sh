#!/usr/bin/env bash
# The window's cost under a private X server (Xvfb), through the window probe
# of the tests: the processor time of a finished picture (the probe testing
# keys in a loop, as the main loop does once the picture is complete), and
# the key tests per second while a picture is drawn (a pixel changed in every
# pass, so the frame is shown about 60 times a second).
# Usage: bench/window_bench.sh [build-directory] [seconds]
set -euo pipefail
build="${1:-build}"
seconds="${2:-10}"
probe="$build/tests/window_probe"
[ -x "$probe" ] || { echo "build the tests first: $probe is missing" >&2; exit 1; }

work="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
ticks_per_second="$(getconf CLK_TCK)"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

for mode in poll draw; do
    "$probe" "$mode" </dev/null >"$work/out" 2>/dev/null &
    pid=$!
    until grep -qs ready "$work/out"; do sleep 0.1; done
    window="$(xdotool search --sync --name '^Varnetide probe$' | head -n1)"
    sleep 1
    before="$(cpu_ticks "$pid")"
    sleep "$seconds"
    after="$(cpu_ticks "$pid")"
    xdotool windowfocus --sync "$window" key Escape
    wait "$pid"
    passes="$(sed -n 's/^passes //p' "$work/out")"
    awk -v mode="$mode" -v used="$((after - before))" -v hz="$ticks_per_second" \
        -v seconds="$seconds" -v passes="$passes" 'BEGIN {
        printf "%-5s processor %.2f %% of a core; %.0f key tests a second over the whole run\n",
               mode, 100 * used / hz / seconds, passes / (seconds + 1)
    }'
done
