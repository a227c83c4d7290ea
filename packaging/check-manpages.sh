#!/bin/sh
# Renders each manual page given with groff and with man, as lintian does,
# and checks it with mandoc's linter, and fails on any word any of them
# prints: every warning counts.
#   sh packaging/check-manpages.sh PAGE...
set -u
status=0
if ! command -v mandoc >/dev/null; then
  echo "check-manpages: mandoc is missing (scripts/setup.sh installs it)"
  exit 1
fi
for page in "$@"; do
  # UTF-8 input through preconv (-k) onto the terminal device, as man does.
  groff=$(LC_ALL=C.UTF-8 groff -k -Tutf8 -man -ww -z "$page" 2>&1)
  man=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  lint=$(mandoc -Tlint -W warning "$page" 2>&1)
  if [ -n "$groff$man$lint" ]; then
    echo "check-manpages: $page:"
    [ -z "$groff" ] || echo "$groff"
    [ -z "$man" ] || echo "$man"
    [ -z "$lint" ] || echo "$lint"
    status=1
  fi
done
exit $status
