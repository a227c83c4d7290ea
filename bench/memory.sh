#!/usr/bin/env bash
# The driver's peak memory and CPU on large camera answers, N runs per case
# (default 20), measured on the driver process itself by
# build/bench/main_memory_bench:
#   ordinaryProbe     the bundled legacy camera; target peak <= 8 MiB
#   oneLargeAnswer    a probe whose device row answers with 2 MiB holding about
#                     a million small values; target peak <= 24 MiB, CPU <= 100 ms
#   oneLargeSet       a set answered the same way; the same targets
#   everyRowLarge     a probe whose every row answers that way; target peak <= 48 MiB
#   bash bench/memory.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-20}
build=${BUILD_DIR:-build}

if [ "${BRINDLECAP_IN_NAMESPACE:-}" != 1 ]; then
  if [ ! -x "$build/brindlecap" ] || [ ! -x "$build/tools/camera-sim/camera-sim" ] ||
     [ ! -x "$build/bench/main_memory_bench" ]; then
    NINJA_TARGETS="brindlecap camera-sim main_memory_bench" bash scripts/build.sh >/dev/null
  fi
fi
source scripts/camera-lib.sh
enter_loopback_namespace "$0" "$@"

work=$(mktemp -d)
trap 'stop_cameras; rm -rf "$work"' EXIT

ordinary=tools/camera-sim/scenarios/legacy.json
# 1,048,000 zeros: the envelope around them stays within the 2 MiB limit.
python3 - "$ordinary" "$work" <<'PY'
import json, sys
scenario = json.load(open(sys.argv[1]))
large = {"result": {"v": [0] * 1048000}}
one = dict(scenario, methods=dict(scenario["methods"], getDeviceInfo=large, setLedStatus=large))
every = dict(scenario, methods={}, default=large)
for name, s in (("one", one), ("every", every)):
    json.dump(s, open("%s/%s.json" % (sys.argv[2], name), "w"), separators=(",", ":"))
PY

ordinary_address=$(start_camera "$ordinary" ordinary /dev/null 3600)
one_address=$(start_camera "$work/one.json" one /dev/null 3600)
every_address=$(start_camera "$work/every.json" every /dev/null 3600)

request() {
  printf '{"host":"%s","username":"admin","password":"secret","operation":"%s"%s}' "$1" "$2" "${3:-}"
}

"$build/bench/main_memory_bench" "$build/brindlecap" "$runs" \
  ordinaryProbe 8 0 "$(request "$ordinary_address" probe)" \
  oneLargeAnswer 24 100 "$(request "$one_address" probe)" \
  oneLargeSet 24 100 "$(request "$one_address" set ',"control":"led","value":true')" \
  everyRowLarge 48 0 "$(request "$every_address" probe)"
