#!/usr/bin/env bash
# Installs what the window and the simulator need and is missing, builds
# those two programs, starts the device simulator on 127.0.0.1:2101 in the
# background and opens the Velumet window. (scripts/test.sh installs and
# builds everything else: the tests, the other programs, the benchmarks.)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --window
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target velumet velumet-devsim

if [ -x build/tools/devsim/velumet-devsim ]; then
  build/tools/devsim/velumet-devsim --tcp 127.0.0.1:2101 --protocol bcc --answer ack &
  sim=$!
  trap 'kill $sim 2>/dev/null || true' EXIT
fi
build/app/velumet
