#!/bin/sh
# Renders each manual page given with groff and with man, as lintian does, and
# fails on any word either prints: every warning counts.
#   sh packaging/check-manpages.sh PAGE...
set -u
status=0
for page in "$@"; do
  groff=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1)
  man=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$groff$man" ]; then
    echo "check-manpages: $page:"
    [ -z "$groff" ] || echo "$groff"
    [ -z "$man" ] || echo "$man"
    status=1
  fi
done
exit $status
