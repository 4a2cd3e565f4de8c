# Firmware files that cannot go out whole: each is refused after the
# handshake with the text of its first fault, before any packet goes out, by
# an instrument that would take every packet it is sent.

readonly PACKET_BYTES=290

# broken_file_refused TEXT PACKETS SIZE CUT...: a firmware file of PACKETS
# packets (ok.syx in WORK) is made into broken.syx, of SIZE bytes, by CUT (a
# command from ok.syx on its input to the broken file on its output); Upload
# with it in the field brings one alert saying TEXT, and the instrument
# received nothing but the handshake.
broken_file_refused() {
  local text=$1 packets=$2 size=$3
  shift 3
  start_broker
  start_app
  firmware "$packets" "$WORK/ok.syx"
  "$@" <"$WORK/ok.syx" >"$WORK/broken.syx"
  check "bytes in the broken file" "$size" "$(stat -c %s "$WORK/broken.syx")"
  browse_to "$MAIN_WIN" "$WORK/broken.syx"
  upload
  expect_one_alert "$text"
  expect_received 0 "$HANDSHAKE"
  close_app
}

# splice FROM TO [BYTES]: the bytes read, with those from FROM up to TO
# (counted from 0, TO not included) replaced by BYTES (as printf's %b writes
# them).
splice() {
  local all
  all=$(mktemp -p "$WORK")
  cat >"$all"
  head -c "$1" "$all"
  printf '%b' "${3:-}"
  tail -c +$(($2 + 1)) "$all"
}

# Five whole packets and half of a sixth, cut off by the end of the file.
case_cut_off_last() {
  broken_file_refused "Bad Sysex Stream" 6 $((5 * PACKET_BYTES + 145)) splice $((5 * PACKET_BYTES + 145)) $((6 * PACKET_BYTES))
}

# The fourth of six packets one byte short: a whole message, but no packet.
case_one_byte_short() {
  broken_file_refused "Cannot interpret packet" 6 $((6 * PACKET_BYTES - 1)) splice $((3 * PACKET_BYTES + 100)) $((3 * PACKET_BYTES + 101))
}

# An F7 that closes nothing, after the fourth of six packets.
case_stray_f7() {
  broken_file_refused "Bad Sysex Stream" 6 $((6 * PACKET_BYTES + 1)) splice $((4 * PACKET_BYTES)) $((4 * PACKET_BYTES)) '\xf7'
}

# The second of four packets cut off in its middle by the third's F0, which
# does not quietly start a new message: 00, 02 and 03 would go out, and the
# instrument would take them.
case_cut_off_by_next() {
  broken_file_refused "Bad Sysex Stream" 4 $((3 * PACKET_BYTES + 145)) splice $((PACKET_BYTES + 145)) $((2 * PACKET_BYTES))
}
