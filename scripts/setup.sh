#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and
# fuzzing need, and keeps the libraries the program carries inside it at the
# archive's current release. Safe to run again: it asks apt only for what is
# missing or older than the archive's release, and refreshes the package lists
# when they are more than a day old.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libboost1.81-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcrypt-dev curl iproute2 util-linux python3
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  groff-base man-db dpkg-dev file lintian gdb
)
# Linked statically, so the build machine's release ships inside the program:
# a security update of these matters only once it is installed here.
current=(libssl-dev zlib1g-dev)
# Touched after every successful refresh (apt's own daily job uses it too).
stamp=/var/lib/apt/periodic/update-success-stamp

root=0
[ "$(id -u)" -eq 0 ] && root=1
export DEBIAN_FRONTEND=noninteractive LC_ALL=C

installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

# A machine that cannot reach the archive still builds with what it has,
# unless something is missing.
if [ "$root" = 1 ] && { [ ${#missing[@]} -gt 0 ] || [ -z "$(find "$stamp" -mmin -1440 2>/dev/null)" ]; }; then
  if apt-get update -qq; then
    mkdir -p "$(dirname "$stamp")"
    touch "$stamp"
  elif [ ${#missing[@]} -gt 0 ]; then
    exit 1
  else
    echo "setup: cannot refresh the package lists; judging the installed releases by the old ones" >&2
  fi
fi

outdated=()
for p in "${current[@]}"; do
  installed "$p" || continue
  have=$(dpkg-query -W -f='${Version}' "$p")
  want=$(apt-cache policy "$p" | awk '$1 == "Candidate:" {print $2}')
  if [ -n "$want" ] && [ "$want" != "(none)" ] && dpkg --compare-versions "$have" lt "$want"; then
    outdated+=("$p")
    echo "setup: $p $have is older than the archive's $want"
  fi
done

[ ${#missing[@]} -eq 0 ] && [ ${#outdated[@]} -eq 0 ] && exit 0

if [ "$root" = 0 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: these packages are missing; install them as root: ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: the program would link these older releases; upgrade them as root: ${outdated[*]}" >&2
  exit 0
fi
# Naming an installed package upgrades it to the candidate, and apt brings
# its runtime library (libssl3, zlib1g) along to the same release.
apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}" "${outdated[@]}"
