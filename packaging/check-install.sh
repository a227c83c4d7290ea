#!/bin/sh
# Installs a build into a fresh root and compares what lands there, the mode
# and path of every file, with the list the packages promise.
#   sh packaging/check-install.sh CMAKE BUILD_DIR installed-files.txt
set -eu
cmake=$1 build=$2 list=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
"$cmake" --install "$build" --prefix "$root/usr" >/dev/null
(cd "$root/usr" && find . ! -type d -printf '%m %P\n' | LC_ALL=C sort) >"$root/found"
awk '!/^#/ && NF { print $2, $3 }' "$list" | LC_ALL=C sort >"$root/wanted"
if ! diff -u "$root/wanted" "$root/found"; then
  echo "check-install: the install differs from $list (- promised, + installed)"
  exit 1
fi
