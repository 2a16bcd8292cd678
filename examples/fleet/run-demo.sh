#!/usr/bin/env bash
# Starts two simulated gateways of three panels each (panel 3 of the second
# never answers, as a broken device would not) and updates the whole site
# from site.toml. The images the panels received, the state file, the JSON
# report and the JUnit XML go to OUT (a new temporary folder unless given).
# Run it twice: the second run sends only to the panel that failed.
#
#   bash examples/fleet/run-demo.sh            # exit status 1: one panel failed
#   OUT=/tmp/site bash examples/fleet/run-demo.sh --dry-run
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD:-$here/../../build}"
devsim="$build/tools/devsim/velumet-devsim"
fleet="$build/tools/fleet/velumet-fleet"
for p in "$devsim" "$fleet"; do
  [ -x "$p" ] || { echo "run-demo.sh: $p not found; build first (cmake --build build), or set BUILD" >&2; exit 2; }
done
out="${OUT:-$(mktemp -d)}"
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

echo "Output folder: $out"
status=0
"$fleet" --state "$out/site.state.json" --report "$out/site.report.json" --junit "$out/site.junit.xml" \
    "$@" "$here/site.toml" || status=$?
exit "$status"
