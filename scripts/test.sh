#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal
# build, and a build with AddressSanitizer + UndefinedBehaviorSanitizer
# (LeakSanitizer at exit). In between, as root or in CI, the Debian package is
# built, installed, run and removed again, and the Windows build is made and
# tested under Wine (scripts/test-windows.sh) where the static Qt for Windows
# is at hand. Then each fuzz target runs for a bounded time. One window test
# also runs under valgrind.
# Headless: the window tests use Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# The window's loader and its boxes under a memory checker: a file with a
# finding opened and its box closed 20 times, then the good file (some 15 s).
# The sanitizer builds' timing hides what valgrind sees at once.
echo "== valgrind: the window's load and its warning box"
XDG_CONFIG_HOME="$PWD/build/tests/app/config-valgrind" valgrind --error-exitcode=1 --errors-for-leak-kinds=none -q \
  build/tests/app/tst_window_integrity findingBoxClosedTwentyTimesThenTheGoodFile

# Installing a package changes the machine: only as root (a container, CI) or in CI.
if [ "${VELUMET_SKIP_PACKAGE:-0}" != 1 ] && { [ "$(id -u)" -eq 0 ] || [ "${CI:-}" = true ]; }; then
  bash scripts/test-package.sh build
fi

if [ "${VELUMET_SKIP_WINDOWS:-0}" != 1 ]; then
  # The static Qt for Windows: unpacked from ../shared/toolchains, or built
  # with VELUMET_BUILD_QT=1 (35-56 minutes); without either, no Windows stage.
  if bash scripts/build-qt-windows.sh --find >/dev/null; then
    bash scripts/test-windows.sh build
  else
    echo "== Windows stage skipped: no Qt for Windows (../shared/toolchains is absent; VELUMET_BUILD_QT=1 builds one)"
  fi
fi

if [ "${VELUMET_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELUMET_SANITIZE=ON -DVELUMET_BENCH=OFF
  cmake --build build-asan -j"$jobs"
  # Leaks inside Qt and the system's libraries are suppressed by name; ours never are.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
fi

if [ "${VELUMET_SKIP_FUZZ:-0}" != 1 ] && [ -f fuzz/run-fuzzers.sh ]; then
  echo "== fuzzing"
  bash fuzz/run-fuzzers.sh
fi
