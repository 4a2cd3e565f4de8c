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

# Find a free display number.
n=$(( 90 + RANDOM % 400 ))
while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done

Xvfb ":${n}" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!

cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

export DISPLAY=":${n}"
for _ in $(seq 1 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.05
done

openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
# Wait for the window manager to take the screen.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

set +e
"$@"
status=$?
set -e
exit $status
