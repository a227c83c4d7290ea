# Sourced by the scripts that run the camera simulator (demo and benchmarks):
# the private loopback namespace for a user who is not root, and simulators
# started on free loopback addresses and stopped when the script ends.
# The caller sets $build (the build folder); $work is its scratch folder,
# made by make_work_folder.

# Builds what the calling benchmark runs (ninja targets: brindlecap,
# camera-sim, or a program of bench/) unless every one is built already.
# Inside the namespace it does nothing: the build happens before entering it.
build_missing() {
  [ "${BRINDLECAP_IN_NAMESPACE:-}" != 1 ] || return 0
  local target path
  for target in "$@"; do
    case "$target" in
      brindlecap) path=$build/brindlecap ;;
      camera-sim) path=$build/tools/camera-sim/camera-sim ;;
      *) path=$build/bench/$target ;;
    esac
    if [ ! -x "$path" ]; then
      NINJA_TARGETS="$*" bash scripts/build.sh >/dev/null
      return
    fi
  done
}

# Makes the scratch folder $work, removed with every simulator started in it
# when the calling script ends.
make_work_folder() {
  work=$(mktemp -d)
  trap 'stop_cameras; rm -rf "$work"' EXIT
}

# Re-runs the calling script (pass "$0" "$@") in a user and network namespace
# of its own when not root, since the simulator serves on port 443; inside
# it, brings the namespace's loopback up.
enter_loopback_namespace() {
  if [ "$(id -u)" -ne 0 ]; then
    exec env BRINDLECAP_IN_NAMESPACE=1 unshare -rn bash "$@"
  fi
  if [ "${BRINDLECAP_IN_NAMESPACE:-}" = 1 ]; then
    ip link set lo up
  fi
}

# Starts camera-sim for a scenario and prints the address it serves on.
#   start_camera SCENARIO NAME RECORD MAX_SECONDS [ADDRESS ...]
# The addresses are tried in order ("random" picks one in 127.0.0.0/8; none
# given: five random ones); an address already taken (the simulator's status
# 3) moves on to the next. Its pid goes to $work/NAME.pid for stop_cameras,
# since a caller usually runs this in $( ), whose variables do not come back.
start_camera() {
  local scenario=$1 name=$2 record=$3 seconds=$4
  shift 4
  local candidates=("$@") candidate pid status
  [ ${#candidates[@]} -gt 0 ] || candidates=(random random random random random)
  for candidate in "${candidates[@]}"; do
    if [ "$candidate" = random ]; then
      candidate="127.$((RANDOM % 249 + 2)).$((RANDOM % 256)).$((RANDOM % 254 + 1))"
    fi
    rm -f "$work/$name.ready"
    "$build/tools/camera-sim/camera-sim" --address "$candidate" --scenario "$scenario" --record "$record" \
      --ready "$work/$name.ready" --max-seconds "$seconds" </dev/null >"$work/$name.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 1000); do
      [ -f "$work/$name.ready" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.01
    done
    if [ -f "$work/$name.ready" ]; then
      echo "$pid" >"$work/$name.pid"
      echo "$candidate"
      return 0
    fi
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 3 ] || break
  done
  echo "camera-sim did not start for $scenario:" >&2
  cat "$work/$name.log" >&2
  return 1
}

# Stops every simulator that start_camera started.
stop_cameras() {
  local file
  for file in "$work"/*.pid; do
    [ -f "$file" ] || continue
    kill "$(cat "$file")" 2>/dev/null || true
    rm -f "$file"
  done
}
