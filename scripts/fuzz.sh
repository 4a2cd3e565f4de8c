#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for a bounded time.
# A crash, a hang, a broken invariant or a sanitizer finding fails the script.
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
dir=build-fuzz

CC=clang CXX=clang++ bash scripts/build.sh "$dir" -DKORVANTA_FUZZ=ON -DKORVANTA_SANITIZE=ON -- EngineFuzz

# A few seeds of our own; the fuzzer grows its corpus from them.
seeds=$dir/seeds/engine
corpus=$dir/corpus/engine
artifacts=$dir/artifacts/engine/
mkdir -p "$seeds" "$corpus" "$artifacts"
# flags, connect delay, n behaviours (index status delay kind), then the file
printf '\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x02\x01\x00\x03\x02' >"$seeds/four-good-packets"
printf '\x00\x02\x01\x01\x02\x03\x00\x00\x00\x00\x00\x01\x00\x00\x02\x00' >"$seeds/second-refused"
printf '\x00\x00\x01\x00\x01\xc8\x01\x00\x00\x00' >"$seeds/first-silent"
printf '\x00\x00\x00\x00\x00\x00\x06\x10\x20\x04\xf7\x00' >"$seeds/cut-packet-then-f7"
printf '\x08\x00\x00\xf0\x05\xf7' >"$seeds/raw-short-message"
printf '\x00\x00\x00\x00\x00\x00\x06\x01\x14\x00\x02\x00\x00\x03\x00' >"$seeds/packet-cut-off-by-the-next"
printf '\x01\x00\x00' >"$seeds/no-connect-reply"
# an acknowledgement whose status byte is F7 ends at that byte in the queue
printf '\x00\x00\x02\x00\xf7\x00\x00\xf7\x32\x76\x06\xeb\x24\x00\x00' >"$seeds/status-f7"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

"$dir/tests/fuzz/EngineFuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
  -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" "$seeds"
