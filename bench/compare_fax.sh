#!/usr/bin/env bash
# Fax and scan documents: a 10000 x 14000 1-bit scan and a 20-page
# 1728 x 2200 fax DCX (204 x 196 dpi) made into PDF and multi-page TIFF by
# pcx, by tiff2pdf and tiffcp (from the same pages as a G4 TIFF) and by
# ImageMagick's convert (from the DCX). Prints each output's size and the
# median time of RUNS runs, and checks that a G4 fax TIFF taken to DCX and
# back keeps its pixels and resolutions. Not part of the tests.
# usage: bench/compare_fax.sh [RUNS]
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
scripts/install-deps.sh
cmake --preset release >/dev/null && cmake --build --preset release -j 6 --target pcx pcxfilter >/dev/null
pcx=$PWD/build/release/bin/pcx
work=$(mktemp -d /dev/shm/pcx-fax.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# Pages with the kind of content scans and faxes hold: lines of "text" (short
# black runs), rules, boxes and a filled block.
page() {  # page WIDTH HEIGHT SEED OUT.pbm
  /usr/bin/python3 - "$@" <<'PY'
import random, sys
width, height, seed, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
random.seed(seed)
row_bytes = (width + 7) // 8
blank = bytes(row_bytes)
rows = [blank] * height
def span(row, x0, x1):
    for x in range(max(0, x0), min(width, x1)):
        row[x >> 3] |= 0x80 >> (x & 7)
margin, line = width // 12, max(12, height // 90)
y = margin
while y < height - 2 * margin:
    # One line of text: strokes of four heights, so that the rows of a line
    # differ as letters do.
    classes = [bytearray(row_bytes) for _ in range(4)]
    x = margin
    while x < width - margin:
        word = random.randint(line, 6 * line)
        for k in range(0, word, max(3, line // 3)):
            span(classes[random.randrange(4)], x + k, x + k + max(2, line // 5))
        x += word + line
    bits = [int.from_bytes(c, 'big') for c in classes]
    tall = [bits[3], bits[3] | bits[2], bits[3] | bits[2] | bits[1], bits[3] | bits[2] | bits[1] | bits[0]]
    for k in range(line):
        active = tall[min(3, 4 * (line - 1 - k) // line)]
        rows[y + k] = active.to_bytes(row_bytes, 'big')
    y += 2 * line
    if random.random() < 0.08:
        rule = bytearray(row_bytes); span(rule, margin, width - margin)
        for k in range(3): rows[y + k] = bytes(rule)
        y += line
# Specks of dirt, as a scanner sees them.
for _ in range(width * height // 2000):
    y, x = random.randrange(height), random.randrange(width)
    r = bytearray(rows[y]); r[x >> 3] |= 0x80 >> (x & 7); rows[y] = bytes(r)
block = bytearray(row_bytes); span(block, width // 2, width // 2 + width // 8)
for k in range(height // 20): rows[height // 3 + k] = bytes(block)
with open(out, 'wb') as f:
    f.write(b'P4\n%d %d\n' % (width, height))
    for r in rows: f.write(r)
PY
}

timeit() {  # median seconds of RUNS runs of a command
  hyperfine --runs "$runs" --export-json t.json --style none "$1" >/dev/null 2>&1 || { echo failed; return; }
  /usr/bin/python3 -c 'import json, statistics; print("%.3f" % statistics.median(json.load(open("t.json"))["results"][0]["times"]))'
}
row() {  # row LABEL FILE COMMAND
  local t
  t=$(timeit "$3")
  bash -c "$3" >/dev/null 2>&1
  printf '%-34s %10s s %12s bytes\n' "$1" "$t" "$(stat -c %s "$2" 2>/dev/null || echo -)"
}
im=convert

echo "making the pages..."
for i in $(seq 1 20); do page 1728 2200 "$i" "fax-$i.pbm"; done
page 10000 14000 99 scan.pbm
for i in $(seq 1 20); do pnmtotiff -g4 -xresolution 204 -yresolution 196 "fax-$i.pbm" >"fax-$i.tif" 2>/dev/null; done
tiffcp fax-*.tif fax-g4.tif
for i in $(seq 1 20); do pnmtotiff -none -xresolution 204 -yresolution 196 "fax-$i.pbm" >"raw-$i.tif" 2>/dev/null; done
tiffcp raw-*.tif fax-raw.tif
pnmtotiff -g4 -xresolution 300 -yresolution 300 scan.pbm >scan-g4.tif 2>/dev/null
pnmtotiff -none scan.pbm >scan-raw.tif 2>/dev/null
"$pcx" encode fax-g4.tif fax.dcx
"$pcx" encode scan-g4.tif scan.pcx

for doc in fax scan; do
  if [ $doc = fax ]; then dcx=fax.dcx; g4=fax-g4.tif; raw=fax-raw.tif; else dcx=scan.pcx; g4=scan-g4.tif; raw=scan-raw.tif; fi
  echo "== $doc: $("$pcx" info $dcx | head -1 | cut -d: -f2)"
  rm -f out-*
  row "pcx decode -> PDF" out-pcx.pdf "rm -f out-pcx.pdf; $pcx decode $dcx out-pcx.pdf"
  row "tiff2pdf (G4 TIFF) -> PDF" out-t2p.pdf "tiff2pdf -o out-t2p.pdf $g4"
  # Debian's ImageMagick policy refuses to write PDF and pages over 128
  # megapixels; GraphicsMagick does the same work without such a policy.
  row "convert -> PDF" out-im.pdf "$im $dcx out-im.pdf"
  row "gm convert -> PDF" out-gm.pdf "gm convert $dcx out-gm.pdf"
  row "pcx decode -> TIFF" out-pcx.tif "rm -f out-pcx.tif; $pcx decode $dcx out-pcx.tif"
  row "tiffcp -c g4 (raw TIFF) -> TIFF" out-cp.tif "tiffcp -c g4 $raw out-cp.tif"
  row "convert -> TIFF (G4)" out-im.tif "rm -f out-im.tif; $im $dcx -compress Group4 out-im.tif"
  row "gm convert -> TIFF (G4)" out-gm.tif "gm convert $dcx -compress Group4 out-gm.tif"
  qpdf --check out-pcx.pdf >/dev/null && echo "qpdf --check: pcx's PDF passes"
done

echo "== G4 fax TIFF -> DCX -> TIFF"
# tiffcmp also names the tags only one file has (pcx marks each directory as
# a page); the pixels are what it compares.
if "$pcx" encode fax-g4.tif round.dcx && "$pcx" decode round.dcx round.tif && tiffcmp fax-g4.tif round.tif >cmp.txt; then
  echo "pixels identical (tiffcmp)"
fi
[ "$(tiffinfo round.tif 2>/dev/null | grep -c 'Resolution: 204, 196 pixels/inch')" -eq 20 ] &&
  echo "resolutions identical (204 x 196 on all 20 pages)"
