#!/bin/sh
# Runs lintian, Debian's checker of packages, on the .deb that `cpack -G DEB` made. Any error
# or warning fails, except the tags accepted below, each with the reason it does not apply to
# this package. Informational and pedantic tags are shown but do not fail.
# Usage: check-lintian.sh PACKAGE_DIR     (exit 77 = skipped: lintian is not installed)
set -eu
dir=$1

if ! command -v lintian >/dev/null 2>&1; then
  echo "lintian is not installed (apt-get install lintian); the .deb was not checked by it"
  exit 77
fi
set -- "$dir"/cyrfix_*.deb
{ [ "$#" -eq 1 ] && [ -f "$1" ]; } || {
  echo "FAILED: expected exactly one cyrfix_*.deb in $dir, found: $*"
  exit 1
}
deb=$1

# Accepted warnings, each with the reason it does not apply to this package:
#   initial-upload-closes-no-bugs: an upload of a new package to Debian closes its "intent to
#     package" bug. This package is made from the upstream source for direct installation, not
#     uploaded to Debian, so there is no such bug to close.
accepted=initial-upload-closes-no-bugs
# Informational tags lintian shows without failing, as of lintian 2.116:
#   spelling-error-in-binary / typo-in-manual-page "udpated": the tool's output line is spelled
#     so on purpose (scripts match it), and the manual page quotes it;
#   spelling-error-in-binary on fragments such as "characte" or "defaulH": pieces of longer
#     strings as the compiler stores them, not words of the program;
#   hardening-no-bindnow, hardening-no-fortify-functions, binary-has-unneeded-section: the
#     release flags of CMake, not those of dpkg-buildflags; a distribution that builds the
#     package sets its own flags through CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS.

echo "== lintian $deb"
if lintian --fail-on error,warning --display-info --pedantic \
  --suppress-tags "$accepted" "$deb"; then
  echo "== lintian: no error, no warning beyond those accepted in $0"
else
  echo "FAILED: lintian reports errors or warnings on $deb"
  exit 1
fi
