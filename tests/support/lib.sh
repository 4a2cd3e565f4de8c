# The library that drives the real program for the window tests (tests/gui)
# and the end-to-end tests (tests/e2e): a private desktop, the program with
# its MIDI service, the panel, the file dialog, alerts, and reading the
# screen. Source it, then call start_test:
#
#   source "$(dirname "$0")/../support/lib.sh"
#   start_test
#   start_app
#   browse_to "$MAIN_WIN" "$WORK/update.syx"
#
# Environment (ctest sets it, see tests/CMakeLists.txt):
#   KORVANTA_APP          the program
#   KORVANTA_STANDIN      the preloadable MIDI stand-in (libKorvantaSeqStandin.so)
#   KORVANTA_BROKER       the MIDI broker with its simulated instruments
#   KORVANTA_SCREEN       the virtual screen's size (default 1280x1024)
#   KORVANTA_MIDI_SERVICE which MIDI service the program talks to (default
#                         standin; see "The MIDI service" below)
#   KORVANTA_ALSA_INSTRUMENT  the simulated instrument on the kernel's own
#                         sequencer (for KORVANTA_MIDI_SERVICE=kernel)
#   KORVANTA_WAIT_FACTOR  how many times slower than a plain build on this
#                         machine the program runs (default 1; the virtual
#                         machine of scripts/vm.sh and the sanitizer build set
#                         it): see "Time" below
#   KORVANTA_KEEP_WORK    when set, the work directory stays after a pass too
#   KORVANTA_TEST_SECONDS when set, a watchdog shows the test's state and ends
#                         it after that many seconds (ctest sets it 15 s
#                         short of the test's time-out)
#
# Time. The program's own deadlines (its time-outs of 5, 6 and 60 s) are
# fixed. Everything the library waits for lasts KORVANTA_WAIT_FACTOR times
# longer, and so does every allowance it makes: for a reaction that the
# program owes at once (an alert within a second, the progress window gone
# within 3 s of Cancel, the program ended within a second of a signal), and
# for the way of a message into the instrument's record. Every wait returns
# as soon as what it waits for holds (so limits are generous), and a press
# that brought nothing is made again (press_until). A limit on how soon the
# program acts is measured from what it did, not from when the test got
# round to looking: the moment the instrument's record showed a message
# (received_at), the moment the X server told of a window or a key
# (watch_events, event_at), the moment the program ended (ended_at). A test
# script has no sleep of its own: it waits for what the screen or the
# program shows (wait_until), and only a check that something does not
# happen watches for a set while (pause).
#
# Fonts. The program and the desktop's programs draw with the fonts of
# fonts-dejavu-core (scripts/install-deps.sh installs it) and no others,
# whatever else the machine has, as they have their own home and display.
#
# Globals the library sets: WORK (the test's own directory, its current
# directory for the program), APP_PID and MAIN_WIN (the program started
# last and its main window), APP_LOG, BROKER_PID, PACKETS (the packets of
# the file load_firmware made), HANDSHAKE (the connect request as hex).
# Window titles as regular expressions: MAIN_TITLE, ALERT, PROGRESS,
# FILE_DIALOG, SETTINGS. Moments are microseconds since the epoch, as
# ${EPOCHREALTIME/./} gives them.
#
# Functions (WIN is a window id; where it is optional it defaults to MAIN_WIN):
#
# The test
#   start_test                   private work directory, home and XDG
#                                directories, fonts, display and window
#                                manager; cleans all of it up at exit and,
#                                when the test fails, shows the screen and
#                                the logs
#   fail MESSAGE                 ends the test as failed
#   check WHAT EXPECTED ACTUAL   fails unless the two are equal
#   note MESSAGE                 a line on the test's output, with the seconds
#                                since start_test (the steps below note
#                                themselves, so a failure shows its timeline)
#   wait_until SECONDS CMD...    true once CMD succeeds, false at the deadline
#                                (SECONDS stretched); passes on what CMD
#                                prints, so a CMD that prints only when it
#                                succeeds gives its result
#   pause SECONDS WHY            watches for SECONDS (stretched), noting WHY:
#                                for the checks that something does not happen
#   stretched SECONDS            SECONDS times KORVANTA_WAIT_FACTOR
#   microseconds SECONDS         the same in microseconds, to compare moments
#   press_until TIMES SECONDS PRESSED OUTCOME PRESS... -- CHECK...
#                                runs PRESS, then waits SECONDS for CHECK;
#                                while CHECK does not hold, notes "lost press:
#                                PRESSED brought no OUTCOME" and presses again,
#                                TIMES presses in all; false when CHECK never
#                                held. PRESS failing (its window gone) is a
#                                press that was lost. Passes on what CHECK
#                                prints, as wait_until does
#   STOP_AT_END+=(PID)           a process of the test's own that is asked to
#                                end (SIGTERM), and waited for, when the test
#                                ends
#
# The program
#   launch_app [ARGS...]         starts the program (with its MIDI service),
#                                does not wait; sets APP_PID, APP_LOG
#   start_app [ARGS...]          launch_app, then waits until its main window
#                                has settled, has the focus and has drawn
#                                itself; sets MAIN_WIN too
#   main_window [PID]            prints PID's main window once it has settled
#                                at its place and size
#   alive PID / app_running      the process is still there
#   ended PID                    it has ended (a program of launch_app's: its
#                                end has been seen)
#   ended_at PID                 the moment a program of launch_app's ended
#   expect_running PID [SECONDS] it is still there after a while
#   expect_exit PID STATUS [SECONDS]  it ends with that status in time
#                                (default 10 s)
#   expect_end_within MS SINCE [PID]  the program PID (default: the one
#                                started last) ends with status 0 no later
#                                than MS (stretched) after the moment SINCE
#   close_request WIN            what the window manager sends for the close box
#   close_to_exit WIN PID        close box until PID ends; expects status 0
#   close_app                    close_to_exit for the program started last,
#                                and no sanitizer report in its output
#
# Windows, mouse and keys
#   windows REGEX [PID]          ids of the visible windows of that title
#   count_windows REGEX [PID] / has_window REGEX [PID] / no_window REGEX [PID]
#   wait_window REGEX [SECONDS]  prints the first such window once it shows
#                                (default 20 s)
#   wait_no_window REGEX [SECONDS]  waits until none is left (default 20 s)
#   window_gone WIN              WIN is no longer shown
#   client_geometry WIN          "X Y W H" of its client area on the screen
#   settled_geometry WIN [SIZE]  the same, once it has stood still
#   click WIN X Y                left click at a point of its client area
#   marked_click WIN X Y         the same, and a property of the root window
#                                changes before the button goes down and
#                                another once it has come up, for a watcher
#                                of the root window (watch_events) to see
#   click_drawn WIN X Y          the same once WIN has drawn itself (a menu);
#                                false if WIN has gone
#   key WIN KEY...               keys for WIN, once it has the focus
#   press_key WIN KEY            KEY for WIN once it has the focus and has
#                                drawn itself; false if WIN has gone
#   type_text WIN TEXT           types TEXT into WIN, once it has the focus
#   focus WIN                    gives WIN the focus; false if it has gone
#   is_active WIN [SECONDS] / wait_active WIN
#   watch_events NAME WIN|root MASK...  from now on notes the moment of every
#                                X event of those masks (xev's names:
#                                keyboard, structure, substructure) on WIN
#                                (or the root window, where every new
#                                top-level window shows as a CreateNotify)
#   event_at NAME TYPES WIN      prints the moment of the first such event of
#                                TYPES (a regular expression: KeyPress,
#                                UnmapNotify, CreateNotify,
#                                PropertyNotify:ATOM...) about WIN; false
#                                when none has come yet
#   click_before NAME MOMENT     the moment the button came up in the last
#                                marked_click that the root window's watcher
#                                NAME saw begin before MOMENT (MOMENT itself
#                                when it came up after it)
#
# The panel
#   click_field / click_browse / click_upload / click_midi_device [WIN]
#   field_text [WIN]             the file field's text (through the clipboard)
#   set_field WIN TEXT           replaces the field's text by typing, until
#                                the field holds it
#   open_file_dialog [WIN]       Browse; prints the file dialog's id
#   choose_file PATH             types PATH into the open file dialog, accepts
#   browse_to WIN PATH           Browse, choose PATH, until the field shows it
#   upload                       Upload on the program started last, until
#                                a transfer or an alert shows
#   cancel_in_wait SECONDS       Cancel in the progress window while the
#                                program waits at most SECONDS for an answer to
#                                the last message instrument 0 received; fails
#                                unless Cancel, not the time-out, closed it
#   cancel_file_dialog DIALOG    Escape in the file dialog, until it has gone
#   open_midi_settings [WIN]     MIDI Device; prints the dialog's id
#   press_for_window WIN X Y REGEX WHAT  clicks at X Y until a window titled
#                                REGEX shows; prints it once it has drawn
#                                itself
#   close_midi_settings DIALOG   Escape, until the dialog has gone
#   dismiss WIN KEY [SECONDS]    KEY for WIN until it has gone, SECONDS
#                                (default 5) after each press
#
# Reading the screen
#   window_image WIN FILE [X Y W H]  what the screen shows of WIN (or of that
#                                part of its client area), as a PNG
#   wait_drawn WIN [SECONDS]     until what the screen shows of WIN holds still
#                                (default 10 s; goes on with a note after)
#   window_text WIN [X Y W H]    the text shown there, read with OCR; WIN may
#                                also be a picture that window_image took
#   faint_text WIN X Y W H       the same for a part whose text lies close in
#                                colour to its ground (a greyed list entry, a
#                                percentage on a bar): the part's own darkest
#                                and lightest are first stretched apart; a
#                                part with less than a quarter of the scale
#                                between them reads as nothing (WIN: as above)
#   same_text EXPECTED READ      the two texts are the same once normalised:
#                                case, spaces and punctuation aside, and the
#                                OCR's confusions 1/l/i/I/| and 0/O allowed
#                                for; line by line, except that a line of
#                                EXPECTED may be wrapped over several of READ
#   expect_window_text WIN TEXT [SECONDS]  WIN shows exactly TEXT, line by
#                                line (lines separated by newlines), within
#                                SECONDS (default 20); fails showing what it
#                                read
#   expect_alert_says ALERT TEXT the failure alert shows its title
#                                "Vesk12Updater", "Error Updating", TEXT on the
#                                next line, and its OK button
#   expect_one_alert TEXT [SECONDS]  exactly one failure alert comes within
#                                SECONDS (default 15), after the progress
#                                window has gone, and says TEXT (as above); it
#                                is dismissed and no second one follows
#   expect_no_alert              no alert, now or in the second that follows
#
# The instrument (see tests/midi-standin/InstrumentOptions.h for its options
# and its record)
#   start_broker [OPTIONS...]    starts the simulated instrument(s), and notes
#                                the moment each line of its record appears
#   stop_broker                  ends them; fails unless they ended cleanly
#   record                       the instrument's record, one event a line
#   has_line LINE                the record holds that line
#   received [LABEL]             the messages instrument LABEL (default 0)
#                                received, as hex lines
#   received_count [LABEL] / received_at_least N
#   received_at N [LABEL]        the moment the record showed the N-th message
#                                (from 1) that instrument LABEL received
#   expect_received LABEL HEX... instrument LABEL received exactly these
#   firmware N FILE              writes a firmware file of N packets
#   expected_packets FILE        its packets as hex lines, in file order
#   load_firmware N              firmware N into WORK, chosen with Browse;
#                                its packets go into PACKETS

set -euo pipefail

LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$LIB_DIR/display.sh"

readonly MAIN_TITLE='^KorvantaUpdater$'
readonly ALERT='^Vesk12Updater$'
readonly PROGRESS='^Updating\.\.\.$'
readonly FILE_DIALOG='^Please select the sysex firmware file to load\.\.\.$'
readonly SETTINGS='^MIDI Settings$'
readonly HANDSHAKE=f0003a5c200073f7

WORK=
APP_PID=
APP_LOG=
MAIN_WIN=
BROKER_PID=
RECORD_WATCHER=
PACKETS=()
APP_PIDS=()
APP_KEEPERS=()
STOP_AT_END=()
APP_ENVIRONMENT=()
TEST_SHELL=
WATCHDOG_PID=

# --- the test ------------------------------------------------------------------

note() {
  local us=$((${EPOCHREALTIME/./} - ${TEST_STARTED_US:-${EPOCHREALTIME/./}}))
  printf -- '-- %d.%d s: %s\n' $((us / 1000000)) $((us / 100000 % 10)) "$*" >&2
}

# The screen and the logs are shown once, when the test's shell exits.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

check() {
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

pause() {
  [ $# -ge 2 ] || fail "pause $1: say what is watched for"
  note "for $(stretched "$1") s: $2"
  sleep "$(stretched "$1")"
}

# press_until TIMES SECONDS PRESSED OUTCOME PRESS... -- CHECK...
# A press can be lost: it came before the window took input, or while a
# modal window was still winding down, or the window manager passed it over.
# Each is made again while what it should bring has not come; one that comes
# while the window it opened is showing is held back by that modal window,
# so pressing again is safe. (The names of its locals are its own: the
# commands it runs see them.)
press_until() {
  local press_times=$1 press_wait=$2 press_what=$3 press_outcome=$4 press_round press_command=()
  shift 4
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    press_command+=("$1")
    shift
  done
  [ $# -gt 1 ] || fail "press_until: no CHECK after --"
  shift
  local press_within=
  [ "$press_wait" = 0 ] || press_within=" within $(stretched "$press_wait") s"
  for ((press_round = 1; press_round <= press_times; press_round++)); do
    "${press_command[@]}" || true
    wait_until "$press_wait" "$@" && return 0
    note "lost press: $press_what brought no $press_outcome$press_within (press $press_round of $press_times)"
  done
  return 1
}

start_test() {
  [ -n "${KORVANTA_APP:-}" ] || fail "KORVANTA_APP is not set"
  TEST_STARTED_US=${EPOCHREALTIME/./}
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/korvanta-test.XXXXXX")
  TEST_SHELL=$BASHPID
  trap end_test EXIT
  # Ended by a signal (ctest, the watchdog, Ctrl+C), the test has failed.
  trap 'exit 143' TERM
  trap 'exit 130' INT
  private_home
  private_fonts
  start_display "${KORVANTA_SCREEN:-1280x1024}" "$WORK/logs" || fail "no virtual display with a window manager"
  note "display $DISPLAY, work directory $WORK${KORVANTA_WAIT_FACTOR:+, waits stretched $KORVANTA_WAIT_FACTOR times}"
  start_watchdog
}

# A test that hangs would be ended by ctest without a word. Shortly before
# ctest's time-out (KORVANTA_TEST_SECONDS, set with it), the watchdog shows
# where the test stands and ends it.
start_watchdog() {
  [ -n "${KORVANTA_TEST_SECONDS:-}" ] || return 0
  (
    trap - EXIT
    # The sleep holds none of the test's output open once the watchdog is gone.
    sleep "$KORVANTA_TEST_SECONDS" >/dev/null 2>&1
    : >"$WORK/timed-out"
    echo "FAIL: the test did not end within $KORVANTA_TEST_SECONDS s" >&2
    show_failure_state >&2
    kill -TERM "$TEST_SHELL"
  ) </dev/null &
  WATCHDOG_PID=$!
}

# Everything the desktop's programs keep (the file dialog's recent files and
# completions, settings, caches, the session bus) lives in the work directory,
# so that nothing of one test reaches another.
private_home() {
  export HOME=$WORK/home
  export XDG_CONFIG_HOME=$HOME/.config
  export XDG_CACHE_HOME=$HOME/.cache
  export XDG_DATA_HOME=$HOME/.local/share
  export XDG_STATE_HOME=$HOME/.local/state
  export XDG_RUNTIME_DIR=$WORK/runtime
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER XAUTHORITY
  # Settings in memory only; no accessibility bus to look for.
  export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
  # The file dialog's caret holds still, so that the dialog's picture does
  # too once it has drawn itself (wait_drawn); on a slow screen a blinking
  # caret could keep two pictures in a row from ever being alike.
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  printf '[Settings]\ngtk-cursor-blink = false\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
}

# The program draws with the fonts of fonts-dejavu-core alone, whatever else
# the machine has: JUCE takes the first of its preferred families that it
# finds (it prefers Liberation Sans to DejaVu Sans), in the folders named by
# JUCE_FONT_PATH, here one that holds those fonts and nothing else. The
# desktop's programs (the file dialog, the window manager) find fonts through
# fontconfig, here given a configuration of its own with that folder alone
# and the usual generic names (sans-serif, serif, monospace) for its fonts.
private_fonts() {
  local folder=$WORK/fonts font found=0
  mkdir -p "$folder"
  while IFS= read -r font; do
    ln -s "$font" "$folder/"
    found=1
  done < <(dpkg -L fonts-dejavu-core 2>/dev/null | grep -E '\.(ttf|otf)$' || true)
  [ "$found" = 1 ] || fail "fonts-dejavu-core is not installed (scripts/install-deps.sh installs it)"
  export JUCE_FONT_PATH=$folder
  cat >"$WORK/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$folder</dir>
  <cachedir>$XDG_CACHE_HOME/fontconfig</cachedir>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>sans</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <alias><family>mono</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <match target="pattern">
    <test qual="all" name="family" compare="not_eq"><string>sans-serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>monospace</string></test>
    <edit name="family" mode="append_last"><string>sans-serif</string></edit>
  </match>
</fontconfig>
CONF
  export FONTCONFIG_FILE=$WORK/fonts.conf
  unset FONTCONFIG_PATH FONTCONFIG_SYSROOT
}

end_test() {
  local status=$?
  # Subshells of the test may run this trap as well; only its own shell ends it.
  [ "$BASHPID" = "$TEST_SHELL" ] || return 0
  set +e
  [ -z "${WATCHDOG_PID:-}" ] || kill "$WATCHDOG_PID" 2>/dev/null
  [ "$status" -eq 0 ] || [ -e "$WORK/timed-out" ] || show_failure_state >&2
  local pid
  for pid in "${APP_PIDS[@]}"; do
    kill -KILL "$pid" 2>/dev/null
  done
  [ -z "$BROKER_PID" ] || kill "$BROKER_PID" 2>/dev/null
  for pid in "${STOP_AT_END[@]}"; do
    kill -TERM "$pid" 2>/dev/null
  done
  # Named one by one: a bare wait would wait for the display as well.
  for pid in "${APP_KEEPERS[@]}" $BROKER_PID "${STOP_AT_END[@]}"; do
    wait "$pid" 2>/dev/null
  done
  stop_display
  if [ "$status" -ne 0 ]; then
    echo "the test's files are kept in $WORK" >&2
  elif [ -z "${KORVANTA_KEEP_WORK:-}" ]; then
    rm -rf "$WORK"
  fi
  exit "$status"
}

# What a failure that does not repeat needs: the windows with what they
# show, a picture of the screen, the processes and the logs.
show_failure_state() {
  [ -n "${DISPLAY_XVFB_PID:-}" ] || return 0
  echo "== windows"
  local w
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "$w \"$(xdotool getwindowname "$w" 2>/dev/null)\" (pid $(xdotool getwindowpid "$w" 2>/dev/null)) at $(client_geometry "$w")"
    window_text "$w" 2>/dev/null | grep . | sed 's/^/    | /'
  done
  import -window root "$WORK/screen.png" 2>/dev/null && echo "(the screen: $WORK/screen.png)"
  echo "== processes"
  ps -o pid,ppid,stat,etime,args --forest -p "$(descendants "$TEST_SHELL" | paste -sd,)" 2>/dev/null
  if [ -s "$WORK/record" ]; then
    echo "== the instrument's record"
    record | cut -c1-120 | tail -40
  fi
  local log
  for log in "$WORK"/app-*.log "$WORK"/broker.log "$WORK"/logs/*.log; do
    [ -s "$log" ] || continue
    echo "== $(basename "$log")"
    tail -30 "$log"
  done
}

# descendants PID: PID and every process below it.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        for (q = p; q in parent && q != root; q = parent[q]) {}
        if (q == root) print p
      }
    }'
}

# --- the program -----------------------------------------------------------------

# The program runs under a keeper, a subshell of the test that waits for it
# and writes "MOMENT STATUS" to $WORK/ended.PID the moment it ends: when and
# how the program ended is known however busy the test is meanwhile.
launch_app() {
  app_midi_environment
  dialog_without_preload
  local number=$((${#APP_PIDS[@]} + 1))
  APP_LOG=$WORK/app-$number.log
  {
    (cd "$WORK" && PATH="$WORK/bin:$PATH" exec env "${APP_ENVIRONMENT[@]}" "$KORVANTA_APP" "$@") >"$APP_LOG" 2>&1 &
    local pid=$! status=0
    echo "$pid" >"$WORK/app-$number.pid"
    wait "$pid" || status=$?
    echo "${EPOCHREALTIME/./} $status" >"$WORK/ended.$pid"
  } &
  APP_KEEPERS+=("$!")
  wait_until 10 test -s "$WORK/app-$number.pid" || fail "the program did not start"
  APP_PID=$(<"$WORK/app-$number.pid")
  APP_PIDS+=("$APP_PID")
  : >"$WORK/kept.$APP_PID"
}

start_app() {
  launch_app "$@"
  MAIN_WIN=$(main_window "$APP_PID")
  focus "$MAIN_WIN" || fail "the main window has gone"
  wait_drawn "$MAIN_WIN"
  note "the program runs (pid $APP_PID, main window $MAIN_WIN)"
}

# The window appears with the bare window's first size, and the program puts
# right what the window manager reports too early: it is ready to be aimed at
# once its client area has been 400 by 200 at the same place a few times in a
# row.
main_window() {
  local pid=${1:-$APP_PID} id
  wait_until 60 has_window "$MAIN_TITLE" "$pid" || fail "the program (pid $pid) showed no main window"
  id=$(windows "$MAIN_TITLE" "$pid" | head -1)
  settled_geometry "$id" "400 200" >/dev/null
  echo "$id"
}

# settled_geometry WIN [SIZE]: waits until the window's client area has stood
# still (and has SIZE, "W H", if given) for three looks in a row, and prints
# it. A window the window manager is still taking in shows for a moment at
# the screen's corner, or with its bare size.
settled_geometry() {
  local settled_at= settled_times=0
  wait_until 20 settled "$1" "${2:-}" \
    || fail "window $1 did not settle${2:+ at $2}: $(client_geometry "$1")"
  echo "$settled_at"
}

# settled WIN [SIZE], asked again and again by settled_geometry, whose
# settled_at and settled_times it keeps: true once the client area has been
# the same (and of SIZE) three times in a row.
settled() {
  local g
  g=$(client_geometry "$1")
  if [ "$g" = "$settled_at" ] && { [ -z "$2" ] || [ "${g#* * }" = "$2" ]; }; then
    settled_times=$((settled_times + 1))
  else
    settled_times=0
    settled_at=$g
  fi
  [ "$settled_times" -ge 3 ]
}

alive() { kill -0 "$1" 2>/dev/null; }

# A program of launch_app's has ended once its keeper has seen it end;
# another process once it is gone.
ended() {
  if [ -e "$WORK/kept.$1" ]; then
    [ -s "$WORK/ended.$1" ]
  else
    ! alive "$1"
  fi
}

ended_at() {
  [ -s "$WORK/ended.$1" ] || fail "process $1 has not ended"
  cut -d' ' -f1 "$WORK/ended.$1"
}

app_running() { alive "$APP_PID"; }

expect_running() {
  pause "${2:-1}" "process $1 keeps running"
  alive "$1" || fail "process $1 ended"
}

expect_exit() {
  local status=0
  wait_until "${3:-10}" ended "$1" || fail "process $1 did not end within $(stretched "${3:-10}") s"
  if [ -s "$WORK/ended.$1" ]; then
    status=$(cut -d' ' -f2 "$WORK/ended.$1")
  else
    wait "$1" || status=$?
  fi
  check "exit status of process $1" "$2" "$status"
}

# How soon the program ended, from the moment its keeper saw it end.
expect_end_within() {
  local pid=${3:-$APP_PID} seconds took
  seconds=$(awk -v ms="$1" 'BEGIN { print ms / 1000 }')
  expect_exit "$pid" 0 "$(awk -v s="$seconds" 'BEGIN { print s + 10 }')"
  took=$(($(ended_at "$pid") - $2))
  note "the program ended $((took / 1000)) ms after the moment it was timed from"
  [ "$took" -le "$(microseconds "$seconds")" ] ||
    fail "the program took $((took / 1000)) ms to end (at most $(stretched "$1") ms)"
}

# microseconds SECONDS: SECONDS, stretched, in microseconds.
microseconds() { awk -v s="$(stretched "$1")" 'BEGIN { printf "%d", s * 1e6 }'; }

close_request() { wmctrl -i -c "$1"; }

# A close request that comes while a modal window is still winding down is
# ignored, as it should be, so it is made again.
close_to_exit() {
  press_until 4 2 "the close box of window $1" "end of process $2" close_request "$1" -- ended "$2" || true
  expect_exit "$2" 0
}

close_app() {
  note "closing the program"
  close_to_exit "$MAIN_WIN" "$APP_PID"
  ! grep -q 'runtime error\|Sanitizer' "$APP_LOG" || fail "the sanitizers reported on the program (see $APP_LOG)"
}

# --- windows, mouse and keys -------------------------------------------------------

windows() {
  local id
  for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null || true); do
    if [ -z "${2:-}" ] || [ "$(xdotool getwindowpid "$id" 2>/dev/null)" = "$2" ]; then
      echo "$id"
    fi
  done
}

count_windows() { windows "$@" | grep -c . || true; }

has_window() { [ -n "$(windows "$@")" ]; }

no_window() { ! has_window "$@"; }

# first_window REGEX: prints the first visible window of that title; false
# when there is none. One look per round: on a slow machine every look counts.
first_window() {
  local shown
  shown=$(windows "$1")
  shown=${shown%%$'\n'*}
  [ -n "$shown" ] && echo "$shown"
}

wait_window() {
  wait_until "${2:-20}" first_window "$1" || fail "no window titled /$1/ within $(stretched "${2:-20}") s"
}

wait_no_window() {
  wait_until "${2:-20}" no_window "$1" || fail "a window titled /$1/ is still there after $(stretched "${2:-20}") s"
}

window_gone() { ! windows . | grep -qx "$1"; }

client_geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '
    /Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 }
    END { print x, y, w, h }'
}

# point_at WIN X Y: the pointer at a point of WIN's client area. It is moved
# only when it is elsewhere: a synchronous move to where it already is waits
# for a motion that never comes.
point_at() {
  local g x y
  read -r -a g <<<"$(client_geometry "$1")"
  [ "${#g[@]}" -eq 4 ] || fail "window $1 is gone"
  x=$((g[0] + $2))
  y=$((g[1] + $3))
  if [ "$(xdotool getmouselocation | awk '{ print $1, $2 }')" != "x:$x y:$y" ]; then
    xdotool mousemove --sync "$x" "$y"
  fi
}

click() {
  point_at "$@"
  xdotool click 1
}

# One start of xdotool sets the root window's WM_WINDOW_ROLE, clicks, and
# sets its WM_CLASS: the watcher sees the click begin and end, however late
# the test started xdotool.
marked_click() {
  local root
  root=$(root_window)
  point_at "$@"
  xdotool set_window --role korvanta-press "$root" click 1 set_window --classname korvanta-press "$root"
}

root_window() { printf '%d\n' "$(xwininfo -root | awk '/Window id:/ { print $4 }')"; }

click_drawn() {
  window_gone "$1" && return 1
  wait_drawn "$1"
  click "$@"
}

active_window_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

is_active() { wait_until "${2:-3}" active_window_is "$1"; }

wait_active() { is_active "$1" 20 || fail "window $1 did not get the focus"; }

# Asks the window manager for the focus, and clicks into a corner of the
# window if that did not give it. False when the window is no longer shown.
focus() {
  is_active "$1" 1 && return 0
  window_gone "$1" && return 1
  xdotool windowactivate "$1" 2>/dev/null || true
  is_active "$1" 2 && return 0
  click "$1" 5 5
  wait_active "$1"
}

key() {
  local win=$1
  shift
  focus "$win" || fail "window $win is gone"
  xdotool key --clearmodifiers "$@"
}

press_key() {
  focus "$1" || return 1
  wait_drawn "$1"
  xdotool key --clearmodifiers "$2"
}

type_text() {
  focus "$1" || fail "window $1 is gone"
  xdotool type --delay 5 "$2"
}

# watch_events NAME WIN|root MASK...: xev, kept running until the test ends,
# writes each event's moment (as this test's clock has it when the event
# arrives), its type and the window it is about, one event a line, to
# $WORK/events-NAME. It is ready once it has seen a property of the test's
# own change on WIN: the X server delivers events in order, so none after
# that is missed.
watch_events() {
  local name=$1 win=$2 file=$WORK/events-$1 target=(-id "$2") masks=() mask
  shift 2
  [ "$win" != root ] || target=(-root)
  for mask in "$@" property; do
    masks+=(-event "$mask")
  done
  # A watcher of the same name before writes on into the file it had.
  rm -f "$file"
  : >"$file"
  xev "${target[@]}" "${masks[@]}" 2>/dev/null > >(stamp_events >>"$file") &
  STOP_AT_END+=("$!")
  wait_until 10 sees_marks "$file" "$win" || fail "the X event watcher $name on window $win saw nothing"
}

# sees_marks FILE WIN: the watcher has written a PropertyNotify to FILE;
# if not, WIN's property is set (again) for it to see.
sees_marks() {
  grep -q ' PropertyNotify:' "$1" && return 0
  mark_window "$2"
  return 1
}

mark_window() {
  local target=(-id "$1")
  [ "$1" != root ] || target=(-root)
  xprop "${target[@]}" -f _KORVANTA_TEST_MARK 32c -set _KORVANTA_TEST_MARK "$RANDOM" 2>/dev/null
}

# Reads xev's output: "MOMENT TYPE WINDOW" for the window an event came to,
# and again for the window it is about where that is another (the new window
# of a CreateNotify, the child of a substructure event). A PropertyNotify's
# type names the property: PropertyNotify:WM_NAME. Windows in decimal, as
# xdotool gives them.
stamp_events() {
  local line at= type= window=
  while IFS= read -r line; do
    if [[ $line =~ ^([A-Za-z]+)\ event,\ serial\ .*\ window\ (0x[0-9a-fA-F]+) ]]; then
      at=${EPOCHREALTIME/./}
      type=${BASH_REMATCH[1]}
      window=${BASH_REMATCH[2]}
      [ "$type" = PropertyNotify ] || printf '%s %s %d\n' "$at" "$type" "$window"
    elif [ "$type" = PropertyNotify ] && [[ $line =~ ^\ +atom\ 0x[0-9a-fA-F]+\ \(([^\)]+)\) ]]; then
      printf '%s %s:%s %d\n' "$at" "$type" "${BASH_REMATCH[1]}" "$window"
      type=
    elif [ -n "$type" ] && [[ $line =~ ^\ +(parent|event)\ 0x[0-9a-fA-F]+,\ window\ (0x[0-9a-fA-F]+) ]]; then
      printf '%s %s %d\n' "$at" "$type" "${BASH_REMATCH[2]}"
      type=
    fi
  done
}

event_at() {
  awk -v types="^($2)\$" -v win="$3" '$2 ~ types && $3 == win { print $1; found = 1; exit } END { exit !found }' \
    "$WORK/events-$1"
}

click_before() {
  awk -v root="$(root_window)" -v before="$2" '
    $3 != root { next }
    $2 == "PropertyNotify:WM_WINDOW_ROLE" && $1 <= before { down = $1; up = "" }
    $2 == "PropertyNotify:WM_CLASS" && down != "" && up == "" { up = $1 }
    END {
      if (down == "") exit 1
      print (up == "" || up > before) ? before : up
    }' "$WORK/events-$1"
}

# --- the panel ---------------------------------------------------------------------

# Centres of the panel's widgets in the window's client area, "X Y".
# (Each is used unquoted, to split into X and Y.)
readonly FIELD_AT="184 52" BROWSE_AT="312 88" UPLOAD_AT="300 144" MIDI_DEVICE_AT="76 144"

click_field() { click "${1:-$MAIN_WIN}" $FIELD_AT; }
click_browse() { click "${1:-$MAIN_WIN}" $BROWSE_AT; }
click_upload() { click "${1:-$MAIN_WIN}" $UPLOAD_AT; }
click_midi_device() { click "${1:-$MAIN_WIN}" $MIDI_DEVICE_AT; }

# A press of Upload that came while the program still held input back (an
# alert or a dialog winding down) is lost: Upload is pressed until a
# transfer shows (its window, or a message at the instrument) or an alert
# does. A press that comes while the progress window is up is held back by
# it, and one that comes after an alert has gone is not made: pressing
# again starts no second upload.
upload() {
  note "Upload"
  press_until 3 5 Upload "transfer or alert" click_upload "$MAIN_WIN" -- upload_shows "$(messages_received)" ||
    fail "Upload brought neither a transfer nor an alert"
}

# upload_shows N: a transfer or an alert shows, or the instruments have
# received more than N messages.
upload_shows() {
  has_window "$PROGRESS" || has_window "$ALERT" || [ "$(messages_received)" -gt "$1" ]
}

messages_received() { record | grep -c '^rx ' || true; }

# cancel_in_wait SECONDS: called once instrument 0 has the message whose
# answer the program now waits for, at most SECONDS. Escape in the progress
# window, at once and again while the window stays (a press that came before
# the window took keys is lost). The X server tells when the key reached the
# window and when the window went. It must go within 3 s (stretched) of the
# first key that reached it, and before the wait's own time-out could have
# closed it (which ends with the same alert): sooner than SECONDS after the
# record showed the message, less half a second (stretched) for the
# message's way into the record.
cancel_in_wait() {
  local sent progress pressed gone
  sent=$(received_at "$(received_count 0)")
  progress=$(wait_window "$PROGRESS")
  watch_events cancel "$progress" keyboard structure
  note "Cancel"
  press_until 6 0.5 "Escape in the progress window" "closing" escape_at_once "$progress" -- window_gone "$progress" ||
    fail "the progress window did not close on Escape"
  pressed=$(wait_until 5 event_at cancel 'KeyPress|KeyRelease' "$progress") ||
    fail "the progress window closed, but no key ever reached it"
  gone=$(wait_until 5 event_at cancel 'UnmapNotify|DestroyNotify' "$progress") ||
    fail "the X server did not tell that the progress window went"
  note "the progress window closed $(((gone - pressed) / 1000)) ms after the key reached it, $(((gone - sent) / 1000)) ms into the wait"
  [ $((gone - pressed)) -lt "$(microseconds 3)" ] ||
    fail "the progress window closed $(((gone - pressed) / 1000)) ms after Cancel, expected within $(stretched 3) s"
  [ $((gone - sent)) -lt $(($1 * 1000000 - $(microseconds 0.5))) ] ||
    fail "the progress window closed $(((gone - sent) / 1000)) ms into a wait of $1 s: perhaps by its time-out, not by Cancel"
}

# Activating WIN and pressing KEY are one start of xdotool, which fails once
# WIN has gone: a key meant for WIN reaches no window that takes its place.
# It does not wait for WIN to draw itself, for a window that must react at
# once.
escape_at_once() {
  timeout "$(stretched 5)" xdotool windowactivate --sync "$1" key --clearmodifiers Escape 2>/dev/null
}

# The field's text, copied through the clipboard. The clipboard first holds a
# text of the test's own, so a copy that does not happen cannot pass for one
# that did. When nothing is copied, the field is empty (an empty selection
# copies nothing) or the keys came while the program still held input back:
# a second after the keys the screen tells the two apart.
field_text() {
  local win=${1:-$MAIN_WIN} sentinel= copied_at= looked= copied=
  press_until 5 3 "Ctrl+A Ctrl+C in the file field" "copy" copy_field "$win" -- field_copied "$win" ||
    copied='<field not copied>'
  printf '%s' "$copied"
}

# copy_field and field_copied keep field_text's sentinel, copied_at, looked
# and copied.
copy_field() {
  sentinel="<not copied $RANDOM$RANDOM>"
  looked=
  # xclip stays behind serving the clipboard: its output must not hold
  # the caller's command substitution open.
  printf '%s' "$sentinel" | xclip -selection clipboard -i >/dev/null 2>&1
  click_field "$1"
  key "$1" ctrl+a ctrl+c
  copied_at=${EPOCHREALTIME/./}
}

field_copied() {
  # A clipboard that did not answer is asked again.
  copied=$(timeout "$(stretched 2)" xclip -o -selection clipboard 2>/dev/null) || return 1
  [ "$copied" = "$sentinel" ] || return 0
  copied=
  [ -z "$looked" ] || return 1
  [ $((${EPOCHREALTIME/./} - copied_at)) -ge "$(microseconds 1)" ] || return 1
  looked=1
  [ -z "$(window_text "$1" 16 40 336 24 | normalised_text)" ]
}

# Keys that came while the program still held input back are lost, some or
# all of them: the text is typed again until the field holds it.
set_field() {
  press_until 3 0 "typing [$2] into the field" "such text in the field" replace_field "$1" "$2" -- field_shows "$1" "$2" ||
    fail "the field did not take [$2]"
}

replace_field() {
  click_field "$1"
  key "$1" ctrl+a BackSpace
  [ -z "$2" ] || type_text "$1" "$2"
}

# press_for_window WIN X Y REGEX WHAT: clicks at X Y until a window titled
# REGEX shows, and prints it once it has drawn itself (a window takes no
# clicks before).
press_for_window() {
  local shown
  note "$5"
  shown=$(press_until 3 15 "$5" "window titled /$4/" click "$1" "$2" "$3" -- first_window "$4") ||
    fail "$5 opened no window titled /$4/"
  wait_drawn "$shown"
  echo "$shown"
}

open_file_dialog() { press_for_window "${1:-$MAIN_WIN}" $BROWSE_AT "$FILE_DIALOG" Browse; }

# Types PATH into the open file dialog's location entry and accepts it. The
# dialog takes keys once it has the focus and has drawn itself, and Return
# only once it has shown all that was typed; a Return that came while it was
# still completing the path is passed over, so it is pressed again while the
# dialog stays. A dialog that does not close is cancelled.
choose_file() {
  local dialog
  dialog=$(wait_window "$FILE_DIALOG" 20)
  wait_active "$dialog"
  wait_drawn "$dialog"
  xdotool key --clearmodifiers ctrl+l
  wait_drawn "$dialog"
  xdotool type --delay 5 "$1"
  wait_drawn "$dialog"
  note "the file dialog takes $1"
  press_until 3 5 "Return in the file dialog" "closing" return_at_once "$dialog" -- window_gone "$dialog" && return 0
  note "the file dialog did not take $1; cancelled"
  cancel_file_dialog "$dialog"
}

return_at_once() {
  focus "$1" || return 1
  xdotool key --clearmodifiers Return
}

# Browse and choose PATH until the field shows it: then the Browse handler has
# returned and Upload is enabled.
browse_to() {
  press_until 3 0 "Browse and $2 in the file dialog" "path in the field" browse_once "$1" "$2" -- field_shows "$1" "$2" ||
    fail "Browse did not put $2 into the field"
}

browse_once() {
  open_file_dialog "$1" >/dev/null
  choose_file "$2"
}

field_shows() {
  local shown
  shown=$(field_text "$1")
  [ "$shown" = "$2" ] && return 0
  note "the field shows [$shown]"
  return 1
}

open_midi_settings() { press_for_window "${1:-$MAIN_WIN}" $MIDI_DEVICE_AT "$SETTINGS" "MIDI Device"; }

close_midi_settings() { dismiss "$1" Escape; }

cancel_file_dialog() { dismiss "$1" Escape; }

# dismiss WIN KEY [SECONDS]: KEY for WIN once it has drawn itself, again
# while it stays for SECONDS (default 5) after a press.
dismiss() {
  press_until 3 "${3:-5}" "$2 in window $1" "closing" press_key "$1" "$2" -- window_gone "$1" ||
    fail "window $1 did not close on $2"
}

# --- reading the screen --------------------------------------------------------------

# wait_drawn WIN [SECONDS]: waits until what the screen shows of WIN holds
# still (two pictures in a row alike) and is more than one colour, as it does
# once the window has drawn itself.
wait_drawn() {
  local drawn_last=
  wait_until "${2:-10}" drawn "$1" || note "window $1 did not settle into a picture"
}

# One look at the screen, asked again and again by wait_drawn, whose
# drawn_last it keeps: the number of colours and a checksum of the pixels,
# straight from the grab (a slow machine feels every program started).
drawn() {
  local area picture sum
  area=$(screen_area "$1") || return 1
  picture=$(import -window root -crop "$area" +repage -format '%k %#' info: 2>/dev/null)
  sum=${picture#* }
  if [ "$sum" = "$drawn_last" ] && [ "${picture%% *}" -gt 1 ]; then
    return 0
  fi
  drawn_last=$sum
  return 1
}

# screen_area WIN [X Y W H]: WIN's client area, or that part of it, as the
# screen's "WxH+X+Y".
screen_area() {
  local g
  read -r -a g <<<"$(client_geometry "$1")"
  [ "${#g[@]}" -eq 4 ] || return 1
  if [ $# -ge 5 ]; then
    g=($((g[0] + $2)) $((g[1] + $3)) "$4" "$5")
  fi
  echo "${g[2]}x${g[3]}+${g[0]}+${g[1]}"
}

window_image() {
  local area
  area=$(screen_area "$1" "${@:3}") || return 1
  import -window root -crop "$area" +repage "$2"
}

# The image is taken as the user sees it, scaled up three times, made dark on
# light whichever way round it was drawn, and cut to black and white.
window_text() {
  read_window_text "" "$@"
}

# Text that is hard to tell from its ground stays so: a part whose colours
# span less than a quarter of the scale (white on azure) is not stretched,
# and reads as nothing.
faint_text() {
  read_window_text stretched "$@"
}

# read_window_text [stretched] WIN|PICTURE [X Y W H]
read_window_text() {
  local stretch=$1 image
  shift
  image=$(mktemp --suffix=.png)
  if picture_part "$@" "$image" || window_image "$1" "$image" "${@:2}" 2>/dev/null; then
    local negate= level=
    if [ -n "$stretch" ]; then
      if [ "$(convert "$image" -colorspace gray -format '%[fx:maxima - minima >= 0.25]' info:)" != 1 ]; then
        rm -f "$image"
        return 0
      fi
      level=-auto-level
    fi
    [ "$(convert "$image" -colorspace gray $level -format '%[fx:mean < 0.5]' info:)" = 1 ] && negate=-negate
    convert "$image" -colorspace gray $level -resize 300% $negate -threshold 40% "$image"
    # One thread: tesseract's worker threads spin while they wait for each
    # other, and on a busy machine one small picture then takes many seconds.
    OMP_THREAD_LIMIT=1 tesseract "$image" stdout 2>/dev/null || true
  fi
  rm -f "$image"
}

# picture_part PICTURE [X Y W H] FILE: FILE is that part of the picture, a
# file that window_image wrote; false when PICTURE is no such file.
picture_part() {
  [[ $1 == */* ]] && [ -f "$1" ] || return 1
  if [ $# -eq 6 ]; then
    convert "$1" -crop "$4x$5+$2+$3" +repage "$6"
  else
    cp "$1" "$2"
  fi
}

# One line per line of text that holds a letter or digit: lower case, nothing
# but letters and digits, and each of the OCR's usual confusions folded into
# one letter (1, i and | read as l; 0 as o).
normalised_text() {
  tr 'A-Z' 'a-z' | tr '1i|' 'lll' | tr '0' 'o' | tr -cd 'a-z0-9\n' | grep . || true
}

# same_text EXPECTED READ: line by line once normalised, except that a window
# may have wrapped a long line of EXPECTED over several lines of READ; every
# line of EXPECTED still begins and ends a line of READ.
same_text() {
  awk '
    FNR == NR { expected[++lines] = $0; next }
    { got[++count] = $0 }
    END {
      at = 1
      for (i = 1; i <= lines; i++) {
        joined = ""
        while (at <= count && joined != expected[i] && index(expected[i], joined got[at]) == 1)
          joined = joined got[at++]
        if (joined != expected[i]) exit 1
      }
      exit at <= count
    }' <(printf '%s\n' "$1" | normalised_text) <(printf '%s\n' "$2" | normalised_text)
}

expect_window_text() {
  local shown_text=
  if ! wait_until "${3:-20}" shows_text "$1" "$2"; then
    fail "window $1 does not show the expected text
-- expected:
$2
-- read:
$shown_text"
  fi
}

# shows_text WIN TEXT, asked again and again by expect_window_text: keeps
# what WIN shows in its shown_text.
shows_text() {
  shown_text=$(window_text "$1")
  same_text "$2" "$shown_text"
}

expect_alert_says() {
  expect_window_text "$1" "Vesk12Updater
Error Updating
$2
OK"
}

expect_one_alert() {
  local alert
  alert=$(wait_window "$ALERT" "${2:-15}")
  note "an alert"
  has_window "$PROGRESS" && fail "the alert came while the progress window was still open"
  check "alerts" 1 "$(count_windows "$ALERT")"
  expect_alert_says "$alert" "$1"
  dismiss "$alert" Return
  pause 1 "no second alert"
  has_window "$ALERT" && fail "a second alert came"
  return 0
}

expect_no_alert() {
  pause 1 "no alert"
  has_window "$ALERT" && fail "an alert came"
  return 0
}

# --- the MIDI service ------------------------------------------------------------------
# The only place that knows which MIDI service the program talks to: the
# instrument is started by start_broker, the program's environment is set by
# app_midi_environment. KORVANTA_MIDI_SERVICE chooses:
#   standin  the broker with its simulated instruments; the program reaches it
#            through the preloaded sequencer stand-in, and without a broker it
#            finds no MIDI at all (never the machine's own sequencer)
#   kernel   the kernel's own ALSA sequencer, which only the virtual machine of
#            scripts/vm.sh has: the same instruments as sequencer clients
#            (KORVANTA_ALSA_INSTRUMENT, with the broker's options and record),
#            and the program on the real sequencer library

MIDI_SERVICE=${KORVANTA_MIDI_SERVICE:-standin}

# On the virtual machine's slow screen a progress window that is up for a
# moment can come and go between two looks, so there the instrument answers a
# packet no sooner than this, far within the program's own time-outs.
readonly KERNEL_SLOWEST_ACK_MS=1000

start_broker() {
  watch_record
  case $MIDI_SERVICE in
    standin)
      "$KORVANTA_BROKER" --socket "$WORK/midi.sock" --log "$WORK/record" "$@" >"$WORK/broker.log" 2>&1 &
      BROKER_PID=$!
      wait_until 10 test -S "$WORK/midi.sock" || fail "the broker did not start: $(cat "$WORK/broker.log")"
      ;;
    kernel)
      [ -c /dev/snd/seq ] || fail "no sequencer at /dev/snd/seq: the kernel's MIDI service is there only in the virtual machine (scripts/vm.sh)"
      local options=() delay=0
      while [ $# -gt 0 ]; do
        case $1 in
          --ack-delay) delay=$2; shift 2 ;;
          *) options+=("$1"); shift ;;
        esac
      done
      [ "$delay" -ge "$KERNEL_SLOWEST_ACK_MS" ] || delay=$KERNEL_SLOWEST_ACK_MS
      "$KORVANTA_ALSA_INSTRUMENT" --log "$WORK/record" --ack-delay "$delay" "${options[@]}" >"$WORK/broker.log" 2>&1 &
      BROKER_PID=$!
      wait_until 10 grep -qx ready "$WORK/broker.log" || fail "the instrument did not start: $(cat "$WORK/broker.log")"
      ;;
    *) fail "unknown MIDI service '$MIDI_SERVICE'" ;;
  esac
}

# Sets APP_ENVIRONMENT, the words of env(1) the program runs with.
app_midi_environment() {
  case $MIDI_SERVICE in
    standin)
      local preload=$KORVANTA_STANDIN runtime
      # A sanitized build needs its runtime ahead of everything preloaded.
      runtime=$(ldd "$KORVANTA_APP" | awk '/libasan\.so/ { print $3 }')
      [ -z "$runtime" ] || preload=$runtime:$preload
      APP_ENVIRONMENT=("LD_PRELOAD=$preload" "KORVANTA_MIDI_BROKER=$WORK/midi.sock")
      ;;
    kernel) APP_ENVIRONMENT=(-u LD_PRELOAD -u KORVANTA_MIDI_BROKER) ;;
    *) fail "unknown MIDI service '$MIDI_SERVICE'" ;;
  esac
}

# The desktop's file dialog is a program of its own: $WORK/bin/zenity, put
# first on the program's PATH, starts it without what is preloaded into the
# program and without the broker's address.
dialog_without_preload() {
  mkdir -p "$WORK/bin"
  printf '#!/bin/sh\nunset LD_PRELOAD KORVANTA_MIDI_BROKER\nexec %s "$@"\n' "$(command -v zenity)" >"$WORK/bin/zenity"
  chmod +x "$WORK/bin/zenity"
}

# Ends the instrument and checks that it ended cleanly, which in a sanitized
# build includes its leak check.
stop_broker() {
  [ -n "$BROKER_PID" ] || return 0
  local status=0
  kill "$BROKER_PID"
  wait "$BROKER_PID" || status=$?
  BROKER_PID=
  [ "$status" -eq 0 ] || fail "the broker ended with exit code $status: $(tail -20 "$WORK/broker.log")"
}

# --- the instrument's record -----------------------------------------------------------

record() { cat "$WORK/record" 2>/dev/null || true; }

has_line() { record | grep -qx -- "$1"; }

received() {
  record | awk -v l="${1:-0}" '$1 == "rx" && $2 == l { print $3 }'
}

received_count() { received "${1:-0}" | wc -l; }

received_at_least() { [ "$(received_count 0)" -ge "$1" ]; }

# The record's lines carry no time: a watcher, started before the instrument,
# writes each line to $WORK/record.times as it appears, after the moment it
# saw it. (tail -F looks again every 50 ms where the file system tells it of
# no change, as in the virtual machine's shared folder.)
watch_record() {
  # A test that starts its instrument again starts the watcher again; the
  # one before writes on into the file it had, which is no longer there.
  [ -z "$RECORD_WATCHER" ] || kill "$RECORD_WATCHER" 2>/dev/null || true
  rm -f "$WORK/record.times"
  : >>"$WORK/record"
  tail -n +1 -s 0.05 -F "$WORK/record" 2>/dev/null > >(stamp_lines >"$WORK/record.times") &
  RECORD_WATCHER=$!
  STOP_AT_END+=("$RECORD_WATCHER")
}

stamp_lines() {
  local line
  while IFS= read -r line; do
    printf '%s %s\n' "${EPOCHREALTIME/./}" "$line"
  done
}

received_at() {
  wait_until 10 nth_received_at "$1" "${2:-0}" || fail "the record never showed message $1 to instrument ${2:-0}"
}

nth_received_at() {
  awk -v n="$1" -v l="$2" '$2 == "rx" && $3 == l && ++count == n { print $1; found = 1; exit } END { exit !found }' \
    "$WORK/record.times"
}

expect_received() {
  local label=$1 expected
  shift
  expected=$(printf '%s\n' "$@")
  if [ "$(received "$label")" != "$expected" ]; then
    echo "expected:" >&2
    echo "$expected" | cut -c1-40 >&2
    echo "received:" >&2
    received "$label" | cut -c1-40 >&2
    fail "instrument $label received other messages than expected"
  fi
}

firmware() {
  "$KORVANTA_BROKER" firmware "$1" "$2" || fail "cannot write $2"
}

expected_packets() {
  od -An -v -tx1 -w290 "$1" | tr -d ' '
}

load_firmware() {
  firmware "$1" "$WORK/fw.syx"
  browse_to "$MAIN_WIN" "$WORK/fw.syx"
  mapfile -t PACKETS < <(expected_packets "$WORK/fw.syx")
}
