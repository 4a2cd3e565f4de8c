#!/usr/bin/env bash
# A quit and a press on one of the panel's buttons taken in the same pass of
# the event loop, the quit first: the quit wins. The program is stopped, asked
# to quit (its window's close box, Ctrl+C, SIGTERM, SIGHUP), the button is
# clicked, and the program goes on: it ends with status 0 within two seconds,
# and nothing of what the button stands for begins: the instrument receives
# nothing (not even the handshake), no file dialog is started.
source "$(dirname "$0")/../support/lib.sh"
start_test

# The window manager passes a close request on to the program in its own
# time. It takes requests in order, so once it has set a state asked for
# after the close request, it has passed that on.
close_request_passed_on() {
  close_request "$1"
  wmctrl -i -r "$1" -b add,above
  wait_until 10 state_above "$1" || fail "the window manager did not take the requests for window $1"
}

state_above() { xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }

# A file dialog that notes that it was started, and then waits as one that
# the user has not answered yet.
mkdir -p "$WORK/stand-in"
cat >"$WORK/stand-in/zenity" <<EOS
#!/bin/sh
echo \$\$ >"$WORK/dialog-started"
exec sleep 300
EOS
chmod +x "$WORK/stand-in/zenity"

# quit_meets_press QUIT BUTTON: QUIT is "close" or a signal's name; BUTTON is
# Upload, Browse or MIDI-Device.
quit_meets_press() {
  local quit=$1 button=$2 from
  note "== $quit, then $button"
  rm -f "$WORK/record" "$WORK/dialog-started"
  start_broker
  case $button in
    Upload)
      start_app
      load_firmware 2
      ;;
    *) PATH="$WORK/stand-in:$PATH" start_app ;;
  esac

  kill -STOP "$APP_PID"
  if [ "$quit" = close ]; then
    close_request_passed_on "$MAIN_WIN"
  else
    kill -s "$quit" "$APP_PID"
  fi
  case $button in
    Upload) click_upload ;;
    Browse) click_browse ;;
    MIDI-Device) click_midi_device ;;
  esac
  from=${EPOCHREALTIME/./}
  kill -CONT "$APP_PID"

  expect_end_within 2000 "$from"
  if [ -e "$WORK/dialog-started" ]; then
    APP_PIDS+=("$(cat "$WORK/dialog-started")") # ended with the test
    fail "$quit, then $button: a file dialog was started"
  fi
  expect_received 0
  stop_broker
}

quit_meets_press close Upload
quit_meets_press TERM Upload
quit_meets_press INT Upload
quit_meets_press HUP Upload
quit_meets_press close Browse
quit_meets_press close MIDI-Device
