#!/usr/bin/env bash
# Installs what building, running and testing Velumet needs on Debian 12,
# and nothing when everything is there already. With --window, only what
# building and running the window and the simulator needs (scripts/run.sh):
# the rest (clang, Ansible, mingw-w64, Wine, ...) serves the tests and the
# Windows build (scripts/test.sh installs everything).
set -euo pipefail

# The window, the simulator and the build itself (configuring the project
# asks for every library its programs use, so these are all of those).
window_packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-serialport-dev libgl-dev
  libbenchmark-dev libtomlplusplus-dev
  fonts-liberation fonts-dejavu-core
)
# The tests, the package, the sanitizers and fuzzing, the Windows stage.
test_packages=(
  socat ser2net binutils time valgrind
  clang libclang-rt-14-dev
  help2man desktop-file-utils dpkg-dev file librsvg2-bin
  ansible-core
  gcc-arm-none-eabi binutils-arm-none-eabi srecord python3 python3-intelhex
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 xvfb xdotool imagemagick zstd unzip
)

packages=("${window_packages[@]}")
[ "${1:-}" = --window ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
