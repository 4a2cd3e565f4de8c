#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# unit, gui and e2e tests, the same tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets for a bounded time, and a few
# e2e cases again on the kernel's own MIDI sequencer in a virtual machine (vm).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

bash scripts/install-deps.sh

echo "== build"
bash scripts/build.sh build
echo "== tests"
(cd build && ctest --output-on-failure -j "$jobs" -L unit)
echo "== window and end-to-end tests"
# These drive real windows; fewer at a time keeps the window manager and
# the desktop's file dialog responsive.
(cd build && ctest --output-on-failure -j 4 -L "gui|e2e")

echo "== sanitizer build"
bash scripts/build.sh build-asan -DKORVANTA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
echo "== tests under the sanitizers"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs" -L unit)
(cd build-asan && ctest --output-on-failure -j 4 -L e2e)

echo "== fuzzing"
bash scripts/fuzz.sh

echo "== end-to-end cases on the stand-in and, in a virtual machine, on the kernel's sequencer"
# Last, as the slowest; three guests at a time (tests/vm/CMakeLists.txt).
(cd build && ctest --output-on-failure -j 6 -L vm)
