#!/usr/bin/env bash
# Configures and builds the program, the simulator, the tests and the
# benchmarks into build/ (or the folder given as $BUILD_DIR).
# BRINDLECAP_ARCH=arm64 or armhf cross-builds for that architecture with
# cmake/toolchain-<arch>.cmake, into build-<arch>/ unless $BUILD_DIR says
# otherwise (no benchmarks; its tests need a native simulator, named by
# -DBRINDLECAP_NATIVE_SIMULATOR in $CMAKE_EXTRA).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
arch=${BRINDLECAP_ARCH:-}
build=${BUILD_DIR:-build${arch:+-$arch}}
toolchain=()
if [ -n "$arch" ]; then
  if [ ! -f "cmake/toolchain-$arch.cmake" ]; then
    echo "build: no toolchain file cmake/toolchain-$arch.cmake" >&2
    exit 1
  fi
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$arch.cmake")
fi
# Of the configure output only the line naming the libraries linked in (and
# what went wrong, if it failed).
configure_log=$(mktemp)
trap 'rm -f "$configure_log"' EXIT
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} "${toolchain[@]}" ${CMAKE_EXTRA:-} \
    >"$configure_log" 2>&1; then
  cat "$configure_log" >&2
  exit 1
fi
sed -n 's/^-- brindlecap links/build: links/p' "$configure_log"
ninja -C "$build" ${NINJA_TARGETS:-}
