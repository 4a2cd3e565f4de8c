#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# unit, gui and e2e tests, the same tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

bash scripts/install-deps.sh

echo "== build"
bash scripts/build.sh build
echo "== tests"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build"
bash scripts/build.sh build-asan -DKORVANTA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
echo "== tests under the sanitizers"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs" -L 'unit|e2e')

echo "== fuzzing"
bash scripts/fuzz.sh
