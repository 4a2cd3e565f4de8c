# Timing how soon the program ends, from its own end rather than from when the
# test got round to looking. Source it after lib.sh.
#
#   watch_end [PID]              from now on, notes the moment PID (default
#                                APP_PID) ends, as the kernel reports it; call
#                                it before whatever should end the program
#   expect_end_within MS FROM    the watched program ends with status 0 at
#                                most MS milliseconds after FROM (a moment as
#                                ${EPOCHREALTIME/./}, in microseconds)

WATCHED_PID=
END_FILE=

# A process of the test's own waits on a descriptor of the process (Linux's
# pidfd_open), which becomes readable the moment the process ends, whether or
# not it has been reaped yet; perl is part of every Debian system.
watch_end() {
  WATCHED_PID=${1:-$APP_PID}
  END_FILE=$WORK/ended-$WATCHED_PID
  rm -f "$END_FILE" "$END_FILE.ready"
  (
    perl -e '
      my $fd = syscall (434, $ARGV[0] + 0, 0);
      exit 1 if $fd < 0;
      open (my $ready, ">", $ARGV[1]) && close ($ready);
      my $bits = "";
      vec ($bits, $fd, 1) = 1;
      select ($bits, undef, undef, undef);' "$WATCHED_PID" "$END_FILE.ready" &&
      echo "${EPOCHREALTIME/./}" >"$END_FILE"
  ) >/dev/null 2>&1 &
  STOP_AT_END+=("$!")
  wait_until 10 test -e "$END_FILE.ready" || fail "process $WATCHED_PID cannot be watched"
}

expect_end_within() {
  local limit=$1 from=$2 ms
  expect_exit "$WATCHED_PID" 0 20
  wait_until 5 test -s "$END_FILE" || fail "the end of process $WATCHED_PID was not noted"
  ms=$((($(cat "$END_FILE") - from) / 1000))
  note "the program ended $ms ms after the quit"
  [ "$ms" -le "$limit" ] || fail "the program took $ms ms to end (at most $limit ms)"
}
