#!/usr/bin/env bash
# The Windows stage of scripts/test.sh: builds the Windows programs, the zip
# and the test programs that need neither Linux nor reading a serial port,
# then runs them under Wine, headless, beside the Linux build's programs.
#
#   bash scripts/test-windows.sh [LINUX_BUILD]       (default: build)
#
# LINUX_BUILD holds the Linux velumet-cli and velumet-devsim. What is kept
# for a look afterwards is in build-win/artefacts/ (each test's output, the
# transfers' logs, window-wine.png: the window under Wine).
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
  tst_window_settings tst_window_open tst_window_integrity tst_window_ports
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
export WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\dejavu'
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
hex="$PWD/examples/demo.hex"

echo "== velumet-cli.exe --version"
wine "$cli" --version | tee "$art/cli-version.txt"
grep -q '1\.32' "$art/cli-version.txt" || fail "velumet-cli.exe --version"

echo "== dry run: the image as Linux writes it"
"$linux/tools/cli/velumet-cli" --dry-run --write-image "$work/image-linux.bin" "$hex" >/dev/null
wine "$cli" --dry-run --write-image "$work/image-win.bin" "$hex" >"$art/dry-run.txt" 2>&1 \
  || fail "dry run under Wine"
cmp "$work/image-linux.bin" "$work/image-win.bin" && echo "image byte-identical ($(stat -c %s "$work/image-win.bin") bytes)" \
  || fail "dry-run image differs from Linux's"

# A transfer from the Windows sender to the Linux simulator: the frames the
# sender wrote are the bytes the simulator received, and its image is the
# dry run's.
check_transfer() {   # name sender-log devsim-log image
  local sent received
  sent="$(dumped_bytes "$2" '>')"
  received="$(dumped_bytes "$3" received)"
  if [ -n "$sent" ] && [ "$sent" = "$received" ]; then
    echo "$1: ${#sent} hex digits sent = received"
  else
    fail "$1: the bytes received differ from the frames written"
  fi
  cmp "$work/image-linux.bin" "$4" && echo "$1: simulator's image identical to the dry run's" \
    || fail "$1: simulator's image differs"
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
if wine "$cli" --tcp "127.0.0.1:$port" --wait-answer -v "$hex" >"$art/tcp-cli.txt" 2>&1; then
  grep -q 'Dados transmitidos com sucesso' "$art/tcp-cli.txt" || fail "TCP: no success line"
else
  fail "TCP transfer (exit $?)"
fi
timeout 30 tail --pid="$devsim" -f /dev/null || fail "devsim did not end after the TCP transfer"
check_transfer TCP "$art/tcp-cli.txt" "$art/tcp-devsim.txt" "$work/tcp.bin"

echo "== serial, paced: COM1 under Wine to the Linux velumet-devsim --pty"
"$linux/tools/devsim/velumet-devsim" --pty --link "$work/ttyDEV" --answer none --once -v --out "$work/com1.bin" \
  >"$art/com1-devsim.txt" 2>&1 &
devsim=$!; pids+=("$devsim")
wait_for_line "$art/com1-devsim.txt" '^pty' 20 || fail "devsim made no pseudo-terminal"
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$work/ttyDEV" /f >/dev/null 2>&1
start_wine   # the port map is read when Wine starts
if wine "$cli" --serial COM1 --baud 115200 --rts 1 -v "$hex" >"$art/com1-cli.txt" 2>&1; then
  grep -q 'Dados transmitidos com sucesso' "$art/com1-cli.txt" || fail "COM1: no success line"
else
  fail "COM1 transfer (exit $?)"
fi
timeout 30 tail --pid="$devsim" -f /dev/null || fail "devsim did not end after the COM1 transfer"
check_transfer COM1 "$art/com1-cli.txt" "$art/com1-devsim.txt" "$work/com1.bin"

echo "== the window under Wine, with Xvfb"
unzip -q build-win/velumet-*-win64.zip -d "$work/zip"
dir="$(echo "$work"/zip/velumet-*-win64)"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=("$!")
export DISPLAY="$display"
sleep 1
(cd "$dir" && wine ./velumet.exe >"$art/window.txt" 2>&1) &
window_pid=$!; pids+=("$window_pid")
if wid="$(timeout 90 xdotool search --sync --name '^Orvane - Velumet v' | head -1)" && [ -n "$wid" ]; then
  sleep 2
  import -window root "$art/window-wine.png"
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
  xdotool key --window "$wid" alt+F4
  if timeout 30 tail --pid="$window_pid" -f /dev/null; then
    keys="$(grep -c '^[^;[#].*=' "$dir/velumet.ini" 2>/dev/null || echo 0)"
    if [ "$keys" = 17 ]; then
      echo "window closed with Alt+F4; velumet.ini beside velumet.exe with 17 keys"
    else
      fail "velumet.ini beside velumet.exe has $keys keys, not 17"
    fi
  else
    fail "the window did not end after Alt+F4"
  fi
else
  fail "no window titled 'Orvane - Velumet v...' under Wine"
fi

echo "== Windows stage: build $((built - started)) s, Wine $((SECONDS - built)) s, $failures failures"
[ "$failures" -eq 0 ]
