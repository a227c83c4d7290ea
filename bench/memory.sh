#!/usr/bin/env bash
# The driver's peak memory and CPU on large camera answers, N runs per case
# (default 20), measured on the driver process itself by
# build/bench/main_memory_bench:
#   ordinaryProbe     the bundled legacy camera; target peak <= 8 MiB
#   oneLargeAnswer    a probe whose device row answers with 2 MiB holding about
#                     a million small values; target peak <= 24 MiB, CPU <= 100 ms
#   oneLargeSet       a set answered the same way; the same targets
#   everyRowLarge     a probe whose every row answers that way; target peak <= 48 MiB
#   secureLarge, tpapLarge
#                     oneLargeAnswer on the bundled secure and TPAP cameras (the
#                     secure one with 780,000 values, whose encrypted, base64
#                     answer then fills the 2 MiB); target peak <= 24 MiB
#   bash bench/memory.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-20}
build=${BUILD_DIR:-build}

source scripts/camera-lib.sh
build_missing brindlecap camera-sim main_memory_bench
enter_loopback_namespace "$0" "$@"
make_work_folder

# 1,048,000 zeros: the envelope around them stays within the 2 MiB limit.
python3 - tools/camera-sim/scenarios "$work" <<'PY'
import json, sys
folder, work = sys.argv[1], sys.argv[2]
def load(name):
    return json.load(open("%s/%s.json" % (folder, name)))
def large(count):
    return {"result": {"v": [0] * count}}
legacy = load("legacy")
cameras = {
    "ordinary": legacy,
    "one": dict(legacy, methods=dict(legacy["methods"], getDeviceInfo=large(1048000), setLedStatus=large(1048000))),
    "every": dict(legacy, methods={}, default=large(1048000)),
}
for generation, count in (("secure", 780000), ("tpap", 1048000)):
    scenario = load(generation)
    cameras[generation] = dict(scenario, methods=dict(scenario.get("methods", {}), getDeviceInfo=large(count)))
for name, scenario in cameras.items():
    json.dump(scenario, open("%s/%s.json" % (work, name), "w"), separators=(",", ":"))
    open("%s/%s.password" % (work, name), "w").write(scenario.get("password", "secret"))
PY

# request CAMERA OPERATION [MEMBERS]: the request for that camera's address
# and password.
declare -A address
for camera in ordinary one every secure tpap; do
  address[$camera]=$(start_camera "$work/$camera.json" "$camera" /dev/null 3600)
done
request() {
  printf '{"host":"%s","username":"admin","password":"%s","operation":"%s"%s}' "${address[$1]}" \
    "$(cat "$work/$1.password")" "$2" "${3:-}"
}

"$build/bench/main_memory_bench" "$build/brindlecap" "$runs" \
  ordinaryProbe 8 0 "$(request ordinary probe)" \
  oneLargeAnswer 24 100 "$(request one probe)" \
  oneLargeSet 24 100 "$(request one set ',"control":"led","value":true')" \
  everyRowLarge 48 0 "$(request every probe)" \
  secureLarge 24 0 "$(request secure probe)" \
  tpapLarge 24 0 "$(request tpap probe)"
