#!/usr/bin/env bash
# The formats besides PNG and PNM. Inputs made by other programs (and images
# Debian packages install) encode to pages whose pixels are those other
# decoders see; damaged and bomb inputs are refused in one sentence, leaving
# nothing. TIFF and PDF documents pcx writes are read back by libtiff's tools,
# GraphicsMagick, ImageMagick, qpdf and poppler with the pages' pixels, page
# kinds and resolutions.
# usage: formats_test.sh PATH/TO/pcx
set -u
. "$(dirname "$0")/tool_checks.sh" "$1"
have() { command -v "$1" >/dev/null 2>&1; }
pillow=
for python in python3 /usr/bin/python3; do
  if "$python" -c "import PIL" 2>/dev/null; then pillow=$python; break; fi
done
if [ -z "$pillow" ] || ! have gm; then
  echo "skipped: the format tests need Pillow and GraphicsMagick"
  exit 0
fi

# same A B [FRAME]: both images (frame FRAME of A) have the same size and
# the same RGB pixels, as Pillow reads them.
cat >same.py <<'PY'
import sys
from PIL import Image
a, b = Image.open(sys.argv[1]), Image.open(sys.argv[2])
a.seek(int(sys.argv[3]) if len(sys.argv) > 3 else 0)
a, b = a.convert('RGB'), b.convert('RGB')
if a.size != b.size: sys.exit('sizes %s and %s' % (a.size, b.size))
if a.tobytes() != b.tobytes(): sys.exit('pixels differ')
PY
same() { "$pillow" same.py "$@"; }
# built FORMAT FILE: whether this build reads the format (else a skip).
built() {
  "$pcx" encode "$2" probe.pcx 2>probe.err && return 0
  grep -q "this build of pcx cannot" probe.err && { echo "skipped: $1 is not built in"; return 1; }
  return 0
}

# A picture with many colours, and from it the pages of each kind.
gm convert -size 301x203 gradient:red-blue -swirl 90 rgb.ppm
gm convert rgb.ppm -colors 200 PNG8:palette.png
gm convert rgb.ppm -colors 16 PNG8:sixteen.png
gm convert -size 1728x2200 xc:white -fill black -draw "rectangle 100,100 800,900" \
  -draw "circle 1000,1000 1200,1300" -monochrome -density 204x196 -units PixelsPerInch fax1.tif
gm convert -size 1728x2200 xc:white -fill black -draw "rectangle 300,1500 1600,1700" -monochrome \
  -density 204x196 -units PixelsPerInch fax2.tif
"$pillow" - <<'PY'
from PIL import Image, ImageDraw
im = Image.new('P', (97, 61)); im.putpalette([200, 30, 30, 20, 40, 220])
ImageDraw.Draw(im).ellipse((10, 10, 80, 50), fill=1)
im.save('duo.png', bits=1)
PY

# Inputs: NAME|COMMAND THAT MAKES in-NAME|COMMAND THAT MAKES ITS REFERENCE ref.ppm
# (from in-NAME), one row each; a row whose programs are missing is skipped.
rows=(
  "tif-g4.tif|tiffcp -c g4 fax1.tif in-tif-g4.tif|gm convert in-tif-g4.tif -depth 8 ref.ppm"
  "tif-g3.tif|tiffcp -c g3:2d fax1.tif in-tif-g3.tif|gm convert in-tif-g3.tif -depth 8 ref.ppm"
  "tif-lzw-rgb.tif|gm convert rgb.ppm -depth 8 -compress LZW in-tif-lzw-rgb.tif|gm convert in-tif-lzw-rgb.tif -depth 8 ref.ppm"
  "tif-16-bit.tif|pamdepth 65535 rgb.ppm >deep.ppm && pamtotiff -flate deep.ppm >in-tif-16-bit.tif|cp rgb.ppm ref.ppm"
  "tif-16-bit-grey.tif|gm convert rgb.ppm -colorspace gray -depth 8 grey.pgm && pamdepth 65535 grey.pgm >deep.pgm && pamtotiff deep.pgm >in-tif-16-bit-grey.tif|cp grey.pgm ref.ppm"
  "tif-palette.tif|gm convert palette.png in-tif-palette.tif|gm convert in-tif-palette.tif -depth 8 ref.ppm"
  "tif-tiled.tif|tiffcp -t -c zip in-tif-lzw-rgb.tif in-tif-tiled.tif|gm convert in-tif-tiled.tif -depth 8 ref.ppm"
  "tif-grey-4.tif|gm convert rgb.ppm -colorspace gray -depth 4 in-tif-grey-4.tif|gm convert in-tif-grey-4.tif -depth 8 ref.ppm"
  "tif-imagemagick.tif|convert rgb.ppm -depth 8 -compress zip in-tif-imagemagick.tif|gm convert in-tif-imagemagick.tif -depth 8 ref.ppm"
  "plain.jpg|cjpeg -outfile in-plain.jpg rgb.ppm|djpeg -pnm -outfile ref.ppm in-plain.jpg"
  "jpg-grey.jpg|cjpeg -grayscale -outfile in-jpg-grey.jpg rgb.ppm|djpeg -pnm -outfile ref.ppm in-jpg-grey.jpg"
  "jpg-progressive.jpg|cjpeg -progressive -outfile in-jpg-progressive.jpg rgb.ppm|djpeg -pnm -outfile ref.ppm in-jpg-progressive.jpg"
  "jpg-imagemagick.jpg|convert rgb.ppm -quality 80 in-jpg-imagemagick.jpg|djpeg -pnm -outfile ref.ppm in-jpg-imagemagick.jpg"
  "plain.gif|gm convert palette.png in-plain.gif|gm convert in-plain.gif -depth 8 ref.ppm"
  "gif-interlaced.gif|convert palette.png -interlace GIF in-gif-interlaced.gif|gm convert in-gif-interlaced.gif -depth 8 ref.ppm"
  "bmp-24.bmp|gm convert rgb.ppm in-bmp-24.bmp|gm convert in-bmp-24.bmp -depth 8 ref.ppm"
  "bmp-32.bmp|convert rgb.ppm -define bmp:format=bmp4 -alpha on in-bmp-32.bmp|gm convert in-bmp-32.bmp -depth 8 ref.ppm"
  "bmp-8.bmp|gm convert palette.png BMP3:in-bmp-8.bmp|gm convert in-bmp-8.bmp -depth 8 ref.ppm"
  "bmp-4.bmp|gm convert sixteen.png -colors 16 BMP3:in-bmp-4.bmp|gm convert in-bmp-4.bmp -depth 8 ref.ppm"
  "bmp-1.bmp|gm convert rgb.ppm -threshold 50% -type bilevel BMP3:in-bmp-1.bmp|gm convert in-bmp-1.bmp -depth 8 ref.ppm"
  "bmp-rle8.bmp|gm convert palette.png -compress RLE BMP3:in-bmp-rle8.bmp|gm convert in-bmp-rle8.bmp -depth 8 ref.ppm"
  "bmp-top-down.bmp|$pillow -c \"from PIL import Image; Image.open('rgb.ppm').save('in-bmp-top-down.bmp', 'BMP')\" && $pillow flip.py in-bmp-top-down.bmp|gm convert in-bmp-top-down.bmp -depth 8 ref.ppm"
  "bmp-rle4.bmp|$pillow rle4.py in-bmp-rle4.bmp|gm convert in-bmp-rle4.bmp -depth 8 ref.ppm"
  "webp-lossless.webp|cwebp -quiet -lossless rgb.ppm -o in-webp-lossless.webp|dwebp -quiet in-webp-lossless.webp -ppm -o ref.ppm"
  "webp-lossy.webp|cwebp -quiet -q 80 rgb.ppm -o in-webp-lossy.webp|dwebp -quiet in-webp-lossy.webp -ppm -o ref.ppm"
)
# A top-down BMP: the height made negative and the rows turned over.
cat >flip.py <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
offset, = struct.unpack_from('<I', data, 10)
width, height = struct.unpack_from('<ii', data, 18)
stride = (width * 3 + 3) // 4 * 4
rows = [data[offset + i * stride: offset + (i + 1) * stride] for i in range(height)]
struct.pack_into('<i', data, 22, -height)
data[offset:] = b''.join(reversed(rows))
open(sys.argv[1], 'wb').write(data)
PY
# An RLE4 BMP (which none of the tools here writes): runs, literals with
# padding, line ends and the end mark, over a 16-colour palette.
cat >rle4.py <<'PY'
import struct, sys
width, height = 37, 9
palette = b''.join(bytes((16 * i, 255 - 16 * i, (40 * i) % 256, 0)) for i in range(16))
runs = bytearray()
for y in range(height):
    runs += bytes((10, 0x12 + y))           # ten pixels alternating 1 and 2+y
    runs += bytes((0, 5, 0x34, 0x56, 0x70, 0))  # five literal pixels, padded
    runs += bytes((22, 0xEE))               # the rest of the row
    runs += bytes((0, 0))                   # end of line
runs += bytes((0, 1))
offset = 14 + 40 + len(palette)
header = b'BM' + struct.pack('<IHHI', offset + len(runs), 0, 0, offset)
info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 4, 2, len(runs), 2835, 2835, 16, 16)
open(sys.argv[1], 'wb').write(header + info + palette + runs)
PY
for row in "${rows[@]}"; do
  IFS='|' read -r name make reference <<<"$row"
  tool=${make%% *}
  have "$tool" || { echo "skipped: $name ($tool is not installed)"; continue; }
  if ! bash -c "$make" >/dev/null 2>&1 || ! bash -c "$reference" >/dev/null 2>&1; then
    echo "skipped: $name (its input could not be made)"
    continue
  fi
  built "$name" "in-$name" || continue
  check "encode $name" "$pcx" encode "in-$name" "out-$name.pcx"
  check "$name decodes as other decoders see it" \
    bash -c "'$pcx' decode out-$name.pcx out-$name.ppm && $pillow same.py ref.ppm out-$name.ppm"
done

# Images that Debian packages install, as they are.
installed=0
while IFS= read -r file; do
  [ -s "$file" ] || continue
  case ${file,,} in
    *.jpg) reference="djpeg -pnm -outfile ref.ppm '$file'"; have djpeg || continue ;;
    *) reference="gm convert '$file[0]' -background white -flatten -depth 8 ref.ppm" ;;
  esac
  bash -c "$reference" >/dev/null 2>&1 || continue
  built "$file" "$file" || continue
  installed=$((installed + 1))
  check "installed $file decodes as other decoders see it" \
    bash -c "'$pcx' encode --page 1 '$file' installed.pcx && '$pcx' decode installed.pcx installed.ppm && $pillow same.py ref.ppm installed.ppm"
done < <(find /usr/share -type f \( -iname '*.jpg' -o -iname '*.gif' -o -iname '*.bmp' -o -iname '*.tif' -o -iname '*.tiff' -o -iname '*.webp' \) -size -2M 2>/dev/null | sort | head -n 24)
echo "installed images tried: $installed"

# Multi-page inputs: every TIFF page and GIF frame is a page, --page takes one.
if have tiffcp && built TIFF fax1.tif; then
  tiffcp -c g4 fax1.tif fax2.tif book.tif
  check "a 2-page TIFF makes 2 pages" bash -c "'$pcx' encode book.tif book.dcx && [ \$('$pcx' info book.dcx | wc -l) -eq 2 ]"
  check "fax resolutions become the pages' DPI" bash -c "'$pcx' info book.dcx | grep -c '204 x 196 dpi' | grep -qx 2"
  check "--page 2 takes the second TIFF page" bash -c "'$pcx' encode --page 2 book.tif second.pcx && '$pcx' decode second.pcx second.ppm && gm convert fax2.tif -depth 8 fax2.ppm && $pillow same.py fax2.ppm second.ppm"
  refuse "a page the TIFF lacks" "book.tif has no page 3 (it has 2)" "$pcx" encode --page 3 book.tif none.pcx
  check "encode --out FOLDER --page 2 takes each input's second page" \
    bash -c "mkdir -p folder && '$pcx' encode --page 2 book.tif --out folder && cmp folder/book.pcx second.pcx"
  refuse "encode --out FOLDER --page 3: a page an input lacks" "book.tif has no page 3 (it has 2)" \
    "$pcx" encode --page 3 book.tif --out folder
  gm convert -size 10000x14000 xc:white -monochrome blank.pbm && pnmtotiff -none blank.pbm >blank-raw.tif 2>/dev/null &&
    tiffcp -c g4 -r 14000 blank-raw.tif blank.tif && rm -f blank.pbm blank-raw.tif
  check "a blank 10000 x 14000 G4 page (about a bit a row) is read, not taken for a bomb" \
    bash -c "'$pcx' encode blank.tif blank.pcx && '$pcx' info blank.pcx | grep -q '10000 x 14000'"
  check "a 2-page TIFF from standard input, its pages read at once" \
    bash -c "cat book.tif | '$pcx' encode - piped.dcx && cmp piped.dcx book.dcx"
  check "decode --all to a PDF writes every page" bash -c "'$pcx' decode --all book.dcx all.pdf && pdfinfo all.pdf | grep -q '^Pages: *2$'"
  check "decode --page 2 to a TIFF writes that page" \
    bash -c "'$pcx' decode --page 2 book.dcx two.tif && [ \$(tiffinfo two.tif 2>/dev/null | grep -c 'TIFF Directory') -eq 1 ]"
  check "G4 fax TIFF to DCX and back: the same pixels and resolutions" \
    bash -c "'$pcx' decode book.dcx back.tif && tiffcmp book.tif back.tif && [ \"\$(tiffinfo back.tif 2>/dev/null | grep -c 'Resolution: 204, 196 pixels/inch')\" -eq 2 ]"
fi
if have gifsicle && built GIF in-plain.gif; then
  gm convert -size 60x40 xc:red f1.gif
  gm convert -size 60x40 xc:green -fill yellow -draw "rectangle 5,5 30,30" f2.gif
  gm convert -size 60x40 xc:blue -fill white -draw "rectangle 20,10 50,30" f3.gif
  gifsicle f1.gif f2.gif f3.gif >anim.gif
  gifsicle -O3 f1.gif f2.gif f3.gif >optimised.gif
  for gif in anim optimised; do
    check "$gif.gif: three frames, three pages" bash -c "'$pcx' encode $gif.gif $gif.dcx && [ \$('$pcx' info $gif.dcx | wc -l) -eq 3 ]"
    for frame in 0 1 2; do
      check "$gif.gif frame $frame as Pillow shows it" \
        bash -c "'$pcx' decode $gif.dcx --page $((frame + 1)) f.ppm && $pillow same.py $gif.gif f.ppm $frame"
    done
  done
  check "--page 2 takes the second frame" \
    bash -c "'$pcx' encode --page 2 anim.gif one.pcx && '$pcx' decode one.pcx one.ppm && $pillow same.py anim.gif one.ppm 1"
fi
# JPEG's EXIF orientation: every one of the eight turns the picture as it shows.
if have djpeg && built JPEG in-plain.jpg; then
  "$pillow" - <<'PY'
from PIL import Image
image = Image.open('rgb.ppm')
for o in range(1, 9):
    exif = Image.Exif(); exif[0x0112] = o
    image.save('o%d.jpg' % o, exif=exif.tobytes(), quality=90)
PY
  for o in 1 2 3 4 5 6 7 8; do
    djpeg -ppm -outfile o$o.ppm o$o.jpg
    check "EXIF orientation $o" bash -c "'$pcx' encode o$o.jpg o.pcx && '$pcx' decode o.pcx o.ppm && $pillow -c \"
import sys
from PIL import Image
t = Image.Transpose
turn = {2: t.FLIP_LEFT_RIGHT, 3: t.ROTATE_180, 4: t.FLIP_TOP_BOTTOM, 5: t.TRANSPOSE, 6: t.ROTATE_270, 7: t.TRANSVERSE, 8: t.ROTATE_90}.get($o)
ref = Image.open('o$o.ppm')
ref = ref.transpose(turn) if turn is not None else ref
sys.exit(ref.convert('RGB').tobytes() != Image.open('o.ppm').convert('RGB').tobytes() or ref.size != Image.open('o.ppm').size)\""
  done
fi

# Damaged inputs: cut short, one sentence, nothing written.
for file in in-tif-g4.tif in-tif-lzw-rgb.tif in-plain.jpg in-jpg-progressive.jpg in-plain.gif in-bmp-24.bmp in-bmp-rle8.bmp in-bmp-rle4.bmp in-webp-lossy.webp book.tif anim.gif; do
  [ -s "$file" ] || continue
  size=$(stat -c %s "$file")
  head -c $((size * 2 / 3)) "$file" >"cut-$file"
  refuse "cut $file" "cut-$file: " "$pcx" encode "cut-$file" "cut-$file.pcx"
  check "cut $file leaves nothing" test ! -e "cut-$file.pcx"
done
# Bombs: a small file whose header claims a huge picture is refused before
# anything is allocated for it (the run's peak memory is watched).
"$pillow" - <<'PY'
import struct
def patch(source, target, edits):
    data = bytearray(open(source, 'rb').read())
    for offset, fmt, value in edits: struct.pack_into(fmt, data, offset, value)
    open(target, 'wb').write(data)
import os
if os.path.exists('in-plain.gif'): patch('in-plain.gif', 'bomb.gif', [(6, '<H', 65535), (8, '<H', 65535)])
if os.path.exists('in-bmp-rle8.bmp'): patch('in-bmp-rle8.bmp', 'bomb.bmp', [(18, '<i', 60000), (22, '<i', 60000)])
if os.path.exists('in-webp-lossless.webp'):
    data = bytearray(open('in-webp-lossless.webp', 'rb').read())
    # VP8L: 14 bits of width - 1 and 14 of height - 1 after the signature byte.
    bits = struct.unpack_from('<I', data, 21)[0]
    bits = (bits & ~0x0FFFFFFF) | 16383 | (16383 << 14)
    struct.pack_into('<I', data, 21, bits)
    open('bomb.webp', 'wb').write(data)
PY
if have tiffcp; then
  "$pillow" -c "
import struct
# An uncompressed 30000 x 30000 RGB TIFF of a few hundred bytes.
entries = [(256, 4, 1, 30000), (257, 4, 1, 30000), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 2),
           (273, 4, 1, 8), (277, 3, 1, 3), (278, 4, 1, 30000), (279, 4, 1, 2700000000)]
ifd = struct.pack('<H', len(entries)) + b''.join(struct.pack('<HHII', *e) for e in entries) + b'\0\0\0\0'
open('bomb.tif', 'wb').write(b'II*\0' + struct.pack('<I', 208) + bytes(200) + ifd)
"
fi
for bomb in bomb.gif bomb.bmp bomb.webp bomb.tif; do
  [ -s "$bomb" ] || continue
  built "$bomb" "$bomb" || continue
  refuse "$bomb refused" "$bomb: " "$pcx" encode $bomb $bomb.pcx
  check "$bomb leaves nothing" test ! -e "$bomb.pcx"
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o peak.txt "$pcx" encode $bomb $bomb.pcx 2>/dev/null
    check "$bomb allocates nothing for its pixels" test "$(tail -1 peak.txt)" -lt 300000
  fi
done

# Documents: a DCX with a page of every kind, at a non-square resolution.
"$pcx" encode --depth 4 rgb.ppm four.pcx 2>/dev/null && "$pcx" decode four.pcx four.png 2>/dev/null
"$pcx" encode --dpi 300,150 in-tif-g4.tif rgb.ppm palette.png four.png duo.png mixed.dcx 2>/dev/null
kinds=(g4 rgb palette8 palette4 duo)
for i in 0 1 2 3 4; do "$pcx" decode mixed.dcx --page $((i + 1)) "page$i.ppm" 2>/dev/null; done
if "$pcx" decode mixed.dcx mixed.tif 2>tiff.err; then
  check "TIFF: one directory a page" bash -c "[ \$(tiffinfo mixed.tif 2>/dev/null | grep -c 'TIFF Directory') -eq 5 ]"
  expect=("CCITT Group 4|min-is-white|1" "AdobeDeflate|RGB color|8" "AdobeDeflate|palette color|8"
          "AdobeDeflate|palette color|4" "AdobeDeflate|palette color|1")
  for i in 0 1 2 3 4; do
    IFS='|' read -r compression photometric bits <<<"${expect[$i]}"
    check "TIFF page $((i + 1)) (${kinds[$i]}): $compression, $photometric, $bits bits, 300 x 150 dpi" bash -c "
      info=\$(tiffinfo mixed.tif 2>/dev/null | awk -v n=$i '/TIFF Directory/{d++} d==n+1')
      grep -q 'Compression Scheme: $compression' <<<\"\$info\" && grep -q 'Photometric Interpretation: $photometric' <<<\"\$info\" &&
      grep -q 'Bits/Sample: $bits\$' <<<\"\$info\" && grep -q 'Resolution: 300, 150 pixels/inch' <<<\"\$info\""
    check "GraphicsMagick reads TIFF page $((i + 1))" bash -c "gm convert 'mixed.tif[$i]' -depth 8 g.ppm && $pillow same.py page$i.ppm g.ppm"
    if have convert; then
      check "ImageMagick reads TIFF page $((i + 1))" bash -c "convert 'mixed.tif[$i]' -depth 8 m.ppm && $pillow same.py page$i.ppm m.ppm"
    fi
  done
elif grep -q "cannot write TIFF" tiff.err; then
  echo "skipped: TIFF is not built in"
else
  failed=$((failed + 1)); echo "FAIL: decode to TIFF: $(cat tiff.err)"
fi
check "decode to PDF" "$pcx" decode mixed.dcx mixed.pdf
if have qpdf; then check "qpdf --check passes" qpdf --check mixed.pdf; fi
if have pdfinfo; then
  # 1728 x 2200 at 300 x 150 dpi is 414.72 x 1056 points; 301 x 203 is 72.24 x 97.44.
  check "pdfinfo: five pages" bash -c "pdfinfo mixed.pdf | grep -q '^Pages: *5$'"
  check "pdfinfo: page sizes from the DPI" bash -c "pdfinfo -f 1 -l 5 mixed.pdf | grep '^Page.*size:' | tr -s ' ' | cut -d' ' -f4,6 | tr '\n' ' ' | grep -qx '414.72 1056 72.24 97.44 72.24 97.44 72.24 97.44 23.28 29.28 '"
  check "a fax page at 204 x 196 dpi is Letter-sized" bash -c "'$pcx' decode book.dcx book.pdf && pdfinfo book.pdf | grep -q 'Page size: *609.882 x 808.163 pts'"
fi
if have pdfimages; then
  check "pdfimages: G4 for 1-bit pages, Flate for the others" bash -c "pdfimages -list mixed.pdf | awk 'NR>2{print \$9}' | tr '\n' ' ' | grep -qx 'ccitt image image image ccitt '"
  rm -f image-*
  pdfimages mixed.pdf image
  for i in 0 1 2 3; do
    check "pdfimages extracts page $((i + 1)) (${kinds[$i]}) exactly" same image-00$i.p?m page$i.ppm
  done
  # pdfimages gives a two-colour page's indices as bits: white for index 0.
  check "pdfimages extracts page 5 (duo) exactly" "$pillow" -c "
from PIL import Image
bits, page = Image.open('image-004.pbm').convert('L'), Image.open('page4.ppm').convert('RGB')
first = Image.open('duo.png').convert('RGB').getpixel((0, 0))
assert bits.size == page.size
assert all((b == 255) == (p == first) for b, p in zip(bits.getdata(), page.getdata()))"
fi
if have pdftoppm; then
  check "pdftoppm renders every page" bash -c "pdftoppm -r 20 mixed.pdf render && [ \$(ls render-*.ppm | wc -l) -eq 5 ]"
fi
refuse "a document from a file that is not PCX" "" "$pcx" decode rgb.ppm none.pdf
check "and leaves nothing" test ! -e none.pdf

echo "formats: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
