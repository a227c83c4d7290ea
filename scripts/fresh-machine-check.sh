#!/usr/bin/env bash
# What a new user meets: makes a clean Debian 12 (bookworm) root from Debian's
# archive, puts a clean clone of the committed HEAD in it (nothing of the
# working tree, nothing beside it), and runs the README's two commands there
# as root. Prints each command's exit status and duration, and the test
# command's closing line; removes everything it made, also when interrupted.
# Not part of .ci/run: it downloads and builds everything from nothing.
#   sudo bash scripts/fresh-machine-check.sh
#   FRESH_PARENT=/tmp  where the root is made while the check runs
#   FRESH_CPUS=6       CPUs the commands may use (the machine may be shared);
#                      "all" for every one
# The packages are installed first, on the host's network, by setup.sh (the
# script both commands start with, which then finds nothing to do), the
# arm64 and armhf cross toolchains, libraries and qemu-user among them: the
# test command ends with the ARM passes under the emulator, whose durations
# are printed with the others. The two
# commands run in a network namespace of their own with just a loopback, so
# their simulators on port 443 cannot meet anything else on this machine.
# Every step runs in a mount namespace of its own as well: the root's /proc,
# /sys and /dev vanish with the step, and the host's /dev is never mounted in.
set -euo pipefail

mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# One step inside the root, started by the check below as
#   unshare -m [-n] bash fresh-machine-check.sh --in-root ROOT NET COMMAND
if [ "${1:-}" = --in-root ]; then
  root=$2 net=$3 command=$4
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
  # The device nodes a build and the tests use, on the root's own /dev.
  mknod -m 666 "$root/dev/null" c 1 3
  mknod -m 666 "$root/dev/zero" c 1 5
  mknod -m 666 "$root/dev/full" c 1 7
  mknod -m 666 "$root/dev/random" c 1 8
  mknod -m 666 "$root/dev/urandom" c 1 9
  mknod -m 666 "$root/dev/tty" c 5 0
  mkdir -m 755 "$root/dev/pts"
  mkdir -m 1777 "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  [ "$net" = private ] && ip link set lo up
  exec chroot "$root" env -i HOME=/root PATH="$path" LANG=C.UTF-8 bash -c "cd /root/brindlecap && $command"
fi

cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh: run as root (it makes a root file system and mounts in it)" >&2
  exit 1
fi
script=$(pwd)/scripts/fresh-machine-check.sh
head=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain)" ]; then
  echo "fresh: the working tree has changes; checking the committed $head only"
fi

cpus=${FRESH_CPUS:-6}
pin=()
if [ "$cpus" != all ]; then
  [ "$cpus" -gt "$(nproc)" ] && cpus=$(nproc)
  pin=(taskset -c "0-$((cpus - 1))")
fi

work=$(mktemp -d "${FRESH_PARENT:-/tmp}/fresh-machine-check.XXXXXX")
root=$work/root
logs=$work/logs
mkdir -p "$logs"

# Ends what still runs in the root (the steps' own processes, by their ids),
# then removes the root; --one-file-system keeps rm out of anything mounted.
cleanup() {
  local status=$? pid pids
  trap - EXIT INT TERM
  [ "$status" = 130 ] && echo "fresh: interrupted; removing $work"
  for signal in TERM KILL; do
    pids=()
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && pids+=("$pid")
    done
    [ ${#pids[@]} -eq 0 ] && break
    kill -s "$signal" "${pids[@]}" 2>/dev/null || true
    sleep 2
  done
  if grep -qF " $root/" /proc/self/mountinfo; then
    echo "fresh: something is still mounted under $root; left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# step NAME NET COMMAND: runs COMMAND in the clone inside the root, its output
# in $logs/NAME.log, and reports its status and duration.
step() {
  local name=$1 net=$2 command=$3 start status=0 isolate=(unshare -m)
  [ "$net" = private ] && isolate=(unshare -m -n)
  start=$(date +%s)
  # In the background, so that an interruption is handled at once rather
  # than after the step.
  "${pin[@]}" "${isolate[@]}" bash "$script" --in-root "$root" "$net" "$command" >"$logs/$name.log" 2>&1 &
  wait $! || status=$?
  echo "fresh: $command: exit $status after $(minutes $(($(date +%s) - start)))"
  if [ "$status" -ne 0 ]; then
    echo "fresh: the last lines of its output:"
    tail -n 40 "$logs/$name.log"
  fi
  return "$status"
}

if ! command -v mmdebstrap >/dev/null; then
  echo "fresh: installing mmdebstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
    mmdebstrap >/dev/null
fi

start=$(date +%s)
status=0
mmdebstrap --quiet --mode=root --variant=minbase bookworm "$root" \
  "deb $mirror bookworm main" "deb $mirror bookworm-updates main" "deb $security bookworm-security main" \
  >"$logs/mmdebstrap.log" 2>&1 || status=$?
echo "fresh: clean Debian 12 root (mmdebstrap, minbase): exit $status after $(minutes $(($(date +%s) - start)))"
if [ "$status" -ne 0 ]; then
  tail -n 40 "$logs/mmdebstrap.log"
  exit 1
fi
# A new machine can resolve the archive's name.
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

git clone --quiet --no-local --no-checkout . "$root/root/brindlecap"
git -C "$root/root/brindlecap" checkout --quiet --detach "$head"
echo "fresh: clean clone of $head in $root/root/brindlecap"

step setup host "bash scripts/setup.sh"
step demo private "bash scripts/demo.sh" || status=1
echo "fresh: demo's closing line: $(tail -n 1 "$logs/demo.log")"
step test private "bash scripts/test.sh" || status=1
grep -E '^test: .* done after' "$logs/test.log" | sed 's/^/fresh: /' || true
echo "fresh: test command's closing line: $(tail -n 1 "$logs/test.log")"
exit "$status"
