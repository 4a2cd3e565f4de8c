#!/usr/bin/env bash
# Runs a command on a private virtual display (Xvfb) with a small window
# manager, then takes both down. The command sees DISPLAY set.
#   scripts/with-display.sh [--size WxH] command [args...]
set -euo pipefail
source "$(dirname "$0")/../tests/support/display.sh"

size=1280x1024
if [ "${1:-}" = "--size" ]; then
  size=$2
  shift 2
fi

# Without a desktop session there is no accessibility bus to look for; the
# desktop's file dialog would only spend its start-up searching for one.
export NO_AT_BRIDGE=1

trap stop_display EXIT
DISPLAY_DETACHED=1
start_display "$size" || { echo "with-display: no virtual display" >&2; exit 1; }

# A request to stop (Ctrl+C, SIGTERM, the terminal going away) is passed on
# to the command, and the display is taken down only once the command has
# ended: a program whose display vanished under it would end with an error
# instead of quitting. SIGTERM is what a program takes as a quit request
# whatever it does with SIGINT, which a command started in the background
# would inherit ignored.
"$@" <&0 &
command_pid=$!
trap 'kill -TERM "$command_pid" 2>/dev/null || true' TERM INT HUP
while :; do
  status=0
  wait "$command_pid" || status=$?
  # wait also returns when a trapped signal arrives; the command may still run.
  kill -0 "$command_pid" 2>/dev/null || break
done
exit $status
