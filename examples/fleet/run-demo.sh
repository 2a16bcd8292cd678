#!/usr/bin/env bash
# Starts two simulated gateways of three panels each (panel 3 of the second
# never answers, as a broken device would not) and updates the whole site
# from site.toml. The images the panels received, the state file, the JSON
# report and the JUnit XML go to OUT (default: velumet-fleet-demo in the
# temporary folder), the same folder every time, so the state file carries
# over: run it twice and the second run sends only to the panel that failed.
# Remove the folder to start over.
#
# The programs are taken from BUILD (a build folder) if given, else from the
# build folder of this source tree, else from the PATH (an installed
# package).
#
#   bash examples/fleet/run-demo.sh            # exit status 1: one panel failed
#   bash examples/fleet/run-demo.sh            # again: only painel-b3 is tried
#   OUT=/tmp/site bash examples/fleet/run-demo.sh --dry-run
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

# program NAME FOLDER: its path in the build folder, or on the PATH.
program() {
  local built
  if [ -n "${BUILD:-}" ]; then
    built="$BUILD/tools/$2/$1"
    [ -x "$built" ] || { echo "run-demo.sh: $built not found; build first (cmake --build $BUILD)" >&2; exit 2; }
    echo "$built"
    return
  fi
  built="$here/../../build/tools/$2/$1"
  if [ -x "$built" ]; then
    echo "$built"
  elif command -v "$1" >/dev/null; then
    command -v "$1"
  else
    echo "run-demo.sh: $1 not found: build the project (cmake --build build), set BUILD, or install the package" >&2
    exit 2
  fi
}
devsim="$(program velumet-devsim devsim)"
fleet="$(program velumet-fleet fleet)"
out="${OUT:-${TMPDIR:-/tmp}/velumet-fleet-demo}"
mkdir -p "$out"

pids=()
stop() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; }
trap stop EXIT
"$devsim" -q --tcp 127.0.0.1:2111 --panel 1-3 --out "$out/plataforma-a-{address}.bin" >"$out/devsim-a.log" 2>&1 &
pids+=($!)
"$devsim" -q --tcp 127.0.0.1:2112 --panel 1-3 --fail 3 --out "$out/plataforma-b-{address}.bin" >"$out/devsim-b.log" 2>&1 &
pids+=($!)
# Both gateways listen before the fleet starts.
for log in "$out/devsim-a.log" "$out/devsim-b.log"; do
  for _ in $(seq 100); do grep -q '^listening' "$log" && break; sleep 0.05; done
  grep -q '^listening' "$log" || { cat "$log" >&2; exit 2; }
done

echo "Output folder: $out (remove it to start over)"
status=0
"$fleet" --state "$out/site.state.json" --report "$out/site.report.json" --junit "$out/site.junit.xml" \
    "$@" "$here/site.toml" || status=$?
exit "$status"
