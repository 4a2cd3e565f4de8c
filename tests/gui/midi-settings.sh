#!/usr/bin/env bash
# MIDI Device opens the modal "MIDI Settings" dialog: the close box of the
# main window is held back while it is open, Escape closes it, and then the
# close box quits.
source "$(dirname "$0")/../support/lib.sh"
start_test

start_app
win=$MAIN_WIN

dialog=$(open_midi_settings "$win")

close_request "$win"
expect_running "$APP_PID" 1
check "dialog after a close request on the main window" "$dialog" "$(windows "$SETTINGS")"

close_midi_settings "$dialog"

# A second press opens it again.
dialog=$(open_midi_settings "$win")
close_midi_settings "$dialog"

close_to_exit "$win" "$APP_PID"
