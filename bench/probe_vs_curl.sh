#!/usr/bin/env bash
# A full legacy probe against the camera simulator, N times (default 50),
# beside the same exchanges made by curl: a probe makes 13 HTTPS requests
# (negotiation, login, eleven rows), so one probe is set against 13 bare curl
# requests, each its own process and its own connection. Prints wall time and
# CPU (user + system of the child processes) per probe and per 13 curl
# requests, their ratios, and the driver's peak resident set size.
# Targets: ratio at most 1.0, peak RSS under 16 MiB.
#   bash bench/probe_vs_curl.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-50}
build=${BUILD_DIR:-build}

if [ "${BRINDLECAP_IN_NAMESPACE:-}" != 1 ]; then
  if [ ! -x "$build/brindlecap" ] || [ ! -x "$build/tools/camera-sim/camera-sim" ]; then
    NINJA_TARGETS="brindlecap camera-sim" bash scripts/build.sh >/dev/null
  fi
fi
source scripts/camera-lib.sh
enter_loopback_namespace "$0" "$@"

work=$(mktemp -d)
trap 'stop_cameras; rm -rf "$work"' EXIT
scenario=tools/camera-sim/scenarios/legacy.json
address=$(start_camera "$scenario" legacy /dev/null 3600) || exit 1

python3 - "$build/brindlecap" "$address" "$scenario" "$runs" <<'PY'
import json, resource, subprocess, sys, time

driver, address, scenario_file, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
scenario = json.load(open(scenario_file))
request = json.dumps({"host": address, "username": scenario.get("username", "admin"),
                      "password": scenario.get("password", "secret"), "operation": "probe"}).encode()
token = scenario.get("stok", "5c1e9a0d7b3f")
envelope = json.dumps({"method": "multipleRequest", "params": {"requests": [
    {"method": "getDeviceInfo", "params": {"device_info": {"name": ["basic_info"]}}}]}},
    separators=(",", ":"))
requests_per_probe = 13

def cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime

def measure(command, stdin, count):
    start_cpu, start = cpu(), time.perf_counter()
    for _ in range(count):
        done = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode != 0:
            sys.exit("bench: %s failed with status %d: %s" % (command[0], done.returncode, done.stdout[:200]))
    return time.perf_counter() - start, cpu() - start_cpu

# One probe first, to check that it works and to fail early otherwise.
first = subprocess.run([driver], input=request, stdout=subprocess.PIPE)
document = json.loads(first.stdout)
if first.returncode != 0 or document.get("transport") != "legacy":
    sys.exit("bench: the probe failed: %s" % first.stdout.decode(errors="replace"))

wall_probe, cpu_probe = measure([driver], request, runs)
# Only the driver has been a child so far: this is its peak.
peak_rss_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss

curl = ["curl", "-k", "-s", "-o", "/dev/null", "--data", envelope, "https://%s/stok=%s/ds" % (address, token)]
wall_curl, cpu_curl = measure(curl, None, runs * requests_per_probe)

per = lambda total: 1000.0 * total / runs
print("runs: %d probes (%d requests each) against %d x %d curl requests" % (runs, requests_per_probe, runs,
                                                                             requests_per_probe))
print("wall per probe:   brindlecap %8.2f ms   13 x curl %8.2f ms   ratio %.3f" %
      (per(wall_probe), per(wall_curl), wall_probe / wall_curl))
print("cpu per probe:    brindlecap %8.2f ms   13 x curl %8.2f ms   ratio %.3f" %
      (per(cpu_probe), per(cpu_curl), cpu_probe / cpu_curl))
print("peak RSS of brindlecap: %.2f MiB (target < 16 MiB)" % (peak_rss_kib / 1024.0))
print("targets: wall ratio <= 1.0 %s, cpu ratio <= 1.0 %s, peak RSS < 16 MiB %s" % (
    "met" if wall_probe <= wall_curl else "MISSED",
    "met" if cpu_probe <= cpu_curl else "MISSED",
    "met" if peak_rss_kib < 16 * 1024 else "MISSED"))
PY
