#!/usr/bin/env bash
# Builds vmharbor and runs its tests. Without arguments every stage runs, in
# this order (this is what CI runs); name stages to run only those:
#   build  normal build (build/): every test but those labelled real_guest, the
#          crash-safety test included, the check that vmharbor is fully static
#          and the install check
#   asan   unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
#   tsan   the runtime's tests under ThreadSanitizer (build-tsan/)
#   fuzz   the fuzz targets, sharing VMHARBOR_FUZZ_BUDGET (default 300) target-seconds, or each
#          for VMHARBOR_FUZZ_SECONDS seconds when that is set (clang, build-fuzz/)
#   m32    32-bit build (build-m32/) and its unit tests, the static check included
#   realguest  the reference guest (guest/build.sh, into build/guest/ and, with the
#          network rows' work, build/guest-network/) and the whole tasks that boot it
#          for real under QEMU (label real_guest), one a core, about 7 minutes on two
#          cores, in build/
# Stops at the first stage that fails.
set -euo pipefail
cd "$(dirname "$0")/.."
all_stages=(build asan tsan fuzz m32 realguest)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  case " ${all_stages[*]} " in *" $stage "*) ;; *) echo "test.sh: unknown stage $stage" >&2; exit 2 ;; esac
done
scripts/deps.sh "${stages[@]}"
jobs=$(nproc)
# Whole-task tests spend most of their time waiting for timers and guests, not on a CPU, so
# the normal build runs several per core: on two cores, ten at a time took two thirds of the
# time six did. More than 32 at once would only crowd the host.
task_jobs=$((jobs * 5))
[ "$task_jobs" -le 32 ] || task_jobs=32
# Test programs dominate build time. They are compiled without optimisation and with line
# tables only; the code under test keeps each build's own flags. The sanitizer builds run
# unoptimised throughout, which also keeps their reports exact.
quick_tests=(-DVMHARBOR_TEST_COMPILE_OPTIONS="-O0;-g1")
quick_debug=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

configure() {  # configure <dir> <cmake options...>
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
}

run_ctest() {  # run_ctest <dir> <parallel tests> <ctest options...>
  local dir=$1 parallel=$2
  shift 2
  ctest --test-dir "$dir" --output-on-failure -j"$parallel" --timeout 900 "$@"
}

build_normal() {
  configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${quick_tests[@]}"
  cmake --build build -j"$jobs"
}

stage_build() {
  build_normal
  # The tests include release.vmharbor_is_portable (scripts/check-portable.sh): the vmharbor
  # every whole-task test runs is the released, fully static one.
  run_ctest build "$task_jobs" -LE '^real_guest$'
}

stage_asan() {
  configure build-asan "${quick_debug[@]}" -DVMHARBOR_SANITIZE=ON
  cmake --build build-asan -j"$jobs" --target unit_tests
  # Any report fails the test that caused it; leaks are reports too.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp run_ctest build-asan "$jobs" -L '^unit_'
}

stage_tsan() {
  configure build-tsan "${quick_debug[@]}" -DVMHARBOR_TSAN=ON
  cmake --build build-tsan -j"$jobs" --target runtime_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan "$jobs" -L '^unit_runtime_tests$'
}

stage_fuzz() {
  CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DVMHARBOR_FUZZ=ON -DVMHARBOR_TESTS=OFF
  cmake --build build-fuzz -j"$jobs" --target fuzz_targets
  fuzz/run.sh build-fuzz "${VMHARBOR_FUZZ_SECONDS:-}"
}

stage_m32() {
  configure build-m32 -DCMAKE_TOOLCHAIN_FILE=cmake/m32.cmake -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DVMHARBOR_TEST_COMPILE_OPTIONS=-O0
  cmake --build build-m32 -j"$jobs" --target vmharbor unit_tests
  if ! readelf -h build-m32/bin/vmharbor | grep -q 'Class: *ELF32'; then
    echo "build-m32/bin/vmharbor is not a 32-bit program" >&2
    return 1
  fi
  run_ctest build-m32 "$jobs" -L '^unit_'
}

stage_realguest() {
  build_normal
  # The tests' guest counts 80 steps: long enough to be checkpointed, suspended and quit.
  GUEST_COUNT=80 guest/build.sh build/guest
  # A guest with a network whose work serves a web page, logs its link and counts 140 steps:
  # long enough for the network suspension and for two windows of CPU time.
  GUEST_COUNT=140 GUEST_WORK=tests/realguest/guest/network_work.sh guest/build.sh build/guest-network
  # One task a core: QEMU's emulation keeps a core busy, and the checkpoint tests need the guest
  # booted within the first 25 seconds. The CPU limit's test runs alone (RUN_SERIAL).
  VMHARBOR_REAL_GUEST=1 run_ctest build "$jobs" -L '^real_guest$'
}

for stage in "${stages[@]}"; do
  echo "==== stage $stage"
  start=$SECONDS
  "stage_$stage"
  echo "==== stage $stage passed in $((SECONDS - start)) s"
done
