#!/bin/sh
# Renders the hicolor PNG icons from gifsplit.svg (needs rsvg-convert, package librsvg2-bin).
set -eu
cd "$(dirname "$0")"
for s in 16 24 32 48 64 128 256; do rsvg-convert -w "$s" -h "$s" gifsplit.svg -o "gifsplit-$s.png"; done
