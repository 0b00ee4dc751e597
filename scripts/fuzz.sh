#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each one for a bounded time, several
# at once: first over its seeds in fuzz/corpus/<target> (a regression run),
# then on new inputs mutated from them. A target with a dictionary
# fuzz/dictionaries/<target>.dict (libFuzzer's format: one quoted token a
# line) mutates with its tokens as well.
#
#   scripts/fuzz.sh [--seconds N] [--jobs N] [target...]
#
# Without targets, runs all of them (`ls fuzz/targets`); scripts/test.sh runs
# all for a few seconds each. For a long search, run one target by hand:
#   scripts/fuzz.sh --seconds 3600 sdp
# The inputs a run finds are kept in <build>/corpus/<target> and continue
# the next run. A crash leaves its input in <build>/crashes/ and the run fails
# with the target's report; reproduce it with
#   <build>/fuzz/fuzz_<target> <input>
# Inputs of faults not yet mended are kept in fuzz/crashes/<target>/: such a
# target only runs its seeds here (it would find the same fault again at
# once). Once the fault is mended, its input moves into fuzz/corpus/<target>/
# and the target is fuzzed again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=20
jobs=$(nproc)
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/fuzz/targets/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

CC=${FUZZ_CC:-clang-14} CXX=${FUZZ_CXX:-clang++-14} cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DMOVARA_FUZZ=ON -DMOVARA_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/crashes" "$build/logs"
# The targets write each input into a file of a private folder below TMPDIR;
# in memory, the syncs of a save cost nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# Runs one target; its output goes to a log, of which a fault's report is shown.
run_target() {
  local name=$1
  local work="$build/corpus/$name"
  local log="$build/logs/$name.log"
  local known="$root/fuzz/crashes/$name"
  local limit=(-max_total_time="$seconds")
  if [ -n "$(ls -A "$known" 2>/dev/null)" ]; then limit=(-runs=0); fi
  local dictionary=()
  if [ -f "$root/fuzz/dictionaries/$name.dict" ]; then
    dictionary=(-dict="$root/fuzz/dictionaries/$name.dict")
  fi
  mkdir -p "$work"
  # -timeout: one input that runs this long counts as a hang (a fault).
  # -close_fd_mask=2: the parsers' own warnings stay out of the log; the
  # fuzzer's and the sanitizers' reports still reach it.
  if "$build/fuzz/fuzz_$name" "${limit[@]}" "${dictionary[@]}" -timeout=25 -rss_limit_mb=2048 \
      -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$build/crashes/$name-" \
      "$work" "$root/fuzz/corpus/$name" >"$log" 2>&1; then
    local count
    count=$(grep -m1 'stat::number_of_executed_units' "$log" | grep -o '[0-9]*$')
    if [ "${limit[0]}" = -runs=0 ]; then
      echo "fuzz $name: seeds only ($count inputs), open faults in fuzz/crashes/$name"
    else
      echo "fuzz $name: $count inputs in $seconds s, no fault"
    fi
    return 0
  fi
  echo "fuzz $name: FAULT"
  awk '/ERROR: |runtime error|deadly signal|ALARM|out-of-memory/ {shown = 1}
       shown && !/^ *0x[0-9a-f]+: |Shadow byte|^  [A-Z][a-z ]+:/ {print}
       /^SUMMARY/ {shown = 0}
       /Test unit written|^Base64/ {print}' "$log"
  return 1
}

failed=0
running=0
for name in "${targets[@]}"; do
  if [ ! -f "$root/fuzz/targets/$name.cpp" ]; then
    echo "fuzz.sh: no target $name" >&2
    exit 2
  fi
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
