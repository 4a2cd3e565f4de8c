#!/usr/bin/env bash
# MIDI Device opens the modal "MIDI Settings" dialog: the close box of the
# main window is held back while it is open, Escape closes it, and then the
# close box quits.
source "$(dirname "$0")/lib.sh"

SETTINGS='^MIDI Settings$'

start_app
win=$(main_window)

click_midi_device "$win"
dialog=$(wait_window "$SETTINGS" "$APP_PID")

close_request "$win"
expect_running "$APP_PID" 1
check "dialog after a close request on the main window" "$dialog" "$(windows "$SETTINGS")"

press_in "$dialog" Escape
wait_no_window "$SETTINGS"

# A second press opens it again.
click_midi_device "$win"
dialog=$(wait_window "$SETTINGS" "$APP_PID")
press_in "$dialog" Escape
wait_no_window "$SETTINGS"

close_to_exit "$win" "$APP_PID"
