#!/usr/bin/env bash
# The driver's peak memory and CPU on large camera answers, N runs per case
# (default 20), measured on the driver process itself by
# build/bench/main_memory_bench; every case's peak is printed against its bound:
#   ordinaryProbe     the bundled legacy camera; bound 8 MiB
#   oneLargeAnswer    a probe whose device row answers with 2 MiB holding about
#                     a million small values; bound 24 MiB, CPU <= 100 ms
#   oneLargeSet       a set answered the same way; the same bounds
#   everyRowLarge     a probe whose every row answers that way; bound 48 MiB
#   oneRowEscapes     a probe whose device row answers with a text of 2 MiB of
#                     "<" (written as six bytes each); bound 24 MiB
#   secureLarge, tpapLarge
#                     oneLargeAnswer on the bundled secure and TPAP cameras (the
#                     secure one with 780,000 values, whose encrypted, base64
#                     answer then fills the 2 MiB); bound 24 MiB
#   set<Shape>, probe<Shape>
#                     a set, and a probe whose every row, answered with 2 MiB
#                     of the shape: Escapes (a text of "<"), InvalidUtf8 (a text
#                     of 0xFF bytes, each read as U+FFFD), Deep (lists nested
#                     9,000 deep, side by side), WideEnvelope, WideInner and
#                     WideResult (170,000 extra members in the envelope, in the
#                     inner response, or the result itself); bounds 24 and 48 MiB
#   bash bench/memory.sh [N]
# DRIVER=path measures another build of the driver against the same cameras.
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
import base64, json, sys
folder, work = sys.argv[1], sys.argv[2]
LIMIT = 2097152
def load(name):
    return json.load(open("%s/%s.json" % (folder, name)))
def large(count):
    return {"result": {"v": [0] * count}}
def envelope(inner):
    return b'{"error_code":0,"result":{"responses":[{"error_code":0,"result":' + inner + b'}]}}'
def text_of(fill):
    room = LIMIT - len(envelope(b'{"v":""}'))
    return envelope(b'{"v":"' + fill * room + b'"}')
def members(count):
    return b",".join(b'"%06d":0' % (count - 1 - i) for i in range(count))
def deep():
    one = b"[" * 9000 + b"]" * 9000
    copies = (LIMIT - len(envelope(b'{"v":[]}'))) // (len(one) + 1)
    return envelope(b'{"v":[' + b",".join([one] * copies) + b"]}")
shapes = {
    "Escapes": text_of(b"<"),
    "InvalidUtf8": text_of(b"\xff"),
    "Deep": deep(),
    "WideEnvelope": b'{"error_code":0,' + members(170000) + b',"result":{"responses":[{"error_code":0,"result":{}}]}}',
    "WideInner": b'{"error_code":0,"result":{"responses":[{"error_code":0,' + members(170000) + b',"result":{}}]}}',
    "WideResult": envelope(b"{" + members(170000) + b"}"),
}
legacy = load("legacy")
cameras = {
    "ordinary": legacy,
    "one": dict(legacy, methods=dict(legacy["methods"], getDeviceInfo=large(1048000), setLedStatus=large(1048000))),
    "every": dict(legacy, methods={}, default=large(1048000)),
    "escapes": dict(legacy, methods=dict(legacy["methods"], getDeviceInfo={"result": {"v": "<" * 2097000}})),
}
for generation, count in (("secure", 780000), ("tpap", 1048000)):
    scenario = load(generation)
    cameras[generation] = dict(scenario, methods=dict(scenario.get("methods", {}), getDeviceInfo=large(count)))
# Every command of the shape's camera, the set and each probe row, gets the body.
for name, body in shapes.items():
    assert len(body) <= LIMIT, name
    fault = {"match": {"path": "/stok=%s/ds" % legacy["stok"]}, "body_base64": base64.b64encode(body).decode()}
    cameras["shape" + name] = dict(legacy, faults=[fault])
for name, scenario in cameras.items():
    json.dump(scenario, open("%s/%s.json" % (work, name), "w"), separators=(",", ":"))
    open("%s/%s.password" % (work, name), "w").write(scenario.get("password", "secret"))
PY

# request CAMERA OPERATION [MEMBERS]: the request for that camera's address
# and password.
declare -A address
shapes=(Escapes InvalidUtf8 Deep WideEnvelope WideInner WideResult)
cameras=(ordinary one every escapes secure tpap)
for shape in "${shapes[@]}"; do cameras+=("shape$shape"); done
for camera in "${cameras[@]}"; do
  address[$camera]=$(start_camera "$work/$camera.json" "$camera" /dev/null 3600)
done
request() {
  printf '{"host":"%s","username":"admin","password":"%s","operation":"%s"%s}' "${address[$1]}" \
    "$(cat "$work/$1.password")" "$2" "${3:-}"
}
set_members=',"control":"led","value":true'
shape_cases=()
for shape in "${shapes[@]}"; do
  shape_cases+=("set$shape" 24 0 "$(request "shape$shape" set "$set_members")")
  shape_cases+=("probe$shape" 48 0 "$(request "shape$shape" probe)")
done

"$build/bench/main_memory_bench" "${DRIVER:-$build/brindlecap}" "$runs" \
  ordinaryProbe 8 0 "$(request ordinary probe)" \
  oneLargeAnswer 24 100 "$(request one probe)" \
  oneLargeSet 24 100 "$(request one set "$set_members")" \
  everyRowLarge 48 0 "$(request every probe)" \
  oneRowEscapes 24 0 "$(request escapes probe)" \
  secureLarge 24 0 "$(request secure probe)" \
  tpapLarge 24 0 "$(request tpap probe)" \
  "${shape_cases[@]}"
