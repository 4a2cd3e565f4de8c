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

# Xvfb picks a free display number itself and writes it to the pipe once it
# listens, so parallel runs never share a display.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!

cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

for _ in $(seq 1 200); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
n=$(tr -dc '0-9' <"$display_file")
rm -f "$display_file"
[ -n "$n" ] || { echo "Xvfb did not report its display" >&2; exit 1; }
export DISPLAY=":${n}"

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
