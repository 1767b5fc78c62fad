#!/usr/bin/env bash
# Installs the Debian packages the build needs, those that are missing only.
# Usage: tools/deps.sh [extra-package ...]
set -euo pipefail

packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libsdl2-dev libpng-dev zlib1g-dev
          libfast-float-dev libsimdjson-dev libdraco-dev
          libmeshoptimizer-dev libx11-dev console-setup-linux xvfb xauth xdotool openbox
          xterm kitty "$@")
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
