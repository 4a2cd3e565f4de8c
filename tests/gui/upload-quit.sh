#!/usr/bin/env bash
# A quit while the "Updating..." window is open: the transfer is asked to
# stop, the Upload handler returns, and the program ends with status 0
# without an alert. The instrument never acknowledges the first packet, whose
# wait lasts a minute, so the progress window stays up until the quit.
source "$(dirname "$0")/../support/lib.sh"
start_test

start_broker --packet 0:silent
start_app
win=$MAIN_WIN
load_firmware 2

click_upload "$win"
progress=$(wait_window "$PROGRESS")
wait_until 10 received_at_least 2 || fail "the first packet was not sent"
# Its title and its one button (the bar's percentage is drawn too faint to read).
expect_window_text "$progress" "Updating...
Cancel"

# The close box is held back by the modal progress window...
close_request "$win"
expect_running "$APP_PID" 0.5
check "progress windows" 1 "$(count_windows "$PROGRESS")"
# ...while a quit from the platform stops the transfer and ends the program.
kill -s INT "$APP_PID"
expect_exit "$APP_PID" 0 5
expect_received 0 "$HANDSHAKE" "${PACKETS[0]}"
stop_broker
