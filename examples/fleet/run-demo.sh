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
# The gateways listen on 127.0.0.1:2111 and :2112, as site.toml says. Where
# those are taken, PORT_A and PORT_B give others (0: any free port); the
# fleet then runs a copy of site.toml, in OUT, that names them. The state
# file knows a device by its gateway's address: give the same ports again
# for a second run to skip what the first updated.
# A dry run (--dry-run) writes its plan to dry-run.report.json and
# dry-run.junit.xml, beside the real run's files, never over them.
#
#   bash examples/fleet/run-demo.sh            # exit status 1: one panel failed
#   bash examples/fleet/run-demo.sh            # again: only painel-b3 is tried
#   OUT=/tmp/site bash examples/fleet/run-demo.sh --dry-run
#   PORT_A=2211 PORT_B=2212 bash examples/fleet/run-demo.sh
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
port_a="${PORT_A:-2111}" port_b="${PORT_B:-2112}"
"$devsim" -q --tcp "127.0.0.1:$port_a" --panel 1-3 --out "$out/plataforma-a-{address}.bin" >"$out/devsim-a.log" 2>&1 &
pids+=($!)
"$devsim" -q --tcp "127.0.0.1:$port_b" --panel 1-3 --fail 3 --out "$out/plataforma-b-{address}.bin" >"$out/devsim-b.log" 2>&1 &
pids+=($!)
# Both gateways listen before the fleet starts.
for log in "$out/devsim-a.log" "$out/devsim-b.log"; do
  for _ in $(seq 100); do grep -q '^listening' "$log" && break; sleep 0.05; done
  grep -q '^listening' "$log" || { cat "$log" >&2; exit 2; }
done

manifest="$here/site.toml"
# The ports the gateways took ("listening 127.0.0.1:40123").
port_a="$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$out/devsim-a.log")"
port_b="$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$out/devsim-b.log")"
if [ "$port_a" != 2111 ] || [ "$port_b" != 2112 ]; then
  manifest="$out/site.toml"
  sed -e "s|127.0.0.1:2111|127.0.0.1:$port_a|" -e "s|127.0.0.1:2112|127.0.0.1:$port_b|" \
      -e "s|^firmware = \"../demo.hex\"|firmware = \"$here/../demo.hex\"|" "$here/site.toml" >"$manifest"
fi

outputs=(--report "$out/site.report.json" --junit "$out/site.junit.xml")
for arg in "$@"; do
  [ "$arg" = --dry-run ] && outputs=(--report "$out/dry-run.report.json" --junit "$out/dry-run.junit.xml")
done

echo "Output folder: $out (remove it to start over)"
status=0
"$fleet" --state "$out/site.state.json" "${outputs[@]}" "$@" "$manifest" || status=$?
exit "$status"
