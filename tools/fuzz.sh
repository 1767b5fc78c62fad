#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs them, each
# for the given number of seconds, from the seed corpora in tests/fuzz/corpus.
# New inputs go to build-fuzz/corpus/<target>, crashes and hangs to
# build-fuzz/artifacts/. Fails when any target finds one.
# Usage: tools/fuzz.sh [seconds] [target ...]
# (the targets run side by side, one per core: FUZZ_JOBS=n runs n at once;
# FUZZ_BUILD names another build folder)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-45}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(read_raw read_ray read_pol read_vol read_zdf read_ac read_3ds read_stl read_obj read_ply
        read_3mf read_3mf_model read_gltf read_glb options keys answers session)
fi
jobs="${FUZZ_JOBS:-$(nproc)}"
"$top/tools/deps.sh" clang libclang-rt-dev
build="${FUZZ_BUILD:-$top/build-fuzz}"
cmake -S "$top" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DVARNETIDE_FUZZ=ON \
    -DVARNETIDE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")
mkdir -p "$build/artifacts"

run_one() {
    local target="$1"
    mkdir -p "$build/corpus/$target"
    if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target." "$build/corpus/$target" \
        "$top/tests/fuzz/corpus/$target" >"$build/fuzz_$target.log" 2>&1; then
        echo "fuzz_$target: $(grep -E '^#[0-9]+.*DONE' "$build/fuzz_$target.log" | tail -1)"
    else
        echo "fuzz_$target: FAILED (see $build/fuzz_$target.log)"
        grep -E 'ERROR|SUMMARY|Test unit written' "$build/fuzz_$target.log" | head -5
        return 1
    fi
}

status=0
running=0
for target in "${targets[@]}"; do
    run_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
exit "$status"
