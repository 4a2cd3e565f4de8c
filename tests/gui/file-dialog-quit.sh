#!/usr/bin/env bash
# While the desktop's file dialog is open the panel takes no input, as
# behind any other modal window: its buttons open nothing and a close
# request does not quit. Once the dialog is closed both work again.
source "$(dirname "$0")/../support/lib.sh"
start_test

start_app
win=$MAIN_WIN
dialog=$(open_file_dialog "$win")
dialog_pid=$(xdotool getwindowpid "$dialog")
wait_active "$dialog"

click_midi_device "$win"
click_browse "$win"
pause 1 "neither MIDI Settings nor a second file dialog"
check "settings windows while the file dialog is open" 0 "$(count_windows '^MIDI Settings$')"
check "file dialogs" "$dialog" "$(windows "$FILE_DIALOG")"

close_request "$win"
expect_running "$APP_PID" 1
check "file dialog after the close request" "$dialog" "$(windows "$FILE_DIALOG")"

cancel_file_dialog "$dialog"
expect_running "$APP_PID" 1
wait_until 5 ended "$dialog_pid" || fail "the file dialog's process is still running"

close_to_exit "$win" "$APP_PID"
