#!/usr/bin/env bash
# Start to finished picture, against f3d, under one private X server (Xvfb):
# f3d renders the model into a PNG at 1024x768; picture_bench starts the
# program, loads the model and draws its complete picture in the window at
# 1024x768. Both are timed from outside (wall clock), in interleaved rounds;
# the program's one-second pause after the load statistics is taken off.
# Needs: xvfb, f3d (a benchmark-only package), a bench build.
# Usage: bench/f3d_compare.sh [bench-build-directory] [rounds] [triangles]
set -euo pipefail
build="${1:-build-bench}"
rounds="${2:-5}"
triangles="${3:-1000000}"
bench="$build/bench/picture_bench"
[ -x "$bench" ] || { echo "build the benchmarks first: $bench is missing" >&2; exit 1; }
command -v f3d >/dev/null || { echo "f3d is not installed (apt-get install f3d)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

model="$work/torus.3ds"
"$bench" make "$triangles" "$model"

now_ms() { date +%s%3N; }
ours=()
theirs=()
for round in $(seq "$rounds"); do
    start="$(now_ms)"
    f3d "$model" --output="$work/f.png" --resolution=1024,768 >/dev/null 2>&1
    theirs+=($(( $(now_ms) - start )))
    start="$(now_ms)"
    "$bench" once "$model" </dev/null >"$work/out"
    ours+=($(( $(now_ms) - start - 1000 )))
    echo "round $round: f3d ${theirs[-1]} ms, varnetide ${ours[-1]} ms"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_ours="$(median "${ours[@]}")"
m_theirs="$(median "${theirs[@]}")"
awk -v o="$m_ours" -v t="$m_theirs" -v n="$triangles" 'BEGIN {
    printf "median of %d triangles: f3d %d ms, varnetide %d ms, ratio %.2f\n", n, t, o, o / t }'
