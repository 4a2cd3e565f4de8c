#!/usr/bin/env bash
# Fixed facts of the real windows that the window system holds: the file
# dialog that Browse starts (a program of its own: its arguments and the
# folder it starts in) for each kind of text in the field, and what the main
# window asks of the window manager (title, title-bar boxes, fixed size).
source "$(dirname "$0")/../support/lib.sh"
start_test

readonly dialog_title="Please select the sysex firmware file to load..."
mkdir -p "$WORK/fw dir/sub"
: >"$WORK/fw dir/a.syx"

start_app
win=$MAIN_WIN
cwd=$(readlink "/proc/$APP_PID/cwd")
check "the program's working directory" "$WORK" "$cwd"

# --- the file dialog ----------------------------------------------------------------

# dialog_process DIALOG: the process that shows the file dialog; the program
# started it.
dialog_process() {
  local pid
  pid=$(xdotool getwindowpid "$1")
  check "parent of the file dialog's process" "$APP_PID" "$(ps -o ppid= -p "$pid" | tr -d ' ')"
  echo "$pid"
}

program_works_in() { [ "$(readlink "/proc/$APP_PID/cwd")" = "$1" ]; }

# dialog_arguments PID: its arguments after the program's name, one a line.
dialog_arguments() { tr '\0' '\n' <"/proc/$1/cmdline" | tail -n +2; }

# The start location: the dialog starts in its working directory; the name
# after --filename, when given, is taken in that folder and selected there.
# NAME "-" means none is given; "~" means one that names nothing in the
# folder, so that nothing is selected and the folder shows as it is. An
# empty field leaves the folder to the platform ("*": not checked). A
# relative text counts from the program's working directory; the Browse
# before it has started the dialog elsewhere, which must not have moved the
# program.
while IFS='|' read -r what text folder name; do
  set_field "$win" "$text"
  check "field before Browse ($what)" "$text" "$(field_text "$win")"
  dialog=$(open_file_dialog "$win")
  check "file dialog's title ($what)" "$dialog_title" "$(xdotool getwindowname "$dialog")"
  pid=$(dialog_process "$dialog")
  mapfile -t args < <(dialog_arguments "$pid")
  started_in=$(readlink "/proc/$pid/cwd")
  note "$what: [$text] starts the dialog in $started_in with: ${args[*]}"

  expected=(--file-selection "--title=$dialog_title" "--file-filter=*.syx")
  case $name in
    -) ;;
    "~")
      given=$(printf '%s\n' "${args[@]}" | sed -n 's/^--filename=//p')
      [ -z "$given" ] || [ ! -e "$started_in/$given" ] \
        || fail "$what: the dialog selects $started_in/$given instead of showing its folder"
      [ -z "$given" ] || expected+=("--filename=$given")
      ;;
    *) expected+=("--filename=$name") ;;
  esac
  check "file dialog's arguments ($what)" "$(printf '[%s] ' "${expected[@]}")" "$(printf '[%s] ' "${args[@]}")"
  [ "$folder" = "*" ] || check "folder the file dialog starts in ($what)" "$folder" "$started_in"

  # The program goes back to its own working directory once the dialog has
  # ended, which is a moment after its window has gone.
  cancel_file_dialog "$dialog"
  wait_until 5 program_works_in "$WORK" \
    || check "program's working directory after Browse ($what)" "$WORK" "$(readlink "/proc/$APP_PID/cwd")"
done <<CASES
an empty field||*|-
an existing folder|$WORK/fw dir|$WORK/fw dir|~
an existing file|$WORK/fw dir/a.syx|$WORK/fw dir|a.syx
a missing file in an existing folder|$WORK/fw dir/missing.syx|$WORK/fw dir|missing.syx
a relative file|fw dir/a.syx|$WORK/fw dir|a.syx
a relative folder|fw dir/sub|$WORK/fw dir/sub|~
a relative missing file|fw dir/sub/new.syx|$WORK/fw dir/sub|new.syx
CASES

# --- the main window ---------------------------------------------------------------

# The Motif hints that a window gives its window manager: which functions it
# allows and which decorations it wants, each as the names of its bits.
motif_hints() { xprop -id "$win" _MOTIF_WM_HINTS | sed -n 's/.*= //p' | tr -d ','; }

motif_functions() {
  read -r flags functions _ <<<"$(motif_hints)"
  (((flags & 1) != 0)) || { echo "(not given)"; return; }
  bits "$functions" all resize move minimise maximise close
}

motif_decorations() {
  read -r flags _ decorations _ <<<"$(motif_hints)"
  (((flags & 2) != 0)) || { echo "(not given)"; return; }
  bits "$decorations" all border resize-handles title menu minimise maximise
}

# bits VALUE NAME...: the names of the bits set in VALUE, lowest first.
bits() {
  local value=$(($1)) bit=1 names=()
  shift
  for name in "$@"; do
    (((value & bit) == 0)) || names+=("$name")
    bit=$((bit * 2))
  done
  echo "${names[*]}"
}

# The size limits the window asks for: the minimum and the maximum.
size_limits() {
  xprop -id "$win" WM_NORMAL_HINTS | awk '
    /minimum size:/ { min = $(NF - 2) "x" $NF }
    /maximum size:/ { max = $(NF - 2) "x" $NF }
    END { print "min " (min == "" ? "none" : min) ", max " (max == "" ? "none" : max) }'
}

window_title() { xdotool getwindowname "$win"; }

# The window manager draws the title bar: it frames the window with it.
frame_top() { xprop -id "$win" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | awk -F', *' '{ print ($3 > 0) ? "framed" : "bare" }'; }

while IFS='|' read -r what expected command; do
  check "main window: $what" "$expected" "$($command)"
done <<'FACTS'
title|KorvantaUpdater|window_title
functions it allows|move minimise maximise close|motif_functions
decorations it asks for|border title menu minimise maximise|motif_decorations
title bar|framed|frame_top
size limits|min 400x200, max 400x200|size_limits
FACTS

# Asked to maximise the window, as its title bar's maximise box does, the
# window manager leaves it at its fixed size.
wmctrl -i -r "$win" -b add,maximized_vert,maximized_horz
pause 1 "the window manager leaving the window's size alone"
check "main window's client area after a maximise request" "400 200" "$(settled_geometry "$win" | cut -d' ' -f3-)"

close_app
