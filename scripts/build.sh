#!/usr/bin/env bash
# Configures and builds one build tree with the project's standard options,
# then the caller's (a later -D wins). The options are given in full on every
# call, so a tree never keeps what an earlier, different call chose.
#   scripts/build.sh DIR [cmake options...] [-- targets...]
# KORVANTA_BUILD_JOBS caps the parallel compile jobs (default: ninja's own).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTA_BUILD_TESTS=ON
  -DKORVANTA_SANITIZE=OFF -DKORVANTA_TSAN=OFF -DKORVANTA_FUZZ=OFF)
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  options+=("$1")
  shift
done
[ $# -eq 0 ] || shift
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
ninja -C "$dir" ${KORVANTA_BUILD_JOBS:+-j "$KORVANTA_BUILD_JOBS"} "$@"
