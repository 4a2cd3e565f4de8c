#!/usr/bin/env bash
# Runs the utility against a simulated Korvanta12 on virtual MIDI ports, for
# trying it by hand. Builds what it runs in build/ first (or in the tree given
# with --build, as that tree was configured).
#   scripts/with-instrument.sh [--build DIR] [instrument options...]
# The instrument options are KorvantaMidiBroker's (see the top of
# tests/midi-standin/InstrumentOptions.h), for instance:
#   scripts/with-instrument.sh --ack-delay 200
#   scripts/with-instrument.sh --packet 3:status=02
#   scripts/with-instrument.sh --port KORVANTA12 --port Korvanta12:in
# A firmware file to upload:
#   build/tests/midi-standin/KorvantaMidiBroker firmware 20 /tmp/fw.syx
# Everything the instrument receives and sends is written, one line each, to
# the record whose path is printed at start. Without a display the utility
# runs on a virtual one (see scripts/run.sh for how to look at it).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
if [ "${1:-}" = "--build" ]; then
  dir=$2
  shift 2
fi

targets=(KorvantaUpdater KorvantaMidiBroker KorvantaSeqStandin)
if [ -f "$dir/CMakeCache.txt" ]; then
  ninja -C "$dir" "${targets[@]}" >/dev/null
else
  bash scripts/build.sh "$dir" -- "${targets[@]}" >/dev/null
fi
# The instrument and the utility's MIDI set-up are the tests' own.
source tests/support/lib.sh
KORVANTA_APP=$(find "$dir/KorvantaUpdater_artefacts" -type f -name KorvantaUpdater -perm -u+x | head -1)
KORVANTA_BROKER=$dir/tests/midi-standin/KorvantaMidiBroker
KORVANTA_STANDIN=$dir/tests/midi-standin/libKorvantaSeqStandin.so

WORK=$(mktemp -d "${TMPDIR:-/tmp}/korvanta-instrument.XXXXXX")
trap 'kill "$BROKER_PID" 2>/dev/null || true; wait "$BROKER_PID" 2>/dev/null || true' EXIT
start_broker "$@"
echo "The instrument's record: $WORK/record"

app_midi_environment
dialog_without_preload
app=(env PATH="$WORK/bin:$PATH" "${APP_ENVIRONMENT[@]}" "$KORVANTA_APP")

if [ -n "${DISPLAY:-}" ]; then
  "${app[@]}"
else
  echo "No display: the utility runs on a virtual one. See scripts/run.sh for how to look at it."
  bash scripts/with-display.sh bash -c 'echo "$DISPLAY" > /tmp/korvanta-display; exec "$@"' utility "${app[@]}"
fi
