#!/usr/bin/env bash
# Runs the utility against a simulated Korvanta12 on virtual MIDI ports, for
# trying it by hand. Builds build-e2e first (or the tree given with --build).
#   scripts/with-instrument.sh [--build DIR] [instrument options...]
# The instrument options are KorvantaMidiBroker's (see the top of
# tests/midi-standin/InstrumentOptions.h), for instance:
#   scripts/with-instrument.sh --ack-delay 200
#   scripts/with-instrument.sh --packet 3:status=02
#   scripts/with-instrument.sh --port KORVANTA12 --port Korvanta12:in
# A firmware file to upload:
#   build-e2e/tests/midi-standin/KorvantaMidiBroker firmware 20 /tmp/fw.syx
# Everything the instrument receives and sends is written, one line each, to
# the record whose path is printed at start. Without a display the utility
# runs on a virtual one (see scripts/run.sh for how to look at it).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-e2e
if [ "${1:-}" = "--build" ]; then
  dir=$2
  shift 2
fi

bash scripts/build.sh "$dir" >/dev/null
app=$(find "$dir/KorvantaUpdater_artefacts" -type f -name KorvantaUpdater -perm -u+x | head -1)
broker=$dir/tests/midi-standin/KorvantaMidiBroker
standin=$dir/tests/midi-standin/libKorvantaSeqStandin.so

work=$(mktemp -d "${TMPDIR:-/tmp}/korvanta-instrument.XXXXXX")
"$broker" --socket "$work/midi.sock" --log "$work/record" "$@" &
broker_pid=$!
trap 'kill "$broker_pid" 2>/dev/null || true; wait "$broker_pid" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  [ -S "$work/midi.sock" ] && break
  kill -0 "$broker_pid" 2>/dev/null || exit 1
  sleep 0.05
done

echo "The instrument's record: $work/record"

# A sanitized build needs its runtime ahead of the stand-in.
preload=$standin
runtime=$(ldd "$app" | awk '/libasan\.so/ { print $3 }')
[ -z "$runtime" ] || preload="$runtime:$preload"

run_app() {
  KORVANTA_MIDI_BROKER="$work/midi.sock" LD_PRELOAD="$preload" "$app"
}

if [ -n "${DISPLAY:-}" ]; then
  run_app
else
  echo "No display: the utility runs on a virtual one. See scripts/run.sh for how to look at it."
  export -f run_app
  export work preload app
  bash scripts/with-display.sh bash -c 'echo "$DISPLAY" > /tmp/korvanta-display; run_app'
fi
