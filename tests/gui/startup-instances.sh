#!/usr/bin/env bash
# More than one instance runs at a time, each on its own, and arguments on
# the command line change nothing.
source "$(dirname "$0")/../support/lib.sh"
start_test

start_app
first=$APP_PID
first_win=$MAIN_WIN

start_app --help -v "$WORK/missing.syx" ""
second=$APP_PID
second_win=$MAIN_WIN

[ "$first_win" != "$second_win" ] || fail "both processes show the same window"
check "windows titled KorvantaUpdater" 2 "$(count_windows '^KorvantaUpdater$')"
check "second window's client area" "$(client_geometry "$first_win")" "$(client_geometry "$second_win")"
check "second window's field" "" "$(field_text "$second_win")"

close_to_exit "$first_win" "$first"
expect_running "$second" 0.5
check "windows left" "$second_win" "$(windows '^KorvantaUpdater$')"

close_to_exit "$second_win" "$second"
