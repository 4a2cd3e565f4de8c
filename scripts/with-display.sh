#!/usr/bin/env bash
# Runs a command on a private virtual display (Xvfb) with a small window
# manager, then takes both down. The command sees DISPLAY set.
#   scripts/with-display.sh [--size WxH] command [args...]
set -euo pipefail

size=1280x1024
if [ "${1:-}" = "--size" ]; then
  size=$2
  shift 2
fi

# Without a desktop session there is no accessibility bus to look for; the
# desktop's file dialog would only spend its start-up searching for one.
export NO_AT_BRIDGE=1

xvfb_pid=
wm_pid=
display_file=$(mktemp)

cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$display_file"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: true once COMMAND succeeds within the time.
wait_for() {
  local tries=$(($1 * 20))
  shift
  while [ "$tries" -gt 0 ]; do
    "$@" && return 0
    tries=$((tries - 1))
    sleep 0.05
  done
  return 1
}

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# Xvfb picks a free display number itself and writes it to the pipe once it
# listens, so parallel runs never share a display. A machine under load may
# still fail to bring up one of the two; that one is started again.
for attempt in 1 2 3; do
  : >"$display_file"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  if wait_for 15 test -s "$display_file"; then
    export DISPLAY=":$(tr -dc '0-9' <"$display_file")"
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    wait_for 15 wm_running && break
    kill "$wm_pid" 2>/dev/null || true
    wm_pid=
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
  echo "with-display: the virtual display did not come up (attempt $attempt)" >&2
  [ "$attempt" -lt 3 ] || exit 1
done

set +e
"$@"
status=$?
set -e
exit $status
