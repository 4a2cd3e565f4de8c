# Cancel in the progress window: the transfer stops at once, one alert comes
# with the text of the wait that was cut short, and Upload still works
# afterwards.

# cancel_in_wait SECONDS: called as soon as the instrument has the message
# whose answer the program now waits for, at most SECONDS: Escape in the
# progress window, at once and again while it stays (a press that came
# before the window took keys is lost). The window must close within 3 s of
# the first press, and half a second short of SECONDS after the message was
# seen: a window that closed later may have been closed by the wait's own
# time-out rather than by Cancel, which ends with the same alert. (The
# message went out a little before the test saw it; the half second covers
# that.)
cancel_in_wait() {
  local seen=${EPOCHREALTIME/./} progress pressed gone
  progress=$(wait_window "$PROGRESS")
  note "Cancel"
  press_until_gone "$progress" Escape 0.5
  gone=${EPOCHREALTIME/./}
  pressed=${PRESSED_AT:-$gone}
  note "the progress window closed $(((gone - pressed) / 1000)) ms after the first press, $(((gone - seen) / 1000)) ms into the wait"
  [ $((gone - pressed)) -lt 3000000 ] || fail "the progress window closed $(((gone - pressed) / 1000)) ms after Cancel"
  [ $((gone - seen)) -lt $(($1 * 1000000 - 500000)) ] ||
    fail "the progress window closed $(((gone - seen) / 1000)) ms into a wait of $1 s: perhaps by its time-out, not by Cancel"
}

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

case_during_ack_wait() {
  start_broker --packet 1:silent
  start_app
  load_firmware 4
  upload
  wait_until 10 received_at_least 3 || fail "packet 1 was not sent"
  cancel_in_wait 6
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
