# Uploads that fail: exactly one alert with the failure's text, and nothing
# sent after the packet that failed. The file has 4 packets.

# packet_fails K TEXT [broker options...]: the K-th packet (from 0) fails
# with TEXT; the handshake and packets 0..K went out, nothing after them.
packet_fails() {
  local k=$1 text=$2
  shift 2
  start_broker "$@"
  start_app
  load_firmware 4
  upload
  expect_one_alert "$text" 20
  expect_received 0 "$HANDSHAKE" "${PACKETS[@]:0:k+1}"
  close_app
}


case_status_00() { packet_fails 2 "CRC Failed on Retry" --packet 2:status=00; }
case_status_02() { packet_fails 2 "Failed to write packet data on retry" --packet 2:status=02; }
# The text ends in a blank, which no screen shows.
case_status_03() { packet_fails 2 "Packet out of sequence on retry data " --packet 2:status=03; }
case_status_04() { packet_fails 1 "Unknown Error" --packet 1:status=04; }
# The highest status a SysEx message can carry (its data bytes are 7 bits),
# on the first packet, whose sequence byte is 00.
case_status_7f() { packet_fails 0 "Unknown Error" --packet 0:status=7f; }

# times_out MESSAGES SECONDS TEXT [broker options...]: once the instrument
# has received MESSAGES messages, no answer that counts comes: the program
# waits its SECONDS for one, then the alert says TEXT, and nothing more has
# gone out. The wait is timed from the moment the record showed the last
# message to the moment the X server told of the alert's window; the record
# shows it a little after it went out, for which half a second (stretched)
# is allowed.
times_out() {
  local messages=$1 seconds=$2 text=$3 sent alert shown low took
  shift 3
  start_broker "$@"
  start_app
  load_firmware 4
  watch_events windows root substructure
  upload
  wait_until 10 received_at_least "$messages" || fail "$(received_count) messages sent, expected $messages"
  sent=$(received_at "$messages")
  alert=$(wait_window "$ALERT" $((seconds + 6)))
  shown=$(wait_until 5 event_at windows CreateNotify "$alert") || fail "the X server did not tell of the alert's window"
  took=$(awk -v us=$((shown - sent)) 'BEGIN { printf "%.2f", us / 1e6 }')
  low=$(awk -v s="$seconds" -v slack="$(stretched 0.5)" 'BEGIN { print s - slack }')
  note "the alert came $took s after the last message"
  awk -v t="$took" -v l="$low" 'BEGIN { exit !(t >= l) }' || fail "the alert came after $took s, expected at least $low s"
  expect_one_alert "$text" 1
  expect_received 0 "$HANDSHAKE" "${PACKETS[@]:0:messages-1}"
  close_app
}

# Packet 1 times out after its 6 s (sequence byte 01, not 00) when the
# acknowledgement echoes another sequence byte, which is no answer...
case_wrong_sequence() { times_out 3 6 "Timed out waiting for retry response" --packet 1:ack=f0003a5c200072060201f7; }

# ...and when none comes at all.
case_no_ack() { times_out 3 6 "Timed out waiting for retry response" --packet 1:silent; }

# No connect reply: the handshake gives up after 5 s; no packet goes out.
case_no_connect_reply() { times_out 1 5 "Connection failed" --no-connect-reply; }

# A connect reply one byte short is no connect reply.
case_short_connect_reply() {
  start_broker --connect-reply "f0003a5c200074$(printf '00%.0s' $(seq 56))f7"
  start_app
  load_firmware 2
  upload
  expect_one_alert "Connection failed" 15
  expect_received 0 "$HANDSHAKE"
  close_app
}

# The instrument goes away (unplugged, or its MIDI service ends) while the
# utility waits for an acknowledgement: the wait runs out with its alert and
# nothing is reported as done; the utility stays usable, and a later Upload
# gets no answer to its handshake.
case_instrument_gone() {
  start_broker --packet 1:silent
  start_app
  load_firmware 3
  upload
  wait_until 10 received_at_least 3 || fail "packet 1 was not sent"
  stop_broker
  note "the instrument has gone"
  expect_one_alert "Timed out waiting for retry response" 15
  expect_received 0 "$HANDSHAKE" "${PACKETS[@]:0:2}"
  upload
  expect_one_alert "Connection failed" 15
  close_app
}
