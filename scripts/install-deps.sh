#!/usr/bin/env bash
# Installs what building, running and testing Velumet needs on Debian 12,
# and nothing when everything is there already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-serialport-dev libgl-dev
  libbenchmark-dev nettle-dev
  socat ser2net binutils time valgrind
  fonts-liberation fonts-dejavu-core
  clang libclang-rt-14-dev
  libtomlplusplus-dev help2man desktop-file-utils dpkg-dev file librsvg2-bin
  ansible-core
  gcc-arm-none-eabi binutils-arm-none-eabi srecord python3 python3-intelhex
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 xvfb xdotool imagemagick zstd unzip
)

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
