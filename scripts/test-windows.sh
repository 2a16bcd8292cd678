#!/usr/bin/env bash
# The Windows stage of scripts/test.sh: builds the Windows programs, the zip
# and the test programs that need neither Linux nor reading a serial port,
# then runs them under Wine, headless, beside the Linux build's programs.
#
#   bash scripts/test-windows.sh [LINUX_BUILD]       (default: build)
#
# LINUX_BUILD holds the Linux velumet-cli and velumet-devsim. What is kept
# for a look afterwards is in build-win/artefacts/ (each test's output, the
# transfers' logs, window-wine.png and window-wine-150.png: the window
# under Wine at 100 % and 150 %).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
linux="${1:-build}"
art="$PWD/build-win/artefacts"

# The test programs run under Wine: codecs, image, integrity, engine (alone,
# over TCP, and over a client socket), settings, the window offscreen, the
# option vocabulary and the manifest.
win_tests=(
  tst_frames tst_texthelpers tst_FrameReader
  tst_heximage tst_chargeblocks tst_hexintegrity
  tst_transferengine tst_transfer_e2e tst_TClientSocket
  tst_inifile
  tst_window_settings tst_window_open tst_window_integrity tst_window_ports tst_window_screen
  tst_mainform tst_logpanel tst_spinfield tst_statuswidgets
  tst_tooloptions tst_fleet_manifest
)

echo "== Windows build"
bash scripts/build-windows.sh
bash scripts/build-windows.sh "${win_tests[@]}"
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

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The bytes of a -v log's hex dumps, as one hex string: the rows after each
# line whose word before the count is WHAT (">" or "received", ...).
dumped_bytes() {
  python3 - "$1" "$2" <<'PY'
import re, sys
log, what = sys.argv[1], sys.argv[2]
keep, out = False, []
row = re.compile(r'^  [0-9a-f]{4}  (.*?) +\|')
for line in open(log, encoding='utf-8', errors='replace'):
    line = line.rstrip('\r\n')
    m = row.match(line)
    if m:
        if keep:
            out.extend(m.group(1).split())
        continue
    head = re.search(r'(\S+) \d+ bytes?$', line)
    if head:
        keep = head.group(1) == what
print(''.join(out))
PY
}

echo "== test programs under Wine"
printf '%-24s %-8s %s\n' "test program" result seconds > "$art/tests.txt"
for t in "${win_tests[@]}"; do
  exe="$(find build-win/tests -name "$t.exe" | head -1)"
  t0=$SECONDS
  if (cd "$(dirname "$exe")" && WINEQT_QPA_PLATFORM=offscreen timeout 600 wine "./$t.exe") \
       >"$art/$t.txt" 2>&1; then
    result=pass
  else
    result=FAIL
    fail "$t (see $art/$t.txt)"
    tail -30 "$art/$t.txt"
  fi
  printf '%-24s %-8s %s\n' "$t" "$result" "$((SECONDS - t0))" | tee -a "$art/tests.txt"
done

cli="$PWD/build-win/tools/cli/velumet-cli.exe"
fleet="$PWD/build-win/tools/fleet/velumet-fleet.exe"
hex="$PWD/examples/demo.hex"

echo "== velumet-cli.exe --version"
wine "$cli" --version | tee "$art/cli-version.txt"
grep -q '1\.32' "$art/cli-version.txt" || fail "velumet-cli.exe --version"

echo "== the zip's contents, the programs' resources and the relinking kit"
zip="$(ls build-win/velumet-*-win64.zip)"
top="$(basename "$zip" .zip)"
unzip -Z1 "$zip" | sort > "$art/zip-contents.txt"
unzip -q "$zip" -d "$work/unzipped"
unzipped="$work/unzipped/$top"   # the programs as a user has them
for f in velumet.exe velumet-cli.exe velumet-devsim.exe velumet-fleet.exe LEIA-ME.txt README.txt copyright \
         README.md tools/README.md examples/demo.hex examples/fleet/site.toml examples/enviar.bat examples/frota.bat \
         licenses/README.txt licenses/LGPL-3.0.txt licenses/GPL-3.0.txt licenses/Qt-base.txt \
         licenses/Qt-serialport.txt licenses/tomlplusplus.txt licenses/mingw-w64.txt licenses/gcc-runtime.txt; do
  grep -qx "$top/$f" "$art/zip-contents.txt" || fail "the zip has no $f"
done
if unzip -p "$zip" "$top/copyright" | grep -qi 'dynamically'; then fail "the zip's copyright says Qt is linked dynamically"; fi
unzip -p "$zip" "$top/LEIA-ME.txt" | head -1 | grep -q $'\r$' || fail "LEIA-ME.txt has no Windows line ends"
# Each program: an icon, its group and version information, with its own description.
: > "$art/resources.txt"
for exe in app/velumet tools/cli/velumet-cli tools/devsim/velumet-devsim tools/fleet/velumet-fleet; do
  file="build-win/$exe.exe"
  {
    echo "--- $(basename "$file"): resource types (3 icon, 14 group icon, 16 version)"
    x86_64-w64-mingw32-objdump -p "$file" | grep -E '^[0-9a-f]+   Entry: ID: '
    echo "--- version strings"
    strings -el "$file" | grep -A1 -E '^(CompanyName|FileDescription|FileVersion|OriginalFilename|ProductName)$'
  } >> "$art/resources.txt"
  types="$(x86_64-w64-mingw32-objdump -p "$file" | grep -cE '^[0-9a-f]+   Entry: ID: 0x0000(03|0e|10),')"
  [ "$types" = 3 ] || fail "$(basename "$file"): icon, group icon or version information missing"
  strings -el "$file" | grep -qx "$(basename "$file")" || fail "$(basename "$file"): no OriginalFilename"
  strings -el "$file" | grep -q '^Velumet: ' || fail "$(basename "$file"): no FileDescription"
done
# The kit links the programs again against the Qt they were built with.
unzip -q "build-win/$top-relink.zip" -d "$work/relink"
if QT="$(bash scripts/build-qt-windows.sh --find)" sh "$work/relink/$top-relink/link.sh" >"$art/relink.txt" 2>&1 \
   && wine "$work/relink/$top-relink/velumet-cli.exe" --version | grep -q '1\.32' \
   && [ -s "$work/relink/$top-relink/velumet.exe" ]; then
  echo "relinking kit: the four programs linked again; the relinked velumet-cli.exe runs"
else
  fail "the relinking kit (see $art/relink.txt)"
fi

echo "== Windows habits: /?, COM3 in the help, --list-ports"
wine "$cli" '/?' >"$art/cli-help-slash.txt" 2>&1 && grep -q '^Usage: velumet-cli' "$art/cli-help-slash.txt" \
  || fail "velumet-cli.exe /? does not show the help"
grep -q -- '--serial COM3' "$art/cli-help-slash.txt" && ! grep -q 'ttyUSB0\|/dev/' "$art/cli-help-slash.txt" \
  || fail "velumet-cli.exe's help does not name COM3 (or names Linux ports)"
wine "$fleet" '/?' 2>&1 | grep -q '^Usage: velumet-fleet' || fail "velumet-fleet.exe /? does not show the help"
if wine "$cli" --list-ports NUL9 >"$art/list-ports.txt" 2>&1 && grep -q '^PORT  *DESCRIPTION' "$art/list-ports.txt" \
   && grep -q '^NUL9 .*absent' "$art/list-ports.txt"; then
  echo "/? shows the help; the help names COM3; --list-ports lists $(grep -c '^COM' "$art/list-ports.txt") COM ports and an absent one"
else
  fail "velumet-cli.exe --list-ports (see $art/list-ports.txt)"
fi

echo "== dry run: the image as Linux writes it"
"$linux/tools/cli/velumet-cli" --dry-run --write-image "$work/image-linux.bin" "$hex" >/dev/null
wine "$cli" --dry-run --write-image "$work/image-win.bin" "$hex" >"$art/dry-run.txt" 2>&1 \
  || fail "dry run under Wine"
cmp "$work/image-linux.bin" "$work/image-win.bin" && echo "image byte-identical ($(stat -c %s "$work/image-win.bin") bytes)" \
  || fail "dry-run image differs from Linux's"

# A transfer from the Windows sender to the Linux simulator started last
# ($devsim, logging to $art/<name>-devsim.txt, its image in $work/<name>.bin):
# velumet-cli.exe sends examples/demo.hex with the options given, reports
# success, and the frames it wrote are the bytes the simulator received, whose
# image is the dry run's.
send_and_check() {   # NAME velumet-cli-option...
  local name="$1" file="${1,,}" sent received
  shift
  if wine "$cli" "$@" -v "$hex" >"$art/$file-cli.txt" 2>&1; then
    grep -q 'Dados transmitidos com sucesso' "$art/$file-cli.txt" || fail "$name: no success line"
  else
    fail "$name transfer (exit $?)"
  fi
  timeout 30 tail --pid="$devsim" -f /dev/null || fail "devsim did not end after the $name transfer"
  sent="$(dumped_bytes "$art/$file-cli.txt" '>')"
  received="$(dumped_bytes "$art/$file-devsim.txt" received)"
  if [ -n "$sent" ] && [ "$sent" = "$received" ]; then
    echo "$name: ${#sent} hex digits sent = received"
  else
    fail "$name: the bytes received differ from the frames written"
  fi
  cmp "$work/image-linux.bin" "$work/$file.bin" && echo "$name: simulator's image identical to the dry run's" \
    || fail "$name: simulator's image differs"
}

wait_for_line() {   # file pattern seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

echo "== TCP, answers awaited: velumet-cli.exe to the Linux velumet-devsim"
"$linux/tools/devsim/velumet-devsim" --tcp 127.0.0.1:0 --once -v --out "$work/tcp.bin" >"$art/tcp-devsim.txt" 2>&1 &
devsim=$!; pids+=("$devsim")
wait_for_line "$art/tcp-devsim.txt" '^listening' 20 || fail "devsim did not listen"
port="$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$art/tcp-devsim.txt" | head -1)"
send_and_check TCP --tcp "127.0.0.1:$port" --wait-answer

echo "== examples\\enviar.bat from the unzipped folder, to the Linux velumet-devsim"
"$linux/tools/devsim/velumet-devsim" --tcp 127.0.0.1:0 --once --out "$work/bat.bin" >"$art/bat-devsim.txt" 2>&1 &
devsim=$!; pids+=("$devsim")
wait_for_line "$art/bat-devsim.txt" '^listening' 20 || fail "devsim did not listen"
port="$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$art/bat-devsim.txt" | head -1)"
# The template as a user adapts it: the gateway's address in its "set" line.
sed "s/^set GATEWAY=.*/set GATEWAY=127.0.0.1:$port\r/" "$unzipped/examples/enviar.bat" > "$unzipped/examples/enviar-teste.bat"
if (cd "$unzipped" && wine cmd /c 'examples\enviar-teste.bat' </dev/null >"$art/enviar-bat.txt" 2>&1) \
   && grep -q 'Dados transmitidos com sucesso' "$art/enviar-bat.txt" && grep -q '"result": "success"' "$unzipped/envio.json" \
   && timeout 30 tail --pid="$devsim" -f /dev/null && cmp -s "$work/image-linux.bin" "$work/bat.bin"; then
  echo "enviar.bat: demo.hex sent; report envio.json says success; the simulator's image is the dry run's"
else
  fail "examples\\enviar.bat (see $art/enviar-bat.txt)"
fi

echo "== serial, paced: COM1 under Wine to the Linux velumet-devsim --pty"
"$linux/tools/devsim/velumet-devsim" --pty --link "$work/ttyDEV" --answer none --once -v --out "$work/com1.bin" \
  >"$art/com1-devsim.txt" 2>&1 &
devsim=$!; pids+=("$devsim")
wait_for_line "$art/com1-devsim.txt" '^pty' 20 || fail "devsim made no pseudo-terminal"
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$work/ttyDEV" /f >/dev/null 2>&1
start_wine   # the port map is read when Wine starts
send_and_check COM1 --serial COM1 --baud 115200 --rts 1

echo "== velumet-fleet.exe: a manifest with Windows paths, its state file and report"
"$linux/tools/devsim/velumet-devsim" --tcp 127.0.0.1:0 --panel 1,2 >"$art/fleet-devsim.txt" 2>&1 &
devsim=$!; pids+=("$devsim")
wait_for_line "$art/fleet-devsim.txt" '^listening' 20 || fail "devsim did not listen"
port="$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$art/fleet-devsim.txt" | head -1)"
site="$work/site"
mkdir -p "$site"
# The firmware by its drive letter and backslashes, as a Windows user writes it.
cat >"$site/site.toml" <<TOML
[defaults]
firmware = '$(winepath -w "$hex")'
wait_answer = true

[[link]]
name = "gateway"
tcp = "127.0.0.1:$port"

[[device]]
name = "panel-1"
link = "gateway"
panel = 1

[[device]]
name = "panel-2"
link = "gateway"
panel = 2
TOML
manifest="$(winepath -w "$site/site.toml")"
if wine "$fleet" --report "$(winepath -w "$site/report.json")" "$manifest" >"$art/fleet-run1.txt" 2>&1 \
   && grep -q '2 devices: 2 updated' "$art/fleet-run1.txt" && [ -s "$site/site.state.json" ] \
   && grep -q '"result": "success"' "$site/report.json"; then
  echo "fleet: 2 devices updated; state file and report written beside the manifest"
else
  fail "fleet's first run (see $art/fleet-run1.txt)"
fi
# Paths as Windows writes them, with the drive letter and backslashes (JSON doubles them).
if grep -q '"hex_path": *"[A-Z]:\\\\' "$site/site.state.json" && grep -q '"manifest": *"[A-Z]:\\\\' "$site/report.json"; then
  echo "fleet: the state file and the report name the paths in Windows' form"
else
  fail "fleet: the state file or the report names a path not in Windows' form"
  grep -h 'hex_path\|"manifest"' "$site/site.state.json" "$site/report.json" | head -4
fi
if wine "$fleet" "$manifest" >"$art/fleet-run2.txt" 2>&1 && grep -q '2 already up to date' "$art/fleet-run2.txt"; then
  echo "fleet: the second run reads the state file back: 2 already up to date"
else
  fail "fleet's second run (see $art/fleet-run2.txt)"
fi
kill "$devsim" 2>/dev/null || true

echo "== the window under Wine, with Xvfb"
unzip -q build-win/velumet-*-win64.zip -d "$work/zip"
dir="$(echo "$work"/zip/velumet-*-win64)"
# The id of the visible window titled "Orvane - Velumet v...", within 90 s.
# (A search can fail on its own when a window it looks at goes away meanwhile:
# it is simply made again.)
find_window() {
  local i wid
  for ((i = 0; i < 180; i++)); do
    wid="$(xdotool search --onlyvisible --name '^Orvane - Velumet v' 2>/dev/null | head -1)" || true
    if [ -n "$wid" ]; then
      echo "$wid"
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# True when the window lies wholly on the 1366 x 768 screen.
on_screen() {   # WID
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  echo "window at $X,$Y, $WIDTH x $HEIGHT"
  [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1366 ] && [ $((Y + HEIGHT)) -le 768 ]
}

# Starts velumet.exe from the unzipped folder at a scale, checks that it
# placed its window wholly on the screen, takes a screenshot of the screen
# into $art/SHOT once its window is up, and closes it as Windows closes a
# window (Alt+F4): it must end, leaving a 17-key velumet.ini beside itself.
# A window that does not end is ended with Wine.
window_under_wine() {   # SCALE SHOT
  local window_pid wid keys
  rm -f "$dir/velumet.ini"
  (cd "$dir" && WINEQT_SCALE_FACTOR="$1" wine ./velumet.exe >"$art/window-$1.txt" 2>&1) &
  window_pid=$!; pids+=("$window_pid")
  if ! wid="$(find_window)"; then
    fail "no window titled 'Orvane - Velumet v...' under Wine (scale $1)"
    start_wine
    return
  fi
  sleep 2
  on_screen "$wid" || fail "scale $1: the window does not lie on the 1366 x 768 screen"
  import -window root "$art/$2"
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid" 2>/dev/null || true
  xdotool key --window "$wid" alt+F4
  if ! timeout 30 tail --pid="$window_pid" -f /dev/null; then
    fail "the window did not end after Alt+F4 (scale $1)"
    start_wine
    return
  fi
  keys="$(grep -c '^[^;[#].*=' "$dir/velumet.ini" 2>/dev/null || echo 0)"
  if [ "$keys" = 17 ]; then
    echo "scale $1: window closed with Alt+F4; velumet.ini beside velumet.exe with 17 keys; screenshot $art/$2"
  else
    fail "scale $1: velumet.ini beside velumet.exe has $keys keys, not 17"
  fi
}
window_under_wine 1 window-wine.png
window_under_wine 1.25 window-wine-125.png
window_under_wine 1.5 window-wine-150.png

# The zip as someone without rights to its folder uses it: a user other than
# root, with a Wine prefix of their own, starts velumet.exe with a firmware
# (as Explorer's "Open with" does). The firmware is loaded, and the settings
# go to the user's %LOCALAPPDATA%\velumet\velumet.ini: all 17 keys, the
# firmware's folder among them, and, from a velumet.ini beside the program
# that the user may not write, the values it held. Nothing is written beside
# the program.
echo "== the window under Wine as a user who may not write its folder"
user_home="$work/user-home"
mkdir -p "$user_home" "$work/firmware"
chown 65534:65534 "$user_home"
cp "$hex" "$work/firmware/painel.hex"
chmod -R a+rX "$work/firmware" "$work/zip"
chmod a+x "$work"
as_user() {   # FOLDER COMMAND...
  local folder="$1"
  shift
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$user_home" WINEPREFIX="$user_home/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    DISPLAY="$DISPLAY" sh -c 'cd "$0" && exec "$@"' "$folder" "$@"
}
as_user "$work" wineboot --init >/dev/null 2>&1 || true
# The folder writable by the user, velumet.ini in it read-only.
cp -r "$dir" "$work/zip-user"
printf '[Comunicacao]\r\nIP=10.9.8.7\r\n' >"$work/zip-user/velumet.ini"
chown -R 65534:65534 "$work/zip-user"
chmod 444 "$work/zip-user/velumet.ini"
settings_as_user() {   # FOLDER CASE SHOT
  local window_pid wid user_ini firmware_dir beside_before
  user_ini="$user_home/prefix/drive_c/users/nobody/AppData/Local/velumet/velumet.ini"
  rm -f "$user_ini"
  beside_before="$(cat "$1/velumet.ini" 2>/dev/null || true)"
  (as_user "$1" wine ./velumet.exe "$(winepath -w "$work/firmware/painel.hex")" >"$art/window-user-$3.txt" 2>&1) &
  window_pid=$!; pids+=("$window_pid")
  if ! wid="$(find_window)"; then
    fail "$2: no window under Wine as the user"
    return
  fi
  sleep 3
  import -window root "$art/$3"
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid" 2>/dev/null || true
  xdotool key --window "$wid" alt+F4
  if ! timeout 30 tail --pid="$window_pid" -f /dev/null; then
    fail "$2: the window did not end after Alt+F4"
    return
  fi
  firmware_dir="$(winepath -w "$work/firmware")"
  if [ "$(grep -c '^[^;[#].*=' "$user_ini" 2>/dev/null || echo 0)" = 17 ] \
     && grep -qF "DirIni=$firmware_dir" "$user_ini" \
     && { [ "$2" != "read-only velumet.ini" ] || grep -q '^IP=10.9.8.7' "$user_ini"; } \
     && [ "$(cat "$1/velumet.ini" 2>/dev/null || true)" = "$beside_before" ]; then
    echo "$2: firmware chosen and settings kept in %LOCALAPPDATA%\\velumet\\velumet.ini; screenshot $art/$3"
  else
    fail "$2: the settings are not in the user's folder as they should be (see $user_ini)"
  fi
}
rm -f "$dir/velumet.ini"   # left by the runs above
settings_as_user "$dir" "folder the user may not write" window-wine-user.png
settings_as_user "$work/zip-user" "read-only velumet.ini" window-wine-user-readonly.png

echo "== Windows stage: build $((built - started)) s, Wine $((SECONDS - built)) s, $failures failures"
[ "$failures" -eq 0 ]
