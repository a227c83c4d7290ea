#!/usr/bin/env bash
# TPAP against the camera simulator, in two parts.
#  1. Probes of the bundled TPAP camera (1,000 PBKDF2 iterations), N times
#     (default 50), interleaved with probes of the bundled legacy camera in the
#     same run: wall time per probe of each and their ratio.
#  2. One TPAP login (with one request after it) against a camera that asks
#     for 10,000,000 iterations, beside the driver's own pbkdf2SHA256 at the
#     same count from bench/crypto_kdf_bench (filtered to BM_Pbkdf2Ours, whose
#     1,000,000-iteration time is scaled by ten). The camera brings its
#     verifier record ready-made, as a real camera stores it, so the login's
#     time is the driver's.
#   bash bench/tpap_probe.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-50}
build=${BUILD_DIR:-build}

source scripts/camera-lib.sh
build_missing brindlecap camera-sim crypto_kdf_bench
enter_loopback_namespace "$0" "$@"
make_work_folder

tpap_scenario=tools/camera-sim/scenarios/tpap.json
legacy_scenario=tools/camera-sim/scenarios/legacy.json
tpap_address=$(start_camera "$tpap_scenario" tpap /dev/null 3600)
legacy_address=$(start_camera "$legacy_scenario" legacy /dev/null 3600)

# The 10,000,000-iteration camera: the bundled TPAP camera with its verifier
# record (the 80 PBKDF2 bytes of its credential, lowerMD5 of the password,
# under a fixed salt) made here once, outside the timed login.
python3 - "$tpap_scenario" "$work/tpap10m.json" <<'PY'
import base64, hashlib, json, sys
scenario = json.load(open(sys.argv[1]))
iterations = 10_000_000
salt = b"bench-salt-16byt"
credential = hashlib.md5(scenario.get("password", "secret").encode()).hexdigest().encode()
derived = hashlib.pbkdf2_hmac("sha256", credential, salt, iterations, 80)
tpap = scenario.setdefault("tpap", {})
tpap.update({"iterations": iterations, "password_form": "md5",
             "verifier": {"dev_salt": base64.b64encode(salt).decode(), "derived": derived.hex()}})
tpap.pop("extra_crypt", None)
json.dump(scenario, open(sys.argv[2], "w"))
PY
slow_address=$(start_camera "$work/tpap10m.json" tpap10m /dev/null 3600)

python3 - "$build/brindlecap" "$runs" "$tpap_address" "$tpap_scenario" "$legacy_address" "$legacy_scenario" \
  "$slow_address" "$work/login_seconds" <<'PY'
import json, subprocess, sys, time

driver, runs = sys.argv[1], int(sys.argv[2])
tpap_address, tpap_file, legacy_address, legacy_file, slow_address, login_file = sys.argv[3:9]

def request(address, scenario_file, operation, **extra):
    s = json.load(open(scenario_file))
    doc = {"host": address, "username": s.get("username", "admin"), "password": s.get("password", "secret"),
           "operation": operation}
    doc.update(extra)
    return json.dumps(doc).encode()

def once(stdin, want_transport=None):
    start = time.perf_counter()
    done = subprocess.run([driver], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    document = json.loads(done.stdout) if done.stdout else {}
    if done.returncode != 0 or (want_transport and document.get("transport") != want_transport):
        sys.exit("bench: the driver failed: %s" % done.stdout.decode(errors="replace"))
    return elapsed

tpap_probe = request(tpap_address, tpap_file, "probe")
legacy_probe = request(legacy_address, legacy_file, "probe")
once(tpap_probe, "tpap")
once(legacy_probe, "legacy")
tpap_total = legacy_total = 0.0
for _ in range(runs):
    tpap_total += once(tpap_probe, "tpap")
    legacy_total += once(legacy_probe, "legacy")
print("probes: %d TPAP (1,000 iterations) interleaved with %d legacy" % (runs, runs))
print("wall per probe:   tpap %8.2f ms   legacy %8.2f ms   ratio tpap/legacy %.3f" %
      (1000 * tpap_total / runs, 1000 * legacy_total / runs, tpap_total / legacy_total))

slow = once(request(slow_address, tpap_file, "set", control="led", value=True))
print("login at 10,000,000 iterations plus one request: %.0f ms" % (1000 * slow))
open(login_file, "w").write("%f\n" % slow)
PY

"$build/bench/crypto_kdf_bench" --benchmark_filter='^BM_Pbkdf2Ours' --benchmark_out="$work/kdf.json" \
  --benchmark_out_format=json >/dev/null 2>&1
python3 - "$work/kdf.json" "$work/login_seconds" <<'PY'
import json, sys
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}
run = next(b for b in json.load(open(sys.argv[1]))["benchmarks"] if b["name"].startswith("BM_Pbkdf2Ours"))
million = run["real_time"] * scale[run["time_unit"]]
login = 1000 * float(open(sys.argv[2]).read())
print("crypto_kdf_bench BM_Pbkdf2Ours, 80 bytes x 1,000,000 iterations: %.1f ms" % million)
print("pbkdf2SHA256 at 10,000,000 iterations (scaled by ten): %.0f ms" % (10 * million))
print("login at 10,000,000 iterations / pbkdf2SHA256 at the same count: %.3f" % (login / (10 * million)))
PY
