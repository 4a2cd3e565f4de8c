#!/usr/bin/env bash
# Without a window system the program says so on stderr in one line, naming
# the display it tried, and ends with status 1: when DISPLAY names a display
# that is not there, is empty or unset, and when the X server goes away while
# the program starts. It never ends on a signal.
#
# Everything runs in network and mount namespaces of its own, with a private
# /tmp: no display of anyone else's can be reached, not even the ":0" that an
# unset DISPLAY falls back to, and the test's own X servers are seen by nobody
# else.
set -euo pipefail

APP=$1

if [ -z "${KORVANTA_PRIVATE_NAMESPACES:-}" ]; then
  if ! unshare --net --mount true 2>/dev/null; then
    echo "FAIL: this test needs 'unshare --net --mount' (run it as root, or where user namespaces are allowed)" >&2
    exit 1
  fi
  exec env KORVANTA_PRIVATE_NAMESPACES=1 unshare --net --mount bash "$0" "$@"
fi

# wait_until and stretched, from the library of the window tests (which this
# test, with displays of its own, does not use otherwise).
source "$(dirname "$0")/../support/display.sh"

# The program may itself lie under /tmp (a build in a clone there): it is
# held open and started through that descriptor once /tmp is replaced.
exec 9<"$APP"
APP=/dev/fd/9
mount -t tmpfs -o mode=1777 tmpfs /tmp
WORK=$(mktemp -d)
export HOME=$WORK
cd "$WORK"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

app_ended() { ! kill -0 "$1" 2>/dev/null; }

advice='start it in a desktop session, or set DISPLAY to the display of a running X server.'

# stderr_of FILE: what the program said. A debug build of JUCE (it starts
# by printing its version) also reports the X errors it is told of, and, when
# the X library ends the program before it has made sure of its own handler,
# the objects still alive then; that is left out.
stderr_of() {
  if head -1 "$1" | grep -q '^JUCE v[0-9.]*$'; then
    grep -v -e '^JUCE v[0-9.]*$' -e '^ERROR: X returned ' -e '^ERROR: connection to X server broken' \
      -e '^\*\*\* Leaked objects detected' -e '^JUCE Assertion failure in ' "$1" || true
  else
    cat "$1"
  fi
}

# run_app NAME EXPECTED_LINE [env assignments...]: runs the program with
# the given environment, expects status 1 within 10 s (stretched) and exactly the line
# on stderr, nothing on stdout.
run_app() {
  local name=$1 expected=$2 status=0
  shift 2
  env "$@" timeout -s KILL "$(stretched 10)" "$APP" >"$WORK/out" 2>"$WORK/err" || status=$?
  [ "$status" = 1 ] || fail "$name: exit status $status, expected 1; stderr: $(cat "$WORK/err")"
  [ ! -s "$WORK/out" ] || fail "$name: wrote to stdout: $(cat "$WORK/out")"
  [ "$(stderr_of "$WORK/err" | wc -l)" = 1 ] || fail "$name: stderr is not one line: $(cat "$WORK/err")"
  [ "$(stderr_of "$WORK/err")" = "$expected" ] || fail "$name: stderr [$(cat "$WORK/err")], expected [$expected]"
}

run_app "DISPLAY naming a missing display" \
  "KorvantaUpdater: the X display \":93\" cannot be opened or has no screen; $advice" DISPLAY=:93
run_app "DISPLAY over TCP to nowhere" \
  "KorvantaUpdater: the X display \"127.0.0.1:7\" cannot be opened or has no screen; $advice" DISPLAY=127.0.0.1:7
run_app "DISPLAY malformed" \
  "KorvantaUpdater: the X display \"no display here\" cannot be opened or has no screen; $advice" "DISPLAY=no display here"
run_app "DISPLAY empty" \
  "KorvantaUpdater: the X display \":0.0\" (DISPLAY is empty) cannot be opened or has no screen; $advice" DISPLAY=
run_app "DISPLAY unset" \
  "KorvantaUpdater: the X display \":0.0\" (DISPLAY is not set) cannot be opened or has no screen; $advice" -u DISPLAY

# The X server is killed at moments from before the program connects to well
# after its window is up. Whichever it meets, the program ends with one line
# that names the display, and status 1.
for delay in 0 0.02 0.05 0.1 0.2 0.4 1.5; do
  : >"$WORK/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/displayfd" >/dev/null 2>&1 &
  xvfb=$!
  wait_until 10 test -s "$WORK/displayfd" || fail "the private X server did not come up"
  display=":$(tr -dc '0-9' <"$WORK/displayfd")"

  DISPLAY=$display "$APP" >"$WORK/out" 2>"$WORK/err" &
  app=$!
  # The moment at which the server goes, not a wait for anything.
  sleep "$delay"
  kill -KILL "$xvfb"
  wait "$xvfb" 2>/dev/null || true

  if ! wait_until 10 app_ended "$app"; then
    kill -KILL "$app"
    fail "X server gone after ${delay}s: the program is still running $(stretched 10) s later"
  fi
  status=0
  wait "$app" || status=$?
  err=$(stderr_of "$WORK/err")
  [ "$status" = 1 ] || fail "X server gone after ${delay}s: exit status $status, expected 1; stderr: $(cat "$WORK/err")"
  [ "$(stderr_of "$WORK/err" | wc -l)" = 1 ] || fail "X server gone after ${delay}s: stderr is not one line: $(cat "$WORK/err")"
  case $err in
    "KorvantaUpdater: the X display \"$display\" cannot be opened or has no screen; $advice") ;;
    "KorvantaUpdater: the connection to the X display \"$display\" broke off; the window system has gone away.") ;;
    *) fail "X server gone after ${delay}s: stderr [$err]" ;;
  esac
  echo "X server gone after ${delay}s: $err"
done

echo "PASS"
