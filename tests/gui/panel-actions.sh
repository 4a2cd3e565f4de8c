#!/usr/bin/env bash
# Browse and Upload as a user meets them: Upload is disabled until a Browse
# returns a file; a Browse closed without a file changes nothing; a chosen
# file's full path fills the field; an Upload that fails shows exactly one
# alert with the engine's text, and the close box is held back while it is
# open.
source "$(dirname "$0")/../support/lib.sh"
start_test

mkdir -p "$WORK/firmware dir"
firmware="$WORK/firmware dir/update.syx"
printf '\xf0\xf7' >"$firmware"

start_app
win=$MAIN_WIN
cwd=$(readlink "/proc/$APP_PID/cwd")

# Upload is disabled: a click opens nothing.
click_upload "$win"
pause 1 "no alert from the disabled Upload"
check "windows after a click on the disabled Upload" 0 "$(count_windows "$ALERT")"
check "windows of the program" "$win" "$(windows . "$APP_PID")"

# Browse closed without a file: the field stays empty and Upload disabled.
dialog=$(open_file_dialog "$win")
cancel_file_dialog "$dialog"
check "field after an abandoned Browse" "" "$(field_text "$win")"
click_upload "$win"
pause 1 "no alert from Upload, still disabled"
check "alerts after Upload, still disabled" 0 "$(count_windows "$ALERT")"

# Browse with a file: its full path fills the field.
browse_to "$win" "$firmware"
check "working directory after Browse" "$cwd" "$(readlink "/proc/$APP_PID/cwd")"

# The file goes away before Upload: one alert, and the panel is as before.
rm "$firmware"
click_upload "$win"
alert=$(wait_window "$ALERT")
expect_alert_says "$alert" "Failed to open file"
check "alerts" 1 "$(count_windows "$ALERT")"

close_request "$win"
expect_running "$APP_PID" 1
check "alert after a close request on the main window" "$alert" "$(windows "$ALERT")"

key "$alert" Return
wait_no_window "$ALERT"
check "field after the alert" "$firmware" "$(field_text "$win")"

# Upload stays enabled: a second press fails the same way.
upload
expect_one_alert "Failed to open file"

close_to_exit "$win" "$APP_PID"
