#!/bin/sh
# Installs the build into a fresh prefix and checks what lands there: exactly the PROGRAMS in
# bin/ and the PAGES in share/man/man<section>/, the licence in share/doc/cyrfix/, and every
# program answers --help. Then runs the installed cyrfix from there: the help text, a tiny
# tree with one damaged name, and a missing start directory.
# Usage: check-install.sh CMAKE BUILD_DIR WORK_DIR PROGRAMS PAGES
#   (WORK_DIR is removed and made anew; PROGRAMS and PAGES are lists separated by blanks, such
#   as "cyrfix cyrfix-full" and "cyrfix.1 cyrfix-full.1")
set -eu
cmake=$1
build=$2
work=$3
programs=$4
pages=$5
prefix=$work/prefix

fail() {
  echo "FAILED: $*"
  exit 1
}

# What DIR holds (file names, one a line, sorted) must be exactly the words of LIST.
exactly() {
  dir=$1
  list=$2
  have=$(ls -A "$dir" 2>/dev/null | sort)
  want=$(printf '%s\n' $list | sort)
  [ "$have" = "$want" ] || fail "$dir holds [$(echo $have)], expected [$(echo $want)]"
}

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "cmake --install $build --prefix $prefix"
}

exactly "$prefix/bin" "$programs"
sections=$(for page in $pages; do echo "man${page##*.}"; done | sort -u)
exactly "$prefix/share/man" "$sections"
for section in $sections; do
  exactly "$prefix/share/man/$section" "$(for page in $pages; do
    [ "man${page##*.}" = "$section" ] && echo "$page"
  done)"
done
exactly "$prefix/share/doc/cyrfix" LICENSE

# Every program starts from the prefix and answers --help with its usage text (exit 0 or 2).
for program in $programs; do
  [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program is not executable"
  set +e
  "$prefix/bin/$program" --help >"$work/help.txt" 2>&1
  rc=$?
  set -e
  { [ "$rc" -eq 0 ] || [ "$rc" -eq 2 ]; } || fail "$program --help exited with $rc"
  grep -qi usage "$work/help.txt" || fail "$program --help printed no usage text"
done

bin=$prefix/bin/cyrfix

# Help: the usage text on standard error, nothing on standard output, exit status 2.
set +e
"$bin" -h >"$work/help.out" 2>"$work/help.err"
rc=$?
set -e
[ "$rc" -eq 2 ] || fail "cyrfix -h exited with $rc, expected 2"
[ ! -s "$work/help.out" ] || fail "cyrfix -h wrote to standard output"
[ "$(head -n 1 "$work/help.err")" = "Usage of $bin:" ] || {
  cat "$work/help.err"
  fail "cyrfix -h did not print the usage text"
}

# One damaged name: "a" + U+0308 "A" + U+0308 ".txt" (octal escapes keep the bytes exact)
# must become "КА.txt" and be recorded in the directory's list.
tree=$work/tree
mkdir -p "$tree"
damaged=$(printf 'a\314\210A\314\210.txt')
repaired=$(printf '\320\232\320\220.txt')
echo content >"$tree/$damaged"
set +e
"$bin" -path "$tree" >"$work/run.out" 2>"$work/run.err"
rc=$?
set -e
[ "$rc" -eq 0 ] || { cat "$work/run.out" "$work/run.err"; fail "cyrfix -path $tree exited with $rc"; }
[ -f "$tree/$repaired" ] || fail "the damaged name was not repaired"
[ ! -e "$tree/$damaged" ] || fail "the damaged name is still there"
[ "$(cat "$tree/$repaired")" = content ] || fail "the renamed file lost its content"
[ -f "$tree/processedFiles_utf8.json" ] || fail "no list was written"
grep -q "^\.\. udpated name $repaired\$" "$work/run.out" || fail "no \"udpated name\" line"

# A missing start directory: the error as the last line of standard output, exit status 1.
set +e
"$bin" -path "$work/missing" >"$work/missing.out" 2>"$work/missing.err"
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "cyrfix on a missing directory exited with $rc, expected 1"
[ "$(cat "$work/missing.out")" = "open $work/missing: no such file or directory" ] || {
  cat "$work/missing.out"
  fail "unexpected error line"
}

echo "installed into $prefix and ran $bin"
