#!/usr/bin/env bash
# The main window on a screen of the display's size: its title, its client
# area of 400 by 200 centred in the work area, its fixed size, and a close
# request that ends the program with status 0.
source "$(dirname "$0")/../support/lib.sh"
start_test

start_app
win=$MAIN_WIN

check "title" "KorvantaUpdater" "$(xdotool getwindowname "$win")"

read -r -a area <<<"$(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g')"
read -r -a g <<<"$(client_geometry "$win")"
# Halvings drop their fraction.
check "client area" \
  "$((area[0] + area[2] / 2 - 200)) $((area[1] + area[3] / 2 - 100)) 400 200" "${g[*]}"

# The user cannot resize it: neither by dragging the frame's corner nor with
# the window manager's own resize binding (Alt and the right button). The
# drag goes at a hand's pace, so that the window manager takes it as one.
drag() { # drag BUTTON FROM_X FROM_Y TO_X TO_Y [MODIFIER]
  [ -z "${6:-}" ] || xdotool keydown "$6"
  xdotool mousemove --sync "$2" "$3" mousedown "$1"
  pause 0.2 "no resize as the button goes down"
  xdotool mousemove --sync "$4" "$5"
  pause 0.2 "no resize as the pointer moves"
  xdotool mouseup "$1"
  [ -z "${6:-}" ] || xdotool keyup "$6"
  pause 0.5 "no resize once the button is up"
}
corner_x=$((g[0] + g[2] + 1))
corner_y=$((g[1] + g[3] + 1))
drag 1 "$corner_x" "$corner_y" $((corner_x + 150)) $((corner_y + 120))
read -r -a g <<<"$(client_geometry "$win")"
check "size after dragging the frame's corner" "400 200" "${g[2]} ${g[3]}"
drag 3 $((g[0] + 200)) $((g[1] + 100)) $((g[0] + 380)) $((g[1] + 190)) alt
read -r -a g <<<"$(client_geometry "$win")"
check "size after the window manager's resize drag" "400 200" "${g[2]} ${g[3]}"

close_to_exit "$win" "$APP_PID"
