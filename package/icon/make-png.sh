#!/usr/bin/env bash
# Renders the icon's PNG sizes from serial-monitor.svg (rsvg-convert, Debian package librsvg2-bin).
# The PNGs are kept in the source tree, so building needs no SVG renderer; run this after editing the
# SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" serial-monitor.svg -o "serial-monitor-$size.png"
done
