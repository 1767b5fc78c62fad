#!/usr/bin/env bash
# A picture file from the command line, against f3d: f3d renders the model
# into a PNG at 1024x768 (--output, under a private X server, which it needs);
# the program writes its complete picture at 1024x768 with -P (-S, shaded
# with -s, and plain), with no display. Timed from outside (wall clock, from
# the command to the file), in interleaved rounds, on a torus of a million
# triangles written by picture_bench.
# Needs: xvfb, f3d (a benchmark-only package), a bench build.
# Usage: bench/picture_file_compare.sh [bench-build-directory] [rounds]
set -euo pipefail
build="${1:-build-bench}"
rounds="${2:-7}"
bench="$build/bench/picture_bench"
program="$build/varnetide"
[ -x "$bench" ] && [ -x "$program" ] || { echo "build the benchmarks first ($bench, $program)" >&2; exit 1; }
command -v f3d >/dev/null || { echo "f3d is not installed (apt-get install f3d)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"

model="$work/torus.3ds"
"$bench" make 1000000 "$model" >/dev/null

now_ms() { date +%s%3N; }
f3d_ms=()
shaded_ms=()
plain_ms=()
for round in $(seq "$rounds"); do
    rm -f "$work"/*.png
    start="$(now_ms)"
    DISPLAY="$display" f3d "$model" --output="$work/f.png" --resolution=1024,768 >/dev/null 2>&1
    f3d_ms+=($(( $(now_ms) - start )))
    start="$(now_ms)"
    env -u DISPLAY -u WAYLAND_DISPLAY "$program" -0 -S -s -P "$work/s.png" "$model" </dev/null >/dev/null
    shaded_ms+=($(( $(now_ms) - start )))
    start="$(now_ms)"
    env -u DISPLAY -u WAYLAND_DISPLAY "$program" -0 -S -P "$work/p.png" "$model" </dev/null >/dev/null
    plain_ms+=($(( $(now_ms) - start )))
    [ -s "$work/f.png" ] && [ -s "$work/s.png" ] && [ -s "$work/p.png" ] || { echo "a picture is missing" >&2; exit 1; }
    echo "round $round: f3d ${f3d_ms[-1]} ms, -s -P ${shaded_ms[-1]} ms, -P ${plain_ms[-1]} ms"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_f3d="$(median "${f3d_ms[@]}")"
m_shaded="$(median "${shaded_ms[@]}")"
m_plain="$(median "${plain_ms[@]}")"
awk -v f="$m_f3d" -v s="$m_shaded" -v p="$m_plain" 'BEGIN {
    printf "median: f3d %d ms, -s -P %d ms (%.2fx), -P %d ms (%.2fx)\n", f, s, s / f, p, p / f }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
