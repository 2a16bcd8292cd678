#!/usr/bin/env bash
# The static Qt 6.4.2 for Windows (x86_64, mingw-w64) that scripts/build-windows.sh
# builds against.
#
#   bash scripts/build-qt-windows.sh            finds it, else unpacks or builds it;
#                                              prints its prefix
#   bash scripts/build-qt-windows.sh --find     the same (used by build-windows.sh)
#   bash scripts/build-qt-windows.sh --build    builds it from source even when an
#                                              archive is at hand
#
# Found at $VELUMET_QT_WINDOWS, ../cache/qt6-mingw-static or
# $VELUMET_CACHE/qt6-mingw-static (default ~/.cache/velumet). Otherwise the
# archive ${VELUMET_TOOLCHAINS:-../shared/toolchains}/qt-6.4.2-mingw64-static.tar.zst
# is checked and unpacked into $VELUMET_CACHE; without it, and with
# VELUMET_BUILD_QT=1, Qt is built from Debian's qt6-base source (apt-get source,
# which needs a deb-src entry) and the qtserialport 6.4.2 source, as the
# toolchains README describes: 35-56 minutes on two cores.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cache="${VELUMET_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velumet}"
toolchains="${VELUMET_TOOLCHAINS:-$repo/../shared/toolchains}"
archive="$toolchains/qt-6.4.2-mingw64-static.tar.zst"
archive_sha256=6af6965272d8805db6d8a99b39f3d84a7ad1f39f346120949407b4a2aef8fbdb
serialport_src="$toolchains/qtserialport-6.4.2-src.tar.xz"
serialport_sha256=fa9a54907c17b5c121cfd510de4b2c3c6d8e474c8cc9759cbb2e9d160b679b87
mode="${1:---find}"

usable() { [ -f "$1/lib/cmake/Qt6/Qt6Config.cmake" ]; }
say() { echo "build-qt-windows: $*" >&2; }

if [ "$mode" != --build ]; then
  for prefix in "${VELUMET_QT_WINDOWS:-}" "$repo/../cache/qt6-mingw-static" "$cache/qt6-mingw-static"; do
    if [ -n "$prefix" ] && usable "$prefix"; then
      (cd "$prefix" && pwd)
      exit 0
    fi
  done
  if [ -f "$archive" ]; then
    say "unpacking $archive into $cache"
    echo "$archive_sha256  $archive" | sha256sum -c --quiet - >&2
    mkdir -p "$cache"
    rm -rf "$cache/qt6-mingw-static.part"
    mkdir "$cache/qt6-mingw-static.part"
    tar --zstd -xf "$archive" -C "$cache/qt6-mingw-static.part"
    mv "$cache/qt6-mingw-static.part/qt6-mingw-static" "$cache/qt6-mingw-static"
    rmdir "$cache/qt6-mingw-static.part"
    echo "$cache/qt6-mingw-static"
    exit 0
  fi
  if [ "${VELUMET_BUILD_QT:-0}" != 1 ]; then
    say "no Qt for Windows: neither $archive nor an unpacked copy; set VELUMET_BUILD_QT=1 to build it (35-56 min)"
    exit 1
  fi
fi

# ---------------------------------------------------------------- from source
# Debian 12's mingw-w64 (POSIX threads) and the host's Qt 6.4.2 tools.
prefix="$cache/qt6-mingw-static"
work="$cache/qt-build"
jobs="${VELUMET_JOBS:-$(nproc)}"
mkdir -p "$work"
cd "$work"
say "building Qt 6.4.2 for Windows into $prefix (35-56 minutes on two cores)"

# Debian's qtbase source, with Debian's patches applied. Unlike the prepared
# archive this build keeps Direct2D: the archive's -no-feature-direct2d needs
# a change to Qt's source (see the toolchains README).
if [ ! -d qtbase-src ]; then
  if ! ls qt6-base_6.4.2*.dsc >/dev/null 2>&1; then
    apt-get source --download-only qt6-base=6.4.2+dfsg-10 >&2 || {
      say "apt-get source failed: add a deb-src line for bookworm main (e.g. in /etc/apt/sources.list.d/) and run apt-get update"
      exit 1
    }
  fi
  dpkg-source -x qt6-base_6.4.2*.dsc qtbase-src >&2
fi

# The same toolchain file the programs are built with.
rm -rf qtbase-build && mkdir qtbase-build
(cd qtbase-build && ../qtbase-src/configure -prefix "$prefix" \
  -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- -qt-host-path /usr \
  -static -static-runtime -release -nomake examples -nomake tests \
  -no-opengl -no-feature-vulkan -no-dbus -no-icu -no-zstd -no-pkg-config \
  -no-feature-sql -no-feature-printsupport -no-feature-concurrent -no-feature-xml \
  -no-feature-androiddeployqt -no-feature-tabletevent \
  -qt-zlib -qt-pcre -qt-libpng -qt-freetype -qt-harfbuzz -qt-doubleconversion \
  -no-libjpeg -no-openssl -schannel \
  -- -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
     -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake) >&2
cmake --build qtbase-build -j"$jobs" >&2
cmake --install qtbase-build >&2

# qtserialport from its upstream 6.4.2 source (this mirror lacks Debian's tarball).
echo "$serialport_sha256  $serialport_src" | sha256sum -c --quiet - >&2
rm -rf qtserialport-src qtserialport-build && mkdir qtserialport-src qtserialport-build
tar -xJf "$serialport_src" -C qtserialport-src --strip-components=1
(cd qtserialport-build && "$prefix/bin/qt-configure-module" ../qtserialport-src) >&2
cmake --build qtserialport-build -j"$jobs" >&2
cmake --install qtserialport-build >&2
echo "$prefix"
