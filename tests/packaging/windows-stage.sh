#!/usr/bin/env bash
# The Windows programs and zip under Wine, beside the Linux build's programs,
# one check a call: the tests of the Windows build labelled "wine_stage"
# (tests/packaging/CMakeLists.txt), which scripts/test-windows.sh runs in the
# Wine prefix and on the X screen it makes.
#
#   bash windows-stage.sh CHECK WINDOWS_BUILD
#
# From the environment: WINEPREFIX, DISPLAY (a 1366 x 768 screen),
# VELUMET_LINUX_BUILD (the Linux velumet-cli and velumet-devsim),
# VELUMET_STAGE_WORK (a scratch folder the checks share: the Linux dry run's
# image, the unpacked zip) and VELUMET_ARTEFACTS (what is kept for a look).
set -euo pipefail
check="$1"
win="$(cd "$2" && pwd)"
cd "$(dirname "$0")/../.."
linux="$(cd "${VELUMET_LINUX_BUILD:?}" && pwd)"
work="${VELUMET_STAGE_WORK:?}"
art="${VELUMET_ARTEFACTS:?}"
cli="$win/tools/cli/velumet-cli.exe"
fleet="$win/tools/fleet/velumet-fleet.exe"
hex="$PWD/examples/demo.hex"
zip="$(ls "$win"/velumet-*-win64.zip)"
top="$(basename "$zip" .zip)"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT

# The Wine server, started again on its own, so that what it prints (its whole
# object table when a terminal it holds goes away) goes nowhere, not into a
# program's output.
start_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p >/dev/null 2>&1 </dev/null
}

# The zip unpacked into FOLDER (once): the programs as a user has them.
unpacked() {
  [ -d "$1/$top" ] || unzip -q "$zip" -d "$1"
  echo "$1/$top"
}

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

check_cli_version() {
  wine "$cli" --version | tee "$art/cli-version.txt"
  grep -q '1\.32' "$art/cli-version.txt" || fail "velumet-cli.exe --version"
}

check_zip() {
  unzip -Z1 "$zip" | sort > "$art/zip-contents.txt"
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
    file="$win/$exe.exe"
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
  unzip -q "$win/$top-relink.zip" -d "$work/relink"
  if QT="$(bash scripts/build-qt-windows.sh --find)" sh "$work/relink/$top-relink/link.sh" >"$art/relink.txt" 2>&1 \
     && wine "$work/relink/$top-relink/velumet-cli.exe" --version | grep -q '1\.32' \
     && [ -s "$work/relink/$top-relink/velumet.exe" ]; then
    echo "relinking kit: the four programs linked again; the relinked velumet-cli.exe runs"
  else
    fail "the relinking kit (see $art/relink.txt)"
  fi
}

check_windows_habits() {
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
}

check_dry_run() {
  "$linux/tools/cli/velumet-cli" --dry-run --write-image "$work/image-linux.bin" "$hex" >/dev/null
  wine "$cli" --dry-run --write-image "$work/image-win.bin" "$hex" >"$art/dry-run.txt" 2>&1 \
    || fail "dry run under Wine"
  cmp "$work/image-linux.bin" "$work/image-win.bin" && echo "image byte-identical ($(stat -c %s "$work/image-win.bin") bytes)" \
    || fail "dry-run image differs from Linux's"
}

check_tcp() {
  "$linux/tools/devsim/velumet-devsim" --tcp 127.0.0.1:0 --once -v --out "$work/tcp.bin" >"$art/tcp-devsim.txt" 2>&1 &
  devsim=$!; pids+=("$devsim")
  wait_for_line "$art/tcp-devsim.txt" '^listening' 20 || fail "devsim did not listen"
  port="$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$art/tcp-devsim.txt" | head -1)"
  send_and_check TCP --tcp "127.0.0.1:$port" --wait-answer
}

check_enviar_bat() {
  unzipped="$(unpacked "$work/unzipped")"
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
}

check_com1() {
  "$linux/tools/devsim/velumet-devsim" --pty --link "$work/ttyDEV" --answer none --once -v --out "$work/com1.bin" \
    >"$art/com1-devsim.txt" 2>&1 &
  devsim=$!; pids+=("$devsim")
  wait_for_line "$art/com1-devsim.txt" '^pty' 20 || fail "devsim made no pseudo-terminal"
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$work/ttyDEV" /f >/dev/null 2>&1
  start_wine   # the port map is read when Wine starts
  send_and_check COM1 --serial COM1 --baud 115200 --rts 1
}

check_fleet() {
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
  # Paths as Windows writes them, with the drive letter and backslashes (JSON doubles them;
  # the state file is written without a space after the colon).
  if grep -q '"hex_path": *"[A-Z]:\\\\' "$site/site.state.json" && grep -q '"manifest": "[A-Z]:\\\\' "$site/report.json"; then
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
}

check_window() {
  dir="$(unpacked "$work/zip")"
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
}

# The zip as someone without rights to its folder uses it: a user other than
# root, with a Wine prefix of their own, starts velumet.exe with a firmware
# (as Explorer's "Open with" does). The firmware is loaded, and the settings
# go to the user's %LOCALAPPDATA%\velumet\velumet.ini: all 17 keys, the
# firmware's folder among them, and, from a velumet.ini beside the program
# that the user may not write, the values it held. Nothing is written beside
# the program.
check_window_as_user() {
  dir="$(unpacked "$work/zip")"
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
}

"check_$check"
[ "$failures" -eq 0 ]
