#!/usr/bin/env bash
# The Windows resource script, compiled with MinGW's windres as on Windows and
# read back into a resource script by windres itself. What comes back must be
# expected-resources.rc: the two icon groups IDI_ICON1 and IDI_ICON2 in that
# order, each of 16, 32 and 48 pixel images at 32 bits per pixel stored as
# bitmaps (each image's data is cut to its first line, the bitmap header), the
# version block and the manifest, all in US English. Both groups must hold the
# same images, and the icon file's images must use their alpha channel. The
# version block carries the project's VERSION (1.3.0: the strings "1.3.0",
# the file version 1.3.0.0), which expected-resources.rc leaves open.
#   tests/resources/windows-rc.sh WINDRES CPP SCRIPT ICON WORK-DIR VERSION
set -euo pipefail
windres=$1
cpp=$2
script=$3
icon=$4
work=$5
version=$6
IFS=. read -r major minor patch <<<"$version"
expected=$work/expected.rc

mkdir -p "$work"
rm -f "$work/resources.res" "$work/resources.rc"
sed -e "s/@VERSION@/$version/g" -e "s/@FILEVERSION@/$major, $minor, $patch, 0/" \
  "$(dirname "$0")/expected-resources.rc" >"$expected"
"$windres" --preprocessor="$cpp" -O res -i "$script" -o "$work/resources.res"
"$windres" -i "$work/resources.res" -O rc -o "$work/resources.rc"

failures=0
problem() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The script read back, each icon image's data cut to its first line.
awk '
  /RT_ICON/ { icon = 1; first = 1 }
  icon && /^END/ { icon = 0 }
  icon && /^ *0x/ { if (!first) next; first = 0 }
  { print }' "$work/resources.rc" >"$work/shape.rc"
diff -u "$expected" "$work/shape.rc" >&2 || problem "the compiled resources differ from $expected (diff above)"

# icon_image INDEX: the data of icon image INDEX as windres writes it.
icon_image() {
  awk -v name="$1" '
    $1 == name && /RT_ICON/ { inside = 1; next }
    inside && /^END/ { exit }
    inside && /^ *0x/ { print }' "$work/resources.rc"
}

# group_images NAME: the image indexes of an icon group, in its order.
group_images() {
  awk -v name="\"$1\"" '
    $1 == name && /RT_GROUP_ICON/ { inside = 1; next }
    inside && /^END/ { exit }
    inside && /Element no/ { split($0, f, ","); sub(/^[ \t]*/, "", f[5]); sub(/[^0-9].*/, "", f[5]); print f[5] }' "$work/resources.rc"
}

mapfile -t first < <(group_images IDI_ICON1)
mapfile -t second < <(group_images IDI_ICON2)
[ "${#first[@]}" -eq 3 ] && [ "${#second[@]}" -eq 3 ] || problem "the icon groups do not each list three images"
for i in 0 1 2; do
  [ -n "$(icon_image "${first[i]:-0}")" ] || problem "IDI_ICON1's image $((i + 1)) has no data"
  [ "$(icon_image "${first[i]:-0}")" = "$(icon_image "${second[i]:-0}")" ] \
    || problem "IDI_ICON1 and IDI_ICON2 differ in their image $((i + 1))"
done

# Colour with a real alpha channel: in every image some pixels are fully
# clear and some fully opaque.
images=$(identify -format '%w %h %[channels] %[bit-depth] %[fx:minima.a] %[fx:maxima.a]\n' "$icon")
[ "$images" = "16 16 srgba 8 0 1
32 32 srgba 8 0 1
48 48 srgba 8 0 1" ] || problem "the icon file's images are [$images], expected 16, 32 and 48 pixels, RGBA, 8 bits a channel, alpha from 0 to 1"

[ "$failures" -eq 0 ] || exit 1
echo "the resource script compiles to the expected resources"
