#!/usr/bin/env bash
# Takes the README's two pictures with the program itself: the knot sample in
# the window under a private Xvfb, sorted with Del (samples/screenshot.png),
# then shaded with F5 (samples/shaded.png), each written by F12 once two
# screenshots in a row agree (the picture is complete then).
# Usage: tools/readme_pictures.sh [build-directory]   (needs xvfb and xdotool)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"
work="$(mktemp -d)"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
viewer=""
cleanup() {
    [ -n "$viewer" ] && kill "$viewer" 2>/dev/null || true
    kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY="$display"
sleep 1
cp "$top/samples/knot.raw" "$work/"
(cd "$work" && exec "$build/varnetide" knot.raw >/dev/null 2>&1) &
viewer=$!
window=""
for _ in $(seq 100); do
    window="$(xdotool search --name '^Varnetide - ' 2>/dev/null | head -1 || true)"
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "no window" >&2; exit 1; }
xdotool windowfocus --sync "$window"

shots=0
# F12 until two screenshots in a row agree; the last one becomes the picture.
settle() {
    local previous=""
    for _ in $(seq 40); do
        xdotool key F12
        shots=$((shots + 1))
        local name
        name="$(printf '%s/screen%03d.png' "$work" "$shots")"
        for _ in $(seq 50); do [ -f "$name" ] && break; sleep 0.1; done
        if [ -n "$previous" ] && cmp -s "$previous" "$name"; then
            cp "$name" "$1"
            return 0
        fi
        previous="$name"
        sleep 0.3
    done
    echo "the picture did not settle" >&2
    exit 1
}
xdotool key Delete
settle "$top/samples/screenshot.png"
xdotool key F5
settle "$top/samples/shaded.png"
xdotool key Escape
wait "$viewer" || true
viewer=""
echo "samples/screenshot.png and samples/shaded.png written"
