#!/usr/bin/env bash
# Builds everything and runs every test. The tests serve HTTPS on loopback
# addresses at port 443, so they need root: a user who is not root gets a
# private user and network namespace (unshare -rn) with its own loopback.
set -euo pipefail
cd "$(dirname "$0")/.."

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
ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$jobs"
