# show_screen_state: the visible windows and the processes of the program
# under test, printed when a window test fails, for a failure that does not
# repeat. Sourced by the window and end-to-end test libraries.
show_screen_state() {
  echo "== windows"
  local w
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "$w $(xdotool getwindowname "$w" 2>/dev/null) (pid $(xdotool getwindowpid "$w" 2>/dev/null))"
  done
  echo "== processes"
  ps -o pid,ppid,stat,etime,args --ppid "$$" --forest 2>/dev/null
  pgrep -a -f 'zenity|KorvantaUpdater' 2>/dev/null
}
