#!/usr/bin/env bash
# Builds Varnetide with its tests and runs every one of them.
# Usage: tools/test.sh
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/deps.sh" test
cmake -S "$top" -B "$top/build" -DVARNETIDE_TESTS=ON >/dev/null
cmake --build "$top/build" -j"$(nproc)"
cd "$top/build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
