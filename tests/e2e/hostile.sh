# Firmware paths that are not plain files, files that change while a
# transfer is under way, and a quit while the handshake waits.

# A failure names the kind of path or change that was being tried.
KIND=
eval "library_$(declare -f fail)"
fail() { library_fail "${KIND:+$KIND: }$*"; }

# refused KIND PATH: Upload with PATH in the field brings, within a second
# (stretched) of the press, one alert "Failed to open file"; nothing ever
# goes out on MIDI. The second runs from the moment the button came up to
# the moment the X server told of the alert's window, both as the watcher of
# the root window (started in not_a_file_setup) saw them; a program that
# opened the path would hang on a FIFO. A press lost while the last alert was
# winding down brings nothing: the second runs from the last press before the
# alert.
refused() {
  KIND=$1
  set_field "$MAIN_WIN" "$2"
  local alert shown pressed took
  note "Upload"
  press_until 3 5 Upload alert marked_click "$MAIN_WIN" $UPLOAD_AT -- has_window "$ALERT" || fail "Upload brought no alert"
  alert=$(wait_window "$ALERT")
  shown=$(wait_until 5 event_at windows CreateNotify "$alert") || fail "the X server did not tell of the alert's window"
  pressed=$(click_before windows "$shown") || fail "the watcher saw no press before the alert"
  took=$((shown - pressed))
  note "$KIND: an alert $((took / 1000)) ms after the press"
  [ "$took" -le "$(microseconds 1)" ] || fail "the alert came $((took / 1000)) ms after the press, expected within $(stretched 1) s"
  expect_one_alert "Failed to open file" 1
  check "messages the instrument received" 0 "$(received_count)"
  KIND=
}

# still_works: after the refusals, an upload of the real file reaches the
# instrument, whose late answer to the handshake leaves time to cancel it;
# Cancel closes the progress window at once, and then the close box ends the
# program at once.
still_works() {
  set_field "$MAIN_WIN" "$WORK/fw.syx"
  upload
  wait_until 10 received_at_least 1 || fail "Upload sent nothing after the refusals"
  cancel_in_wait 4
  expect_one_alert "Connection failed" 10
  expect_received 0 "$HANDSHAKE"
  local pressed=${EPOCHREALTIME/./}
  close_app
  expect_end_within 2500 "$pressed"
}

# held_fifo PATH: a FIFO at PATH that the test holds open at both ends, with
# the firmware written into it: the program finds a writer and data waiting.
# On descriptor 9 of the test's shell, opened after the program started so
# that the program does not inherit it.
held_fifo() {
  mkfifo "$1"
  exec 9<>"$1"
  cat "$WORK/fw.syx" >&9
}

# expect_fifo_untouched: the FIFO still holds every byte written into it.
expect_fifo_untouched() {
  timeout 2 head -c "$(stat -c %s "$WORK/fw.syx")" <&9 >"$WORK/held-back" || true
  exec 9<&-
  cmp -s "$WORK/held-back" "$WORK/fw.syx" || fail "the program took bytes out of the FIFO"
}

# The instrument answers the handshake late, so that the final upload can be
# cancelled while it waits.
not_a_file_setup() {
  start_broker --connect-delay 4000
  start_app
  load_firmware 4
  watch_events windows root substructure
}

case_not_a_file() {
  not_a_file_setup
  mkfifo "$WORK/fifo.syx"
  held_fifo "$WORK/held.syx"
  mkdir "$WORK/folder.syx"
  refused "FIFO without a writer" "$WORK/fifo.syx"
  refused "FIFO held open by a writer" "$WORK/held.syx"
  refused "character device" /dev/zero
  refused "directory" "$WORK/folder.syx"
  expect_fifo_untouched
  still_works
}

case_link_to_not_a_file() {
  not_a_file_setup
  mkfifo "$WORK/fifo"
  held_fifo "$WORK/held"
  mkdir "$WORK/folder"
  ln -s fifo "$WORK/fifo.syx"
  ln -s held "$WORK/held.syx"
  ln -s /dev/zero "$WORK/zero.syx"
  ln -s folder "$WORK/folder.syx"
  refused "link to a FIFO without a writer" "$WORK/fifo.syx"
  refused "link to a FIFO held open by a writer" "$WORK/held.syx"
  refused "link to a character device" "$WORK/zero.syx"
  refused "link to a directory" "$WORK/folder.syx"
  expect_fifo_untouched
  still_works
}

readonly PACKET_BYTES=290

# answered: the instrument has sent something back (the connect reply first).
answered() { record | grep -q '^tx 0 '; }

# changed_during_handshake KIND CHANGE...: an upload of a file of 4 packets
# (fw.syx) to an instrument that answers the handshake 3 s late; as soon as
# the instrument has the handshake, CHANGE acts on the file. The other files
# at hand hold other packets than fw.syx (other sequence bytes), so what went
# out shows which file it came from.
changed_during_handshake() {
  KIND=$1
  shift
  start_broker --connect-delay 3000
  start_app
  load_firmware 4
  firmware 10 "$WORK/ten.syx"
  tail -c $((2 * PACKET_BYTES)) "$WORK/ten.syx" >"$WORK/smaller.syx"
  tail -c $((8 * PACKET_BYTES)) "$WORK/ten.syx" >"$WORK/larger.syx"
  head -c $((4 * PACKET_BYTES)) "$WORK/larger.syx" >"$WORK/same-size.syx"
  # A minute back: a change in place leaves a later time however coarse the file system's clock.
  touch -d '1 minute ago' "$WORK/fw.syx"
  upload
  wait_until 10 received_at_least 1 || fail "no handshake"
  note "$KIND"
  "$@"
  ! answered || fail "the instrument answered the handshake before the file was changed"
}

# In-place changes of fw.syx: FILE's bytes added at its end, or written over
# it from its start.
append_to_firmware() { cat "$1" >>"$WORK/fw.syx"; }
overwrite_firmware() { cat "$1" 1<>"$WORK/fw.syx"; }

# The file that opened goes out whole, and nothing else.
original_goes_out() {
  wait_no_window "$PROGRESS" 30
  expect_no_alert
  expect_received 0 "$HANDSHAKE" "${PACKETS[@]}"
  close_app
}

# The file no longer reads as it did when it opened: nothing of it goes out.
read_fails() {
  expect_one_alert "Failed to read from file " 15
  expect_received 0 "$HANDSHAKE"
  close_app
}

case_replaced_by_smaller() {
  changed_during_handshake "replaced by a smaller file" mv "$WORK/smaller.syx" "$WORK/fw.syx"
  original_goes_out
}

case_replaced_by_larger() {
  changed_during_handshake "replaced by a larger file" mv "$WORK/larger.syx" "$WORK/fw.syx"
  original_goes_out
}

case_truncated() {
  changed_during_handshake "truncated in place" truncate -s $((2 * PACKET_BYTES)) "$WORK/fw.syx"
  read_fails
}

case_appended() {
  changed_during_handshake "appended to in place" append_to_firmware "$WORK/smaller.syx"
  read_fails
}

# Other bytes over the same length: the length alone does not tell.
case_rewritten() {
  changed_during_handshake "rewritten in place" overwrite_firmware "$WORK/same-size.syx"
  read_fails
}

# SIGTERM, as an ending session sends it, while the transfer waits for the
# instrument's late answer to the handshake: the program ends at once, with
# status 0, having sent nothing more.
case_terminated_during_handshake() {
  start_broker --connect-delay 4000
  start_app
  load_firmware 2
  upload
  wait_until 10 received_at_least 1 || fail "no handshake"
  wait_window "$PROGRESS" 10 >/dev/null
  ! answered || fail "the instrument answered before the signal"
  note "SIGTERM"
  local sent=${EPOCHREALTIME/./}
  kill -TERM "$APP_PID"
  expect_end_within 1500 "$sent"
  expect_received 0 "$HANDSHAKE"
  ! grep -q 'runtime error\|Sanitizer' "$APP_LOG" || fail "the sanitizers reported on the program (see $APP_LOG)"
}
