#!/usr/bin/env bash
# Ctrl+C (SIGINT), the SIGTERM of an ending session and the SIGHUP of a
# terminal that closes quit like the close box does, whatever the program is
# at: idle, starting, with "MIDI Settings" or an alert open. It ends with
# status 0 within two seconds. (With the file dialog open and during a
# transfer: file-dialog-signal.sh, upload-quit.sh.) A hang-up that is ignored
# from the start, as under nohup, stays ignored.
source "$(dirname "$0")/../support/lib.sh"
start_test

# quit_by SIGNAL: the watched program ends with status 0 within 2 s of it.
quit_by() {
  local from=${EPOCHREALTIME/./}
  kill -s "$1" "$APP_PID"
  expect_end_within 2000 "$from"
}

# takes_signal PID NUMBER: the program (not the shell that starts it) has a
# handler for that signal.
takes_signal() {
  local mask
  [ "$(readlink "/proc/$1/exe")" = "$(readlink -f "$KORVANTA_APP")" ] || return 1
  mask=$(awk '$1 == "SigCgt:" { print $2 }' "/proc/$1/status" 2>/dev/null)
  [ -n "$mask" ] && (((16#$mask >> ($2 - 1)) & 1))
}

for signal in INT TERM HUP; do
  note "== SIG$signal, idle"
  start_app
  quit_by "$signal"
done

# As soon as the program takes the signal, while it is still starting.
note "== SIGTERM while starting"
launch_app
wait_until 20 takes_signal "$APP_PID" 15 || fail "the program took no SIGTERM"
quit_by TERM

note "== SIGHUP with MIDI Settings open"
start_app
open_midi_settings >/dev/null
quit_by HUP

# An Upload of a file that is not there ends in an alert.
note "== SIGINT with an alert open"
start_app
browse_to "$MAIN_WIN" "$WORK/missing.syx"
upload
wait_drawn "$(wait_window "$ALERT")"
quit_by INT

note "== SIGHUP ignored from the start"
trap '' HUP
start_app
trap - HUP
kill -s HUP "$APP_PID"
expect_running "$APP_PID" 1
close_app
