#!/usr/bin/env bash
# Builds everything and runs every test. The tests serve HTTPS on loopback
# addresses at port 443, so they run in a private network namespace of their
# own (unshare -n; a user who is not root gets a user namespace too,
# unshare -rn) with its own loopback.
#   bash scripts/test.sh             all of it, in order: the three passes below
#   bash scripts/test.sh --quick     the shipped build's tests, in build/ (or $BUILD_DIR)
#   bash scripts/test.sh --sanitize  everything built with ASan + UBSan, in
#                                    build-asan/ (or $BUILD_DIR), leak checking on
#   (the third pass is scripts/fuzz.sh: a short fuzzing pass over the stored
#   corpora, so that an input that once crashed a target fails if it crashes again)
#   bash scripts/test.sh --arch arm64  the first pass for arm64 (or armhf) under
#                                    qemu-user: the cross-built unit tests in
#                                    build-<arch>/ through CMake's emulator, then
#                                    the native end-to-end tests of build/ running
#                                    the cross-built driver through it
#   bash scripts/test.sh --no-arm    all of it but the ARM passes, which otherwise
#                                    follow the three; a missing cross toolchain
#                                    fails them rather than skipping them
# Under --sanitize any sanitizer report ends the reporting process with status
# 86 (neither of the driver's own 0 and 1) and is written to a report file
# rather than to standard error: the driver points its standard error at
# /dev/null, and a test that captures it would hide it. Any report file, from
# the driver, the simulator or a test program, fails the run after ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

arm=(arm64 armhf)
if [ "${1:-}" = --no-arm ]; then
  arm=()
  shift
  [ $# -eq 0 ] || { echo "test: --no-arm stands alone" >&2; exit 2; }
fi
if [ $# -eq 0 ]; then
  start=$(date +%s)
  stage() { echo "test: $1 done after $(($(date +%s) - start)) s"; }
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  bash scripts/test.sh --quick 2>&1 | tee -a "$log"
  stage "tests"
  bash scripts/test.sh --sanitize 2>&1 | tee -a "$log"
  stage "sanitizer tests"
  FUZZ_RUNS=${FUZZ_RUNS:-20000} bash scripts/fuzz.sh 2>&1 | tee -a "$log"
  stage "fuzzing"
  for arch in "${arm[@]}"; do
    bash scripts/test.sh --arch "$arch" 2>&1 | tee -a "$log"
    stage "$arch tests under the emulator"
  done
  # Reached only when every pass succeeded: every ctest run and every fuzz
  # target, counted together.
  tests=$(grep -oE 'tests failed out of [0-9]+' "$log" | awk '{n += $5} END {print n + 0}')
  targets=$(grep -cE '^fuzz [a-z_]+: [0-9]+ executions' "$log" || true)
  echo "test: $((tests + targets)) passed, 0 failed"
  exit 0
fi

sanitize=0
arch=
if [ "${1:-}" = --arch ]; then
  arch=${2:-}
  if [ ! -f "cmake/toolchain-$arch.cmake" ]; then
    echo "test: --arch takes arm64 or armhf" >&2
    exit 2
  fi
fi
if [ "${1:-}" = --sanitize ]; then
  sanitize=1
  export BUILD_DIR=${BUILD_DIR:-build-asan}
  export CMAKE_EXTRA="${CMAKE_EXTRA:-} -DBRINDLECAP_SANITIZE=ON"
fi

if [ "${BRINDLECAP_IN_NAMESPACE:-}" != 1 ]; then
  if [ -n "$arch" ]; then
    # The end-to-end harness and the simulator stay the build machine's.
    BUILD_DIR=${NATIVE_BUILD_DIR:-build} bash scripts/build.sh
    native=$(cd "${NATIVE_BUILD_DIR:-build}" && pwd)
    BRINDLECAP_ARCH=$arch BUILD_DIR=build-$arch \
      CMAKE_EXTRA="${CMAKE_EXTRA:-} -DBRINDLECAP_NATIVE_SIMULATOR=$native/tools/camera-sim/camera-sim" \
      bash scripts/build.sh
  else
    bash scripts/build.sh
  fi
fi

# Always in a network namespace of its own, root included: the tests serve
# fixed loopback addresses, which another run on the same machine (or a
# service of the host) could hold.
if [ "${BRINDLECAP_IN_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    exec env BRINDLECAP_IN_NAMESPACE=1 unshare -rn bash "$0" "$@"
  fi
  exec env BRINDLECAP_IN_NAMESPACE=1 unshare -n bash "$0" "$@"
fi
if [ "${BRINDLECAP_IN_NAMESPACE:-}" = 1 ]; then
  ip link set lo up
fi

build=${BUILD_DIR:-build}
jobs=$(nproc)
if [ -n "$arch" ]; then
  # Both runs go through the emulator the cross build found, with the prefix
  # its toolchain file gives it (/, where the target's multiarch loader is).
  emulator="$(sed -n 's/^BRINDLECAP_EMULATOR:[A-Z]*=//p' "build-$arch/CMakeCache.txt") -L /"
  # qemu's architected pointer authentication (QARMA) makes arm64 code built
  # with -mbranch-protection three times slower, enough to run the largest
  # probes into their time limit; its implementation-defined algorithm runs
  # the same instructions.
  if [ "$arch" = arm64 ]; then
    emulator="$emulator -cpu max,pauth-impdef=on"
  fi
  echo "test: $arch pass under $emulator"
  status=0
  ctest --test-dir "build-$arch" --output-on-failure --timeout 900 -j "$jobs" || status=$?
  BRINDLECAP_TEST_DRIVER=$(pwd)/build-$arch/brindlecap BRINDLECAP_TEST_EMULATOR=$emulator \
    ctest --test-dir "${NATIVE_BUILD_DIR:-build}" -L e2e --output-on-failure --timeout 900 -j "$jobs" || status=$?
  exit $status
fi
if [ "$sanitize" = 0 ]; then
  exec ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$jobs"
fi

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=86:log_path=$reports/report
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86:log_path=$reports/report
echo "test: sanitizer pass in $build"
status=0
ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$jobs" || status=$?
if compgen -G "$reports/report.*" >/dev/null; then
  echo "test: sanitizer reports:"
  for f in "$reports"/report.*; do
    echo "== $f"
    head -n 40 "$f"
  done
  status=1
fi
exit $status
