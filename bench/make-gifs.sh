#!/bin/sh
# Generates the benchmark GIFs deterministically with ffmpeg's test sources and gifsicle.
set -eu
D="$1"
cd "$D"
# Tests that need the GIFs may make them at the same time: one maker at a time, so that none
# takes a GIF another is still writing.
exec 9> .make-gifs.lock
flock 9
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
# Ten frames of a very large screen: the per-frame cost of whole-canvas buffers.
pal 4096x4096 25 0.4 screen4096.gif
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
# A photographic pan: a still crossed by a moving window, one palette per frame.
[ -s still.png ] || ffmpeg -v error -y -f lavfi -i "mandelbrot=size=640x480:rate=1" -frames:v 1 still.png
[ -s pan.gif ] || ffmpeg -v error -y -loop 1 -i still.png -t 4 -r 25 \
  -vf "crop=320:240:x='t*60':y='t*40',split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1" \
  -gifflags 0 -loop 0 pan.gif
# A mosaic: a full frame, then tiles with palettes of their own left in place, so that the composed
# frames hold more than 256 colours (opaque, and with transparency where the screen is still bare).
if [ ! -s mosaic.gif ] || [ ! -s mosaic-bare.gif ]; then
  gifsicle --explode pan.gif '#0-16' -o mosaic-part
  set --
  i=0
  for f in mosaic-part.*; do
    if [ $i -gt 0 ]; then
      x=$(((i - 1) % 4 * 80)); y=$(((i - 1) / 4 * 60))
      gifsicle --crop "$x,$y+80x60" "$f" > "$f.tile"
      set -- "$@" --position "$x,$y" "$f.tile"
    fi
    i=$((i + 1))
  done
  gifsicle --logical-screen 320x240 --disposal none --delay 4 --loopcount mosaic-part.000 "$@" > mosaic.gif 2>/dev/null
  gifsicle --logical-screen 320x240 --disposal none --delay 4 --loopcount "$@" > mosaic-bare.gif 2>/dev/null
  rm -f mosaic-part.*
fi
# Flat-colour cartoon frames drawn with Pillow.
[ -s cartoon.gif ] || /usr/bin/python3 - <<'PY'
from PIL import Image, ImageDraw
frames = []
for i in range(60):
    im = Image.new("RGB", (400, 300), (250, 240, 200))
    d = ImageDraw.Draw(im)
    d.rectangle([0, 220, 400, 300], fill=(90, 170, 60))
    d.ellipse([20 + 5 * i, 60, 100 + 5 * i, 140], fill=(230, 60, 50), outline=(20, 20, 20), width=3)
    d.rectangle([300 - 3 * i, 150, 360 - 3 * i, 220], fill=(40, 90, 200), outline=(20, 20, 20), width=3)
    d.polygon([(200, 20 + i), (240, 90 + i), (160, 90 + i)], fill=(250, 200, 0))
    frames.append(im.quantize(16))
frames[0].save("cartoon.gif", save_all=True, append_images=frames[1:], duration=40, loop=0)
PY
ls -l "$PWD"/*.gif
