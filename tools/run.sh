#!/usr/bin/env bash
# Builds Varnetide and shows a model: the one given, or a bundled sample.
# Usage: tools/run.sh [options] [model-file]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/deps.sh"
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target varnetide
if [ $# -eq 0 ]; then set -- "$top/samples/knot.raw"; fi
exec "$top/build/varnetide" "$@"
