#!/usr/bin/env bash
# The Windows stage of scripts/test.sh: builds the Windows programs, the zip
# and the test programs that need neither Linux nor reading a serial port,
# and runs with ctest under Wine (label "wine") those test programs, headless,
# and the checks of the programs and the zip beside the Linux build's programs
# (label "wine_stage": tests/packaging/windows-stage.sh).
#
#   bash scripts/test-windows.sh [LINUX_BUILD]       (default: build)
#
# LINUX_BUILD holds the Linux velumet-cli and velumet-devsim. What is kept
# for a look afterwards is in build-win/artefacts/ (each test's output, the
# transfers' logs, window-wine.png and window-wine-150.png: the window
# under Wine at 100 % and 150 %). VELUMET_WINE_JOBS (default 4): how many
# test programs run at once under Wine; the stage's checks run alone.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
linux="$(cd "${1:-build}" && pwd)"
art="$PWD/build-win/artefacts"

echo "== Windows build"
bash scripts/build-windows.sh
bash scripts/build-windows.sh wine_tests
rm -rf "$art" && mkdir -p "$art"
built=$SECONDS

work="$(mktemp -d /tmp/velumet-win.XXXXXX)"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export VELUMET_UNDER_WINE=1   # what Wine does unlike Windows: tests/support/UnderWine.h
mkdir -p "$WINEPREFIX"   # the Wine server starts only in a folder that exists
# Offscreen text needs a font folder: the fonts the form is drawn in.
mkdir -p "$work/fonts"
cp /usr/share/fonts/truetype/liberation/LiberationSans-*.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf "$work/fonts/"
export WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_QPA_FONTDIR="Z:${work//\//\\}\\fonts"
pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The Wine server is started on its own, so that what it prints (its whole
# object table when a terminal it holds goes away) goes nowhere, not into a
# program's output.
start_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p >/dev/null 2>&1 </dev/null
}
# The screen the window is shown on later: a common laptop's, 1366 x 768;
# the window, 1368 x 879 as designed at 150 %, must fit itself to it. It is
# there before the prefix is made, which keeps the screen's size it finds.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=("$!")
export DISPLAY="$display"
sleep 1
echo "== Wine prefix"
start_wine
wineboot --init >/dev/null 2>&1 || true

echo "== test programs and the programs under Wine (ctest -L wine)"
# The checks beside the Linux build's programs (tests/packaging/windows-stage.sh)
# share $work; each test's output is in $art/tests.xml (JUnit), the summary in
# $art/tests.txt.
export VELUMET_LINUX_BUILD="$linux" VELUMET_STAGE_WORK="$work" VELUMET_ARTEFACTS="$art"
ctest --test-dir build-win -L '^wine' -j"${VELUMET_WINE_JOBS:-4}" \
    --output-on-failure --output-junit "$art/tests.xml" 2>&1 | tee "$art/tests.txt" || true
failures="$(sed -n 's/.* tests passed, \([0-9]*\) tests\{0,1\} failed out of .*/\1/p' "$art/tests.txt")"
failures="${failures:-1}"   # no summary: ctest itself failed

echo "== Windows stage: build $((built - started)) s, Wine $((SECONDS - built)) s, $failures failures"
[ "$failures" -eq 0 ]
