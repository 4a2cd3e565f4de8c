#!/usr/bin/env bash
# A close request while the desktop's file dialog is open: the dialog runs
# as a separate process, so the program cannot hold the request back. The
# quit takes effect once the dialog is closed; no dialog is left behind and
# the program ends with status 0.
source "$(dirname "$0")/lib.sh"

start_app
win=$(main_window)
click_browse "$win"
dialog=$(wait_window "$FILE_DIALOG")
dialog_pid=$(xdotool getwindowpid "$dialog")
wait_active "$dialog"

close_request "$win"
expect_running "$APP_PID" 1
check "file dialog after the close request" "$dialog" "$(windows "$FILE_DIALOG")"

press_in "$dialog" Escape
expect_exit "$APP_PID" 0 5
alive "$dialog_pid" && fail "the file dialog's process is still running"
true
