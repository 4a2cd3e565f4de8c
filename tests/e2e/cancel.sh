# Cancel in the progress window: the transfer stops at once, one alert comes
# with the text of the wait that was cut short, and Upload still works
# afterwards.

# cancel_now: Escape in the progress window, which must then close well
# before any time-out of the transfer would have ended it: within 3 s of the
# first press (a press the window did not take yet is made again after 1 s).
cancel_now() {
  local progress pressed took
  progress=$(wait_window "$PROGRESS")
  wait_drawn "$progress"
  note "Cancel"
  pressed=${EPOCHREALTIME/./}
  dismiss "$progress" Escape 1
  took=$((${EPOCHREALTIME/./} - pressed))
  [ "$took" -lt 3000000 ] || fail "the progress window closed $((took / 1000)) ms after Cancel"
}

case_during_handshake() {
  start_broker --no-connect-reply
  start_app
  load_firmware 3
  upload
  wait_until 10 received_at_least 1 || fail "no handshake"
  sleep 0.5
  cancel_now
  expect_one_alert "Connection failed" 10
  expect_received 0 "$HANDSHAKE"

  # Upload is still enabled: a second press starts over with the handshake.
  upload
  wait_until 10 received_at_least 2 || fail "Upload did nothing after a cancel"
  cancel_now
  expect_one_alert "Connection failed" 10
  expect_received 0 "$HANDSHAKE" "$HANDSHAKE"
  close_app
}

case_during_ack_wait() {
  start_broker --packet 1:silent
  start_app
  load_firmware 4
  upload
  wait_until 10 received_at_least 3 || fail "packet 1 was not sent"
  sleep 0.5
  cancel_now
  expect_one_alert "Timed out waiting for retry response" 10
  expect_received 0 "$HANDSHAKE" "${PACKETS[@]:0:2}"

  # The instrument answers every later packet: a second press sends the
  # whole file from the handshake on and completes.
  upload
  wait_until 10 received_at_least 8 || fail "the second upload did not send the file"
  wait_no_window "$PROGRESS" 10
  expect_no_alert
  expect_received 0 "$HANDSHAKE" "${PACKETS[@]:0:2}" "$HANDSHAKE" "${PACKETS[@]}"
  close_app
}
