#!/usr/bin/env bash
# The user moves a window right after it has appeared, while the program may
# still be keeping it where it put it: the window stays where the user put
# it. The main window is moved by a move request to the window manager (what
# xdotool windowmove sends) and by a drag of its title bar, at once and 0.3 s
# after it appeared; and once with the program held up (stopped from the
# window's appearance until the window manager has moved the window), so
# that the program hears of the move while it still watches its window. The
# "MIDI Settings" dialog likewise.
source "$(dirname "$0")/../support/lib.sh"
start_test

read -r -a area <<<"$(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g')"
# Where the user puts a window: well away from the centre and from the
# screen's edges. The window manager puts the window's frame there, or its
# client area.
readonly target_x=$((area[0] + 120)) target_y=$((area[1] + 90))

# at_target WIN: the window's client area stands where the user put it.
at_target() {
  local g
  read -r -a g <<<"$(client_geometry "$1")"
  [ "${#g[@]}" -eq 4 ] && [ "${g[0]}" -ge "$target_x" ] && [ "${g[0]}" -le $((target_x + 20)) ] \
    && [ "${g[1]}" -ge "$target_y" ] && [ "${g[1]}" -le $((target_y + 40)) ]
}

# reached US: true once the time is US (microseconds, as ${EPOCHREALTIME/./}).
reached() { [ "${EPOCHREALTIME/./}" -ge "$1" ]; }

# since START_US: the milliseconds since START_US.
since() { echo $(((${EPOCHREALTIME/./} - $1) / 1000)); }

# appeared REGEX PID: sets APPEARED (the window) and APPEARED_AT (when the
# test first saw it) once a visible window of that title and process shows.
# One quick look a round, so that the window is seen soon after it shows.
appeared() {
  APPEARED=$(xdotool search --all --onlyvisible --pid "$2" --name "$1" 2>/dev/null | head -1)
  APPEARED_AT=${EPOCHREALTIME/./}
  [ -n "$APPEARED" ]
}

# move_by HOW WIN: the user moves WIN to the target, the way HOW says.
move_by() {
  local g t grip=-12 from_x from_y
  case $1 in
    request) xdotool windowmove "$2" "$target_x" "$target_y" ;;
    drag)
      # The window manager's title bar lies above the client area, within
      # the frame's top; a window without one (the dialog) draws its own at
      # the top of its client area.
      read -r -a g <<<"$(client_geometry "$2")"
      read -r -a t <<<"$(xprop -id "$2" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
      [ "${#t[@]}" -ne 4 ] || [ "${t[2]}" -eq 0 ] || grip=$((t[2] / 2))
      from_x=$((g[0] + g[2] / 2))
      from_y=$((g[1] - grip))
      DRAG_TO="$((target_x + g[2] / 2)) $((target_y - grip))"
      xdotool mousemove --sync "$from_x" "$from_y" mousedown 1
      # A move starts once the pointer has gone a few pixels; a busy window
      # manager may have missed the first motions, so the pointer goes on
      # moving about the target until the window is there.
      xdotool mousemove --sync $((from_x - 10)) $((from_y - 10))
      wait_until 10 dragged_to_target "$2" || true
      xdotool mouseup 1
      ;;
  esac
}

# dragged_to_target WIN: moves the pointer (with the button held) to the
# target's grip, a pixel aside every other time; true once WIN is there.
dragged_to_target() {
  local x y
  read -r x y <<<"$DRAG_TO"
  DRAG_WIGGLE=$((1 - ${DRAG_WIGGLE:-0}))
  xdotool mousemove --sync $((x + DRAG_WIGGLE)) "$y"
  at_target "$1"
}

# user_move HOW WIN [held]: the user moves WIN (see move_by); "held": with
# the program stopped until the window manager has moved the window.
user_move() {
  if [ "${3:-}" != held ]; then
    move_by "$1" "$2"
    return 0
  fi
  kill -STOP "$APP_PID"
  move_by "$1" "$2"
  if ! wait_until 20 at_target "$2"; then
    kill -CONT "$APP_PID"
    fail "the window manager did not move window $2 to the target: $(client_geometry "$2")"
  fi
  kill -CONT "$APP_PID"
}

# moved_away WIN FROM: the window's client area stands elsewhere than FROM
# ("X Y W H"); MOVED_TO is where.
moved_away() {
  MOVED_TO=$(client_geometry "$1")
  [ "$MOVED_TO" != "$2" ]
}

# stays WIN SECONDS WHAT: the window settles where the user put it, and
# stays there for SECONDS.
stays() {
  local place
  place=$(settled_geometry "$1")
  note "$3: the window stands at $place"
  at_target "$1" || fail "$3: the window stands at $place, not where the user put it ($target_x $target_y)"
  if wait_until "$2" moved_away "$1" "$place"; then
    fail "$3: the window went from $place to $MOVED_TO after the user had moved it"
  fi
}

# --- the main window ---------------------------------------------------------------

while read -r how delay_ms held; do
  what="main window, $how $delay_ms ms after it appeared${held:+, the program held up}"
  launch_app
  wait_until 60 appeared "$MAIN_TITLE" "$APP_PID" || fail "the program showed no main window"
  wait_until 5 reached $((APPEARED_AT + delay_ms * 1000))
  note "$what: moving the window $(since "$APPEARED_AT") ms after it appeared at $(client_geometry "$APPEARED")"
  user_move "$how" "$APPEARED" "$held"
  stays "$APPEARED" 5 "$what"
  check "$what: client area's size" "400 200" "$(client_geometry "$APPEARED" | cut -d' ' -f3-)"
  MAIN_WIN=$APPEARED
  close_app
done <<'CASES'
request 0
request 300
drag 300
request 0 held
CASES

# --- MIDI Settings -----------------------------------------------------------------

# open_settings_now: MIDI Device, until the dialog shows; sets APPEARED.
open_settings_now() {
  press_until 3 15 "MIDI Device" "dialog" click_midi_device "$MAIN_WIN" -- appeared "$SETTINGS" "$APP_PID" \
    || fail "MIDI Device opened no dialog"
}

# The dialog draws its own title bar, which the program must be running to
# drag.
start_app
while read -r how held; do
  what="MIDI Settings, $how as soon as it appeared${held:+, the program held up}"
  open_settings_now
  note "$what: moving the window $(since "$APPEARED_AT") ms after it appeared at $(client_geometry "$APPEARED")"
  user_move "$how" "$APPEARED" "$held"
  stays "$APPEARED" 5 "$what"
  close_midi_settings "$APPEARED"
done <<'CASES'
request held
drag
CASES
close_app
