#!/bin/sh
# Draws every picture from its SVG source: src/<name>.svg becomes <name>.png at the
# size the SVG declares. The PNGs are committed, so only whoever edits a source runs this.
set -eu
cd "$(dirname "$0")"
for svg in src/*.svg src/icons/*.svg; do
    png=${svg#src/}
    png=${png%.svg}.png
    rsvg-convert --format=png --output="$png" "$svg"
    # The program decodes every built-in image as 8-bit RGBA.
    if ! file "$png" | grep -q '8-bit/color RGBA'; then
        echo "render-icons.sh: $png is not an 8-bit RGBA PNG" >&2
        exit 1
    fi
done
