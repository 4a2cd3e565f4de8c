#!/usr/bin/env bash
# A busy window manager takes its time to take a new window in. With the
# window manager held up (stopped) for a few seconds from the moment a
# window is made, the main window still ends with its client area centred
# at 400 by 200, and "MIDI Settings" centred over it; and a move by the
# user as soon as the main window has appeared still stays.
source "$(dirname "$0")/../support/lib.sh"
start_test

readonly held_for=4

read -r -a area <<<"$(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g')"
readonly centred="$((area[0] + area[2] / 2 - 200)) $((area[1] + area[3] / 2 - 100)) 400 200"

# hold_window_manager: stops the window manager for a while, then lets it
# go on.
hold_window_manager() {
  kill -STOP "$DISPLAY_WM_PID"
  pause "$held_for" "the window manager held up"
  kill -CONT "$DISPLAY_WM_PID"
}

# elsewhere WIN GEOMETRY: the window's client area is no longer GEOMETRY.
elsewhere() { [ "$(client_geometry "$1")" != "$2" ]; }

# --- the main window, left alone ---------------------------------------------------

launch_app
hold_window_manager
MAIN_WIN=$(main_window "$APP_PID")
check "main window's client area" "$centred" "$(settled_geometry "$MAIN_WIN")"
! wait_until 4 elsewhere "$MAIN_WIN" "$centred" \
  || fail "the main window went from $centred to $(client_geometry "$MAIN_WIN")"

# --- MIDI Settings, left alone -----------------------------------------------------

# The window manager is held up once the dialog exists: while it is held, a
# click would wait for it too.
made() { xdotool search --all --pid "$APP_PID" --name "$SETTINGS" >/dev/null 2>&1; }
press_until 3 15 "MIDI Device" "dialog" click_midi_device "$MAIN_WIN" -- made || fail "MIDI Device made no dialog"
hold_window_manager
dialog=$(wait_window "$SETTINGS")
read -r x y w h <<<"$(settled_geometry "$dialog")"
read -r mx my mw mh <<<"$(client_geometry "$MAIN_WIN")"
centre_offset_x=$(((x + w / 2) - (mx + mw / 2)))
centre_offset_y=$(((y + h / 2) - (my + mh / 2)))
[ "${centre_offset_x#-}" -le 2 ] && [ "${centre_offset_y#-}" -le 2 ] \
  || fail "dialog at $x,$y ${w}x$h is not centred over the main window at $mx,$my ${mw}x$mh"
close_midi_settings "$dialog"
close_app

# --- the main window, moved by the user at once ------------------------------------

launch_app
hold_window_manager
wait_until 20 has_window "$MAIN_TITLE" "$APP_PID" || fail "the program showed no main window"
MAIN_WIN=$(windows "$MAIN_TITLE" "$APP_PID" | head -1)
note "moving the window, which stands at $(client_geometry "$MAIN_WIN")"
xdotool windowmove "$MAIN_WIN" $((area[0] + 120)) $((area[1] + 90))
place=$(settled_geometry "$MAIN_WIN" "400 200")
note "the window stands at $place"
read -r x y _ <<<"$place"
# The window manager puts the frame or the client area where it was asked.
[ "$x" -ge $((area[0] + 120)) ] && [ "$x" -le $((area[0] + 140)) ] \
  && [ "$y" -ge $((area[1] + 90)) ] && [ "$y" -le $((area[1] + 130)) ] \
  || fail "the main window stands at $place, not where the user put it"
! wait_until 5 elsewhere "$MAIN_WIN" "$place" \
  || fail "the main window went from $place to $(client_geometry "$MAIN_WIN") after the user had moved it"
close_app
