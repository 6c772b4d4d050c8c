#!/usr/bin/env bash
# pcx split, pages and repair: pages copied byte for byte, on DCX files made
# here, by ImageMagick and GraphicsMagick, and from the sample corpus; every
# output page read back by pcx and GraphicsMagick with the input's pixels;
# damaged files as interrupted appends leave them, repaired.
# usage: pages_test.sh PATH/TO/pcx [CORPUS_DIR]   ($PCX_CORPUS, when set, comes first)
set -u
corpus=${PCX_CORPUS:-${2:-}}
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
# A page past the last is a fault of the file's content: one sentence and
# exit 1 from every command; a list that is not one stays a usage mistake.
for command in "info --page 9 book.dcx" "decode --page 9 book.dcx x9.ppm" "split book.dcx split/x%d.pcx --pages 9" \
  "pages book.dcx --pages 2,9 x9.dcx" "pages book.dcx --delete 9 x9.dcx"; do
  check "$command: no page 9, exit 1" bash -c "\"$pcx\" $command 2>nopage.err; [ \$? -eq 1 ] && [ \"\$(cat nopage.err)\" = 'pcx: book.dcx has no page 9 (it has 4)' ]"
done
check "pages of two inputs: no page 9" bash -c "\"$pcx\" pages book.dcx rgb.pcx --pages 9 x9.dcx 2>nopage.err; [ \$? -eq 1 ] && grep -qx 'pcx: the inputs have no page 9 (they have 5)' nopage.err"
usage "a page list that is not one" "a page list is page numbers" "$pcx" pages book.dcx --pages 2-x x9.dcx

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
check "nothing left: exit 1" bash -c "\"$pcx\" pages book.dcx --delete 1-4 none.dcx 2>/dev/null; [ \$? -eq 1 ]"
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

# The start of a page an append was stopped in, listed by no entry: behind
# the last page (after its lines, after a palette), or inside the file where
# an earlier append went on behind it. Split and pages copy each page
# without it; the next append cuts it from the end of the file.
python3 - <<'PY'
import struct
rgb, map8, few, bw = (open(n, "rb").read() for n in ("rgb.pcx", "map.pcx", "few.pcx", "bw.pcx"))
def dcx(pages, tail=b""):
    head = struct.pack("<I", 0x3ADE68B1)
    at = 4100
    for p in pages:
        head += struct.pack("<I", at)
        at += len(p)
    return head + bytes(4100 - len(head)) + b"".join(pages) + tail
begun = few[:300]
for name, pages, tail in (("lines", [rgb, bw], begun), ("palette", [rgb, map8], begun)):
    open("whole-%s.dcx" % name, "wb").write(dcx(pages))
    open("left-%s.dcx" % name, "wb").write(dcx(pages, tail))
open("whole-inside.dcx", "wb").write(dcx([rgb, map8]))
open("left-inside.dcx", "wb").write(dcx([rgb + begun, map8]))
PY
for left in lines palette inside; do
  mkdir -p left-$left
  check "left $left: split" "$pcx" split left-$left.dcx "left-$left/p%d.pcx"
  check "left $left: pages" "$pcx" pages left-$left.dcx left-$left/both.dcx --pages 1-2
  check "left $left: pages as before" cmp left-$left/both.dcx whole-$left.dcx
  for n in 1 2; do check "left $left: split page $n as before" same_page left-$left/p$n.pcx 1 whole-$left.dcx $n; done
done
for left in lines palette; do
  check "left $left: append" "$pcx" encode bw.pbm left-$left.dcx --append
  check "left $left: the old pages as before" bash -c "same_page() { cmp <(python3 page.py \$1 \$2) <(python3 page.py \$3 \$4); }; same_page left-$left.dcx 1 whole-$left.dcx 1 && same_page left-$left.dcx 2 whole-$left.dcx 2"
  check "left $left: the new page follows them" same_page left-$left.dcx 3 bw.pcx 1
  check "left $left: nothing else is left" [ "$(stat -c %s left-$left.dcx)" -eq $(($(stat -c %s whole-$left.dcx) + $(stat -c %s bw.pcx))) ]
  check "left $left: no problems" bash -c "\"$pcx\" info --json left-$left.dcx | python3 -c 'import json,sys; d=json.load(sys.stdin); assert all(not p[\"problems\"] for p in d[0][\"pages\"]), d'"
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

# Entries that name no page, pages a reader still reads, and directories
# at their limits: what info, split, pages and repair each make of them.
python3 - <<'PY'
import struct
rgb, map8, few, bw = (open(n, "rb").read() for n in ("rgb.pcx", "map.pcx", "few.pcx", "bw.pcx"))
def dcx(pages, entries=None, tail=b""):
    offsets, at = [], 4100
    for p in pages:
        offsets.append(at)
        at += len(p)
    entries = offsets if entries is None else entries(offsets, at)
    head = struct.pack("<I", 0x3ADE68B1) + b"".join(struct.pack("<I", e) for e in entries)
    head += bytes(4100 - len(head)) if len(head) < 4100 else b""
    return head[:4100] + b"".join(pages) + tail
def write(name, data): open(name, "wb").write(data)
# An append stopped 60 bytes into its header, behind an 8-bit page, listed.
write("stub.dcx", dcx([rgb, map8], lambda o, end: o + [end, 0], map8[:60]))
# Pages with version 1 and encoding 2 headers, which the filter reads.
v1 = few[:1] + b"\x01" + few[2:]
e2 = bw[:2] + b"\x02" + bw[3:]
write("versions.dcx", dcx([map8, v1, e2]) + rgb[:40])
# Padding and garbage after a last 8-bit page's palette.
write("padded.dcx", dcx([rgb, map8], tail=b"\x1a" * 77))
# 1024 entries and no terminating 0; entry 1024 points at bytes past page 1023.
write("full1024.dcx", dcx([bw] * 1022 + [map8], lambda o, end: o + [end], few))
# Entries A, the end of the file, B.
write("middle.dcx", dcx([rgb, map8], lambda o, end: [o[0], end, o[1], 0]))
# Cut exactly at the start of page 2 (and 3).
write("cut2.dcx", dcx([rgb, map8, few])[:4100 + len(rgb)])
# A header fragment of 100 bytes, then another whole append.
write("fragment.dcx", dcx([rgb, map8[:100], few]))
# An empty directory; an entry into the directory; an entry into page data.
write("empty.dcx", struct.pack("<II", 0x3ADE68B1, 0) + bytes(4092))
write("intodir.dcx", dcx([rgb], lambda o, end: [8, 0]))
write("intodata.dcx", dcx([rgb], lambda o, end: [o[0] + 1000, 0]))
# Several unreadable pages and a sound one.
write("unreadable.dcx", dcx([rgb], lambda o, end: [end + 9, o[0], 20, end, 0]))
# One page listed 1023 times.
write("onepage.dcx", dcx([bw], lambda o, end: o * 1023))
# Headers info flags: two 1-bit planes, one 24-bit plane, short plane lines, no palette.
def patch(page, at, value): return page[:at] + bytes([value]) + page[at + 1:]
write("twoplanes.pcx", patch(patch(bw, 65, 2), 3, 1))
write("oneplane24.pcx", patch(patch(rgb, 65, 1), 3, 24))
write("shortlines.pcx", bw[:66] + struct.pack("<h", 2) + bw[68:])
write("nopalette.pcx", map8[:-769])
write("nopixels.pcx", bw[:10] + struct.pack("<h", -5) + bw[12:])
PY
export pcx
export -f same_page expect_pages
json_problems() {  # json_problems FILE PAGE: the page's problems, one a line
  "$pcx" info --json "$1" | python3 -c "import json,sys; [print(p) for p in json.load(sys.stdin)[0]['pages'][$2 - 1]['problems']]"
}
export -f json_problems
size_is() { [ "$(stat -c %s "$1")" -eq "$2" ]; }
# The stub: dropped, its bytes cut, the 8-bit page before it keeps its palette.
check "stub repaired" "$pcx" repair stub.dcx stub-fixed.dcx
check "stub: the file ends where the 8-bit page ends" size_is stub-fixed.dcx $((4100 + $(stat -c %s rgb.pcx) + $(stat -c %s map.pcx)))
check "stub: the 8-bit page as stored" expect_pages stub-fixed.dcx rgb.pcx map.pcx
# Version 1 and encoding 2: pages, kept; the unlisted header after them is cut.
check "versions: info reads every page" bash -c "\"$pcx\" info versions.dcx | grep -c 'version' | grep -qx 3"
check "versions repaired" "$pcx" repair versions.dcx versions-fixed.dcx
check "versions: every page kept" bash -c "[ \$(\"$pcx\" info versions-fixed.dcx | grep -c version) -eq 3 ]"
check "versions: the unlisted header is cut" size_is versions-fixed.dcx $(($(stat -c %s versions.dcx) - 40))
# Padding after the palette: the page stays, the padding goes.
check "padding named by info" bash -c "\"$pcx\" info padded.dcx | grep 'page 2' | grep -q 'followed by 77 bytes of no page'"
check "padding: the 8-bit page is described in colour" bash -c "\"$pcx\" info padded.dcx | grep 'page 2' | grep 'palette extended' | grep -vq grey"
check "padding: decode --strict writes the page in colour" bash -c "\"$pcx\" decode --strict --page 2 padded.dcx padded-2.ppm && cmp padded-2.ppm <(\"$pcx\" decode map.pcx - --to ppm)"
head -c 100 /dev/zero | cat map.pcx - > map-tail.pcx
# Every grey level: the page's 256 colours are the grey ramp itself.
python3 -c "open('levels.pgm', 'wb').write(b'P5\n16 16\n255\n' + bytes(range(256)))"
"$pcx" encode --depth 8 levels.pgm levels.pcx && head -c 100 /dev/zero | cat levels.pcx - > levels-tail.pcx
check "bytes behind a grey-ramp palette: decode --strict writes the page" bash -c "\"$pcx\" decode --strict levels-tail.pcx levels-tail.pgm && cmp levels-tail.pgm levels.pgm"
check "bytes behind a plain page's palette: described and decoded in colour" bash -c "\"$pcx\" info map-tail.pcx | grep 'palette extended' | grep -q 'followed by 100 bytes of no page' && \"$pcx\" decode --strict map-tail.pcx map-tail.ppm && cmp map-tail.ppm <(\"$pcx\" decode map.pcx - --to ppm)"
check "bytes behind a plain page's palette: info names split, which writes the page without them" bash -c "\"$pcx\" info map-tail.pcx | grep -q 'no page (pcx split writes the page without them)' && \"$pcx\" split map-tail.pcx map-tail-%d.pcx && cmp map-tail-1.pcx map.pcx"
check "padding repaired" "$pcx" repair padded.dcx padded-fixed.dcx
check "padding: the 8-bit page kept as stored" expect_pages padded-fixed.dcx rgb.pcx map.pcx
# 1024 entries: entry 1024 named, page 1023 with its palette, 1023 pages kept.
refuse "entry 1024 named" "entries that name no page" "$pcx" info full1024.dcx
check "entry 1024 said" bash -c "\"$pcx\" info full1024.dcx 2>/dev/null | grep -q 'entry 1024 of its directory'"
check "page 1023 has its palette" bash -c "\"$pcx\" info --page 1023 full1024.dcx 2>/dev/null | grep -q 'palette extended'"
check "entry 1024 in JSON" bash -c "\"$pcx\" info --json full1024.dcx | python3 -c 'import json,sys; assert \"entry 1024\" in json.load(sys.stdin)[0][\"problems\"][0]'"
check "1024 entries repaired" "$pcx" repair full1024.dcx full1024-fixed.dcx
check "1024 entries: 1023 pages kept" bash -c "[ \$(\"$pcx\" info full1024-fixed.dcx | grep -c version) -eq 1023 ] && cmp <(python3 page.py full1024-fixed.dcx 1023) map.pcx"
# A, end, B: page 2 is missing, page 3 counts everywhere.
refuse "middle: info exits 1" "pcx repair mends it" "$pcx" info middle.dcx
check "middle: page 2 missing, page 3 read" bash -c "\"$pcx\" info middle.dcx 2>/dev/null | grep 'page 2: no page' | grep -q 'end of the file' && \"$pcx\" info middle.dcx 2>/dev/null | grep 'page 3' | grep -q 'palette extended'"
check "middle: page 1 keeps its own palette" bash -c "\"$pcx\" info middle.dcx 2>/dev/null | grep 'page 1:' | grep -qv problems"
mkdir middle-split
check "middle: split writes pages 1 and 3" bash -c "\"$pcx\" split middle.dcx middle-split 2>err && grep -q 'page 2 names no page' err && cmp middle-split/middle-001.pcx rgb.pcx && cmp middle-split/middle-003.pcx map.pcx && [ ! -e middle-split/middle-002.pcx ]"
check "middle: pages keeps both" bash -c "\"$pcx\" pages middle.dcx middle-joined.dcx 2>/dev/null && [ \$(\"$pcx\" info middle-joined.dcx | grep -c version) -eq 2 ]"
refuse "middle: --pages of the missing page" "page 2 names no page" "$pcx" pages middle.dcx --pages 2 middle-two.dcx
check "middle repaired keeps both" bash -c "\"$pcx\" repair middle.dcx middle-fixed.dcx && cmp <(python3 page.py middle-fixed.dcx 2) map.pcx"
# Page 3 is decoded as page 3, or refused when the filter's own page
# locator stops at the missing page; never page 1 in its place.
"$pcx" decode --page 3 middle.dcx middle-3.ppm 2>middle-3.err
check "middle: page 3 decoded as itself, or refused" bash -c "grep -q 'reads page 1 in its place' middle-3.err || cmp middle-3.ppm <(\"$pcx\" decode map.pcx - --to ppm)"
# Cut at the start of page 2: not a healthy file.
refuse "cut at page 2: info exits 1" "pcx repair mends it" "$pcx" info cut2.dcx
check "cut at page 2: both entries named" bash -c "\"$pcx\" info cut2.dcx 2>/dev/null | grep -c 'no page' | grep -qx 2"
# A header fragment followed by a whole append: the tools agree.
check "fragment: info names it, in text and JSON" bash -c "\"$pcx\" info fragment.dcx 2>/dev/null | grep 'page 2' | grep -q 'cut short' && json_problems fragment.dcx 2 | grep -q 'cut short'"
mkdir fragment-split
check "fragment: split skips it" bash -c "\"$pcx\" split fragment.dcx fragment-split 2>/dev/null && cmp fragment-split/fragment-003.pcx few.pcx && [ ! -e fragment-split/fragment-002.pcx ]"
check "fragment: pages skips it" bash -c "\"$pcx\" pages fragment.dcx fragment-joined.dcx 2>/dev/null && expect_pages fragment-joined.dcx rgb.pcx few.pcx"
check "fragment: repair drops it" bash -c "\"$pcx\" repair fragment.dcx fragment-fixed.dcx | grep -q 'dropped entry 2' && expect_pages fragment-fixed.dcx rgb.pcx few.pcx"
# Messages name what is wrong.
refuse "empty directory" "lists no page" "$pcx" info empty.dcx
check "entry into the directory" bash -c "\"$pcx\" info intodir.dcx 2>/dev/null | grep -q 'inside the page directory'"
check "entry into page data" bash -c "\"$pcx\" info intodata.dcx 2>/dev/null | grep -q 'not a PCX header'"
refuse "only page with no pixels: info exits 1" "no page with pixels" "$pcx" info nopixels.pcx
"$pcx" decode --all unreadable.dcx 'unreadable-%d.ppm' 2>unreadable.err
check "decode --all names each unreadable page" bash -c "grep -q 'page 1 cannot be read: listed at offset .*past the end' unreadable.err && grep -q 'page 3 cannot be read: .*inside the page directory' unreadable.err && grep -q 'page 4 cannot be read: .*end of the file' unreadable.err && [ -s unreadable-2.ppm ]"
# One page listed 1023 times: split writes it once, and says so.
mkdir one-split
check "one page listed 1023 times: split says so" bash -c "\"$pcx\" split onepage.dcx one-split 2>err && grep -q 'lists page 1 1023 times; it is written once' err && [ \$(ls one-split | wc -l) -eq 1 ]"
# Pages info flags: a warning on decode, refused under --strict.
for flagged in twoplanes oneplane24 shortlines nopalette; do
  "$pcx" decode $flagged.pcx $flagged.ppm 2>$flagged.err
  check "$flagged: decode warns" grep -q 'pcx: warning:' $flagged.err
  refuse "$flagged: --strict refuses" "nothing written (--strict)" "$pcx" decode --strict $flagged.pcx $flagged-strict.ppm
done
# A page of another program's DCX cut short: written, blank at the end, with a warning.
if command -v gm >/dev/null; then
  # 378000 bytes of pixels from some 3900 bytes of data.
  gm convert -size 300x420 plasma:fractal -type TrueColor big.dcx && head -c 8000 big.dcx > big-cut.dcx
  check "a page cut short is decoded with a warning" bash -c "\"$pcx\" decode big-cut.dcx big-cut.ppm 2>err && grep -q 'its data ends in line' err"
fi
# A read that fails while pages are probed leaves the file as it was.
if command -v strace >/dev/null && strace -f -o /dev/null -e inject=read:error=EIO:when=60000 true 2>/dev/null; then
  "$pcx" pages book.dcx --delete 2 deleted.dcx
  changed=0 stopped=0
  for command in "pages target.dcx --delete 2 target.dcx" "repair target.dcx"; do
    [ "$command" = "repair target.dcx" ] && base=partial.dcx want=partial-fixed.dcx || base=book.dcx want=deleted.dcx
    for n in $(seq 1 60); do
      cp $base target.dcx
      if ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=read -e inject=read:error=EIO:when=$n "$pcx" $command >/dev/null 2>strace.err; then
        cmp -s target.dcx $want || changed=$((changed + 1))
      elif grep -q 'Sanitizer has encountered a fatal error' strace.err; then
        # The sanitizer's own read of its options failed: it runs its leak
        # check, which cannot work under ptrace; the tool's run says nothing.
        cmp -s target.dcx $base || cmp -s target.dcx $want || changed=$((changed + 1))
      else
        stopped=$((stopped + 1)); cmp -s target.dcx $base || changed=$((changed + 1))
      fi
    done
  done
  echo "failed reads: $stopped of 120 runs stopped, $changed left a changed file"
  check "failed reads leave the file as it was, or as asked" [ $changed -eq 0 ]
else
  echo "skipped: strace cannot inject faults here"
fi

echo "pages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
