# Sourced after tests/e2e/lib.sh and the case's group file inside the virtual
# machine (scripts/vm.sh): the end-to-end cases run unchanged, but the utility
# talks to the kernel's own ALSA sequencer, and the simulated instruments live
# there too (KorvantaAlsaInstrument, with the broker's options and record).
#
# Needs: KORVANTA_ALSA_INSTRUMENT, besides what lib.sh needs.

# The utility gets no stand-in preloaded.
KORVANTA_STANDIN=

# The guest runs several times slower than the host, more so when the host
# is busy, and so does every look at its screen. Two allowances for that,
# neither of which touches a time-out of the utility:
#
# The tests wait this many times longer for what the guest has to do
# (windows to come up, messages to arrive). A wait for a window to go stays
# as it is: cancelling must still close the progress window well within the
# handshake's time-out.
readonly guest_slowness=3
eval "unscaled_wait_until() $(declare -f wait_until | tail -n +2)"
wait_until() {
  local seconds=$1
  shift
  unscaled_wait_until "$(awk -v s="$seconds" -v f="$guest_slowness" 'BEGIN { print s * f }')" "$@"
}
wait_window_gone() {
  unscaled_wait_until "$2" no_window "$1" || fail "window '$1' still there after $2 s"
}

# A progress window that is up for half a second can come and go between two
# looks at the screen. So the instrument acknowledges a packet no sooner than
# this, far within the utility's own time-outs.
readonly slowest_ack_ms=1000

# start_broker [options...]: the simulated instruments, as KorvantaMidiBroker
# takes them, as clients of the kernel's sequencer.
start_broker() {
  [ -c /dev/snd/seq ] || fail "no sequencer device: this is not the virtual machine"
  local options=() delay=0
  while [ $# -gt 0 ]; do
    case $1 in
      --ack-delay) delay=$2; shift 2 ;;
      *) options+=("$1"); shift ;;
    esac
  done
  [ "$delay" -ge "$slowest_ack_ms" ] || delay=$slowest_ack_ms
  "$KORVANTA_ALSA_INSTRUMENT" --log "$work/record" --ack-delay "$delay" "${options[@]}" >"$work/broker.log" 2>&1 &
  broker_pid=$!
  wait_until 20 grep -qx ready "$work/broker.log" || fail "the instrument did not start: $(cat "$work/broker.log")"
}

# start_app: lib.sh's, then a check that the utility runs on the real
# sequencer library and not on the stand-in.
eval "lib_start_app() $(declare -f start_app | tail -n +2)"
start_app() {
  lib_start_app
  grep -q '/libasound\.so' "/proc/$app_pid/maps" || fail "the utility has not loaded the ALSA library"
  ! grep -q 'SeqStandin' "/proc/$app_pid/maps" || fail "the utility runs on the stand-in"
}

# settle: gives the utility time to open what it is going to open. The
# stand-in's broker records each client's name as it is given; the kernel
# announces no change of name, so the instrument looks names up and misses
# those of clients that end at once (as the utility's do while it only
# lists the ports). Here the wait is for the first client instead; the main
# window, up already, comes after the ports are opened.
settle() {
  wait_until 10 opened_sequencer || fail "the utility never opened the sequencer"
  sleep 2
}

opened_sequencer() {
  record | grep -q '^open '
}

# cancel_now: Escape in the progress window, which must then close well
# before the handshake's time-out would have closed it. As the stand-in
# case's, but finding the window, raising it and pressing the key are one
# start of xdotool: each start costs the guest a good part of a second, and
# the whole of it must fit in the handshake's 5 s.
cancel_now() {
  wait_until 5 escape_in_progress_window || fail "no window '^Updating\.\.\.$' to cancel"
  note "Escape pressed $(awk -v now="$(date +%s.%N)" -v then="$(stat -c %.9Y "$work/record")" 'BEGIN { printf "%.1f", now - then }') s after the instrument's last message"
  wait_window_gone '^Updating\.\.\.$' 2
}

escape_in_progress_window() {
  timeout 5 xdotool search --onlyvisible --name '^Updating\.\.\.$' windowactivate --sync %1 key --clearmodifiers Escape 2>/dev/null
}
