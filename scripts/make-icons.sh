#!/usr/bin/env bash
# Draws the application's artwork with ImageMagick and writes every image that
# resources/ carries: the Windows icon file, the X11 window icon and the two
# embedded RGB images. Run it again after changing the drawing; the outputs are
# committed, so a normal build does not need ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/../resources"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No timestamps or other text chunks, so the same drawing gives the same bytes.
png_opts=(-strip -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt -interlace none -depth 8)

# The master drawing, 256x256 on a transparent background: a dark instrument
# body with two knobs, an orange upload arrow and a short keyboard.
convert -size 256x256 xc:none \
    -fill '#232a33' -stroke '#11151a' -strokewidth 6 \
    -draw 'roundrectangle 12,28 244,228 28,28' \
    -stroke none -fill '#f4f1ea' -draw 'rectangle 32,150 224,212' \
    -fill '#232a33' \
    -draw 'rectangle 69,150 73,212 rectangle 107,150 111,212 rectangle 146,150 150,212 rectangle 184,150 188,212' \
    -fill '#11151a' \
    -draw 'rectangle 60,150 82,186 rectangle 98,150 120,186 rectangle 175,150 197,186' \
    -fill '#f28c28' -draw 'polygon 128,44 176,96 146,96 146,134 110,134 110,96 80,96' \
    -fill '#3cc8c0' -draw 'circle 48,70 48,84 circle 208,70 208,84' \
    "$work/master.png"

# Windows icon: 16, 32 and 48 pixels, 32 bits per pixel with alpha. ImageMagick
# stores entries under 256 pixels as bitmaps, which is what is wanted here.
convert "$work/master.png" \
    \( -clone 0 -resize 16x16 \) \
    \( -clone 0 -resize 32x32 \) \
    \( -clone 0 -resize 48x48 \) \
    -delete 0 -alpha set KorvantaUpdater.ico

# The X11 window icon, RGBA.
convert "$work/master.png" -resize 64x64 "${png_opts[@]}" PNG32:icon.png

# be32 N: N as four bytes, most significant first.
be32() {
    printf "\\$(printf %03o $(($1 >> 24 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))"
    printf "\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 & 255)))"
}

# pad_png FILE BYTES: brings the PNG to exactly BYTES with a comment chunk of
# blanks ahead of its IEND chunk.
pad_png() {
    local file=$1 bytes=$2 size blanks crc
    size=$(stat -c %s "$file")
    blanks=$((bytes - size - 12 - 8)) # the chunk's length, type and CRC; "Comment" and its zero
    [ "$blanks" -ge 0 ] || { echo "$file is already more than $bytes bytes" >&2; exit 1; }
    { printf 'tEXtComment\0'; head -c "$blanks" /dev/zero | tr '\0' ' '; } >"$work/chunk"
    # gzip's trailer holds the CRC-32 of what it packed, least significant byte first.
    crc=$(gzip -c <"$work/chunk" | tail -c 8 | head -c 4 | od -An -tu4 | tr -d ' ')
    {
        head -c $((size - 12)) "$file"
        be32 $((blanks + 8))
        cat "$work/chunk"
        be32 "$crc"
        tail -c 12 "$file"
    } >"$work/padded.png"
    mv "$work/padded.png" "$file"
}

# The two carried images: the drawing on a light panel, RGB without alpha, of
# the sizes in bytes that the program's carried images have always had.
carried() {
    local size=$1 inner=$2 out=$3 bytes=$4
    convert -size "${size}x${size}" xc:'#d6dbe1' \
        \( "$work/master.png" -resize "${inner}x${inner}" \) \
        -gravity center -composite -alpha off "${png_opts[@]}" "PNG24:$out"
    pad_png "$out" "$bytes"
}
carried 180 156 Korvanta12_180x180.png 29123
carried 40 36 Korvanta12_40x401.png 4078
