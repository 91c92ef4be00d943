#!/usr/bin/env bash
# Makes the small images of the sample skin (committed; run again only to
# change them). Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/skin"
convert -size 97x80 xc:'#20A040' -fill white -draw "circle 48,40 48,10" finish.png
convert -size 97x80 xc:'#2F7FDF' -fill white -draw "rectangle 40,10 56,70" time.png
convert -size 22x22 xc:white -fill '#20A040' -draw "rectangle 4,4 17,17" sel.png
convert -size 22x22 xc:white -stroke '#808080' -fill none -draw "rectangle 3,3 18,18" unsel.png
convert -size 120x36 gradient:'#5AA0F0'-'#2F7FDF' btn.png
convert -size 120x36 gradient:'#7AC0FF'-'#4F9FFF' btnhot.png
