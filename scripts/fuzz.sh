#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-16, libc++, ASan + UBSan) and runs each
# over its stored corpus in fuzz/corpus/<target>/ with fuzz/dict/<target>.dict.
#   bash scripts/fuzz.sh              short pass: every stored input, then
#                                     FUZZ_RUNS (default 20000) new ones per target
#   bash scripts/fuzz.sh --long SECS  explore for SECS seconds per target (default
#                                     600) and merge what grows coverage into the
#                                     stored corpus
#   FUZZ_TARGETS="a b"                only these targets (names without _fuzz)
# A crash, a sanitizer report, a broken invariant, a timeout or running out
# of memory fails the pass; the input is kept as fuzz-build/artifacts/<target>-*.
# libFuzzer rather than AFL++: it runs in-process, needs no extra package and
# uses the same sanitizers.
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
ninja -C "$build" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
status=0
for exe in "$build"/fuzz/*_fuzz; do
  name=$(basename "$exe")
  target=${name%_fuzz}
  if [ -n "${FUZZ_TARGETS:-}" ] && ! [[ " $FUZZ_TARGETS " == *" $target "* ]]; then continue; fi
  corpus=fuzz/corpus/$target
  mkdir -p "$corpus"
  args=(-rss_limit_mb=2048 -max_len="${FUZZ_MAX_LEN:-8192}" -timeout=20 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$target-")
  [ -f "fuzz/dict/$target.dict" ] && args+=(-dict="fuzz/dict/$target.dict")
  # New inputs go to a scratch folder first, so a short pass never changes
  # the stored corpus.
  work=$(mktemp -d)
  log=$build/$name.log
  start=$(date +%s)
  if [ "$mode" = long ]; then
    "$exe" "${args[@]}" -max_total_time="$seconds" "$work" "$corpus" >"$log" 2>&1 || status=1
    "$exe" -merge=1 "$corpus" "$work" >>"$log" 2>&1 || true
  else
    "$exe" "${args[@]}" -runs="$runs" "$work" "$corpus" >"$log" 2>&1 || status=1
  fi
  rm -rf "$work"
  executed=$(grep -E '^stat::number_of_executed_units:' "$log" | tail -n 1 | awk '{print $2}')
  echo "fuzz $target: ${executed:-?} executions in $(($(date +%s) - start)) s, corpus $(ls "$corpus" | wc -l) inputs"
  if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|invariant broken' "$log"; then
    echo "fuzz $target: FAILED (see $log)"
    grep -E 'ERROR|runtime error|invariant broken|#[0-9]+ 0x|Test unit written' "$log" | head -n 20
    status=1
  fi
done
exit $status
