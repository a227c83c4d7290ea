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

source scripts/camera-lib.sh
enter_loopback_namespace "$0" "$@"

make_work_folder
# 127.0.0.2 first; when it is taken, a few other loopback addresses.
address=$(start_camera "$scenario" demo "$work/record.jsonl" 120 127.0.0.2 random random) || exit 1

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
