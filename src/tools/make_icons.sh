#!/usr/bin/env bash
# Draws the program's icons into src/icons (run once; the results are committed): a rounded
# violet square with a white "V", at 32x32 (tray and default window icon), 128x128 and
# 256x256 ("128x128@2x"). Needs ImageMagick.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/icons"
mkdir -p "$out"
draw() {
  local size=$1 file=$2
  # Drawn at 256 px and scaled down, so every size has the same shape.
  convert -size 256x256 xc:none \
    -fill '#5b3fa8' -draw 'roundrectangle 8,8 247,247 48,48' \
    -fill white -draw 'polygon 56,64 100,64 128,164 156,64 200,64 148,200 108,200' \
    -resize "${size}x${size}" -strip "PNG32:$out/$file"
}
draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
