#!/usr/bin/env bash
# The "MIDI Settings" dialog keeps the size of its content, 500 by 400, with
# its own title bar and frame around it, however little the selector in it
# holds; and it stands centred over the main window.
source "$(dirname "$0")/../support/lib.sh"
start_test

start_app
dialog=$(open_midi_settings)

geometry=$(settled_geometry "$dialog")
read -r x y w h <<<"$geometry"
read -r mx my mw mh <<<"$(client_geometry "$MAIN_WIN")"
# JUCE draws the dialog's title bar (about 26 pixels) and a thin frame.
[ "$w" -ge 500 ] && [ "$w" -le 510 ] || fail "dialog width $w, expected 500 and a frame"
[ "$h" -ge 420 ] && [ "$h" -le 440 ] || fail "dialog height $h, expected 400, a title bar and a frame"
centre_offset_x=$(((x + w / 2) - (mx + mw / 2)))
centre_offset_y=$(((y + h / 2) - (my + mh / 2)))
[ "${centre_offset_x#-}" -le 2 ] && [ "${centre_offset_y#-}" -le 2 ] \
  || fail "dialog at $x,$y ${w}x$h is not centred over the main window at $mx,$my ${mw}x$mh"

close_midi_settings "$dialog"
close_app
