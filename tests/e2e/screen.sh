# What the user reads on the screen where JUCE draws the utility's choices:
# the "MIDI Settings" dialog with the simulated ports, and the progress bar
# as it fills packet by packet.

readonly other_port="Nordlicht Seven"

# expect_part_text WIN "X Y W H" READER TEXT: within a few seconds, READER
# (window_text or faint_text) reads TEXT in that part of WIN's client area
# (or of a picture of it).
expect_part_text() {
  local win=$1 part=$2 reader=$3 expected=$4 part_text=
  if ! wait_until 10 part_shows "$win" "$part" "$reader" "$expected"; then
    fail "$win does not show [$expected] at ($part)
-- read:
$part_text"
  fi
}

# part_shows WIN PART READER TEXT, asked again and again by expect_part_text:
# keeps what READER reads there in its part_text.
part_shows() {
  # shellcheck disable=SC2086 # the part splits into X Y W H
  part_text=$("$3" "$1" $2)
  same_text "$4" "$part_text"
}

# --- "MIDI Settings" -------------------------------------------------------------

# Parts of the dialog's client area, "X Y W H" (JUCE's own title bar is part
# of it): each label, the text of each row of the input list (the row's
# check box left out), the output combo box's text (its arrow left out).
readonly inputs_label_at="40 60 136 30" output_label_at="40 114 136 30"
readonly input_row_at=("200 66 274 22" "200 88 274 22")
readonly output_at="180 119 250 22" output_combo_xy="325 130"

# The labels stand dark on the dialog's azure and are read as they are; the
# port names stand on JUCE's dark fields, an input that is off in grey.
case_midi_settings_text() {
  start_broker --port Korvanta12 --port "$other_port"
  start_app
  wait_until 10 has_line "subscribe 0 write" || fail "the output Korvanta12 was not opened"
  local settings
  settings=$(open_midi_settings)

  local part reader expected
  while IFS='|' read -r part reader expected; do
    expect_part_text "$settings" "$part" "$reader" "$expected"
  done <<TABLE
$inputs_label_at|window_text|Active MIDI inputs:
$output_label_at|window_text|MIDI Output:
${input_row_at[0]}|faint_text|Korvanta12
${input_row_at[1]}|faint_text|$other_port
$output_at|faint_text|Korvanta12
TABLE

  # The output list: none, then every output port by name (the tick that
  # marks the chosen one left out).
  # shellcheck disable=SC2086
  click "$settings" $output_combo_xy
  local menu g
  menu=$(wait_window '^menu$')
  wait_drawn "$menu"
  read -r -a g <<<"$(client_geometry "$menu")"
  expect_part_text "$menu" "20 0 $((g[2] - 20)) ${g[3]}" faint_text "<< none >>
Korvanta12
$other_port"

  # The port chosen there is the one the combo box then names, and the one
  # the utility sends to.
  press_until 3 3 "a click on $other_port in the output list" "closing of the list" \
    click_drawn "$menu" 100 $((g[3] - 12)) -- no_window '^menu$' || fail "the output list did not take the click"
  wait_until 10 has_line "subscribe 1 write" || fail "choosing $other_port did not open it"
  expect_part_text "$settings" "$output_at" faint_text "$other_port"

  close_midi_settings "$settings"
  close_app
}

# --- the progress bar ----------------------------------------------------------------

# answers_sent: how many answers the instrument has sent (the connect reply,
# then one acknowledgement per packet).
answers_sent() { record | awk '$1 == "tx" && $2 == 0' | wc -l; }

# in_state K: the transfer waits for the instrument's answer to its K-th
# message (0: the handshake, K: the K-th packet), which has not come yet.
in_state() {
  [ "$(received_count 0)" -eq $(($1 + 1)) ] && [ "$(answers_sent)" -eq "$1" ]
}

# capture_state K FILE: once the transfer waits in state K, a picture of the
# progress window, taken when two in a row are alike, show the bar where it
# belongs in state K (below) and both were taken before the answer came. The
# bar moves smoothly to a new value, in about a third of a second for a
# quarter of its length; a program starved of the processor may hold it
# still on its way for a while.
capture_state() {
  wait_until 30 in_state "$1" || fail "the transfer never waited for answer $1 ($(received_count 0) received, $(answers_sent) answered)"
  local last= fill=
  wait_until 4 bar_settled "$1" "$2" || fail "the progress bar did not come to its place in state $1: $fill (see $2)"
}

# bar_settled K FILE, asked again and again by capture_state, whose last and
# fill it keeps: a picture into FILE, alike the one before, both taken in
# state K, with the bar's filled part as long as it is after packet K.
bar_settled() {
  local sum
  window_image "$PROGRESS_WIN" "$2" || fail "the progress window has gone"
  in_state "$1" || fail "answer $1 came before the bar came to its place: $fill (see $2)"
  sum=$(convert "$2" -format '%#' info:)
  [ "$sum" = "$last" ] || {
    last=$sum
    return 1
  }
  fill=$(bar_fill "$2")
  if [ "$1" -eq 0 ]; then
    [ "$fill" = none ]
  else
    [ "$fill" != none ] || return 1
    local left width image_width
    read -r left width _ _ image_width <<<"$fill"
    near "$width" "$(expected_width "$1" $((image_width - 2 * left)))"
  fi
}

# expected_width K BAR: how much of a bar BAR pixels long is filled after
# packet K of the file (of PACKETS_IN_FILE).
expected_width() {
  awk -v k="$1" -v n="$PACKETS_IN_FILE" -v b="$2" 'BEGIN { printf "%.1f", (290 * k - 1) / (290 * n) * b }'
}

# near WIDTH EXPECTED: within two pixels.
near() { awk -v w="$1" -v e="$2" 'BEGIN { exit !(w >= e - 2 && w <= e + 2) }'; }

# bar_fill FILE: "LEFT WIDTH TOP HEIGHT IMAGE-WIDTH" of the bar's filled part
# in a picture of the progress window, or "none". The filled part is drawn
# darker than the window's ground, on which the bar's empty part does not
# show: rows with ten or more such pixels make up the bar's band, and columns
# with three or more of them in the band its filled part (the percentage
# drawn over it is lighter).
bar_fill() {
  convert "$1" -colorspace gray -depth 8 txt:- | awk -F'[,: ()]+' '
    NR == 1 { next }
    { v[$1, $2] = $3; if ($1 >= w) w = $1 + 1; if ($2 >= h) h = $2 + 1 }
    END {
      ground = v[4, int(h / 2)]
      for (y = 0; y < h; y++)
        for (x = 0; x < w; x++)
          if (v[x, y] < ground - 8) { dark[x, y] = 1; row[y]++ }
      for (y = 0; y < h; y++)
        if (row[y] >= 10) { if (top == "") top = y; bottom = y }
      if (top == "") { print "none"; exit }
      for (x = 0; x < w; x++) {
        n = 0
        for (y = top; y <= bottom; y++) n += dark[x, y]
        if (n >= 3) { if (left == "") left = x; right = x }
      }
      print left, right - left + 1, top, bottom - top + 1, w
    }'
}

# After the k-th packet's F7 the bar stands at (290k - 1) / (290N) of its
# length: the position of that F7 in a file of N packets. The bar is centred
# in its window, so its length is the window's width less twice the margin
# on its left. The percentage drawn on it is that fraction, rounded. The
# pictures are all taken while the transfer runs, and read afterwards. The
# instrument answers each message a second short of the program's time-out
# for it (5 s for the handshake, 6 s for a packet), so that a busy machine
# has as long as can be to take each picture.
readonly PACKETS_IN_FILE=4

case_progress_bar() {
  local packets=$PACKETS_IN_FILE k
  start_broker --connect-delay 4000 --ack-delay 5000
  start_app
  load_firmware "$packets"
  upload
  PROGRESS_WIN=$(wait_window "$PROGRESS" 10)
  for k in $(seq 0 "$packets"); do
    capture_state "$k" "$WORK/bar-$k.png"
  done
  wait_no_window "$PROGRESS" 30
  expect_no_alert
  expect_received 0 "$HANDSHAKE" "${PACKETS[@]}"

  check "the bar's filled part during the handshake" none "$(bar_fill "$WORK/bar-0.png")"
  local fill left width top height image_width bar expected percent first_left=
  for k in $(seq "$packets"); do
    fill=$(bar_fill "$WORK/bar-$k.png")
    [ "$fill" != none ] || fail "no filled bar after packet $k (see $WORK/bar-$k.png)"
    read -r left width top height image_width <<<"$fill"
    [ -n "$first_left" ] || first_left=$left
    check "left end of the filled part after packet $k" "$first_left" "$left"
    bar=$((image_width - 2 * left))
    expected=$(expected_width "$k" "$bar")
    percent=$(awk -v k="$k" -v n="$packets" 'BEGIN { printf "%d", (290 * k - 1) / (290 * n) * 100 + 0.5 }')
    note "after packet $k: filled $width of $bar pixels (expected $expected), $percent%"
    near "$width" "$expected" \
      || fail "after packet $k the bar is filled $width of $bar pixels, not about $expected (see $WORK/bar-$k.png)"
    expect_part_text "$WORK/bar-$k.png" "$left $top $bar $height" faint_text "$percent%"
  done
  close_app
}
