#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# unit, gui and e2e tests, the same tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets for a bounded time, and a few
# e2e cases again on the kernel's own MIDI sequencer in a virtual machine (vm).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

bash scripts/install-deps.sh

# run_ctest DIR JOBS LABEL-REGEX: the tests of those labels; finding none is
# a failure, not a success.
run_ctest() {
  (cd "$1" && ctest --output-on-failure --no-tests=error -j "$2" -L "$3")
}

# Every test carries one of the labels run below; one without would never run.
check_labels() {
  local unlabelled
  unlabelled=$(cd "$1" && ctest -N -LE '^(unit|gui|e2e|vm)$' | grep -c 'Test *#' || true)
  [ "$unlabelled" -eq 0 ] || { echo "tests in $1 without a unit, gui, e2e or vm label:" >&2; (cd "$1" && ctest -N -LE '^(unit|gui|e2e|vm)$') >&2; exit 1; }
}

echo "== build"
bash scripts/build.sh build
check_labels build
echo "== tests"
run_ctest build "$jobs" unit
echo "== window and end-to-end tests"
# Each keeps two processors busy (see tests/CMakeLists.txt), so ctest runs
# half as many at a time as it is given jobs.
run_ctest build "$jobs" 'gui|e2e'

echo "== sanitizer build"
bash scripts/build.sh build-asan -DKORVANTA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
echo "== tests under the sanitizers"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_ctest build-asan "$jobs" unit
run_ctest build-asan "$jobs" e2e

echo "== fuzzing"
bash scripts/fuzz.sh

echo "== end-to-end cases on the stand-in and, in a virtual machine, on the kernel's sequencer"
# Last, as the slowest, so that its failures hide no other result. Each guest
# counts for two processors, like a window test.
run_ctest build "$jobs" vm
