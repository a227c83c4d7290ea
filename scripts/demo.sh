#!/usr/bin/env bash
# Builds the program and the camera simulator, starts the bundled simulated
# camera of one generation on a loopback address, runs one probe against it
# and prints the probe document.
#   bash scripts/demo.sh [legacy|secure|tpap]     (default legacy)
# The simulator serves HTTPS on port 443, so a user who is not root gets a
# private user and network namespace (unshare -rn) with its own loopback.
set -euo pipefail
cd "$(dirname "$0")/.."

generation=${1:-legacy}
case "$generation" in
  legacy | secure | tpap) ;;
  *) echo "usage: bash scripts/demo.sh [legacy|secure|tpap]" >&2; exit 2 ;;
esac
scenario=tools/camera-sim/scenarios/$generation.json
if [ ! -f "$scenario" ]; then
  echo "demo: no bundled scenario $scenario" >&2
  exit 2
fi
build=${BUILD_DIR:-build}

if [ "${BRINDLECAP_IN_NAMESPACE:-}" != 1 ]; then
  echo "demo: building into $build/ (this takes a while the first time)"
  log=$(mktemp)
  if ! NINJA_TARGETS="brindlecap camera-sim" bash scripts/build.sh >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi

if [ "$(id -u)" -ne 0 ]; then
  exec env BRINDLECAP_IN_NAMESPACE=1 unshare -rn bash "$0" "$@"
fi
if [ "${BRINDLECAP_IN_NAMESPACE:-}" = 1 ]; then
  ip link set lo up
fi

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# 127.0.0.2 first; when it is taken, a few other loopback addresses.
address=
for candidate in 127.0.0.2 "127.0.$((RANDOM % 250 + 2)).$((RANDOM % 250 + 2))" \
                 "127.1.$((RANDOM % 250 + 2)).$((RANDOM % 250 + 2))"; do
  rm -f "$work/ready"
  "$build/tools/camera-sim/camera-sim" --address "$candidate" --scenario "$scenario" \
    --record "$work/record.jsonl" --ready "$work/ready" --max-seconds 120 >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 1000); do
    [ -f "$work/ready" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.01
  done
  if [ -f "$work/ready" ]; then
    address=$candidate
    break
  fi
  status=0
  wait "$sim_pid" || status=$?
  sim_pid=
  if [ "$status" -ne 3 ]; then
    echo "demo: camera-sim did not start:" >&2
    cat "$work/sim.log" >&2
    exit 1
  fi
done
if [ -z "$address" ]; then
  echo "demo: no free loopback address" >&2
  exit 1
fi

# The account the bundled camera holds, read from its scenario.
request=$(python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
print(json.dumps({"host": sys.argv[2], "username": s.get("username", "admin"),
                  "password": s.get("password", "secret"), "operation": "probe"}))' "$scenario" "$address")

echo "demo: $generation camera at $address; request: probe"
status=0
printf '%s' "$request" | "$build/brindlecap" || status=$?
echo "demo: brindlecap exited with status $status"
exit "$status"
