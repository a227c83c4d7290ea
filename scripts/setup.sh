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
  groff-base man-db mandoc dpkg-dev file lintian gdb
  python3-jsonschema
  crossbuild-essential-arm64 crossbuild-essential-armhf qemu-user-static
)
# The ARM builds (cmake/toolchain-*.cmake): Debian's cross compilers above,
# and the target's own libraries, each from the same archive as the build
# machine's (Boost's headers are shared by every architecture); the C library
# and libstdc++ that the emulated test programs load.
cross=(arm64 armhf)
for arch in "${cross[@]}"; do
  packages+=(libc6-dev:$arch libstdc++6:$arch libssl-dev:$arch zlib1g-dev:$arch libgtest-dev:$arch
             libgmock-dev:$arch libcrypt-dev:$arch libseccomp-dev:$arch)
done
# Linked statically, so the build machine's release ships inside the program:
# a security update of these matters only once it is installed here. They are
# Multi-Arch "same": every installed architecture moves to the new release
# together, or apt refuses.
current=()
for p in libssl-dev zlib1g-dev; do
  current+=("$p")
  for arch in "${cross[@]}"; do current+=("$p:$arch"); done
done
# Touched after every successful refresh (apt's own daily job uses it too).
stamp=/var/lib/apt/periodic/update-success-stamp

root=0
[ "$(id -u)" -eq 0 ] && root=1
export DEBIAN_FRONTEND=noninteractive LC_ALL=C

native=$(dpkg --print-architecture)
# A bare name is the build machine's package (or an architecture-independent
# one): once foreign architectures are added, dpkg-query answers a bare
# Multi-Arch name with every architecture's copy.
installed() {
  local arch=$native
  [[ $1 == *:* ]] && arch=${1#*:}
  dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "${1%%:*}" 2>/dev/null | grep -qE "^installed ($arch|all)$"
}

added=0
for arch in "${cross[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$arch" && continue
  if [ "$root" = 1 ]; then
    dpkg --add-architecture "$arch"
    added=1
  fi
done

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

# A machine that cannot reach the archive still builds with what it has,
# unless something is missing.
if [ "$root" = 1 ] && { [ ${#missing[@]} -gt 0 ] || [ "$added" = 1 ] || [ -z "$(find "$stamp" -mmin -1440 2>/dev/null)" ]; }; then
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
  q=$p
  [[ $p == *:* ]] || q=$p:$native
  have=$(dpkg-query -W -f='${Version}' "$q")
  want=$(apt-cache policy "$q" | awk '$1 == "Candidate:" {print $2}')
  if [ -n "$want" ] && [ "$want" != "(none)" ] && dpkg --compare-versions "$have" lt "$want"; then
    outdated+=("$p")
    echo "setup: $p $have is older than the archive's $want"
  fi
done
# One architecture's copy behind means all of them move together.
if [ ${#outdated[@]} -gt 0 ]; then
  outdated=()
  for p in "${current[@]}"; do
    installed "$p" && outdated+=("$p")
  done
fi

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
