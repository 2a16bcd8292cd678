#!/usr/bin/env bash
# The README's examples, pasted one after another into one shell as a user
# would, from a folder that holds the build and the examples as the source
# tree does. The ports they name (2101-2103, and the fleet demo's) are
# swapped for free ones, so that the test never meets a program already
# there; nothing else is changed. Fails when a command of the examples fails,
# or the fleet demo does not say what its comments promise.
#
#   readme_examples.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1" build_dir="$2"
work="$(mktemp -d)"
trap 'kill $(jobs -pr) 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
ln -s "$build_dir" build
ln -s "$source_dir/examples" examples

# The fenced sh block that starts with LINE.
block() {
  awk -v first="$1" '
    /^```sh$/ { getline line; if (line == first) { inside = 1; print line }; next }
    /^```$/ { inside = 0 }
    inside { print }' "$source_dir/README.md"
}
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

examples="$(block '# A device on 127.0.0.1:2101 (BCC, panel 1) that acknowledges every frame')"
[ -n "$examples" ] || { echo "README.md: the examples block is not found" >&2; exit 1; }
for port in 2101 2102 2103; do
  examples="$(printf '%s\n' "$examples" | sed "s/:$port\b/:$(free_port)/g")"
done
echo "== the examples"
printf '%s\n' "$examples" > examples.sh
# -e: as a user would notice, a command that fails stops here.
bash -e examples.sh
for f in result.json received-1.bin received-2.bin received-3.bin received.bin sent.bin blocks.bin; do
  [ -s "$f" ] || { echo "the examples left no $f" >&2; exit 1; }
done
grep -q '"result": "success"' result.json

echo "== the fleet demo, twice"
fleet="$(block '# Two simulated gateways of three panels each (one panel never answers), then the fleet:')"
[ -n "$fleet" ] || { echo "README.md: the fleet demo block is not found" >&2; exit 1; }
export PORT_A="$(free_port)" PORT_B="$(free_port)" OUT="$work/demo"
printf '%s\n' "$fleet" > fleet.sh
# Each line's status is what its comment says (1: one panel failed).
out="$(bash fleet.sh 2>&1 || true)"
printf '%s\n' "$out"
grep -q '^6 devices: 5 updated, 0 already up to date, 1 failed$' <<<"$out"
grep -q '^6 devices: 0 updated, 5 already up to date, 1 failed$' <<<"$out"
echo "README examples: all ran as written"
