#!/usr/bin/env bash
# Installs the Debian packages of the named sets, those that are missing only.
# Usage: tools/deps.sh [run|test|bench ...] [extra-package ...]
#   run    building and running the viewer (the set when none is named)
#   test   run's, and what the tests need beside (tools/test.sh)
#   bench  what the benchmarks need beside run's (README, CI)
set -euo pipefail

# One package a line within each set, so that additions merge.
run_packages=(
    g++ cmake make pkg-config
    libsdl2-dev libx11-dev libpng-dev zlib1g-dev libfast-float-dev
    libdeflate-dev libexpat1-dev libzip-dev
    libsimdjson-dev
    libdraco-dev
    libmeshoptimizer-dev
    console-setup-linux
)
test_packages=(
    libgtest-dev libgmock-dev
    xvfb xauth xdotool openbox
    xterm kitty
    mlterm tmux
)
bench_packages=(
    libbenchmark-dev libassimp-dev libsixel-dev
    lib3mf-dev
)

packages=()
named=0
for word in "$@"; do
    case "$word" in
        run) packages+=("${run_packages[@]}"); named=1 ;;
        test) packages+=("${run_packages[@]}" "${test_packages[@]}"); named=1 ;;
        bench) packages+=("${run_packages[@]}" "${bench_packages[@]}"); named=1 ;;
        *) packages+=("$word") ;;
    esac
done
[ "$named" -eq 0 ] && packages+=("${run_packages[@]}")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
# Each once, in the order named.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
