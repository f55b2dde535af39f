#!/usr/bin/env bash
# make_art.sh — redraws every Valmoro picture (Datamappe/, resources/, docs/) from the sources in art/.
set -euo pipefail
cd "$(dirname "$0")/.."

need() { command -v "$1" >/dev/null 2>&1 || { echo "make_art: $1 not found ($2)" >&2; exit 1; }; }
need rsvg-convert librsvg2-bin
need identify imagemagick
[ -x /usr/bin/python3 ] || { echo "make_art: /usr/bin/python3 not found (python3)" >&2; exit 1; }
/usr/bin/python3 -c 'import numpy, PIL' 2>/dev/null ||
  { echo "make_art: /usr/bin/python3 lacks numpy or PIL (python3-numpy python3-pil)" >&2; exit 1; }

/usr/bin/python3 art/make_art.py

# A second opinion on the formats, from ImageMagick rather than our own reader.
check() { # file expected-identify-output
  local got
  got=$(identify -format '%m %wx%h %[bit-depth] %[compression]\n' "$1" 2>/dev/null | head -n1)
  [ "$got" = "$2" ] || { echo "make_art: $1 is '$got', expected '$2'" >&2; exit 1; }
}
for f in Datamappe/WheelPicture_*.bmp; do check "$f" "BMP3 50x70 8 None"; done
for f in Datamappe/Button_Hold_*.bmp; do check "$f" "BMP3 50x21 8 None"; done
for f in Datamappe/Button_Roll_*.bmp; do check "$f" "BMP3 160x25 8 None"; done
for f in Datamappe/nye_tal/numbers_*.bmp; do check "$f" "BMP3 12x19 8 None"; done
check resources/frame.bmp "BMP3 190x180 8 None"
check resources/digit_cell.bmp "BMP3 12x19 8 None"
check resources/scoreboard.jpg "JPEG 159x250 8 JPEG"
[ "$(identify -format '%[interlace] %[jpeg:sampling-factor]' resources/scoreboard.jpg)" = "None 2x2,1x1,1x1" ] ||
  { echo "make_art: scoreboard.jpg must be baseline 4:2:0" >&2; exit 1; }
echo "make_art: all pictures written and checked"
