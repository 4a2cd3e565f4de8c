#!/usr/bin/env bash
# Runs one end-to-end case inside the virtual machine of scripts/vm.sh, where
# the utility and the simulated instrument meet on the kernel's own ALSA
# sequencer instead of the stand-in:
#   tests/vm/run-case.sh GROUP CASE
# GROUP names a file tests/e2e/GROUP.sh that defines the function case_CASE.
# Needs what tests/e2e/run-case.sh needs, KORVANTA_ALSA_INSTRUMENT, and
# KORVANTA_BUILD_DIR, the build tree that holds all three programs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/korvanta-vm.XXXXXX")
status=0
bash "$here/../../scripts/vm.sh" --build "$KORVANTA_BUILD_DIR" --work "$work" --timeout "${KORVANTA_VM_TIMEOUT:-360}" -- \
  bash "$here/guest-case.sh" "$work/case" "$1" "$2" || status=$?

if [ "$status" -eq 125 ]; then
  echo "FAIL: $1 $2: the virtual machine could not run the case (see above)" >&2
fi
if { [ "$status" -eq 0 ] && [ -z "${KORVANTA_E2E_KEEP:-}" ]; } || [ ! -d "$work/case" ]; then
  rm -rf "$work"
else
  echo "-- what the case left behind: $work" >&2
fi
exit "$status"
