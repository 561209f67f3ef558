#!/usr/bin/env bash
# Renders the scalable icon into the PNG sizes the package installs (FFmpeg's SVG decoder).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for size in 48 128 256; do
    ffmpeg -nostdin -hide_banner -loglevel error -y -width "$size" -height "$size" \
        -i "$here/doriva-tv.svg" -frames:v 1 "$here/doriva-tv-$size.png"
done
