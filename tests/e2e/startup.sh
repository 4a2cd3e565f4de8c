# Start-up: which of the simulated ports the utility opens by name.

# subscribed LABEL read|write: the utility holds that connection now.
subscribed() {
  record | awk -v l="$1" -v d="$2" '$2 == l && $3 == d { n += ($1 == "subscribe") - ($1 == "unsubscribe") } END { exit !(n > 0) }'
}

never_subscribed() {
  ! record | grep -q "^subscribe $1 $2\$"
}

# Gives the utility time to open what it is going to open. It opens its
# ports before it shows its main window, which start_app has waited for; the
# instrument has seen its first sequencer client by then. (The kernel's
# sequencer announces no change of a client's name, so a name the instrument
# looks up late may be missing from its record.)
settle() {
  wait_until 10 has_opened_a_client || fail "the utility never opened the sequencer"
  pause 2 "no port opened"
}

has_opened_a_client() { record | grep -q '^open '; }

case_exact() {
  start_broker
  start_app
  wait_until 10 subscribed 0 read || fail "the input Korvanta12 was not opened"
  wait_until 10 subscribed 0 write || fail "the output Korvanta12 was not opened"
  no_window "$ALERT" || fail "an alert at start"
  close_app
  ! subscribed 0 read && ! subscribed 0 write || fail "ports still connected after the utility ended"
}

# A name that equals Korvanta12 only when case is ignored is not opened,
# either way, and an upload then has no output to send to.
case_case_variant() {
  start_broker --port KORVANTA12 --port korvanta12
  start_app
  settle
  for label in 0 1; do
    never_subscribed $label read && never_subscribed $label write || fail "port $label opened"
  done
  load_firmware 2
  upload
  expect_one_alert "No MIDI Output device"
  [ "$(received_count 0)" -eq 0 ] && [ "$(received_count 1)" -eq 0 ] || fail "something was sent"
  close_app
}

# The exact name wins over a case variant listed first, and of two exact
# ones the first in the port list is opened.
case_first_exact() {
  start_broker --port "Other Synth" --port KORVANTA12 --port Korvanta12 --port Korvanta12
  start_app
  wait_until 10 subscribed 2 read || fail "the first Korvanta12 input was not opened"
  wait_until 10 subscribed 2 write || fail "the first Korvanta12 output was not opened"
  pause 1 "no other port opened"
  for label in 0 1 3; do
    never_subscribed $label read && never_subscribed $label write || fail "port $label opened"
  done
  close_app
}

# Only the side that exists is set up: with the input alone there is no
# output, so an upload fails before anything is sent.
case_input_only() {
  start_broker --port Korvanta12:in
  start_app
  wait_until 10 subscribed 0 read || fail "the input was not opened"
  never_subscribed 0 write || fail "an output was opened"
  load_firmware 2
  upload
  expect_one_alert "No MIDI Output device"
  [ "$(received_count 0)" -eq 0 ] || fail "something was sent"
  close_app
}

# With the output alone the handshake goes out, but no answer can come back.
case_output_only() {
  start_broker --port Korvanta12:out
  start_app
  wait_until 10 subscribed 0 write || fail "the output was not opened"
  never_subscribed 0 read || fail "an input was opened"
  load_firmware 2
  upload
  expect_one_alert "Connection failed" 15
  expect_received 0 "$HANDSHAKE"
  close_app
}

# No broker at all: like a machine without MIDI. The utility starts without
# an alert and ends normally.
case_no_midi() {
  start_app
  pause 2 "no alert, and the utility keeps running"
  no_window "$ALERT" || fail "an alert at start"
  app_running || fail "the utility ended by itself"
  close_app
}
