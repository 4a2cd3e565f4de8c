#!/usr/bin/env bash
# Ctrl+C, the SIGTERM of an ending session and the SIGHUP of a closing
# terminal while the desktop's file dialog is open: the dialog closes and the
# program ends with status 0 within a second, leaving no dialog process
# behind. Also with a dialog that ignores the request to terminate and has a
# child of its own that holds its output.
source "$(dirname "$0")/../support/lib.sh"
start_test

# running PID: the process exists and has not ended (a zombie has).
running() {
  local state
  state=$(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# children PID: the ids of the process's children.
children() { pgrep -P "$1" || true; }

# quit_within_a_second SIGNAL: signals the program, expects its end with
# status 0 in at most a second.
quit_within_a_second() {
  local sent=${EPOCHREALTIME/./}
  kill -s "$1" "$APP_PID"
  expect_end_within 1000 "$sent"
}

for signal in TERM INT HUP; do
  start_app
  dialog=$(open_file_dialog)
  dialog_pid=$(xdotool getwindowpid "$dialog")
  dialog_processes=$(children "$APP_PID")
  echo "$dialog_processes" | grep -qx "$dialog_pid" || fail "the dialog ($dialog_pid) is not the program's child ($dialog_processes)"
  wait_active "$dialog"

  quit_within_a_second "$signal"
  wait_no_window "$FILE_DIALOG" 1
  for pid in $dialog_processes; do
    ! running "$pid" || fail "SIG$signal: the dialog's process $pid outlived the program"
  done
done

# A dialog that does not end when asked, and whose own child keeps its output
# open: both are ended all the same, and the program is not held up.
mkdir "$WORK/stand-in"
cat >"$WORK/stand-in/zenity" <<EOF
#!/bin/sh
trap '' TERM
sleep 300 &
echo \$! >"$WORK/dialog-child"
wait
EOF
chmod +x "$WORK/stand-in/zenity"

for signal in TERM INT; do
  rm -f "$WORK/dialog-child"
  PATH="$WORK/stand-in:$PATH" start_app
  press_until 3 5 Browse "start of the stand-in dialog" click_browse -- test -s "$WORK/dialog-child" ||
    fail "Browse did not start the stand-in dialog"
  dialog_pid=$(children "$APP_PID")
  grandchild=$(cat "$WORK/dialog-child")
  APP_PIDS+=($dialog_pid "$grandchild") # ended at the test's end whatever happens
  running "$grandchild" || fail "the stand-in dialog's child is not running"

  quit_within_a_second "$signal"
  for pid in $dialog_pid $grandchild; do
    ! running "$pid" || fail "SIG$signal: the stand-in dialog's process $pid outlived the program"
  done
done
