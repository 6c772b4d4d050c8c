#!/usr/bin/env bash
# The PNGs pcx writes, read by other programs: pngcheck finds them valid, and
# libpng (through pngtopnm and GraphicsMagick) and Pillow read the pixels the
# page holds, whether one thread or many compressed them.
# usage: png_readers_test.sh PATH/TO/pcx
set -u
. "$(dirname "$0")/tool_checks.sh" "$1"
have() { command -v "$1" >/dev/null 2>&1 || { echo "skipped: $1 is not installed"; return 1; }; }

# A photo large enough for several compression bands, and pages of every
# palette depth with widths that leave bits over in the last byte.
python3 - <<'PY'
import random
random.seed(17)
w, h = 701, 499
with open("photo.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    f.write(bytes((x + 2 * y + 60 * c + random.randrange(12)) % 256 for y in range(h) for x in range(w) for c in range(3)))
for depth, colours in ((1, 2), (4, 16), (8, 256)):
    palette = [((i * 53) % 256, (i * 101) % 256, (255 - i * 7) % 256) for i in range(colours)]
    w, h = 37 + depth, 29
    with open("map%d.ppm" % depth, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(bytes(v for y in range(h) for x in range(w) for v in palette[(x * 3 + y * y) % colours]))
PY
pages="photo map1 map4 map8"
check "photo page" "$pcx" encode photo.ppm photo.pcx
for depth in 1 4 8; do check "map$depth page" "$pcx" encode --depth $depth map$depth.ppm map$depth.pcx; done
for name in $pages; do
  check "$name decodes" "$pcx" decode $name.pcx $name-page.ppm
  check "$name to png on many threads" "$pcx" decode -j 8 $name.pcx $name.png
  check "$name to png on one thread" "$pcx" decode -j 1 $name.pcx $name-1.png
done

# The threads of a conversion: pages of a DCX decoded four at once, each
# PNG compressed on several threads, and a large PNG read back with its
# inflating, unfiltering and encoding on threads of their own.
check "photo PNG back to PCX" "$pcx" encode photo.png photo-back.pcx
check "photo PNG back to the same page" cmp photo.pcx photo-back.pcx
# An image too large to be held whole, reduced to 256 colours, is read
# twice (colours counted, then mapped); from standard input both passes
# read one stream.
python3 -c "
w, h = 1800, 1700
row = bytes((x * 3) % 256 for x in range(w * 3))
open('large.ppm', 'wb').write(b'P6\n%d %d\n255\n' % (w, h) + b''.join(bytes((v + y) % 256 for v in row) for y in range(h)))"
check "large page" "$pcx" encode large.ppm large.pcx
check "large page to png" "$pcx" decode large.pcx large.png
check "large to 8 bits" "$pcx" encode --depth 8 large.png large8.pcx
check "large to 8 bits from standard input" bash -c "\"$pcx\" encode --depth 8 - large8-in.pcx <large.png && cmp large8.pcx large8-in.pcx"
check "a book of pages" "$pcx" encode photo.ppm map8.ppm photo.ppm map4.ppm book.dcx
mkdir -p all-4 all-1
check "book decoded four pages at once" "$pcx" decode -j 4 --all book.dcx 'all-4/%d.png'
check "book decoded a page at a time" "$pcx" decode -j 1 --all book.dcx 'all-1/%d.ppm'
for n in 1 2 3 4; do
  check "book page $n" bash -c "\"$pcx\" encode all-4/$n.png - | \"$pcx\" decode - - --to ppm | cmp - all-1/$n.ppm"
done

if have pngcheck; then
  for name in $pages; do
    check "pngcheck $name" pngcheck -q $name.png
    check "pngcheck $name, one thread" pngcheck -q $name-1.png
  done
fi
if have pngtopnm; then
  for name in $pages; do
    check "libpng reads $name" bash -c "pngtopnm $name.png | ppmtoppm | cmp $name-page.ppm -"
    check "libpng reads $name, one thread" bash -c "pngtopnm $name-1.png | ppmtoppm | cmp $name-page.ppm -"
  done
fi
if have gm; then
  for name in $pages; do
    check "GraphicsMagick reads $name" bash -c "gm convert $name.png -depth 8 ppm:- | cmp $name-page.ppm -"
  done
fi
# Pillow may belong to the system's Python rather than the first on PATH.
pillow=
for python in python3 /usr/bin/python3; do
  if "$python" -c "import PIL" 2>/dev/null; then pillow=$python; break; fi
done
if [ -n "$pillow" ]; then
  for name in $pages; do
    check "Pillow reads $name" "$pillow" -c "
from PIL import Image
data = open('$name-page.ppm', 'rb').read()
image = Image.open('$name.png')
image.load()
assert image.convert('RGB').tobytes() == data[-image.width * image.height * 3:]"
  done
else
  echo "skipped: Pillow is not installed"
fi

echo "png readers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
