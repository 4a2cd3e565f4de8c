#!/usr/bin/env bash
# The main window on a screen of the display's size: its title, its client
# area of 400 by 200 centred in the work area, its fixed size, and a close
# request that ends the program with status 0.
source "$(dirname "$0")/lib.sh"

start_app
win=$(main_window)

check "title" "KorvantaUpdater" "$(xdotool getwindowname "$win")"

read -r -a area <<<"$(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g')"
read -r -a g <<<"$(client_geometry "$win")"
# Halvings drop their fraction.
check "client area" \
  "$((area[0] + area[2] / 2 - 200)) $((area[1] + area[3] / 2 - 100)) 400 200" "${g[*]}"

# The window manager is told the one size the window takes; JUCE may still
# be placing the window just after it appeared, so this is given a moment.
fixed_size() {
  local hints
  hints=$(xprop -id "$win" WM_NORMAL_HINTS)
  grep -q 'minimum size: 400 by 200' <<<"$hints" && grep -q 'maximum size: 400 by 200' <<<"$hints"
}
deadline=$((SECONDS + 3))
until fixed_size; do
  [ $SECONDS -lt $deadline ] || fail "no fixed size 400x200 in: $(xprop -id "$win" WM_NORMAL_HINTS)"
  sleep 0.05
done

# Another client asking for a new size is refused as well.
xdotool windowsize "$win" 640 480
sleep 0.5
read -r -a g <<<"$(client_geometry "$win")"
check "size after a resize request" "400 200" "${g[2]} ${g[3]}"

close_request "$win"
expect_exit "$APP_PID" 0
