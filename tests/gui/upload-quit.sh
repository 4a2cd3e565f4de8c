#!/usr/bin/env bash
# A quit while the "Updating..." window is open: the transfer is asked to
# stop, the Upload handler returns, and the program ends with status 0 within
# two seconds, without an alert and without sending anything more. The close
# box is held back by the modal progress window; Ctrl+C, SIGTERM and SIGHUP
# quit. The instrument never acknowledges the first packet, whose wait lasts
# a minute, so the progress window stays up until the quit; a transfer that
# was not stopped would hold the program that long.
source "$(dirname "$0")/../support/lib.sh"
start_test

for signal in INT TERM HUP; do
  note "== SIG$signal"
  rm -f "$WORK/record"
  start_broker --packet 0:silent
  start_app
  load_firmware 3

  upload
  progress=$(wait_window "$PROGRESS")
  wait_until 10 received_at_least 2 || fail "the first packet was not sent"
  if [ "$signal" = INT ]; then
    # Its title and its one button (the bar's percentage is drawn too faint
    # to read).
    expect_window_text "$progress" "Updating...
Cancel"
    # The close box is held back by the modal progress window.
    close_request "$MAIN_WIN"
    expect_running "$APP_PID" 0.5
    check "progress windows" 1 "$(count_windows "$PROGRESS")"
  fi

  from=${EPOCHREALTIME/./}
  kill -s "$signal" "$APP_PID"
  expect_end_within 2000 "$from"
  expect_received 0 "$HANDSHAKE" "${PACKETS[0]}"
  stop_broker
done
