#!/bin/bash
# Makes, from the bundled samples, files under the names the desktop
# loaders' checks take from the shared corpus, for a machine without it:
# PCX pages of 1, 4, 8 and 24 bits (one of version 4), and a DCX file.
# Needs GraphicsMagick (gm) for one resize.
# usage: loaders/stand_in_corpus.sh OUT PCX_TOOL
set -euo pipefail
out=$1 pcx=$2
samples=$(cd "$(dirname "$0")/.." && pwd)/samples
mkdir -p "$out/commons-imaging" "$out/sdl_image" "$out/kimageformats" "$out/twelvemonkeys" "$out/image-rs"
"$pcx" encode "$samples/sunset.png" "$out/commons-imaging/oregon-ds6639-small.pcx" --depth 24
# The checks know this one as a one-page DCX of 300 x 225 at 300 dpi.
gm convert "$samples/sunset.png" -resize '300x225!' "$out/sunset-300.png"
"$pcx" encode "$out/sunset-300.png" "$out/commons-imaging/oregon-ds6639-small.dcx" --dpi 300
rm "$out/sunset-300.png"
"$pcx" encode "$samples/map.png" "$out/sdl_image/sample.pcx" --depth 24
"$pcx" encode "$samples/map.png" "$out/image-rs/24bit.pcx" --depth 24
"$pcx" encode "$samples/map.png" "$out/kimageformats/indexed8.pcx" --depth 8
"$pcx" encode "$samples/note.png" "$out/twelvemonkeys/DARKSTAR.PCX" --depth 1
"$pcx" encode "$samples/map.png" "$out/kimageformats/ICONDOC.pcx" --depth 4
# Version 4 in the header's second byte: a file of the kind MIME magic must know.
printf '\004' | dd of="$out/kimageformats/ICONDOC.pcx" bs=1 seek=1 conv=notrunc status=none
