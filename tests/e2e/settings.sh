# The "MIDI Settings" dialog works on the ports the utility uses.

readonly input_checkbox_xy=(190 77) # the first entry of "Active MIDI inputs"
readonly output_combo_xy=(325 130)  # "MIDI Output"

# choose_output ITEM: picks from the output list, which holds "<< none >>",
# a separator, then one entry per output port: ITEM 0 is none, 1 the first
# port. Checks that the list has exactly one port entry.
choose_output() {
  click "$settings" "${output_combo_xy[@]}"
  local menu height
  menu=$(wait_window '^menu$')
  height=$(xwininfo -id "$menu" | awk '/Height:/ { print $2 }')
  # none and one port, with a separator between: about two and a half rows.
  [ "$height" -ge 40 ] && [ "$height" -le 60 ] || fail "the output list is not none plus one port (height $height)"
  local y=12
  [ "$1" -eq 0 ] || y=$((height - 12))
  # A menu takes clicks once it has drawn itself.
  press_until 3 3 "a click on entry $1 of the output list" "closing of the list" \
    click_drawn "$menu" 100 "$y" -- no_window '^menu$' || fail "the output list did not take the click"
}

# lines_at_least N LINE: the record holds LINE N times or more.
lines_at_least() {
  [ "$(record | grep -cx -- "$2" || true)" -ge "$1" ]
}

case_output_none_and_back() {
  start_broker
  start_app
  wait_until 10 has_line "subscribe 0 write" || fail "the output was not opened"
  load_firmware 3

  settings=$(open_midi_settings)
  choose_output 0
  wait_until 10 has_line "unsubscribe 0 write" || fail "choosing none kept the output open"
  close_midi_settings "$settings"
  upload
  expect_one_alert "No MIDI Output device" 10
  [ "$(received_count 0)" -eq 0 ] || fail "something was sent without an output"

  settings=$(open_midi_settings)
  choose_output 1
  wait_until 10 lines_at_least 2 'subscribe 0 write' || fail "the output was not opened again"
  close_midi_settings "$settings"
  upload
  wait_no_window "$PROGRESS" 20
  expect_no_alert
  expect_received 0 "$HANDSHAKE" "${PACKETS[@]}"
  close_app
}

# The simulated input is listed and switched off and on from the dialog;
# while it is off the instrument's answers do not reach the transfer.
case_input_off_and_on() {
  start_broker
  start_app
  wait_until 10 has_line "subscribe 0 read" || fail "the input was not opened"
  load_firmware 2

  settings=$(open_midi_settings)
  click "$settings" "${input_checkbox_xy[@]}"
  wait_until 10 has_line "unsubscribe 0 read" || fail "switching the input off kept it open"
  close_midi_settings "$settings"
  upload
  expect_one_alert "Connection failed" 15
  expect_received 0 "$HANDSHAKE"

  settings=$(open_midi_settings)
  click "$settings" "${input_checkbox_xy[@]}"
  wait_until 10 lines_at_least 2 'subscribe 0 read' || fail "the input was not opened again"
  close_midi_settings "$settings"
  upload
  wait_no_window "$PROGRESS" 20
  expect_no_alert
  expect_received 0 "$HANDSHAKE" "$HANDSHAKE" "${PACKETS[@]}"
  close_app
}
