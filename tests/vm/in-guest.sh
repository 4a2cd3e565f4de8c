#!/usr/bin/env bash
# Runs a test command inside the virtual machine of scripts/vm.sh, where the
# program and the simulated instrument meet on the kernel's own ALSA
# sequencer:
#   tests/vm/in-guest.sh BUILD-DIR SECONDS COMMAND [ARGS...]
# The guest shares BUILD-DIR and is stopped after SECONDS. The command's
# temporary files (a test's work directory) go to a folder shared with the
# guest, kept when the command fails, so that what the test left behind (its
# logs, the instrument's record, a picture of the screen) can be looked at
# here. A guest that cannot be started fails the test, saying why.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=$2
shift 2

work=$(mktemp -d "${TMPDIR:-/tmp}/korvanta-vm.XXXXXX")
status=0
bash "$here/../../scripts/vm.sh" --build "$build" --work "$work" --timeout "$seconds" -- \
  env TMPDIR="$work" "$@" || status=$?

[ "$status" -ne 125 ] || echo "FAIL: no result from the virtual machine (see above why)" >&2
if { [ "$status" -eq 0 ] && [ -z "${KORVANTA_KEEP_WORK:-}" ]; } || ! compgen -G "$work/korvanta-test.*" >/dev/null; then
  rm -rf "$work"
else
  echo "-- the guest's files: $work" >&2
fi
exit "$status"
