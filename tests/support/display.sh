# A private virtual display: Xvfb with the openbox window manager on it.
# Sourced by the test library (tests/support/lib.sh) and by
# scripts/with-display.sh; defines functions only.
#
#   start_display [WxH] [LOG-DIR]   starts both, exports DISPLAY, returns once
#                                   the window manager has published its work
#                                   area and its active-window support
#   stop_display                    ends both (only the processes it started)
#   DISPLAY_DETACHED=1              before start_display: both run in a
#                                   session of their own, out of reach of
#                                   the terminal's Ctrl+C (which the X server
#                                   obeys even where it was told to ignore
#                                   it), so that whoever started them takes
#                                   them down in order
#   wait_until SECONDS COMMAND...   true once COMMAND succeeds, false at the
#                                   deadline (SECONDS may have a fraction; a
#                                   slow machine stretches it by
#                                   KORVANTA_WAIT_FACTOR, default 1)
#   stretched SECONDS               SECONDS times KORVANTA_WAIT_FACTOR

DISPLAY_XVFB_PID=
DISPLAY_WM_PID=

stretched() {
  awk -v s="$1" -v f="${KORVANTA_WAIT_FACTOR:-1}" 'BEGIN { print s * f }'
}

wait_until() {
  local deadline
  deadline=$((${EPOCHREALTIME/./} + $(awk -v s="$1" -v f="${KORVANTA_WAIT_FACTOR:-1}" 'BEGIN { printf "%d", s * f * 1e6 }')))
  shift
  while :; do
    "$@" && return 0
    [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# The window manager answers its first check before it has published what
# the tests rely on: the work area and the active window.
display_ready() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
    && xprop -root _NET_WORKAREA 2>/dev/null | grep -q '= ' \
    && xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW
}

# server_answered FILE PID: the server wrote its number to FILE, or ended.
server_answered() { [ -s "$1" ] || ! kill -0 "$2" 2>/dev/null; }

# wm_answered PID: the window manager is ready, or ended.
wm_answered() { display_ready || ! kill -0 "$1" 2>/dev/null; }

start_display() {
  local size=${1:-1280x1024} attempt number number_file xvfb_log=/dev/null wm_log=/dev/null
  if [ -n "${2:-}" ]; then
    mkdir -p "$2"
    xvfb_log=$2/xvfb.log
    wm_log=$2/openbox.log
  fi
  number_file=$(mktemp)
  for attempt in 1 2 3 4 5; do
    # A number well away from :0 and the low numbers people use, so that a
    # program started without DISPLAY never lands here; one that is taken
    # makes the server stop at once, and another is tried.
    number=$((RANDOM % 30000 + 1000))
    : >"$number_file"
    ${DISPLAY_DETACHED:+setsid} Xvfb ":$number" -displayfd 3 -screen 0 "${size}x24" -nolisten tcp \
      3>"$number_file" >>"$xvfb_log" 2>&1 &
    DISPLAY_XVFB_PID=$!
    # The server writes its number once it takes connections; it is used
    # once it answers too.
    wait_until 15 server_answered "$number_file" "$DISPLAY_XVFB_PID" || true
    if [ -s "$number_file" ] && xdpyinfo -display ":$number" >/dev/null 2>&1; then
      export DISPLAY=":$number"
      ${DISPLAY_DETACHED:+setsid} openbox --sm-disable >>"$wm_log" 2>&1 &
      DISPLAY_WM_PID=$!
      if wait_until 15 wm_answered "$DISPLAY_WM_PID" && display_ready; then
        rm -f "$number_file"
        return 0
      fi
    fi
    stop_display
    echo "start_display: display :$number did not come up (attempt $attempt)" >&2
  done
  rm -f "$number_file"
  return 1
}

stop_display() {
  local pid
  for pid in $DISPLAY_WM_PID $DISPLAY_XVFB_PID; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  DISPLAY_WM_PID=
  DISPLAY_XVFB_PID=
}
