#!/usr/bin/env bash
# Runs one end-to-end case on a desktop of its own:
#   tests/e2e/run-case.sh GROUP CASE
# GROUP names a file tests/e2e/GROUP.sh that defines the function case_CASE,
# written with the helpers of tests/support/lib.sh.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/lib.sh"

source "$here/$1.sh"
start_test
"case_$2"
stop_broker
echo "PASS: $1 $2"
