# Uploads that complete.

# upload_completes: an upload that shows the progress window, closes it and
# shows no alert. The instrument answers the handshake after 3 s
# (--connect-delay 3000, well within the program's 5 s): the transfer that
# follows may be over in a moment, and the progress window is seen all the
# same.
upload_completes() {
  upload
  wait_window "$PROGRESS" 10 >/dev/null
  wait_no_window "$PROGRESS" 30
  expect_no_alert
}

# A good file: the handshake, then every packet byte for byte in file order;
# a second Upload sends it all again.
case_good_file() {
  start_broker --connect-delay 3000 --ack-delay 100
  start_app
  load_firmware 5
  [ "${#PACKETS[@]}" -eq 5 ] || fail "the test file is not 5 packets"

  upload_completes
  expect_received 0 "$HANDSHAKE" "${PACKETS[@]}"

  upload_completes
  expect_received 0 "$HANDSHAKE" "${PACKETS[@]}" "$HANDSHAKE" "${PACKETS[@]}"
  close_app
}

# Traffic that is no answer is passed over: the broker's steady stream of
# notes, active sensing and SysEx, and, ahead of the right acknowledgement,
# refusals (status 00) that are not it: another packet's, another type's,
# another header's, another length's.
case_unrelated_traffic() {
  start_broker --flood 2 --connect-delay 3000 --ack-delay 20 \
    --packet 1:before=f0003a5c200072060500f7 \
    --packet 2:before=f0003a5c20007d060200f7 \
    --packet 2:before=f0003a5d200072060200f7 \
    --packet 2:before=f0003a5c2000720602000000f7
  start_app
  load_firmware 4
  upload_completes
  expect_received 0 "$HANDSHAKE" "${PACKETS[@]}"
  close_app
}
