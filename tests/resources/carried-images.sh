#!/usr/bin/env bash
# The two images that the program carries, checked in the program itself: its
# name table lists "Korvanta12_40x401_png" then "Korvanta12_180x180_png", each
# name's data is exactly the bytes of its PNG in resources/, and each PNG is
# an 8-bit RGB image without alpha, not interlaced, of its size in pixels. (How
# many bytes a PNG takes is an accident of its encoding that nothing reads;
# scripts/make-icons.sh writes them at their sizes.)
#   tests/resources/carried-images.sh PROGRAM RESOURCES-DIR
set -euo pipefail
program=$1
resources=$2

failures=0
problem() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

symbols=$(nm -C --defined-only -S "$program" | grep ' BinaryData::' || true)

# The relocations of the pointers that the data symbols above hold, and no
# others: a sanitizer build has millions.
slots=()
while read -r address size type _; do
  case $type in d | D) ;; *) continue ;; esac
  for ((offset = 0; offset < 0x$size; offset += 8)); do
    slots+=(-e "$(printf '%016x' $((0x$address + offset)))")
  done
done <<<"$symbols"
relocations=
if [ ${#slots[@]} -gt 0 ]; then
  relocations=$(readelf -rW "$program" | grep -F "${slots[@]}" || true)
fi
segments=$(readelf -lW "$program" | awk '$1 == "LOAD" { print $2, $3, $5 }')

# symbol NAME: "ADDRESS SIZE" of a data symbol, in hexadecimal.
symbol() {
  awk -v name="$1" '{ n = $4; for (i = 5; i <= NF; i++) n = n " " $i } n == name { print $1, $2; exit }' <<<"$symbols"
}

# bytes_at ADDRESS COUNT: the program's bytes at that address, as loaded.
bytes_at() {
  local address=$(($1)) offset vaddr filesz
  while read -r offset vaddr filesz; do
    if [ "$address" -ge $((vaddr)) ] && [ $((address + $2)) -le $((vaddr + filesz)) ]; then
      tail -c +$((address - vaddr + offset + 1)) "$program" | head -c "$2"
      return 0
    fi
  done <<<"$segments"
  echo "FAIL: address $1 is not in the program's file" >&2
  return 1
}

# pointer_at ADDRESS: the pointer stored there once the program is loaded:
# the target of its relative relocation, or else the value in the file.
pointer_at() {
  local target
  target=$(awk -v a="$(printf '%016x' $(($1)))" '$1 == a && $3 ~ /RELATIVE/ { print $4; exit }' <<<"$relocations")
  if [ -n "$target" ]; then
    echo "0x$target"
  else
    echo "0x$(bytes_at "$1" 8 | od -An -tx8 | tr -d ' ')"
  fi
}

# string_at ADDRESS: the zero-terminated text there.
string_at() {
  bytes_at "$1" 64 | tr '\0' '\n' | head -1
}

# The name table, in its order.
read -r table table_size <<<"$(symbol 'BinaryData::namedResourceList')"
if [ -z "${table:-}" ]; then
  problem "the program has no BinaryData::namedResourceList: the carried images are not in it"
  exit 1
fi
[ $((0x$table_size)) -eq 16 ] || problem "the name table holds $((0x$table_size / 8)) entries, expected 2"
first=$(string_at "$(pointer_at "0x$table")")
second=$(string_at "$(pointer_at $((0x$table + 8)))")
[ "$first $second" = "Korvanta12_40x401_png Korvanta12_180x180_png" ] \
  || problem "the name table lists [$first, $second], expected [Korvanta12_40x401_png, Korvanta12_180x180_png]"

# NAME FILE WIDTH HEIGHT
while read -r name file width height; do
  png=$resources/$file
  read -r address _ <<<"$(symbol "BinaryData::$name")"
  if [ -z "${address:-}" ]; then
    problem "$name is not in the program"
  elif ! cmp -s <(bytes_at "$(pointer_at "0x$address")" "$(stat -c %s "$png")") "$png"; then
    problem "$name in the program is not the bytes of $file"
  fi
  # Size, bit depth, colour type 2 (RGB; a transparency chunk would add an
  # alpha channel) and no interlacing, as ImageMagick reads the PNG's header.
  got=$(identify -format '%w %h %[png:IHDR.bit-depth-orig] %[png:IHDR.color-type-orig] %[channels] %[interlace]' "$png")
  [ "$got" = "$width $height 8 2 srgb None" ] \
    || problem "$file: [$got], expected [$width $height 8 2 srgb None] (width, height, bit depth, colour type, channels, interlace)"
done <<'IMAGES'
Korvanta12_40x401_png Korvanta12_40x401.png 40 40
Korvanta12_180x180_png Korvanta12_180x180.png 180 180
IMAGES

[ "$failures" -eq 0 ] || exit 1
echo "both carried images are in the program, in the name table's order"
