#!/bin/sh
# Checks the Debian package that `cpack -G DEB` made: its metadata (dpkg-deb --info), its
# files (dpkg-deb --contents: exactly the PROGRAMS, the PAGES gzipped, the copyright file and
# the gzipped changelog), that the copyright file carries the text of LICENSE, that the
# changelog names the package's version and maintainer, and that every program runs.
# Usage: check-deb.sh PACKAGE_DIR PROGRAMS PAGES LICENSE
#   (PACKAGE_DIR holds exactly one cyrfix_*.deb; PROGRAMS and PAGES are lists separated by
#   blanks, such as "cyrfix cyrfix-full" and "cyrfix.1 cyrfix-full.1"; LICENSE is the source
#   tree's licence file)
set -eu
dir=$1
programs=$2
pages=$3
license=$4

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
# The regular files against those expected: manual pages gzipped, the licence as Debian's
# copyright file, the changelog gzipped (Debian policy 12.1, 12.5, 12.7).
have=$(printf '%s\n' "$contents" | grep '^-' | sed 's|.* \./||' | sort)
want=$({
  for program in $programs; do echo "usr/bin/$program"; done
  for page in $pages; do echo "usr/share/man/man${page##*.}/$page.gz"; done
  echo usr/share/doc/cyrfix/copyright
  echo usr/share/doc/cyrfix/changelog.Debian.gz
} | sort)
[ "$have" = "$want" ] || fail "the package holds [$(echo $have)], expected [$(echo $want)]"
for program in $programs; do
  printf '%s\n' "$contents" | grep -q "^-rwxr-xr-x root/root .* \./usr/bin/$program\$" ||
    fail "./usr/bin/$program is not an executable owned by root"
done
printf '%s\n' "$contents" | grep '^-' | grep -v '^-rwxr-xr-x .* \./usr/bin/' |
  grep -v '^-rw-r--r-- root/root ' && fail "a file other than a program is not 0644 root/root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --extract "$deb" "$work"
doc=$work/usr/share/doc/cyrfix

# The copyright file's licence text is that of LICENSE, from its permission notice on.
sed -n '/^Permission is hereby granted/,$p' "$license" >"$work/license.want"
sed -n '/^ Permission is hereby granted/,/^[^ ]/p' "$doc/copyright" | grep '^ ' |
  sed 's/^ //; s/^\.$//' >"$work/license.have"
cmp -s "$work/license.want" "$work/license.have" || {
  diff "$work/license.want" "$work/license.have" || :
  fail "the licence text in copyright differs from $license"
}
grep -q '^Copyright: .*The cyrfix developers' "$doc/copyright" || fail "copyright names no holder"

for file in "$doc/changelog.Debian.gz" "$work"/usr/share/man/man*/*.gz; do
  gzip -t "$file" || fail "$file is not a valid gzip file"
done
# The changelog's latest entry is of this package's version, signed by its maintainer.
head=$(gzip -dc "$doc/changelog.Debian.gz" | head -n 1)
[ "$head" = "cyrfix ($(field Version)) unstable; urgency=medium" ] ||
  fail "the changelog begins with \"$head\", not with version $(field Version)"
gzip -dc "$doc/changelog.Debian.gz" | grep -q "^ -- $(field Maintainer)  " ||
  fail "the changelog entry is not signed by the Maintainer, $(field Maintainer)"

for program in $programs; do
  set +e
  "$work/usr/bin/$program" --help >"$work/help.txt" 2>&1
  rc=$?
  set -e
  { [ "$rc" -eq 0 ] || [ "$rc" -eq 2 ]; } || fail "the packaged $program --help exited with $rc"
  grep -qi usage "$work/help.txt" || fail "the packaged $program --help printed no usage text"
done
# cyrfix's own help: the usage text on standard error, exit status 2.
set +e
"$work/usr/bin/cyrfix" -h 2>"$work/help.err"
rc=$?
set -e
[ "$rc" -eq 2 ] || fail "the packaged cyrfix -h exited with $rc, expected 2"
grep -q '^Usage of ' "$work/help.err" || fail "the packaged cyrfix -h printed no usage text"
echo "== $deb is complete"
