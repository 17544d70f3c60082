#!/bin/sh
# Generates the benchmark GIFs deterministically with ffmpeg's test sources and gifsicle.
set -eu
D="$1"
cd "$D"
pal() { # size rate duration out [extra ffmpeg output args]
  [ -s "$4" ] || ffmpeg -v error -y -f lavfi -i "testsrc2=size=$1:rate=$2:duration=$3" \
    -vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse' -gifflags 0 -loop 0 "$4"
}
pal 480x270 25 8 medium.gif
[ -s medium-O3.gif ] || gifsicle -O3 medium.gif > medium-O3.gif
[ -s medium-interlace.gif ] || gifsicle --interlace medium.gif > medium-interlace.gif
pal 160x120 25 40 small1000.gif
[ -s small100.gif ] || gifsicle small1000.gif '#0-99' > small100.gif
pal 1280x720 25 1.6 hd40.gif
# Sprites: small moving frames on a larger screen, each erased (background) or restored
# (previous) before the next one is drawn.
if [ ! -s sprite-background.gif ] || [ ! -s sprite-previous.gif ]; then
  pal 64x64 25 4 sprite-src.gif
  gifsicle --explode sprite-src.gif -o sprite-part
  set --
  i=0
  for f in sprite-part.*; do
    set -- "$@" --position "$((i * 7 % 256)),$((i * 3 % 176))" "$f"
    i=$((i + 1))
  done
  gifsicle --logical-screen 320x240 --disposal background --delay 4 --loopcount "$@" > sprite-background.gif
  gifsicle --logical-screen 320x240 --disposal previous --delay 4 --loopcount "$@" > sprite-previous.gif
  rm -f sprite-part.*
fi
ls -l "$PWD"/*.gif
