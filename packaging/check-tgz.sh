#!/bin/sh
# Checks the .tar.gz that `cpack -G TGZ` made: the binary and the manual page are inside,
# and the binary runs.
# Usage: check-tgz.sh PACKAGE_DIR     (the directory holding exactly one cyrfix-*.tar.gz)
set -eu
dir=$1

fail() {
  echo "FAILED: $*"
  exit 1
}

set -- "$dir"/cyrfix-*.tar.gz
{ [ "$#" -eq 1 ] && [ -f "$1" ]; } || fail "expected exactly one cyrfix-*.tar.gz in $dir, found: $*"
tgz=$1
top=$(basename "$tgz" .tar.gz)

echo "== tar -tzvf $tgz"
tar -tzvf "$tgz"
list=$(tar -tzf "$tgz")
printf '%s\n' "$list" | grep -qx "$top/bin/cyrfix" || fail "no $top/bin/cyrfix"
printf '%s\n' "$list" | grep -qx "$top/share/man/man1/cyrfix.1" ||
  fail "no $top/share/man/man1/cyrfix.1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$tgz" -C "$work"
set +e
"$work/$top/bin/cyrfix" -h 2>"$work/help.err"
rc=$?
set -e
[ "$rc" -eq 2 ] || fail "the packaged cyrfix -h exited with $rc, expected 2"
grep -q '^Usage of ' "$work/help.err" || fail "the packaged cyrfix -h printed no usage text"
echo "== $tgz is complete"
