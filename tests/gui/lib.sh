# Helpers shared by the window tests. Each test runs on a display of its own
# (scripts/with-display.sh) and gets the program as its first argument.
set -euo pipefail

APP=$1
shift
WORK=$(mktemp -d)
APP_PIDS=()

TEST_SHELL=$BASHPID

cleanup() {
  # Command substitutions run this trap too; only the test's own shell cleans up.
  [ "$BASHPID" = "$TEST_SHELL" ] || return 0
  local pid
  for pid in "${APP_PIDS[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

# The window manager answers its check before it has published everything;
# the tests rely on the work area and the active window.
wm_deadline=$((SECONDS + 20))
until xprop -root _NET_WORKAREA 2>/dev/null | grep -q '= ' \
  && xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW; do
  [ $SECONDS -lt $wm_deadline ] || { echo "FAIL: the window manager is not ready" >&2; exit 1; }
  sleep 0.05
done

source "$(dirname "${BASH_SOURCE[0]}")/../support/screen-state.sh"

fail() {
  echo "FAIL: $*" >&2
  show_screen_state >&2 || true
  exit 1
}

check() { # check DESCRIPTION EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# start_app [args...]: starts one instance in $WORK; sets APP_PID.
start_app() {
  (cd "$WORK" && exec "$APP" "$@") &
  APP_PID=$!
  APP_PIDS+=("$APP_PID")
}

# windows REGEX [PID]: ids of the visible windows whose title matches.
windows() {
  local id
  for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null || true); do
    if [ -z "${2:-}" ] || [ "$(xdotool getwindowpid "$id" 2>/dev/null)" = "$2" ]; then
      echo "$id"
    fi
  done
}

count_windows() { windows "$@" | grep -c . || true; }

# wait_window REGEX [PID] [SECONDS]: prints the id of the first such window.
wait_window() {
  local deadline=$((SECONDS + ${3:-10})) id
  while [ $SECONDS -lt $deadline ]; do
    id=$(windows "$1" "${2:-}" | head -1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.05
  done
  fail "no window titled /$1/ appeared"
}

# wait_no_window REGEX [SECONDS]
wait_no_window() {
  local deadline=$((SECONDS + ${2:-10}))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(count_windows "$1")" = 0 ] && return 0
    sleep 0.05
  done
  fail "window titled /$1/ is still there"
}

# main_window [PID]: the program's main window, once the window system has
# settled its place and size (it appears with the bare window's first size,
# and the window puts right what the window manager reports too early).
main_window() {
  local id deadline=$((SECONDS + 5)) g last= same=0
  id=$(wait_window '^KorvantaUpdater$' "${1:-$APP_PID}")
  while [ $SECONDS -lt $deadline ] && [ $same -lt 3 ]; do
    g=$(client_geometry "$id")
    if [ "$g" = "$last" ]; then same=$((same + 1)); else same=0; last=$g; fi
    sleep 0.2
  done
  echo "$id"
}

# client_geometry WIN: "X Y W H" of the client area on the screen.
client_geometry() {
  xwininfo -id "$1" | awk '
    /Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 }
    END { print x, y, w, h }'
}

# click WIN X Y: a left click at client-area coordinates of the window.
click() {
  local g
  read -r -a g <<<"$(client_geometry "$1")"
  xdotool mousemove --sync $((g[0] + $2)) $((g[1] + $3)) click 1
}

# Centres of the panel's widgets.
click_field() { click "$1" 184 52; }
click_browse() { click "$1" 312 88; }
click_upload() { click "$1" 300 144; }
click_midi_device() { click "$1" 76 144; }

# close_request WIN: what the window manager sends for the close box.
close_request() { wmctrl -i -c "$1"; }

# close_to_exit WIN PID: the close box ends the program with status 0. A
# request that comes while a modal window is still winding down is ignored,
# as it should be, so it is made again.
close_to_exit() {
  local attempt
  for attempt in 1 2 3 4; do
    close_request "$1"
    local deadline=$((SECONDS + 2))
    while alive "$2" && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
    alive "$2" || break
  done
  expect_exit "$2" 0
}

alive() { kill -0 "$1" 2>/dev/null; }

# expect_exit PID STATUS [SECONDS]: the process ends with that status in time.
expect_exit() {
  local deadline=$((SECONDS + ${3:-5})) status=0
  while alive "$1" && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
  alive "$1" && fail "process $1 did not end within ${3:-5} s"
  wait "$1" || status=$?
  check "exit status of $1" "$2" "$status"
}

# expect_running PID [SECONDS]: the process is still there after a while.
expect_running() {
  sleep "${2:-1}"
  alive "$1" || fail "process $1 ended"
}

# is_active WIN [SECONDS]: the window gets the keyboard focus in time.
is_active() {
  local deadline=$((SECONDS + ${2:-3}))
  while [ $SECONDS -le $deadline ]; do
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

wait_active() { is_active "$1" 10 || fail "window $1 did not get the focus"; }

# focus WIN: gives a window of the program the focus, clicking into a
# corner of it if the window manager has not given it by itself.
focus() {
  is_active "$1" 2 && return 0
  click "$1" 5 5
  wait_active "$1"
}

# field_text WIN: the text of the panel's file field, read through the
# clipboard. A unique tail is typed first, so that even an empty field copies
# something and a stale clipboard cannot pass for the answer; it is removed
# again after the copy. Keys sent while the program still holds input back
# (a Browse that is just ending) are lost, so the read is tried again.
field_text() {
  local attempt tail text deadline
  for attempt in 1 2 3 4; do
    tail="#$RANDOM$RANDOM"
    click_field "$1"
    is_active "$1" 2 || click_field "$1"
    wait_active "$1"
    sleep $((attempt == 1 ? 0 : 1)).2
    xdotool key --clearmodifiers End
    xdotool type --delay 5 "$tail"
    xdotool key --clearmodifiers ctrl+a ctrl+c End
    xdotool key --repeat ${#tail} --delay 5 BackSpace
    deadline=$((SECONDS + 2))
    while [ $SECONDS -le $deadline ]; do
      text=$(timeout 2 xclip -o -selection clipboard 2>/dev/null || true)
      if [ "${text%"$tail"}" != "$text" ]; then
        printf '%s' "${text%"$tail"}"
        return 0
      fi
      sleep 0.05
    done
  done
  printf '<field not copied: %s>' "$text"
}

# press_in WIN KEY: a key for a window of the program once it has the focus.
press_in() {
  focus "$1"
  xdotool key --clearmodifiers "$2"
}

# set_field WIN TEXT: replaces the field's text by typing.
set_field() {
  click_field "$1"
  xdotool key --clearmodifiers ctrl+a BackSpace
  [ -z "$2" ] || xdotool type --delay 5 "$2"
}

FILE_DIALOG='^Please select the sysex firmware file to load\.\.\.$'

# open_file_dialog WIN: Browse, pressed again if a first click came before
# the window took input (a second press is held back while the dialog is
# open); prints the dialog's id.
open_file_dialog() {
  local attempt deadline
  for attempt in 1 2 3; do
    click_browse "$1"
    deadline=$((SECONDS + 5))
    while [ $SECONDS -lt $deadline ]; do
      if [ "$(count_windows "$FILE_DIALOG")" != 0 ]; then
        wait_window "$FILE_DIALOG"
        return 0
      fi
      sleep 0.1
    done
  done
  fail "Browse opened no file dialog"
}

# choose_file PATH: types PATH into the open file dialog and accepts it.
# The dialog takes keys only once it is ready, so the typing is repeated
# until it closes.
choose_file() {
  local dialog attempt
  dialog=$(wait_window "$FILE_DIALOG")
  wait_active "$dialog"
  for attempt in 1 2 3 4 5; do
    sleep 0.3
    xdotool key --clearmodifiers ctrl+l
    sleep 0.2
    xdotool type --delay 5 "$1"
    xdotool key Return
    local deadline=$((SECONDS + 2))
    while [ $SECONDS -lt $deadline ]; do
      [ "$(count_windows "$FILE_DIALOG")" = 0 ] && return 0
      sleep 0.05
    done
  done
  fail "the file dialog did not take $1"
}

# browse_to WIN PATH: Browse, choose PATH, and wait until the field shows it:
# then the Browse handler has returned and Upload is enabled.
browse_to() {
  open_file_dialog "$1" >/dev/null
  choose_file "$2"
  check "field after Browse" "$2" "$(field_text "$1")"
}
