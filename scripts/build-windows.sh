#!/usr/bin/env bash
# Builds Velumet for 64-bit Windows in build-win/ (cross-compiled with
# Debian's mingw-w64 against a static Qt 6.4.2 for Windows) and makes the
# portable zip build-win/velumet-<version>-win64.zip with CPack, and beside
# it velumet-<version>-win64-relink.zip: what the LGPLv3 asks for, Qt being
# linked statically (section 4(d)): the programs' own object files and static
# libraries and the commands that link them against a Qt of the user's own.
#
#   bash scripts/build-windows.sh                 the four programs and the zip
#   bash scripts/build-windows.sh TARGET...       only these targets (e.g. wine_tests), no zip
#
# The test programs run under Wine: ctest --test-dir build-win -L wine
# (scripts/test-windows.sh sets up the Wine prefix they run in).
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
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
  -DVELUMET_BENCH=OFF

if [ $# -gt 0 ]; then
  cmake --build build-win -j"$jobs" --target "$@"
  exit 0
fi
programs=(velumet velumet-cli velumet-devsim velumet-fleet)
cmake --build build-win -j"$jobs" --target "${programs[@]}"
(cd build-win && cpack -G ZIP >/dev/null)

# The relinking kit: each program's link command as Ninja runs it, with the
# Qt prefix turned into $QT, and every file of this build it names.
zip="$(ls build-win/velumet-*-win64.zip)"
kit_name="$(basename "$zip" .zip)-relink"
kit="build-win/$kit_name"
rm -rf "$kit" "$kit.commands" "build-win/$kit_name.zip"
mkdir -p "$kit"
for program in "${programs[@]}"; do
  ninja -C build-win -t commands "$program" | tail -1
done > "$kit.commands"
python3 - "$qt_prefix" "$kit" "$kit.commands" <<'PY'
import os, shutil, sys
qt, kit = os.path.normpath(sys.argv[1]), sys.argv[2]
lines = []
for command in open(sys.argv[3]).read().splitlines():
    words = [w for w in command.split() if w not in (':', '&&')]
    out = []
    for i, w in enumerate(words):
        if i == 0:
            out.append('"$CXX"')          # the compiler
        elif w.startswith('-Wl,--out-implib,'):
            continue                      # no import library for a program
        elif i > 0 and words[i - 1] == '-o':
            out.append(os.path.basename(w))
        elif w.startswith(qt + '/') or w.startswith(qt + '/./'):
            out.append('"$QT/' + os.path.normpath(w)[len(qt) + 1:] + '"')
        elif not w.startswith('-') and os.path.isfile(os.path.join('build-win', w)):
            os.makedirs(os.path.join(kit, os.path.dirname(w)), exist_ok=True)
            shutil.copy2(os.path.join('build-win', w), os.path.join(kit, w))
            out.append(w)
        elif w.startswith('/'):
            sys.exit('relink kit: a path neither Qt nor this build: ' + w)
        else:
            out.append(w)
    lines.append(' '.join(out))
with open(os.path.join(kit, 'link.sh'), 'w') as f:
    f.write('#!/bin/sh\n'
            '# Links the four Velumet programs for Windows again from the objects and\n'
            '# libraries beside this script, against the static Qt at $QT (README.txt).\n'
            '#   QT=/path/to/qt6-mingw-static sh link.sh\n'
            'set -e\n'
            'cd "$(dirname "$0")"\n'
            ': "${QT:?give the Qt prefix: QT=/path/to/qt6-mingw-static sh link.sh}"\n'
            'CXX="${CXX:-x86_64-w64-mingw32-g++-posix}"\n')
    for line in lines:
        f.write(line + '\n')
PY
cp build-win/windows-zip/relink/README.txt build-win/windows-zip/copyright "$kit/"
rm "$kit.commands"
(cd build-win && cmake -E tar cf "$kit_name.zip" --format=zip "$kit_name")
ls -l build-win/velumet-*-win64*.zip
