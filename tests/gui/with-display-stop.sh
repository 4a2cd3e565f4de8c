#!/usr/bin/env bash
# scripts/with-display.sh, which scripts/run.sh uses where there is no
# display: stopped by Ctrl+C in its terminal (SIGINT to its whole process
# group), SIGTERM or SIGHUP, it lets the utility quit first and then takes
# its display down. The utility ends with status 0 and says nothing; before,
# the X server went first and the utility ended reporting a lost display.
source "$(dirname "$0")/../support/lib.sh"
start_test

wrapper_script=$(cd "$(dirname "$0")/../../scripts" && pwd)/with-display.sh

# started FILE: the utility has written "DISPLAY PID" and shows its window
# there.
started() {
  [ -s "$1" ] || return 1
  read -r shown_on app_pid <"$1"
  DISPLAY=$shown_on xdotool search --onlyvisible --name "$MAIN_TITLE" >/dev/null 2>&1
}

# display_server_of DISPLAY: the pid of the X server for it, if one runs.
display_server_of() { pgrep -f "^Xvfb $1 " || true; }

while IFS='|' read -r how signal target; do
  started_file=$WORK/started-$signal
  # A session of its own, as a terminal gives the command it runs.
  # The utility's own stderr apart from the wrapper's, which may report a
  # display number that was taken.
  setsid bash "$wrapper_script" bash -c 'echo "$DISPLAY $$" >"$1"; exec "$0" 2>"$2"' \
    "$KORVANTA_APP" "$started_file" "$WORK/err-$signal" >"$WORK/out-$signal" 2>"$WORK/wrapper-$signal" &
  wrapper=$!
  STOP_AT_END+=("$wrapper")
  wait_until 60 started "$started_file" || fail "$how: the utility showed no window; the wrapper said: $(cat "$WORK/wrapper-$signal")"
  read -r shown_on app_pid <"$started_file"
  server=$(display_server_of "$shown_on")
  [ -n "$server" ] || fail "$how: no X server found for $shown_on"
  note "$how: the utility (pid $app_pid) runs on $shown_on (X server $server)"

  case $target in
    group) kill "-$signal" -- "-$wrapper" ;;
    wrapper) kill "-$signal" "$wrapper" ;;
  esac
  # The wrapper ends with the utility's status.
  expect_exit "$wrapper" 0 10
  check "$how: what the utility said on stderr" "" "$(cat "$WORK/err-$signal")"
  ended "$app_pid" || fail "$how: the utility still runs"
  wait_until 5 ended "$server" || fail "$how: the X server of $shown_on still runs"
done <<'CASES'
Ctrl+C in the terminal|INT|group
SIGTERM|TERM|wrapper
SIGHUP, the terminal closed|HUP|wrapper
CASES
