#!/bin/sh
# Checks the .tar.gz that `cpack -G TGZ` made: it holds exactly the PROGRAMS in bin/, the PAGES
# in share/man/man<section>/ and the licence in share/doc/cyrfix/, and every program it carries
# runs and answers --help.
# Usage: check-tgz.sh PACKAGE_DIR PROGRAMS PAGES
#   (PACKAGE_DIR holds exactly one cyrfix-*.tar.gz; PROGRAMS and PAGES are lists separated by
#   blanks, such as "cyrfix cyrfix-full" and "cyrfix.1 cyrfix-full.1")
set -eu
dir=$1
programs=$2
pages=$3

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
# The regular files, relative to the top folder, against those expected.
have=$(tar -tzf "$tgz" | grep -v '/$' | sed "s|^$top/||" | sort)
want=$({
  for program in $programs; do echo "bin/$program"; done
  for page in $pages; do echo "share/man/man${page##*.}/$page"; done
  echo share/doc/cyrfix/LICENSE
} | sort)
[ "$have" = "$want" ] || fail "the archive holds [$(echo $have)], expected [$(echo $want)]"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$tgz" -C "$work"
for program in $programs; do
  set +e
  "$work/$top/bin/$program" --help >"$work/help.txt" 2>&1
  rc=$?
  set -e
  { [ "$rc" -eq 0 ] || [ "$rc" -eq 2 ]; } || fail "the packaged $program --help exited with $rc"
  grep -qi usage "$work/help.txt" || fail "the packaged $program --help printed no usage text"
done
# cyrfix's own help: the usage text on standard error, exit status 2.
set +e
"$work/$top/bin/cyrfix" -h 2>"$work/help.err"
rc=$?
set -e
[ "$rc" -eq 2 ] || fail "the packaged cyrfix -h exited with $rc, expected 2"
grep -q '^Usage of ' "$work/help.err" || fail "the packaged cyrfix -h printed no usage text"
echo "== $tgz is complete"
