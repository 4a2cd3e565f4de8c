#!/usr/bin/env bash
# Runs the sequencer probe (KorvantaSequencerProbe) on the stand-in and, in
# the virtual machine of scripts/vm.sh, on the kernel's sequencer, and fails
# on any line in which the two transcripts differ.
# Needs: KORVANTA_PROBE, KORVANTA_BROKER, KORVANTA_STANDIN, KORVANTA_BUILD_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/display.sh" # wait_until

work=$(mktemp -d "${TMPDIR:-/tmp}/korvanta-probe.XXXXXX")
broker_pid=
cleanup() {
  [ -z "$broker_pid" ] || kill "$broker_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

"$KORVANTA_BROKER" --socket "$work/midi.sock" --log "$work/record" >"$work/broker.log" 2>&1 &
broker_pid=$!
wait_until 10 test -S "$work/midi.sock" || { echo "FAIL: the broker did not start: $(cat "$work/broker.log")" >&2; exit 1; }

status=0
KORVANTA_MIDI_BROKER="$work/midi.sock" LD_PRELOAD="$KORVANTA_STANDIN" "$KORVANTA_PROBE" >"$work/standin.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/standin.txt"; echo "FAIL: the probe ended with $status on the stand-in" >&2; exit 1; }

bash "$here/../../scripts/vm.sh" --build "$KORVANTA_BUILD_DIR" --work "$work" --timeout 240 -- "$KORVANTA_PROBE" >"$work/kernel.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/kernel.txt"; echo "FAIL: the probe ended with $status on the kernel's sequencer" >&2; exit 1; }

# Both must have seen the traffic, not merely failed alike.
grep -q 'got type 130 variable 290 decoded 290' "$work/kernel.txt" || { cat "$work/kernel.txt"; echo "FAIL: the probe saw no traffic" >&2; exit 1; }

if ! diff -u --label "stand-in" --label "kernel's sequencer" "$work/standin.txt" "$work/kernel.txt"; then
  echo "FAIL: the stand-in differs from the kernel's sequencer (lines - and +); files in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "PASS: the stand-in shows what the kernel's sequencer shows"
