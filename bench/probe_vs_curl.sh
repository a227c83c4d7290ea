#!/usr/bin/env bash
# A full legacy probe against the camera simulator beside one curl process
# making the same 13 HTTPS requests (negotiation, login, eleven rows: the
# targets, headers and bodies the simulator recorded from the driver), each
# on a fresh connection with its own full handshake (--no-sessionid,
# "Connection: close", one URL per request), interleaved N times (default 50)
# in one run. Every process is measured by build/bench/rusage_run, a small
# parent using wait4: CPU is its user + system time, wall time from start to
# exit, and the driver's peak resident set is its own.
# Targets: driver CPU at most 0.6 of curl's, wall time at most curl's, peak
# RSS at most 8 MiB.
#   bash bench/probe_vs_curl.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-50}
build=${BUILD_DIR:-build}

source scripts/camera-lib.sh
build_missing brindlecap camera-sim rusage_run
enter_loopback_namespace "$0" "$@"
make_work_folder
scenario=tools/camera-sim/scenarios/legacy.json
address=$(start_camera "$scenario" legacy "$work/record.jsonl" 3600) || exit 1
curl=$(command -v curl)
runner=$build/bench/rusage_run

# One probe first: it must work, and what the simulator records of it is
# what curl sends.
python3 - "$address" "$scenario" "$work/request.json" <<'PY'
import json, sys
address, scenario_file, out = sys.argv[1:4]
s = json.load(open(scenario_file))
json.dump({"host": address, "username": s.get("username", "admin"), "password": s.get("password", "secret"),
           "operation": "probe"}, open(out, "w"))
PY
document=$("$build/brindlecap" <"$work/request.json" || true)
if ! grep -q '"ok":true' <<<"$document" || ! grep -q '"transport":"legacy"' <<<"$document"; then
  echo "bench: the probe failed: ${document:0:300}" >&2
  exit 1
fi

python3 - "$address" "$work/record.jsonl" "$work" <<'PY'
import base64, json, sys
address, record, work = sys.argv[1:4]
requests = [json.loads(line) for line in open(record)]
if len(requests) != 13:
    sys.exit("bench: the probe made %d requests, not 13" % len(requests))
quote = lambda s: '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'
# curl sets Host and Content-Length itself, and asks for gzip with
# --compressed; "Connection: close" is set on every request explicitly.
own = {"host", "content-length", "connection", "accept-encoding"}
config = []
for i, r in enumerate(requests):
    body = "%s/body%d" % (work, i)
    open(body, "wb").write(base64.b64decode(r["body_base64"]))
    if i > 0:
        config.append("next")
    config += ["url = " + quote("https://%s:443%s" % (address, r["target"])), "insecure", "no-sessionid",
               "silent", "compressed", "output = /dev/null", "data-binary = " + quote("@" + body),
               "header = " + quote("Connection: close")]
    config += ["header = " + quote("%s: %s" % (name, value)) for name, value in r["headers"]
               if name.lower() not in own]
open(work + "/curl.config", "w").write("\n".join(config) + "\n")
PY

# Columns of rusage_run: status, user us, system us, peak KiB, wall us.
measure() {
  local line
  line=$("$runner" "$@")
  if [ "${line%% *}" != 0 ]; then
    echo "bench: $2 failed: $line" >&2
    exit 1
  fi
  echo "$line"
}
: >"$work/driver.txt"
: >"$work/curl.txt"
for _ in $(seq 1 "$runs"); do
  measure "$work/request.json" "$build/brindlecap" >>"$work/driver.txt"
  measure - "$curl" -K "$work/curl.config" >>"$work/curl.txt"
done

awk -v runs="$runs" '
  FNR == 1 { file++ }
  { cpu[file] += $2 + $3; wall[file] += $5; if ($4 > peak[file]) peak[file] = $4 }
  END {
    printf "runs: %d probes (13 requests each) interleaved with %d curl processes (13 fresh connections each)\n", runs, runs
    printf "wall per probe:   brindlecap %8.2f ms   curl %8.2f ms   ratio %.3f\n", wall[1] / runs / 1000, wall[2] / runs / 1000, wall[1] / wall[2]
    printf "cpu per probe:    brindlecap %8.2f ms   curl %8.2f ms   ratio %.3f\n", cpu[1] / runs / 1000, cpu[2] / runs / 1000, cpu[1] / cpu[2]
    printf "peak RSS of brindlecap: %.2f MiB\n", peak[1] / 1024
    printf "targets: cpu ratio <= 0.6 %s, wall ratio <= 1.0 %s, peak RSS <= 8 MiB %s\n", cpu[1] <= 0.6 * cpu[2] ? "met" : "MISSED",
           wall[1] <= wall[2] ? "met" : "MISSED", peak[1] <= 8 * 1024 ? "met" : "MISSED"
  }' "$work/driver.txt" "$work/curl.txt"
