#!/bin/sh
# Draws every picture from its SVG source: src/<name>.svg becomes <name>.png at the
# size the SVG declares, and the program's icon becomes the desktop theme's sizes under
# hicolor/. The PNGs are committed, so only whoever edits a source runs this.
set -eu
cd "$(dirname "$0")"

render() {  # render <svg> <png> [rsvg-convert size options]
    svg=$1 png=$2
    shift 2
    mkdir -p "$(dirname "$png")"
    rsvg-convert --format=png "$@" --output="$png" "$svg"
    # The program decodes every built-in image as 8-bit RGBA; the desktop reads the same.
    if ! file "$png" | grep -q '8-bit/color RGBA'; then
        echo "render-icons.sh: $png is not an 8-bit RGBA PNG" >&2
        exit 1
    fi
}

for svg in src/*.svg src/icons/*.svg; do
    png=${svg#src/}
    render "$svg" "${png%.svg}.png"
done

# The pictures of the toolbar and the menus again at twice their size, for screens that
# scale by two (GDK_SCALE=2): drawn from the SVG, not the small PNG doubled.
for svg in src/icons/[A-Z]*16.svg src/icons/[A-Z]*32.svg src/icons/update16.svg; do
    png=${svg#src/}
    render "$svg" "${png%.svg}@2x.png" --zoom=2
done

# The sizes application menus, docks and window switchers ask the icon theme for.
for size in 16 22 24 32 48 64 128 256; do
    render src/icons/main16.svg "hicolor/${size}x${size}/velmoragui.png" --width="$size" --height="$size"
done
