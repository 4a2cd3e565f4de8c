# Helpers for the end-to-end tests, sourced by run-case.sh. Each case runs
# with its own display, work directory and broker socket, so cases can run
# side by side.
#
# Needs: KORVANTA_APP (the utility), KORVANTA_BROKER (KorvantaMidiBroker),
# KORVANTA_STANDIN (libKorvantaSeqStandin.so), and $work, a fresh directory.

readonly field_xy=(100 52)
readonly browse_xy=(312 88)
readonly upload_xy=(300 144)
readonly midi_device_xy=(76 144)
readonly chooser_title='Please select the sysex firmware file to load...'

source "$(dirname "${BASH_SOURCE[0]}")/../support/screen-state.sh"

fail() {
  echo "FAIL: $*" >&2
  show_screen_state >&2 || true
  exit 1
}

note() {
  echo "-- $*" >&2
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false at the deadline.
wait_until() {
  local deadline
  deadline=$(($(date +%s%N) + $(awk -v s="$1" 'BEGIN { printf "%.0f", s * 1e9 }')))
  shift
  while :; do
    "$@" && return 0
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# --- the display ------------------------------------------------------------

start_display() {
  # The server picks a free display number itself. Servers started at the
  # same moment can still collide on one; the loser is started again.
  local attempt
  for attempt in 1 2 3; do
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    if wait_until 10 test -s "$work/display"; then
      export DISPLAY=":$(head -1 "$work/display")"
      export NO_AT_BRIDGE=1
      openbox --sm-disable >"$work/openbox.log" 2>&1 &
      openbox_pid=$!
      wait_until 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' && return 0
      kill "$openbox_pid" 2>/dev/null || true
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    note "the virtual display did not start (attempt $attempt)"
    sleep 0.$((RANDOM % 9 + 1))
  done
  fail "no virtual display with a window manager"
}

# visible_windows TITLE-REGEX: the ids of the visible windows of that title.
visible_windows() {
  xdotool search --onlyvisible --name "$1" 2>/dev/null || true
}

window_count() {
  visible_windows "$1" | wc -l
}

has_window() {
  [ "$(window_count "$1")" -gt 0 ]
}

no_window() {
  [ "$(window_count "$1")" -eq 0 ]
}

# wait_window TITLE-REGEX SECONDS: prints the id of the window once it shows.
wait_window() {
  wait_until "$2" has_window "$1" || fail "no window '$1' within $2 s"
  visible_windows "$1" | head -1
}

wait_window_gone() {
  wait_until "$2" no_window "$1" || fail "window '$1' still there after $2 s"
}

# click WINDOW X Y: a left click at a point of the window's client area.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# key WINDOW KEY...: keys sent to the window after it has been activated.
key() {
  local window=$1
  shift
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers "$@"
}

# --- the broker and its record ----------------------------------------------

# start_broker [options...]: options as KorvantaMidiBroker takes them.
start_broker() {
  "$KORVANTA_BROKER" --socket "$work/midi.sock" --log "$work/record" "$@" >"$work/broker.log" 2>&1 &
  broker_pid=$!
  wait_until 10 test -S "$work/midi.sock" || fail "the broker did not start: $(cat "$work/broker.log")"
}

# stop_broker: ends the broker and checks that it ended cleanly, which in a
# sanitized build includes its leak check.
stop_broker() {
  [ -n "${broker_pid:-}" ] || return 0
  kill "$broker_pid"
  local status=0
  wait "$broker_pid" || status=$?
  broker_pid=
  [ "$status" -eq 0 ] || fail "the broker ended with exit code $status: $(tail -20 "$work/broker.log")"
}

record() {
  cat "$work/record" 2>/dev/null || true
}

# received LABEL: the messages instrument LABEL received, one hex line each.
received() {
  record | awk -v l="${1:-0}" '$1 == "rx" && $2 == l { print $3 }'
}

received_count() {
  received "${1:-0}" | wc -l
}

# received_at_least N: instrument 0 has received N messages or more.
received_at_least() {
  [ "$(received_count 0)" -ge "$1" ]
}

has_line() {
  record | grep -qx -- "$1"
}

readonly handshake=f0003a5c200073f7

# firmware N FILE: a firmware file of N packets; expected_packets FILE: its
# packets as hex lines, in file order.
firmware() {
  "$KORVANTA_BROKER" firmware "$1" "$2" || fail "cannot write $2"
}

expected_packets() {
  od -An -v -tx1 -w290 "$1" | tr -d ' '
}

# --- the utility --------------------------------------------------------------

start_app() {
  local preload=$KORVANTA_STANDIN
  # A sanitized build needs its runtime ahead of everything preloaded.
  local runtime
  runtime=$(ldd "$KORVANTA_APP" | awk '/libasan\.so/ { print $3 }')
  [ -n "$runtime" ] && preload="$runtime:$preload"

  # The file dialog is another program; it gets none of this.
  mkdir -p "$work/bin"
  printf '#!/bin/sh\nunset LD_PRELOAD KORVANTA_MIDI_BROKER\nexec %s "$@"\n' "$(command -v zenity)" >"$work/bin/zenity"
  chmod +x "$work/bin/zenity"

  (cd "$work" && PATH="$work/bin:$PATH" KORVANTA_MIDI_BROKER="$work/midi.sock" LD_PRELOAD="$preload" \
    exec "$KORVANTA_APP") >"$work/app.log" 2>&1 &
  app_pid=$!
  main_window=$(wait_window '^KorvantaUpdater$' 30)
  # The window appears with the bare window's first size and then takes
  # its own; clicks are aimed inside it.
  wait_until 5 sh -c "xwininfo -id $main_window | grep -q 'Width: 400'" || true
  sleep 0.5 # until it takes input
}

app_running() {
  kill -0 "$app_pid" 2>/dev/null
}

# close_app: closes the main window as the window manager does and checks
# that the utility then ends by itself with exit code 0.
close_app() {
  # A close request that comes while a modal window is still winding down
  # is ignored, as it should be; it is made again.
  local attempt
  for attempt in 1 2 3 4; do
    wmctrl -i -c "$main_window" 2>/dev/null || true
    wait_until 5 sh -c "! kill -0 $app_pid 2>/dev/null" && break
  done
  ! app_running || fail "the utility did not end after its window was closed"
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" -eq 0 ] || fail "the utility ended with exit code $status"
  ! grep -q 'runtime error\|Sanitizer' "$work/app.log" || fail "the sanitizers reported on the utility"
}

# field_text: what the file field holds, copied out through the clipboard.
# The copy is tried again while the clipboard comes back empty: under load
# the keys may arrive before the field has the focus.
field_text() {
  local attempt text=
  for attempt in 1 2 3 4 5; do
    click "$main_window" "${field_xy[@]}"
    sleep 0.1
    key "$main_window" ctrl+a ctrl+c
    sleep 0.$((attempt * 2))
    text=$(xclip -o -selection clipboard 2>/dev/null || true)
    [ -n "$text" ] && break
  done
  printf '%s' "$text"
}

# browse FILE: Browse, then the path typed into the desktop's file dialog.
# The dialog may drop keys typed while it is still settling, so the field is
# read back and the dialog tried again if it did not take the whole path.
browse() {
  local attempt chooser title="^${chooser_title//./\\.}\$"
  for attempt in 1 2 3; do
    # A click that came too early is lost; the button is pressed again.
    click "$main_window" "${browse_xy[@]}"
    if ! wait_until 8 has_window "$title"; then
      note "no file dialog yet; Browse pressed again"
      click "$main_window" "${browse_xy[@]}"
    fi
    chooser=$(wait_window "$title" 20)
    sleep $((attempt - 1)).5
    key "$chooser" ctrl+l
    sleep 0.3
    xdotool type --delay 10 "$1"
    sleep 0.3
    import -window root "$work/browse-$attempt.png" 2>/dev/null || true
    key "$chooser" Return
    if ! wait_until 5 no_window "$title"; then
      key "$chooser" Escape
      wait_window_gone "$title" 5
    fi
    local got
    got=$(field_text)
    [ "$got" = "$1" ] && return 0
    import -window root "$work/browse-$attempt-after.png" 2>/dev/null || true
    note "the file dialog did not take the path (attempt $attempt): '$got'"
  done
  fail "Browse did not put $1 into the field"
}

# load_firmware N: a firmware file of N packets, chosen with Browse; the
# packets, as the instrument should receive them, go into the array packets.
load_firmware() {
  firmware "$1" "$work/fw.syx"
  browse "$work/fw.syx"
  mapfile -t packets < <(expected_packets "$work/fw.syx")
}

upload() {
  click "$main_window" "${upload_xy[@]}"
}

# expect_one_alert: exactly one alert comes, within SECONDS (default 15),
# and no second one after it has been dismissed.
expect_one_alert() {
  local alert
  alert=$(wait_window '^Vesk12Updater$' "${1:-15}")
  no_window '^Updating\.\.\.$' || fail "the alert came while the progress window was still open"
  [ "$(window_count '^Vesk12Updater$')" -eq 1 ] || fail "more than one alert"
  key "$alert" Return
  wait_window_gone '^Vesk12Updater$' 5
  sleep 1
  no_window '^Vesk12Updater$' || fail "a second alert came"
}

# expect_no_alert: no alert, now or in the second that follows.
expect_no_alert() {
  sleep 1
  no_window '^Vesk12Updater$' || fail "an alert came"
}

# expect_received LABEL LINE...: instrument LABEL received exactly these
# messages, in this order.
expect_received() {
  local label=$1
  shift
  local expected
  expected=$(printf '%s\n' "$@")
  [ "$(received "$label")" = "$expected" ] || {
    echo "expected:" >&2
    echo "$expected" | cut -c1-40 >&2
    echo "received:" >&2
    received "$label" | cut -c1-40 >&2
    fail "instrument $label received other messages than expected"
  }
}

cleanup() {
  local status=$?
  if [ "$status" -ne 0 ]; then
    echo "== record" >&2
    record | cut -c1-120 >&2
    echo "== utility output" >&2
    tail -50 "$work/app.log" >&2 2>/dev/null || true
    for log in broker openbox xvfb; do
      [ -s "$work/$log.log" ] && { echo "== $log" >&2; tail -20 "$work/$log.log" >&2; }
    done
  fi
  for pid in ${app_pid:-} ${broker_pid:-} ${openbox_pid:-} ${xvfb_pid:-}; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  [ "$status" -ne 0 ] || [ -n "${KORVANTA_E2E_KEEP:-}" ] || rm -rf "$work"
  exit "$status"
}
