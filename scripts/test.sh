#!/usr/bin/env bash
# Builds everything and runs every test. The tests serve HTTPS on loopback
# addresses at port 443, so they need root: a user who is not root gets a
# private user and network namespace (unshare -rn) with its own loopback.
#   bash scripts/test.sh             the shipped build, in build/ (or $BUILD_DIR)
#   bash scripts/test.sh --sanitize  everything built with ASan + UBSan, in
#                                    build-asan/ (or $BUILD_DIR), leak checking on
# Under --sanitize any sanitizer report ends the reporting process with status
# 86: a test program fails outright, and the driver's report lands on its
# standard error, which the end-to-end tests require to be empty, with a
# status that is neither 0 nor 1.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
if [ "${1:-}" = --sanitize ]; then
  sanitize=1
  export BUILD_DIR=${BUILD_DIR:-build-asan}
  export CMAKE_EXTRA="${CMAKE_EXTRA:-} -DBRINDLECAP_SANITIZE=ON"
  export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=86:detect_stack_use_after_return=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86
fi

if [ "${BRINDLECAP_IN_NAMESPACE:-}" != 1 ]; then
  bash scripts/build.sh
fi

if [ "$(id -u)" -ne 0 ]; then
  exec env BRINDLECAP_IN_NAMESPACE=1 unshare -rn bash "$0" "$@"
fi
if [ "${BRINDLECAP_IN_NAMESPACE:-}" = 1 ]; then
  ip link set lo up
fi

build=${BUILD_DIR:-build}
jobs=$(nproc)
[ "$sanitize" = 1 ] && echo "test: sanitizer pass in $build ($ASAN_OPTIONS)"
ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$jobs"
