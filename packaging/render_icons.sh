#!/usr/bin/env bash
# Renders the PNG sizes of the icon from its SVG (needs rsvg-convert, Debian package
# librsvg2-bin). The PNGs are committed, so building and installing never need this script;
# run it again after changing the SVG.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
svg="$here/icons/app.velquin.Velquin.svg"
for size in 16 24 32 48 64 128 256 512; do
  mkdir -p "$here/icons/${size}x${size}"
  rsvg-convert --width "$size" --height "$size" --output "$here/icons/${size}x${size}/app.velquin.Velquin.png" "$svg"
done
