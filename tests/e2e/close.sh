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
  pause 2 "the utility keeps running under the flood"
  app_running || fail "the utility ended under the flood"
  close_app
  has_line "unsubscribe 0 read" || fail "the input was never closed"
  [ "$(flooded_total)" -gt 1000 ] || fail "the flood did not run ($(flooded_total) messages)"
}

# The same several times over with heavier traffic, each time closing soon
# after the input has opened, while deliveries are at their peak, at a moment
# chosen at random. A delivery that reaches anything already destroyed shows
# in a sanitized build.
case_teardown_repeated() {
  start_broker --flood 50
  local round
  for round in 1 2 3 4 5 6; do
    start_app
    wait_until 10 subscribes_at_least "$round" || fail "round $round: the input was not opened"
    pause 0.$((RANDOM % 9 + 1)) "the utility keeps running under the flood until it is closed"
    close_app
  done
}

# cpu_ticks PID: the processor time the process has used, in clock ticks.
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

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
  pause 2 "the utility keeps running without MIDI"
  app_running || fail "the utility ended when MIDI went away"
  # Its MIDI input thread must not spin on the closed connection: the
  # utility uses less than a quarter of a processor (a thread that spins
  # takes a whole one where one is to spare).
  local ticks_before ticks_after since used
  ticks_before=$(cpu_ticks "$APP_PID")
  since=${EPOCHREALTIME/./}
  pause 2 "the utility stays idle"
  ticks_after=$(cpu_ticks "$APP_PID")
  used=$(awk -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" -v us=$((${EPOCHREALTIME/./} - since)) \
    'BEGIN { printf "%.2f", t / hz / (us / 1e6) }')
  note "the utility used $used of a processor"
  awk -v u="$used" 'BEGIN { exit !(u < 0.25) }' || fail "the utility is busy with no MIDI ($used of a processor)"
  close_app
}
