#!/usr/bin/env bash
# Installs what is missing, builds, starts the device simulator on
# 127.0.0.1:2101 in the background and opens the Velumet window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

if [ -x build/tools/devsim/velumet-devsim ]; then
  build/tools/devsim/velumet-devsim --tcp 127.0.0.1:2101 --protocol bcc --answer ack &
  sim=$!
  trap 'kill $sim 2>/dev/null || true' EXIT
fi
build/app/velumet
