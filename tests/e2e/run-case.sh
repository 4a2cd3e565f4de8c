#!/usr/bin/env bash
# Runs one end-to-end case on a display of its own:
#   tests/e2e/run-case.sh GROUP CASE
# GROUP names a file tests/e2e/GROUP.sh that defines the function case_CASE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/korvanta-e2e.XXXXXX")
source "$here/lib.sh"
trap cleanup EXIT

source "$here/$1.sh"
start_display
"case_$2"
stop_broker
echo "PASS: $1 $2"
