#!/usr/bin/env bash
# The failure alert carries the warning icon: a warm (orange-red) triangle,
# pointed at the top and widening downwards, with an exclamation mark cut out
# of it along its middle, in the alert's top-left corner. The information and
# question icons are cool circles; without an icon the corner is bare.
source "$(dirname "$0")/../support/lib.sh"
start_test

start_app
browse_to "$MAIN_WIN" "$WORK/missing.syx"
upload
alert=$(wait_window "$ALERT")
expect_alert_says "$alert" "Failed to open file"
window_image "$alert" "$WORK/alert.png"

# The warm pixels of the alert's top-left corner (140 by 140), described as
#   count TOP BOTTOM, then for the rows at 20, 40 and 80 per cent of the way
#   from TOP to BOTTOM: "row Y LEFT RIGHT RUNS GAP-CENTRE" (RUNS: stretches
#   of warm pixels; GAP-CENTRE: the middle of the space between the first
#   two, or -1).
corner=$(convert "$WORK/alert.png" -crop 140x140+0+0 +repage -depth 8 txt:- | awk -F'[,: ()]+' '
  NR == 1 { next }
  $3 > $4 + 40 && $3 > $5 + 40 { warm[$1, $2] = 1; n++; count[$2]++ }
  function describe(y,   x, left, right, runs, previous, first_end, second_start) {
    left = -1; runs = 0; previous = 0; first_end = -1; second_start = -1
    for (x = 0; x < 140; x++) {
      if (warm[x, y]) {
        if (left < 0) left = x
        right = x
        if (!previous && ++runs == 2) second_start = x
      } else if (previous && runs == 1) {
        first_end = x - 1
      }
      previous = warm[x, y]
    }
    printf "row %d %d %d %d %s\n", y, left, right, runs, second_start < 0 ? -1 : (first_end + second_start) / 2
  }
  END {
    top = -1
    for (y = 0; y < 140; y++) if (count[y] >= 5) { if (top < 0) top = y; bottom = y }
    print "count", n + 0, top, bottom
    if (top < 0) exit
    describe(int(top + 0.2 * (bottom - top)))
    describe(int(top + 0.4 * (bottom - top)))
    describe(int(top + 0.8 * (bottom - top)))
  }')
note "the alert's corner: $(echo "$corner" | paste -sd';')"

read -r _ warm top bottom <<<"$(echo "$corner" | grep '^count')"
mapfile -t rows < <(echo "$corner" | grep '^row')
[ "$warm" -ge 3000 ] || fail "the alert shows no warm icon in its corner ($warm warm pixels; see $WORK/alert.png)"
[ $((bottom - top)) -ge 60 ] || fail "the warm shape in the corner is only $((bottom - top)) rows high"

read -r _ y20 left20 right20 _ _ <<<"${rows[0]}"
read -r _ y40 left40 right40 runs40 gap40 <<<"${rows[1]}"
read -r _ y80 left80 right80 _ _ <<<"${rows[2]}"
width20=$((right20 - left20 + 1))
width80=$((right80 - left80 + 1))
[ $((2 * width20)) -lt "$width80" ] \
  || fail "the icon does not widen downwards as a triangle does: $width20 wide at row $y20, $width80 at row $y80"
# The exclamation mark's stem splits the triangle in two about its middle.
[ "$runs40" -eq 2 ] || fail "row $y40 of the icon is not split in two by the exclamation mark: $runs40 warm stretches"
awk -v g="$gap40" -v l="$left40" -v r="$right40" 'BEGIN { exit !(g - (l + r) / 2 <= 5 && (l + r) / 2 - g <= 5) }' \
  || fail "the gap in row $y40 (about $gap40) is not in the middle of the icon ($left40 to $right40)"

dismiss "$alert" Return
close_app
