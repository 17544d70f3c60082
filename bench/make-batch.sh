#!/bin/sh
# Generates the batch benchmark's folder of 2000 small GIFs (1 to 10 frames, 16 to 200 pixels a
# side) with ffmpeg and gifsicle: 40 ten-frame seeds of different sizes and sources, and from
# them GIFs of the first 1 to 10 frames. Kept once made. Usage: bench/make-batch.sh DIR
set -eu
D="$1"
COUNT=2000
[ -f "$D/.complete" ] && [ "$(cat "$D/.complete")" = "$COUNT" ] && exit 0
mkdir -p "$D/seeds" "$D/gifs"
cd "$D"
jobs=$(nproc)
# Seed k: a size from the table, one of two test sources.
sizes="16x16 24x20 32x32 40x30 48x64 64x48 72x72 80x60 96x96 100x40 112x84 128x128 140x100 160x120
16x200 200x16 176x144 180x180 192x108 200x200"
k=0
for s in $sizes; do
  for src in testsrc2 mandelbrot; do
    echo "$k $s $src"
    k=$((k + 1))
  done
done | xargs -P "$jobs" -L 1 sh -c '[ -s "seeds/$0.gif" ] || ffmpeg -v error -y -f lavfi \
  -i "$2=size=$1:rate=10" -vf "trim=end_frame=10,split[a][b];[a]palettegen[p];[b][p]paletteuse" \
  -gifflags 0 "seeds/$0.gif"'
# GIF i: seed i mod 40 cut to its first 1 + (7 i mod 10) frames; every fourth one made of
# difference frames by gifsicle's optimizer.
i=0
while [ $i -lt $COUNT ]; do
  echo "$i $((i % 40)) $(((7 * i) % 10)) $((i % 4))"
  i=$((i + 1))
done | xargs -P "$jobs" -n 40 sh -c 'while [ $# -ge 4 ]; do
  out=$(printf "gifs/%04d.gif" "$1")
  if [ "$4" = 0 ]; then gifsicle -O2 "seeds/$2.gif" "#0-$3" > "$out"; else gifsicle "seeds/$2.gif" "#0-$3" > "$out"; fi
  shift 4
done' sh
[ "$(ls gifs | wc -l)" -eq $COUNT ] && echo $COUNT > .complete
echo "batch: $COUNT GIFs in $PWD/gifs"
