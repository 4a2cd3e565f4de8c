#!/usr/bin/env bash
# A quit while the "Updating..." window is open: the transfer is asked to
# stop, the Upload handler returns, and the program ends with status 0
# without an alert. The firmware "file" is a FIFO, so the transfer waits in
# opening it and the progress window stays up until the test opens the
# other end.
source "$(dirname "$0")/../support/lib.sh"
start_test

firmware="$WORK/update.syx"
: >"$firmware"

start_app
win=$MAIN_WIN
browse_to "$win" "$firmware"
rm "$firmware"
mkfifo "$firmware"

click_upload "$win"
progress=$(wait_window "$PROGRESS")
# Its title and its one button (the bar's percentage is drawn too faint to read).
expect_window_text "$progress" "Updating...
Cancel"

# The close box is held back by the modal progress window...
close_request "$win"
expect_running "$APP_PID" 0.5
# ...and a quit from the platform waits for the transfer.
kill -s INT "$APP_PID"
expect_running "$APP_PID" 0.5
check "progress windows" 1 "$(count_windows "$PROGRESS")"

# Let the transfer's open return; it then ends at once.
exec 3>"$firmware"
exec 3>&-
expect_exit "$APP_PID" 0 10
