#!/bin/sh
# Fails when the manual page draws any warning from the formatters: groff with every warning
# turned on, for a UTF-8 terminal, for ASCII and for PostScript (the page carries fallbacks
# for glyphs a device lacks), and man-db's own check when man-db is installed.
# The title line must name the page as its file does (docs/cyrfix-full.1: .TH CYRFIX-FULL 1),
# and with VERSION the version too ("cyrfix VERSION", or the program's own name with it), so
# that a release does not ship a page about an older one.
# Usage: check-man-page.sh PAGE [VERSION]     (exit 77 = skipped: groff is not installed)
set -u
page=$1
version=${2-}
file=$(basename "$page")
name=${file%.*}
section=${file##*.}
title=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
# A hyphen in the title may be written \- as well.
title_re=$(printf '%s' "$title" | sed 's/-/\\\\?-/g')
if ! grep -Eq "^\.TH $title_re $section " "$page"; then
  echo "FAILED: the .TH line of $page does not begin with .TH $title $section:"
  grep '^\.TH' "$page"
  exit 1
fi
if [ -n "$version" ] && ! grep -Eq "^\.TH $title_re $section .* \"(cyrfix|$name) $version\"" "$page"; then
  echo "FAILED: the .TH line of $page does not name version $version:"
  grep '^\.TH' "$page"
  exit 1
fi
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed (apt-get install groff-base); manual page not checked"
  exit 77
fi

status=0
check() {
  out=$("$@" 2>&1)
  rc=$?
  if [ "$rc" -ne 0 ] || [ -n "$out" ]; then
    echo "FAILED (exit $rc): $*"
    printf '%s\n' "$out"
    status=1
  fi
}

check groff -man -ww -z "$page"
check groff -man -Tutf8 -ww -z "$page"
check groff -man -Tascii -ww -z "$page"
# man-db formats for the locale's character set at 80 columns when not on a terminal. A
# minimized system may have a stub in place of man-db: only the real one is asked.
if man --version 2>/dev/null | grep -q '^man '; then
  for locale in C C.UTF-8; do
    out=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$out" ]; then
      echo "FAILED: LC_ALL=$locale man --warnings -l $page"
      printf '%s\n' "$out"
      status=1
    fi
  done
fi
exit $status
