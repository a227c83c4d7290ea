#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-16, libc++, ASan + UBSan) and runs each
# over its stored corpus.
#   bash scripts/fuzz.sh              short pass: a bounded number of runs per target
#   bash scripts/fuzz.sh --long SECS  explore for SECS seconds per target, growing the corpus
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

mode=short
seconds=0
if [ "${1:-}" = --long ]; then
  mode=long
  seconds=${2:-600}
fi
runs=${FUZZ_RUNS:-20000}

build=${FUZZ_BUILD_DIR:-fuzz-build}
CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLECAP_FUZZ=ON >/dev/null
ninja -C "$build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for exe in "$build"/fuzz/*_fuzz; do
  name=$(basename "$exe")
  corpus=fuzz/corpus/${name%_fuzz}
  mkdir -p "$corpus"
  args=(-rss_limit_mb=2048 -max_len=${FUZZ_MAX_LEN:-8192} -timeout=20)
  [ -f "fuzz/dict/${name%_fuzz}.dict" ] && args+=(-dict="fuzz/dict/${name%_fuzz}.dict")
  if [ "$mode" = long ]; then
    work=$(mktemp -d)
    "$exe" "${args[@]}" -max_total_time="$seconds" "$work" "$corpus" >"$build/$name.log" 2>&1 || status=1
    # Keep the corpus small: merge what was found into the stored one.
    "$exe" -merge=1 "$corpus" "$work" >>"$build/$name.log" 2>&1 || true
    rm -rf "$work"
  else
    work=$(mktemp -d)
    "$exe" "${args[@]}" -runs="$runs" "$work" "$corpus" >"$build/$name.log" 2>&1 || status=1
    rm -rf "$work"
  fi
  line=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW)' "$build/$name.log" | tail -n 1 || true)
  echo "fuzz $name: ${line:-no progress line}"
  if grep -qE 'ERROR: (AddressSanitizer|libFuzzer)|runtime error:' "$build/$name.log"; then
    echo "fuzz $name: FAILED (see $build/$name.log)"
    sed -n '1,60p' "$build/$name.log" | grep -E 'ERROR|runtime error|#[0-9]+ 0x' | head -n 20
    status=1
  fi
done
exit $status
