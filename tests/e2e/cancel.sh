# Cancel in the progress window: the transfer stops at once, one alert comes
# with the text of the wait that was cut short, and Upload still works
# afterwards.

case_during_handshake() {
  start_broker --no-connect-reply
  start_app
  load_firmware 3
  upload
  wait_until 10 received_at_least 1 || fail "no handshake"
  cancel_in_wait 5
  expect_one_alert "Connection failed" 10
  expect_received 0 "$HANDSHAKE"

  # Upload is still enabled: a second press starts over with the handshake.
  upload
  wait_until 10 received_at_least 2 || fail "Upload did nothing after a cancel"
  cancel_in_wait 5
  expect_one_alert "Connection failed" 10
  expect_received 0 "$HANDSHAKE" "$HANDSHAKE"
  close_app
}

# Packet 0 is never acknowledged: the program waits up to a minute for it
# (the instrument erases first), which no machine, however slow, outruns.
case_during_ack_wait() {
  start_broker --packet 0:silent
  start_app
  load_firmware 4
  upload
  wait_until 10 received_at_least 2 || fail "packet 0 was not sent"
  cancel_in_wait 60
  expect_one_alert "Timed out waiting for retry response" 10
  expect_received 0 "$HANDSHAKE" "${PACKETS[0]}"

  # The instrument answers every later packet: a second press sends the
  # whole file from the handshake on and completes.
  upload
  wait_until 10 received_at_least 7 || fail "the second upload did not send the file"
  wait_no_window "$PROGRESS" 10
  expect_no_alert
  expect_received 0 "$HANDSHAKE" "${PACKETS[0]}" "$HANDSHAKE" "${PACKETS[@]}"
  close_app
}
