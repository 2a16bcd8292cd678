#!/usr/bin/env bash
# Installs a build into a scratch folder as the package does (prefix /usr)
# and checks that every file the user, the desktop and man need is in place,
# and nothing else: every command-line program has its manual page.
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
cd "$dest"

fail=0
need() {
  for f in "$@"; do
    if [ ! -e "$f" ]; then echo "missing: /$f"; fail=1; fi
  done
}

need usr/bin/velumet usr/bin/velumet-cli usr/bin/velumet-devsim \
     usr/share/applications/velumet.desktop \
     usr/share/icons/hicolor/scalable/apps/velumet.svg \
     usr/share/doc/velumet/copyright usr/share/doc/velumet/README.md \
     usr/share/doc/velumet/examples/demo.hex

for p in usr/bin/*; do
  [ -x "$p" ] || { echo "not executable: /$p"; fail=1; }
  name=$(basename "$p")
  page=usr/share/man/man1/$name.1.gz
  need "$page"
  # The page is the program's own --help: its options and its name are there.
  if [ -e "$page" ] && ! grep -q '^\.TH "\?'"${name^^}" <<<"$(zcat "$page")"; then
    echo "not a manual page of $name: /$page"; fail=1
  fi
done
if [ -e usr/share/man/man1/velumet-cli.1.gz ] && ! grep -q 'dry\\-run' <<<"$(zcat usr/share/man/man1/velumet-cli.1.gz)"; then
  echo "velumet-cli's page lacks its options"; fail=1
fi

# Each example on a line of its own, the exit statuses in a section of their
# own; the fleet's page describes the manifest, the window's names every program.
for page in usr/share/man/man1/velumet-*.1.gz; do
  roff=$(zcat "$page")
  if ! sed -n '/^\.SH EXAMPLES/,/^\.SH/p' <<<"$roff" | grep -q '^\.nf'; then
    echo "/$page: the examples run together"; fail=1
  fi
  grep -q '^\.SH "EXIT STATUS"' <<<"$roff" || { echo "/$page: no EXIT STATUS section"; fail=1; }
done
if [ -e usr/share/man/man1/velumet-fleet.1.gz ] && ! grep -q '^\.SH MANIFEST' <<<"$(zcat usr/share/man/man1/velumet-fleet.1.gz)"; then
  echo "velumet-fleet's page does not describe the manifest"; fail=1
fi
for p in usr/bin/velumet-*; do
  name=$(basename "$p")
  if ! sed -n '/^\.SH "SEE ALSO"/,$p' <<<"$(zcat usr/share/man/man1/velumet.1.gz)" | grep -q "^\.BR $name (1)"; then
    echo "velumet's page does not name $name under SEE ALSO"; fail=1
  fi
done

if command -v rsvg-convert >/dev/null; then
  for size in 16 22 24 32 48 64 128 256; do
    need usr/share/icons/hicolor/${size}x${size}/apps/velumet.png
  done
fi

# Only what a user runs or reads: no libraries, no headers or build leftovers.
stray=$(find . -type f ! -path './usr/bin/*' ! -path './usr/share/*')
if [ -n "$stray" ]; then echo "installed outside bin and share:"; echo "$stray"; fail=1; fi

[ $fail -eq 0 ] && echo "install layout complete: $(find . -type f | wc -l) files"
exit $fail
