#!/bin/sh
# Rasterises the example drawings (tools/demo-art/*.svg) into the PNGs the
# page serves from src/demo/. Needs rsvg-convert (Debian: librsvg2-bin).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../src/demo"
mkdir -p "$out"
for svg in "$here"/demo-art/*.svg; do
  name=$(basename "$svg" .svg)
  rsvg-convert --format=png --output="$out/$name.png" "$svg"
done
# Smaller files for the page; drops the time stamps, so the output is reproducible.
if command -v convert >/dev/null 2>&1; then
  for png in "$out"/*.png; do
    convert "$png" -strip -define png:exclude-chunks=date,time "$png"
  done
fi
