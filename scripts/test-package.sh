#!/usr/bin/env bash
# Builds the Debian package from a finished build, installs it on this machine
# with apt, runs the installed programs as a user would, and removes it again.
# It changes the machine, so scripts/test.sh runs it only as root or in CI.
#   bash scripts/test-package.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

installed() { [ "$(dpkg-query -W -f='${Status}' velumet 2>/dev/null || true)" = "install ok installed" ]; }
fail() { echo "package test: $*" >&2; exit 1; }

if installed; then
  echo "== package: velumet is installed on this machine already; left alone, not tested"
  exit 0
fi

echo "== package: building"
rm -f "$build"/velumet_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(Velumet VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$build/velumet_${version}-1_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$build"/*.deb 2>/dev/null)"
dpkg-deb -I "$deb" control

# The dependencies are dpkg-shlibdeps' findings: every library a program is
# linked with belongs to a package named in Depends. (No pipeline here ends
# its reader early: with pipefail a writer cut off would fail the script.)
depends=$(dpkg-deb -f "$deb" Depends)
declare -A declared=()
for name in $(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}'); do declared[$name]=1; done
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
libraries=$(ldconfig -p)
for program in "$unpacked"/usr/bin/*; do
  for lib in $(objdump -p "$program" | awk '/NEEDED/ {print $2}'); do
    path=$(awk -v l="$lib" '$1 == l && !found {print $NF; found = 1}' <<<"$libraries")
    [ -n "$path" ] || fail "$lib, needed by $(basename "$program"), is not on this machine"
    owner=$( { dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null || true; } | awk -F: 'NR == 1 {print $1}')
    [ -n "$owner" ] || fail "no package owns $lib ($path), needed by $(basename "$program")"
    [ -n "${declared[$owner]:-}" ] || fail "$lib ($owner) needed by $(basename "$program") is not in Depends: $depends"
  done
done

removePackage() { installed && $sudo apt-get remove -y velumet >/dev/null; true; }
trap 'removePackage; rm -rf "$unpacked"' EXIT

echo "== package: installing"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$deb" >/dev/null
installed || fail "apt did not install $deb"

echo "== package: installed programs"
[ "$(command -v velumet-cli)" = /usr/bin/velumet-cli ] || fail "velumet-cli is not /usr/bin/velumet-cli"
if grep -q -- '--version' <<<"$(/usr/bin/velumet-cli --help)"; then
  grep -q "$version" <<<"$(/usr/bin/velumet-cli --version)" || fail "velumet-cli --version does not say $version"
fi
examples=/usr/share/doc/velumet/examples
/usr/bin/velumet-cli --dry-run "$examples/demo.hex" >/dev/null || fail "velumet-cli --dry-run of $examples/demo.hex failed"
# A transfer: the installed sender updates an installed simulated device.
received=$(mktemp -d)
/usr/bin/velumet-devsim --tcp :2177 --out "$received/image.bin" >"$received/devsim.log" 2>&1 &
devsim=$!
for _ in $(seq 100); do grep -q listening "$received/devsim.log" && break; sleep 0.1; done
/usr/bin/velumet-cli --tcp :2177 --wait-answer --timeout 2000 --delay 1 -q --write-image "$received/sent.bin" \
  "$examples/demo.hex" 2>"$received/cli.log" || { cat "$received/cli.log" >&2; fail "installed velumet-cli did not send $examples/demo.hex"; }
for _ in $(seq 100); do [ -s "$received/image.bin" ] && break; sleep 0.1; done
kill "$devsim" 2>/dev/null || true
wait "$devsim" 2>/dev/null || true
cmp -s "$received/sent.bin" "$received/image.bin" || fail "the simulated device did not receive what velumet-cli sent"
rm -rf "$received"
man -w velumet-cli >/dev/null 2>&1 || [ -f /usr/share/man/man1/velumet-cli.1.gz ] || fail "no manual page for velumet-cli"

# The window, as a user other than root with a home of its own: it starts,
# closes on SIGTERM as by its close button, and so saves its settings in the
# user's configuration folder (the program's folder is not the user's).
home=$(mktemp -d)
chown nobody:nogroup "$home"
env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 \
  setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/velumet >"$home/window.log" 2>&1 &
pid=$!
# Running once it catches SIGTERM (the handler comes just before the event loop).
for _ in $(seq 600); do
  caught=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
  (( (16#$caught & 0x4000) != 0 )) && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fail "the window did not close on SIGTERM"; fi
status=0; wait "$pid" || status=$?
[ "$status" -eq 0 ] || { cat "$home/window.log"; fail "the window ended with status $status"; }
settings="$home/.config/velumet/velumet.ini"
[ -f "$settings" ] || { cat "$home/window.log"; fail "no settings file at $settings"; }
[ "$(stat -c %U "$settings")" = nobody ] || fail "$settings does not belong to the user"
[ "$(grep -c '=' "$settings")" -eq 17 ] || fail "$settings does not hold the 17 settings: $(cat "$settings")"
grep -qx "DirIni=$home" <(tr -d '\r' <"$settings") || fail "the HEX folder does not start in the user's home: $(cat "$settings")"
[ ! -e /usr/bin/velumet.ini ] || fail "the installed window wrote beside itself"
rm -rf "$home"

echo "== package: removing"
files=$(dpkg -L velumet | while read -r f; do [ -f "$f" ] && echo "$f"; done)
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y velumet >/dev/null
! installed || fail "velumet is still installed"
left=$(for f in $files; do [ -e "$f" ] && echo "$f"; done; true)
[ -z "$left" ] || fail "left behind after removal: $left"
echo "== package: $(basename "$deb") built, installed, run and removed cleanly"
