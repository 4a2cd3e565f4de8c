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
start_display "$size" || { echo "with-display: no virtual display" >&2; exit 1; }

set +e
"$@"
status=$?
set -e
exit $status
