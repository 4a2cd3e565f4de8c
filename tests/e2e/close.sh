# Closing the utility while the instrument keeps sending: the panel stops
# the deliveries before its queue goes, and the utility ends normally.

# flooded_total: the flood messages sent until the utility's input closed.
flooded_total() {
  record | awk '$1 == "flooded" { n = $3 } END { print n + 0 }'
}

case_flood() {
  start_broker --flood 20
  start_app
  wait_until 10 has_line "subscribe 0 read" || fail "the input was not opened"
  sleep 2
  app_running || fail "the utility ended under the flood"
  close_app
  has_line "unsubscribe 0 read" || fail "the input was never closed"
  [ "$(flooded_total)" -gt 1000 ] || fail "the flood did not run ($(flooded_total) messages)"
}

# The same several times over with heavier traffic, each time closing soon
# after the input has opened, while deliveries are at their peak. A delivery
# that reaches anything already destroyed shows in a sanitized build.
case_teardown_repeated() {
  start_broker --flood 50
  local round
  for round in 1 2 3 4 5 6; do
    start_app
    wait_until 10 subscribes_at_least "$round" || fail "round $round: the input was not opened"
    sleep 0.$((RANDOM % 9 + 1))
    close_app
  done
}

subscribes_at_least() {
  [ "$(record | grep -c '^subscribe 0 read$' || true)" -ge "$1" ]
}

# The MIDI service going away under the utility (the broker ends): the
# utility carries on without MIDI and still ends normally.
case_midi_gone() {
  start_broker --flood 5
  start_app
  wait_until 10 has_line "subscribe 0 read" || fail "the input was not opened"
  kill "$BROKER_PID"
  wait "$BROKER_PID" 2>/dev/null || true
  BROKER_PID=
  sleep 2
  app_running || fail "the utility ended when MIDI went away"
  # Its MIDI input thread must not spin on the closed connection.
  local ticks_before ticks_after
  ticks_before=$(awk '{ print $14 + $15 }' "/proc/$APP_PID/stat")
  sleep 2
  ticks_after=$(awk '{ print $14 + $15 }' "/proc/$APP_PID/stat")
  [ $((ticks_after - ticks_before)) -lt 100 ] || fail "the utility is busy with no MIDI ($((ticks_after - ticks_before)) ticks in 2 s)"
  close_app
}
