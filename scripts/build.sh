#!/usr/bin/env bash
# Configures and builds the program, the simulator, the tests and the
# benchmarks into build/ (or the folder given as $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
# Of the configure output only the line naming the libraries linked in.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} ${CMAKE_EXTRA:-} |
  sed -n 's/^-- brindlecap links/build: links/p'
ninja -C "$build" ${NINJA_TARGETS:-}
