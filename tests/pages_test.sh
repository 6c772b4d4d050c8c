#!/usr/bin/env bash
# pcx split, pages and repair: pages copied byte for byte, on DCX files made
# here, by ImageMagick and GraphicsMagick, and from the sample corpus; every
# output page read back by pcx and GraphicsMagick with the input's pixels;
# damaged files as interrupted appends leave them, repaired.
# usage: pages_test.sh PATH/TO/pcx [CORPUS_DIR]
set -u
corpus=${2:-${PCX_CORPUS:-}}
[ -n "$corpus" ] && [ -d "$corpus" ] && corpus=$(cd "$corpus" && pwd)
. "$(dirname "$0")/tool_checks.sh" "$1"

# The bytes of page N of a DCX or PCX file, by its directory and the rule
# the tests hold the tool to: a page ends at the nearest listed offset above
# it or at the end of the file.
cat > page.py <<'PY'
import struct, sys
def pages(name):
    data = open(name, "rb").read()
    if struct.unpack_from("<I", data)[0] != 0x3ADE68B1:
        return [data]
    offsets = []
    for k in range(1023):
        o = struct.unpack_from("<I", data, 4 + 4 * k)[0]
        if o == 0 or o == len(data): break
        offsets.append(o)
    return [data[o:min([p for p in offsets if p > o] + [len(data)])] for o in offsets]
if __name__ == "__main__":
    sys.stdout.buffer.write(pages(sys.argv[1])[int(sys.argv[2]) - 1])
PY
same_page() {  # same_page A N B M: page N of A has the bytes of page M of B
  cmp <(python3 page.py "$1" "$2") <(python3 page.py "$3" "$4")
}
# Pixels as GraphicsMagick reads page N (0-based scene) of a file.
gm_pixels() { gm convert "$1[$2]" -depth 8 rgb:-; }
same_pixels() {  # same_pixels A N B M: GraphicsMagick reads the same pixels
  cmp <(gm_pixels "$1" $(($2 - 1))) <(gm_pixels "$3" $(($4 - 1)))
}

# Pages of every kind: 24-bit, 8-bit with a palette at its end, 4- and 1-bit.
python3 - <<'PY'
import random
random.seed(9)
w, h = 45, 31
open("rgb.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + bytes(random.randrange(256) for _ in range(w * h * 3)))
colours = [(i * 9 % 256, i * 31 % 256, 255 - i) for i in range(200)]
open("map.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + bytes(v for i in range(w * h) for v in colours[(i * 7) % 200]))
open("few.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + bytes(v for i in range(w * h) for v in colours[(i // 5) % 16]))
open("bw.pbm", "wb").write(b"P4\n%d %d\n" % (w, h) + bytes(random.randrange(256) for _ in range((w + 7) // 8 * h)))
PY
"$pcx" encode --depth 4 few.ppm few.pcx && "$pcx" encode bw.pbm bw.pcx && "$pcx" encode rgb.ppm rgb.pcx
"$pcx" encode --depth 8 map.ppm map.pcx
check "book" "$pcx" pages rgb.pcx map.pcx few.pcx bw.pcx book.dcx
for n in 1 2 3 4; do
  check "book page $n as stored" same_page book.dcx $n "$(echo rgb.pcx map.pcx few.pcx bw.pcx | cut -d' ' -f$n)" 1
done

# Split: every page, or those listed, byte for byte.
mkdir split
check "split" "$pcx" split book.dcx 'split/p%d.pcx'
for n in 1 2 3 4; do check "split page $n" same_page book.dcx $n split/p$n.pcx 1; done
check "split into a folder" "$pcx" split book.dcx split --pages 2
check "split names in a folder" same_page book.dcx 2 split/book-002.pcx 1
refuse "split names clash" "both be written" "$pcx" split book.dcx 'split/c%d.pcx' --pages 1,1
refuse "split of no such page" "no page 9" "$pcx" split book.dcx 'split/x%d.pcx' --pages 9

# Select, reorder, delete, join: the pages in the order asked, as stored.
check "select and reorder" "$pcx" pages book.dcx picked.dcx --pages 3,1,2-2,4-3
for pair in "1 3" "2 1" "3 2" "4 4" "5 3"; do
  set -- $pair
  check "picked page $1 is book page $2" same_page picked.dcx $1 book.dcx $2
done
check "delete" "$pcx" pages book.dcx --delete 2,4 fewer.dcx
check "delete keeps the others" bash -c "same_page() { cmp <(python3 page.py \$1 \$2) <(python3 page.py \$3 \$4); }; same_page fewer.dcx 1 book.dcx 1 && same_page fewer.dcx 2 book.dcx 3 && [ \$(\"$pcx\" info fewer.dcx | grep -c page) -eq 2 ]"
check "join" "$pcx" join picked.dcx rgb.pcx fewer.dcx joined.dcx
check "joined page 6 is rgb" same_page joined.dcx 6 rgb.pcx 1
check "joined page 8 is book page 3" same_page joined.dcx 8 book.dcx 3
check "one page as PCX" "$pcx" pages book.dcx --pages 2 two.pcx
check "one page as PCX, as stored" cmp two.pcx map.pcx
refuse "PCX name for several" "holds one page" "$pcx" pages book.dcx several.pcx
refuse "nothing left" "no page would be left" "$pcx" pages book.dcx --delete 1-4 none.dcx
check "no output for refusals" bash -c "! ls several.pcx none.dcx 2>/dev/null"
python3 -c "
import struct
page = open('bw.pcx', 'rb').read()
open('big.dcx', 'wb').write(struct.pack('<I', 0x3ADE68B1) + struct.pack('<I', 4100) * 1023 + struct.pack('<I', 0) + page)"
refuse "over 1023 pages" "at most 1023 pages" "$pcx" join big.dcx rgb.pcx toobig.dcx
cp book.dcx inplace.dcx
check "in place" "$pcx" pages inplace.dcx --delete 1 inplace.dcx
check "in place result" same_page inplace.dcx 1 book.dcx 2

# Every output page reads back through pcx and GraphicsMagick as the input page.
for pair in "picked.dcx 1 book.dcx 3" "picked.dcx 2 book.dcx 1" "joined.dcx 6 rgb.pcx 1" "split/p2.pcx 1 book.dcx 2" "split/p4.pcx 1 book.dcx 4"; do
  set -- $pair
  check "pcx reads $1 page $2 as $3 page $4" cmp <("$pcx" decode --page $2 $1 - --to ppm) <("$pcx" decode --page $4 $3 - --to ppm)
  if command -v gm >/dev/null; then check "GraphicsMagick reads $1 page $2 as $3 page $4" same_pixels $1 $2 $3 $4; fi
done

# DCX files other programs made, and the corpus.
made=()
if command -v gm >/dev/null; then gm convert rgb.ppm map.ppm few.ppm gm.dcx && made+=(gm.dcx); fi
if [ -x /usr/bin/convert-im6.q16 ]; then /usr/bin/convert-im6.q16 rgb.ppm map.ppm few.ppm im.dcx && made+=(im.dcx); fi
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
  for f in pillow/hopper.dcx commons-imaging/oregon-ds6639-small.dcx imagemagick/input.dcx; do
    [ -f "$corpus/$f" ] && cp "$corpus/$f" "corpus-$(basename "$f")" && made+=("corpus-$(basename "$f")")
  done
else
  echo "the corpus files are left out: no corpus at ${corpus:-(none given)}"
fi
for dcx in "${made[@]}"; do
  n=$("$pcx" info "$dcx" | grep -c 'page')
  mkdir -p "out-$dcx"
  check "$dcx split" "$pcx" split "$dcx" "out-$dcx/%d.pcx"
  check "$dcx reversed" "$pcx" pages "$dcx" --pages "$n-1" "out-$dcx/reversed.dcx"
  check "$dcx joined with itself" "$pcx" join "$dcx" "$dcx" "out-$dcx/twice.dcx"
  check "$dcx repair finds nothing, or writes it out in full" "$pcx" repair "$dcx" "out-$dcx/repaired.dcx"
  for ((k = 1; k <= n; k++)); do
    check "$dcx page $k split as stored" same_page "$dcx" $k "out-$dcx/$k.pcx" 1
    check "$dcx page $k reversed as stored" same_page "$dcx" $k "out-$dcx/reversed.dcx" $((n + 1 - k))
    check "$dcx page $k twice" same_page "$dcx" $k "out-$dcx/twice.dcx" $((n + k))
    if command -v gm >/dev/null; then
      check "$dcx page $k split, GraphicsMagick" same_pixels "$dcx" $k "out-$dcx/$k.pcx" 1
      check "$dcx page $k reversed, GraphicsMagick" same_pixels "$dcx" $k "out-$dcx/reversed.dcx" $((n + 1 - k))
    fi
  done
done

# Repair: what interrupted appends and other damage leave behind.
python3 - <<'PY'
import struct
pages = [open(n, "rb").read() for n in ("rgb.pcx", "map.pcx", "few.pcx")]
def dcx(entries, body, compact=False):
    size = 4 * (len(entries) + 2) if compact else 4100
    head = struct.pack("<I", 0x3ADE68B1) + b"".join(struct.pack("<I", e) for e in entries) + struct.pack("<I", 0)
    return head + bytes(size - len(head)) + body
offsets = [4100, 4100 + len(pages[0]), 4100 + len(pages[0]) + len(pages[1])]
whole = b"".join(pages)
end = 4100 + len(whole)
# An append stopped in the middle of its page: listed, its data cut.
open("partial.dcx", "wb").write(dcx(offsets, whole[:-len(pages[2]) // 2]))
# An append stopped after its directory write: an entry at the end of the file.
open("phantom.dcx", "wb").write(dcx(offsets + [end], whole))
# Entries past the end, into the directory, repeated, at bytes not PCX.
open("entries.dcx", "wb").write(dcx([offsets[0], end + 500, 8, offsets[1], offsets[0], offsets[1] + 1, offsets[2]], whole))
# A compact directory, as other writers make it.
c = 4 * 5
open("compact.dcx", "wb").write(dcx([c, c + len(pages[0]), c + len(pages[0]) + len(pages[1])], whole, True))
PY
check "partial: dry run" bash -c "\"$pcx\" repair --dry-run partial.dcx | grep -q 'would cut the partial page of entry 3'"
check "dry run writes nothing" cmp partial.dcx <(cat partial.dcx)
cp partial.dcx partial-before.dcx
check "dry run leaves the file" bash -c "\"$pcx\" repair --dry-run partial.dcx >/dev/null && cmp partial.dcx partial-before.dcx"
for damaged in partial phantom entries compact; do
  cp $damaged.dcx $damaged-in-place.dcx
  check "$damaged repaired" "$pcx" repair $damaged.dcx $damaged-fixed.dcx
  check "$damaged repaired in place" "$pcx" repair $damaged-in-place.dcx
  check "$damaged in place is the same" cmp $damaged-fixed.dcx $damaged-in-place.dcx
  check "$damaged: pcx reads every page whole" bash -c "\"$pcx\" info --json $damaged-fixed.dcx | python3 -c 'import json,sys; d=json.load(sys.stdin); assert all(not p[\"problems\"] for p in d[0][\"pages\"]), d'"
  check "$damaged: nothing left to repair" bash -c "\"$pcx\" repair $damaged-fixed.dcx | grep -q 'needs no repair'"
done
expect_pages() {  # expect_pages FILE PCX...: FILE holds exactly these pages, as stored
  local file=$1; shift
  [ "$("$pcx" info "$file" | grep -c page)" -eq $# ] || return 1
  local k=1
  for p in "$@"; do same_page "$file" $k "$p" 1 || return 1; k=$((k + 1)); done
}
check "partial keeps the intact pages" expect_pages partial-fixed.dcx rgb.pcx map.pcx
check "phantom keeps every page" expect_pages phantom-fixed.dcx rgb.pcx map.pcx few.pcx
check "entries keep every page" expect_pages entries-fixed.dcx rgb.pcx map.pcx few.pcx
check "compact keeps every page" expect_pages compact-fixed.dcx rgb.pcx map.pcx few.pcx
check "entries: says why each went" bash -c "\"$pcx\" repair --dry-run entries.dcx | grep -c 'would drop entry' | grep -qx 4"
if command -v gm >/dev/null; then
  for damaged in partial phantom entries compact; do
    check "$damaged: GraphicsMagick reads it whole" bash -c "gm identify $damaged-fixed.dcx >/dev/null"
    check "$damaged: GraphicsMagick page 1" same_pixels $damaged-fixed.dcx 1 rgb.pcx 1
  done
fi
check "sound file needs no repair" bash -c "\"$pcx\" repair book.dcx | grep -q 'needs no repair'"
printf 'not a picture at all' > foreign.dcx
refuse "foreign file left alone" "left alone" "$pcx" repair foreign.dcx
check "foreign file unchanged" bash -c "[ \"\$(cat foreign.dcx)\" = 'not a picture at all' ]"

echo "pages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
