#!/usr/bin/env bash
# A transfer that fails at once, under a window manager slow to show
# windows: the progress window is gone before the alert comes and stays gone
# while the alert is up. (A window manager that is still on its way to
# showing the progress window when the program hides it maps it anyway,
# unless the program has taken it off the desktop.) Here the window manager
# is slowed by starving it of processor time; without MIDI every Upload fails
# at once with "No MIDI Output device". Several rounds, each with its one
# alert.
source "$(dirname "$0")/../support/lib.sh"
start_test

start_app
firmware 2 "$WORK/update.syx"
browse_to "$MAIN_WIN" "$WORK/update.syx"

# The window manager shares one processor, at the lowest priority, with a
# busy loop of the test's own, which ends with the test. The processor is
# any one this test may use, so that tests side by side pick different ones.
cpus=()
for range in $(taskset -pc $$ | sed 's/.*: //; s/,/ /g'); do
  cpus+=($(seq "${range%-*}" "${range#*-}"))
done
cpu=${cpus[RANDOM % ${#cpus[@]}]}
taskset -pc "$cpu" "$DISPLAY_WM_PID" >/dev/null
renice -n 19 -p "$DISPLAY_WM_PID" >/dev/null
taskset -c "$cpu" sh -c 'while kill -0 "$1" 2>/dev/null; do :; done' busy $$ &
busy=$!

for round in 1 2 3 4 5; do
  note "round $round"
  # A press that came while the last alert was still winding down is lost;
  # Upload is pressed until the alert shows.
  press_for_window "$MAIN_WIN" $UPLOAD_AT "$ALERT" Upload >/dev/null
  expect_one_alert "No MIDI Output device"
done

kill "$busy"
close_app
