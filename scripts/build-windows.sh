#!/usr/bin/env bash
# Builds Velumet for 64-bit Windows in build-win/ (cross-compiled with
# Debian's mingw-w64 against a static Qt 6.4.2 for Windows) and makes the
# portable zip build-win/velumet-<version>-win64.zip with CPack.
#
#   bash scripts/build-windows.sh                 the four programs and the zip
#   bash scripts/build-windows.sh TARGET...       only these targets (e.g. tests), no zip
#
# The Qt for Windows is looked for, in this order:
#   $VELUMET_QT_WINDOWS                            a prefix holding lib/cmake/Qt6
#   ../cache/qt6-mingw-static                      beside the checkout
#   $VELUMET_CACHE/qt6-mingw-static                (default ~/.cache/velumet)
# and, when none is there, unpacked into $VELUMET_CACHE from
# ${VELUMET_TOOLCHAINS:-../shared/toolchains}/qt-6.4.2-mingw64-static.tar.zst,
# or, with VELUMET_BUILD_QT=1, built from source by scripts/build-qt-windows.sh
# (35-56 minutes on two cores).
set -euo pipefail
cd "$(dirname "$0")/.."

qt_prefix="$(bash scripts/build-qt-windows.sh --find)"
jobs="${VELUMET_JOBS:-$(nproc)}"

cmake -S . -B build-win -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$qt_prefix" \
  -DVELUMET_BENCH=OFF

if [ $# -gt 0 ]; then
  cmake --build build-win -j"$jobs" --target "$@"
  exit 0
fi
cmake --build build-win -j"$jobs" --target velumet velumet-cli velumet-devsim velumet-fleet
(cd build-win && cpack -G ZIP >/dev/null)
ls -l build-win/velumet-*-win64.zip
