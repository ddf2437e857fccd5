#!/bin/sh
# Remakes the real icons the tests read, each written by a common tool. The
# files are committed; run this only to replace them (needs imagemagick,
# icoutils and python3-pil).
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ImageMagick: three DIBs and a 256x256 PNG.
convert -size 256x256 xc:navy -fill gold -draw 'circle 128,128 128,40' -fill red -draw 'rectangle 20,20 90,60' -depth 8 "$work/big.png"
convert "$work/big.png" \
  \( -clone 0 -resize 16x16 -colors 16 \) \
  \( -clone 0 -resize 32x32 -colors 200 \) \
  \( -clone 0 -resize 48x48 -alpha on \) \
  -delete 0 "$work/dibs.ico"
convert "$work/dibs.ico" "$work/big.png" magick.ico

# The sample README's first command packs back: ImageMagick's icon, its PNG
# entry saying the bits a pixel of its stream (where ImageMagick says 32).
/usr/bin/python3 - magick.ico sample.ico <<'PY'
import struct, sys
icon = bytearray(open(sys.argv[1], "rb").read())
for i in range(struct.unpack("<H", icon[4:6])[0]):
    at = 6 + 16 * i
    length, offset = struct.unpack("<II", icon[at + 8:at + 16])
    image = icon[offset:offset + length]
    if image[:8] == b"\x89PNG\r\n\x1a\n":
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[image[25]]
        icon[at + 6:at + 8] = struct.pack("<H", image[24] * channels)
open(sys.argv[2], "wb").write(icon)
PY

# Pillow: every size as a PNG stream, the way it writes icons by default.
/usr/bin/python3 - "$work/big.png" pillow.ico <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2], sizes=[(16, 16), (24, 24), (32, 32), (64, 64)])
PY

# icotool: two DIBs and a raw PNG image.
convert "$work/big.png" -resize 16x16 "$work/i16.png"
convert "$work/big.png" -resize 32x32 "$work/i32.png"
convert "$work/big.png" -resize 128x128 "$work/i128.png"
icotool -c -o icotool.ico "$work/i16.png" "$work/i32.png" -r "$work/i128.png"
