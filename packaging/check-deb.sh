#!/bin/sh
# Checks the Debian package that `cpack -G DEB` made: its metadata (dpkg-deb --info), its
# files (dpkg-deb --contents), and that the binary it carries runs.
# Usage: check-deb.sh PACKAGE_DIR     (the directory holding exactly one cyrfix_*.deb)
set -eu
dir=$1

fail() {
  echo "FAILED: $*"
  exit 1
}

set -- "$dir"/cyrfix_*.deb
{ [ "$#" -eq 1 ] && [ -f "$1" ]; } || fail "expected exactly one cyrfix_*.deb in $dir, found: $*"
deb=$1

echo "== dpkg-deb --info $deb"
info=$(dpkg-deb --info "$deb")
printf '%s\n' "$info"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = cyrfix ] || fail "Package is not cyrfix"
[ "$(field Section)" = utils ] || fail "Section is not utils"
[ -n "$(field Version)" ] || fail "no Version"
[ -n "$(field Architecture)" ] || fail "no Architecture"
field Maintainer | grep -q '<.*@.*>' || fail "Maintainer has no e-mail address"
field Description | grep -qi cyrillic || fail "Description does not say what the tool does"
# The libraries come from dpkg-shlibdeps; a package without them installs but cannot run.
field Depends | grep -q 'libc6' || fail "Depends does not name libc6"

echo "== dpkg-deb --contents $deb"
contents=$(dpkg-deb --contents "$deb")
printf '%s\n' "$contents"
printf '%s\n' "$contents" | grep -q ' \./usr/bin/cyrfix$' || fail "no ./usr/bin/cyrfix"
printf '%s\n' "$contents" | grep -q ' \./usr/share/man/man1/cyrfix\.1$' ||
  fail "no ./usr/share/man/man1/cyrfix.1"
printf '%s\n' "$contents" | grep -q '^-rwxr-xr-x root/root .* \./usr/bin/cyrfix$' ||
  fail "./usr/bin/cyrfix is not an executable owned by root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --extract "$deb" "$work"
set +e
"$work/usr/bin/cyrfix" -h 2>"$work/help.err"
rc=$?
set -e
[ "$rc" -eq 2 ] || fail "the packaged cyrfix -h exited with $rc, expected 2"
grep -q '^Usage of ' "$work/help.err" || fail "the packaged cyrfix -h printed no usage text"
echo "== $deb is complete"
