#!/usr/bin/env bash
# Runs one end-to-end case inside the virtual machine, on the kernel's
# sequencer; the guest side of tests/vm/run-case.sh.
#   tests/vm/guest-case.sh WORK GROUP CASE
# WORK is a fresh folder in the work folder shared with the host, so that
# what a failing case leaves behind can be looked at afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

work=$1
mkdir -p "$work"
source "$here/../e2e/lib.sh"
trap cleanup EXIT
source "$here/../e2e/$2.sh"
source "$here/kernel-sequencer.sh"
start_display
"case_$3"
stop_broker
echo "PASS: $2 $3 on the kernel's sequencer"
