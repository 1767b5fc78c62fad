#!/usr/bin/env bash
# Builds Varnetide and shows a model: the one given, or a bundled sample.
# Usage: tools/run.sh [options] [model-file]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/deps.sh" run
# A first configure leaves the tests out (they need packages of their own);
# a build folder that has them keeps them.
tests=()
[ -f "$top/build/CMakeCache.txt" ] || tests=(-DVARNETIDE_TESTS=OFF)
cmake -S "$top" -B "$top/build" "${tests[@]}" >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target varnetide
if [ $# -eq 0 ]; then set -- "$top/samples/knot.raw"; fi
exec "$top/build/varnetide" "$@"
