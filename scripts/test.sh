#!/usr/bin/env bash
# Installs what the tests need, then builds in five build folders and runs
# what the first four build:
#  1. every test, built with AddressSanitizer and UndefinedBehaviorSanitizer
#     (BUILD_DIR, default build/test);
#  2. the tests of every subsystem that starts threads or is called from them,
#     built with ThreadSanitizer (TSAN_BUILD_DIR, default build/tsan);
#  3. the release that scripts/run.sh installs, with the benchmarks
#     (RELEASE_BUILD_DIR, default build/release-check): installed into a
#     temporary prefix and run there with a test camera
#     (scripts/release_check.sh);
#  4. the fuzz targets of fuzz/, built with clang and run a few seconds each
#     from their seeds (FUZZ_BUILD_DIR, default build/fuzz; scripts/fuzz.sh);
#  5. the libraries whose classes name the lock of their shared state, built
#     with clang's thread-safety analysis (TSA_BUILD_DIR, default build/tsa).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/test}
tsan_build=${TSAN_BUILD_DIR:-$root/build/tsan}
release_build=${RELEASE_BUILD_DIR:-$root/build/release-check}
export FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=$(nproc)

stage_start=$SECONDS
stage() {
  if [ -n "${stage_name:-}" ]; then
    echo "== $stage_name: $((SECONDS - stage_start)) s"
  fi
  stage_name=$1
  stage_start=$SECONDS
  [ -n "$stage_name" ] && echo "== $stage_name"
  return 0
}

stage "setting up"
bash "$root/scripts/setup-deps.sh"

stage "format"
# Every C++ source of the tree in the tree's own format (.clang-format).
(cd "$root" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror)
# Every folder's src/ stays its own: other folders include what it publishes
# under include/<folder>/ (scripts/check_includes.py names each file and line).
/usr/bin/python3 "$root/scripts/check_includes.py" "$root"

stage "AddressSanitizer build"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DMOVARA_SANITIZE=ON -DMOVARA_WERROR=ON -DMOVARA_TESTS=ON
cmake --build "$build"

# The release build runs beside the two test stages, which leave much of the
# machine idle while they wait on cameras and clocks; at the lowest priority
# it takes only what the tests leave. Its own time is printed when it ends.
# It runs in a process group of its own, ended with the script whatever the
# outcome. Built as scripts/run.sh builds it, without -Werror: g++ 12 at -O2
# warns falsely inside the standard library's string code (its -Wrestrict on
# inlined concatenations); the Debug builds above hold the warnings.
mkdir -p "$release_build"
# shellcheck disable=SC2016
setsid bash -c '
  set -e
  started=$SECONDS
  # A session of its own is a scheduling group of its own where the kernel
  # groups sessions (autogroup): the group is niced, or the build would
  # share the machine half and half with the tests whatever its own nice.
  echo 19 >/proc/self/autogroup 2>/dev/null || true
  cmake -S "$1" -B "$2" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DMOVARA_TESTS=OFF -DMOVARA_BENCH=ON >/dev/null
  nice -n 19 cmake --build "$2"
  echo "release build: $((SECONDS - started)) s"
' release-build "$root" "$release_build" >"$release_build/build.log" 2>&1 &
release_pid=$!
trap 'kill -- -"$release_pid" 2>/dev/null || true' EXIT

stage "AddressSanitizer tests"
# intercept_tls_get_addr=0: the leak checker of g++ 12 misreads the thread-local
# blocks of libraries loaded at run time under Debian 12's C library and
# crashes while scanning them. The leak checker takes the flag from its own
# options, so it is given there too (in ASAN_OPTIONS alone it is not enough).
(
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:intercept_tls_get_addr=0}
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
  cd "$build"
  status=0
  ctest --output-on-failure -j "$jobs" --timeout 600 --output-junit asan-tests.xml || status=$?
  # The 20 slowest tests by ctest's own timing; the listing never changes the
  # stage's result.
  /usr/bin/python3 - asan-tests.xml <<'PY' || true
import sys
import xml.etree.ElementTree as tree

cases = tree.parse(sys.argv[1]).getroot().iter("testcase")
timed = sorted(((float(c.get("time", 0)), c.get("name", "?")) for c in cases), reverse=True)
print("Slowest tests:")
for seconds, name in timed[:20]:
    print(f"{seconds:9.2f} s  {name}")
PY
  exit "$status"
)

# The test folders of the subsystems that start threads or are called from
# them: only their tests (and what they load) are built and run with
# ThreadSanitizer.
tsan_tests=(
  hub/tests store/tests stream_client/tests display/tests net_server/tests
  foundation/tests platform/tests audio/tests capture_directshow/tests
  capture_board/tests alarms/tests backup/tests playback/tests
  remote_client/tests event_viewer/tests discovery/tests browser_control/tests
)
# Every test of these folders runs here, none left out by name. The
# whole-recorder tests run here too (a minute or so each on a busy machine):
# work handed to a Qt event loop from another thread goes through
# platform::PostToThreadOf, which marks the handover for the checker, and a
# recorder test that is killed leaves no watchdog or recorder running.

stage "ThreadSanitizer build"
cmake -S "$root" -B "$tsan_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DMOVARA_TSAN=ON -DMOVARA_TESTS=ON
cmake --build "$tsan_build" --target "${tsan_tests[@]/%//all}"

stage "ThreadSanitizer tests"
(
  export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/scripts/tsan.supp second_deadlock_stack=1}
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
  failed=0
  for folder in "${tsan_tests[@]}"; do
    ctest --test-dir "$tsan_build/$folder" --output-on-failure -j "$jobs" --timeout 600 ||
      failed=1
  done
  exit "$failed"
)

stage "release build (waited for)"
release_status=0
wait "$release_pid" || release_status=$?
tail -n 1 "$release_build/build.log"
if [ "$release_status" != 0 ]; then
  tail -n 60 "$release_build/build.log"
  exit "$release_status"
fi

stage "installed release"
bash "$root/scripts/release_check.sh" "$release_build"

stage "fuzzing"
bash "$root/scripts/fuzz.sh" --seconds "${FUZZ_SECONDS:-15}"

stage "thread-safety analysis"
# A compile-time check, nothing runs: every member marked GUARDED_BY is
# touched only with its lock held (platform/thread_annotations.h). Only the
# libraries and modules of the subsystems whose classes carry the marks are
# built, with clang as the fuzz stage gets it.
tsa_targets=(
  platform foundation store_core SV_ChunkStore stream_client_core NQ_StreamPull
  hostlink_core HB_HostLink tether_core YW_Tether audio_core SN_Voice alarms_core WN_Warden
  backup_core KP_Archiver hub_core hub_event_log HubRelay host_core guardrun_core playback_core
  playback_ui RW_Replay canvas_core PX_Canvas capture_core CV_GraphCap board_core GB_BoardCap
  TW68XX BoardTune event_viewer_core event_viewer_ui LG_JournalPane discovery_core LensScout
  LensSeeker browser_core browser_viewer PelkBrowse
)
tsa_build=${TSA_BUILD_DIR:-$root/build/tsa}
tsa_cxx=${TSA_CXX:-clang++-14}
# First, that the analysis still sees the marks: the probe compiles clean,
# and with its three uses of a guarded count without the lock and its write
# of a shared value under a reader's lock it fails on each of them.
tsa_probe=(
  "$tsa_cxx" -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety
  -I"$root/platform/include" "$root/platform/tests/thread_safety_probe.cpp"
)
"${tsa_probe[@]}"
reported=$("${tsa_probe[@]}" -DMOVARA_PROBE_UNGUARDED 2>&1 | grep -c 'error: .*requires holding' || true)
if [ "$reported" != 4 ]; then
  echo "thread-safety analysis: $reported of the probe's 4 unguarded uses reported" >&2
  exit 1
fi
CC=${TSA_CC:-clang-14} CXX=$tsa_cxx cmake -S "$root" -B "$tsa_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DMOVARA_THREAD_SAFETY=ON -DMOVARA_TESTS=OFF -DMOVARA_BENCH=OFF >/dev/null
cmake --build "$tsa_build" --target "${tsa_targets[@]}"

stage ""
