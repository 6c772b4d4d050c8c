#!/usr/bin/env bash
# End to end: the pcx tool as a user runs it, on files made here.
# usage: tool_test.sh PATH/TO/pcx SOURCE_DIR
set -u
source=$(cd "${2:-.}" && pwd)
. "$(dirname "$0")/tool_checks.sh" "$1"

# Inputs: an RGB photo-like PPM, a 12-colour PPM, a grey PGM and a PBM.
python3 - <<'PY'
import random
random.seed(5)
w, h = 61, 37
with open("rgb.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    f.write(bytes((x * 4 + random.randrange(9)) % 256 if c == 0 else (y * 7 + c * 50) % 256
                  for y in range(h) for x in range(w) for c in range(3)))
colours = [(i * 20, 255 - i * 20, (i * 97) % 256) for i in range(12)]
with open("few.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    f.write(bytes(v for y in range(h) for x in range(w) for v in colours[(x // 5 + y) % 12]))
with open("grey.pgm", "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (w, h))
    f.write(bytes((x * y) % 256 for y in range(h) for x in range(w)))
with open("text.pbm", "w") as f:
    f.write("P1\n%d %d\n" % (w, h))
    for y in range(h):
        f.write(" ".join("1" if (x * 3 + y) % 7 < 2 else "0" for x in range(w)) + "\n")
PY

# PNM -> PCX -> PNM keeps every pixel at the depth that holds the input.
check "rgb to 24-bit" "$pcx" encode rgb.ppm rgb.pcx
check "rgb back" "$pcx" decode rgb.pcx rgb-back.ppm
check "rgb identical" cmp rgb.ppm rgb-back.ppm
for depth in 4 8; do
  check "few colours at $depth" "$pcx" encode --depth $depth few.ppm few$depth.pcx
  check "few back $depth" "$pcx" decode few$depth.pcx few$depth.ppm
  check "few identical $depth" cmp few.ppm few$depth.ppm
done
check "grey" "$pcx" encode grey.pgm grey.pcx
check "grey back" "$pcx" decode grey.pcx grey-back.pgm
check "grey identical" cmp grey.pgm grey-back.pgm
check "bitmap" "$pcx" encode text.pbm text.pcx
check "bitmap back" "$pcx" decode text.pcx text-back.pbm
check "bitmap decodes to P4" bash -c "head -c 2 text-back.pbm | grep -q P4"

# Fewer colours: a palette made from the picture comes closer than the fixed one.
cat > rmse.py <<'PY'
import sys
def pixels(name):
    data = open(name, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace(): at += 1
        start = at
        while not data[at:at + 1].isspace(): at += 1
        fields.append(data[start:at])
    return data[at + 1:]
a, b = pixels(sys.argv[1]), pixels(sys.argv[2])
print((sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)) ** 0.5)
PY
check "reduce with the picture's palette" "$pcx" encode --depth 8 rgb.ppm picture8.pcx
check "reduce with the fixed palette" "$pcx" encode --depth 8 --palette fixed rgb.ppm fixed8.pcx
check "picture palette back" "$pcx" decode picture8.pcx picture8.ppm
check "fixed palette back" "$pcx" decode fixed8.pcx fixed8.ppm
check "picture palette is closer" python3 -c "
import subprocess
r = lambda f: float(subprocess.check_output(['python3', 'rmse.py', 'rgb.ppm', f]))
assert r('picture8.ppm') < r('fixed8.ppm') / 2, (r('picture8.ppm'), r('fixed8.ppm'))"
check "decode to fewer colours" "$pcx" decode --depth 4 rgb.pcx picture4.ppm
check "decode to fewer colours, fixed" "$pcx" decode --depth 4 --palette fixed rgb.pcx fixed4.ppm
check "decoded picture palette is closer" python3 -c "
import subprocess
r = lambda f: float(subprocess.check_output(['python3', 'rmse.py', 'rgb.ppm', f]))
assert r('picture4.ppm') < r('fixed4.ppm'), (r('picture4.ppm'), r('fixed4.ppm'))"
usage "palette rule" "--palette must be" "$pcx" encode --depth 8 --palette nice rgb.ppm bad.pcx

# PCX -> PNG -> PCX -> PNG: palette PNGs keep palette and indices, RGB stays RGB.
for name in rgb few8 few4 grey text; do
  check "$name to png" "$pcx" decode $name.pcx $name.png
  check "$name png to pcx" "$pcx" encode $name.png $name-2.pcx
  # A two-colour page written white-then-black carries complemented padding,
  # so only its pixels, not its bytes, come back.
  [ $name = text ] || check "$name png round trip" cmp $name.pcx $name-2.pcx
  check "$name png again" "$pcx" decode $name-2.pcx $name-2.png
  check "$name png identical" cmp $name.png $name-2.png
done

# A DCX file from several inputs, extracted back page by page.
check "dcx" "$pcx" encode rgb.ppm few.ppm grey.pgm book.dcx
check "dcx info" bash -c "\"$pcx\" info book.dcx | grep -c 'page' | grep -qx 3"
check "dcx json" bash -c "\"$pcx\" info --json book.dcx | python3 -c 'import json,sys; d=json.load(sys.stdin); assert len(d[0][\"pages\"]) == 3'"
check "verbose header" bash -c "\"$pcx\" info --verbose rgb.pcx | grep -q 'planes 3, bytes per plane line 62, palette info 1'"
check "verbose palette" bash -c "\"$pcx\" info --verbose few8.pcx | grep -q '256-colour palette at the end'"
check "verbose dcx offsets" bash -c "\"$pcx\" info --verbose book.dcx | grep -q '  bytes 4100 to'"
check "json offsets" bash -c "\"$pcx\" info --json book.dcx | python3 -c 'import json,sys; d=json.load(sys.stdin); assert d[0][\"pages\"][0][\"offset\"] == 4100'"
mkdir pages
check "dcx all" "$pcx" decode book.dcx 'pages/p-%02d.ppm' --all
check "dcx page 1" cmp rgb.ppm pages/p-01.ppm
check "dcx page 2" cmp few.ppm pages/p-02.ppm
check "dcx page 3 by --page" "$pcx" decode --page 3 book.dcx p3.pgm
check "dcx page 3" cmp grey.pgm p3.pgm

# A page that several entries name is decoded once and written for each.
python3 -c "
import struct
page = open('grey.pcx', 'rb').read()
open('repeated.dcx', 'wb').write(struct.pack('<I', 0x3ADE68B1) + struct.pack('<I', 4100) * 5 + bytes(4100 - 24) + page)"
mkdir repeated
check "repeated entries" "$pcx" decode repeated.dcx 'repeated/%d.pgm' --all
check "repeated pages written" bash -c "for i in 1 2 3 4 5; do cmp grey.pgm repeated/\$i.pgm || exit 1; done"

# A page whose data ends early: written with the rest blank and a warning,
# refused with --strict; info says what is damaged.
head -c 3000 rgb.pcx > cut-data.pcx
check "short page decodes" "$pcx" decode cut-data.pcx cut-data.ppm
check "short page warns" bash -c "\"$pcx\" decode cut-data.pcx cut-data-2.ppm 2>&1 | grep -q 'warning: cut-data.pcx page 1: its data ends in line'"
refuse "short page with --strict" "nothing written (--strict)" "$pcx" decode --strict cut-data.pcx strict.ppm
check "no output with --strict" test ! -e strict.ppm
check "info names the short page" bash -c "\"$pcx\" info cut-data.pcx | grep -q 'its data ends in line'"
check "info json names it" bash -c "\"$pcx\" info --json cut-data.pcx | python3 -c 'import json,sys; d=json.load(sys.stdin); assert \"its data ends\" in d[0][\"pages\"][0][\"problems\"][0]'"
check "a sound page has no problems" bash -c "\"$pcx\" info --json rgb.pcx | python3 -c 'import json,sys; d=json.load(sys.stdin); assert d[0][\"pages\"][0][\"problems\"] == []'"
python3 -c "
import struct
page = open('grey.pcx', 'rb').read()
n = 4100 + len(page)
open('entries.dcx', 'wb').write(struct.pack('<IIIII', 0x3ADE68B1, 4100, 4100, n + 10, 0) + bytes(4100 - 20) + page)
open('nowhere.dcx', 'wb').write(struct.pack('<III', 0x3ADE68B1, n + 10, 0) + bytes(4100 - 12) + page)"
check "repeated entry named" bash -c "\"$pcx\" info entries.dcx | grep 'page 2' | grep -q 'the same bytes as page 1'"
check "entry past the end named" bash -c "\"$pcx\" info entries.dcx | grep 'page 3' | grep -q 'past the end of the file'"
refuse "info of a file with an entry past the end points to repair" "pcx repair mends it" "$pcx" info entries.dcx
refuse "info of a file with no readable page" "names no page" "$pcx" info nowhere.dcx

# Parallel runs give what a serial run gives.
mkdir serial parallel
check "serial all" "$pcx" decode -j 1 book.dcx 'serial/%d.png' --all
check "parallel all" "$pcx" decode -j 3 book.dcx 'parallel/%d.png' --all
check "same pages" diff -r serial parallel
check "parallel encode" "$pcx" encode -j 3 rgb.ppm few.ppm grey.pgm text.pbm book-j.dcx
check "serial encode" "$pcx" encode -j 1 rgb.ppm few.ppm grey.pgm text.pbm book-1.dcx
check "same book" cmp book-j.dcx book-1.dcx
check "parallel info" bash -c "diff <(\"$pcx\" info -j 4 book.dcx rgb.pcx grey.pcx) <(\"$pcx\" info -j 1 book.dcx rgb.pcx grey.pcx)"

# Batches: every file into a folder under its own name, in one process;
# one that fails is named and the others are still written.
mkdir batch batch-ppm batch-pcx
check "batch decode" "$pcx" decode rgb.pcx grey.pcx text.pcx --out batch
check "batch decoded as single decodes" bash -c "cmp batch/rgb.png rgb.png && cmp batch/grey.png grey.png && cmp batch/text.png text.png"
check "batch decode --to" "$pcx" decode rgb.pcx book.dcx --out batch-ppm --to ppm --all
check "batch pages" bash -c "cmp batch-ppm/rgb-001.ppm rgb.ppm && cmp batch-ppm/book-002.ppm few.ppm && test -e batch-ppm/book-003.ppm"
check "batch encode" "$pcx" encode rgb.ppm grey.pgm text.pbm --out batch-pcx
check "batch encoded as single encodes" bash -c "cmp batch-pcx/rgb.pcx rgb.pcx && cmp batch-pcx/grey.pcx grey.pcx"
"$pcx" decode rgb.pcx missing.pcx grey.pcx --out batch-ppm --to ppm >/dev/null 2>batch-err
check "batch failure exits 1" test $? -eq 1
check "batch failure named" grep -q "missing.pcx: cannot open for reading" batch-err
check "batch goes on after a failure" test -e batch-ppm/grey.ppm
mkdir other && cp rgb.pcx other/
usage "batch names clash" "would both be written as batch/rgb.png" "$pcx" decode rgb.pcx other/rgb.pcx --out batch
usage "batch needs a folder" "--out needs a folder" "$pcx" decode rgb.pcx --out no-such-folder
usage "batch reads no standard input" "standard input" "$pcx" encode - --out batch-pcx
usage "batch does not append" "--append adds pages" "$pcx" encode --append rgb.ppm --out batch-pcx

# --append onto a plain PCX file widens it into a DCX file, keeping page 1.
cp rgb.pcx grown.dcx
check "append" "$pcx" encode --append text.pbm grown.dcx
check "append again" "$pcx" encode --append few.ppm grown.dcx
check "appended page 1" "$pcx" decode --page 1 grown.dcx g1.ppm
check "appended page 1 identical" cmp rgb.ppm g1.ppm
check "appended page 3" "$pcx" decode --page 3 grown.dcx g3.ppm
check "appended page 3 identical" cmp few.ppm g3.ppm

# --append onto a .pcx name: only a DCX file already there takes pages, as
# other programs refuse a DCX file under that name.
cp rgb.pcx single.pcx
usage "append onto a PCX file named .pcx" "single.pcx is a PCX name, which holds one page; name it .dcx for 2 pages" \
  "$pcx" encode --append text.pbm single.pcx
check "a refused append leaves the file" cmp single.pcx rgb.pcx
: > empty.pcx
usage "append onto an empty file named .pcx" "name it .dcx for a DCX file" "$pcx" encode --append text.pbm empty.pcx
usage "append onto a new .pcx name" "name it .dcx for a DCX file" "$pcx" encode --append text.pbm fresh.pcx
check "a refused append makes no file" test ! -e fresh.pcx
cp grown.dcx named.pcx
check "append onto a DCX file named .pcx" "$pcx" encode --append text.pbm named.pcx
check "it grew by a page" bash -c "[ \$(\"$pcx\" info named.pcx | grep -c page) -eq 4 ]"

# A widening append goes through a copy that keeps the file's mode, and
# through a symlink to its target, which stays a link.
cp rgb.pcx private.dcx
chmod 640 private.dcx
check "append to a private file" "$pcx" encode --append text.pbm private.dcx
check "mode kept" bash -c "[ \"\$(stat -c %a private.dcx)\" = 640 ]"
if [ "$(id -u)" -eq 0 ]; then
  cp rgb.pcx owned.dcx
  chown 12345:12346 owned.dcx
  check "append to another's file" "$pcx" encode --append text.pbm owned.dcx
  check "owner kept" bash -c "[ \"\$(stat -c %u:%g owned.dcx)\" = 12345:12346 ]"
fi
cp rgb.pcx real.dcx
ln -s real.dcx link.dcx
check "append through a link" "$pcx" encode --append text.pbm link.dcx
check "link kept" test -L link.dcx
check "target appended" bash -c "\"$pcx\" info real.dcx | grep -c page | grep -qx 2"
check "no copy left" bash -c "! ls | grep -q tmp-"

# Eight appenders at once on one DCX file: the lock queues them,
# so all eight pages arrive, each intact.
check "shared start" "$pcx" encode --append rgb.ppm shared.dcx
for i in 1 2 3 4 5 6 7 8; do "$pcx" encode --append few.ppm shared.dcx 2>/dev/null & done
wait
check "eight appended" bash -c "\"$pcx\" info shared.dcx | grep -c page | grep -qx 9"
for i in 2 5 9; do
  check "appended page $i" "$pcx" decode --page $i shared.dcx s$i.ppm
  check "appended page $i intact" cmp few.ppm s$i.ppm
done

# Alpha: flattened on white by default, on a colour when asked, or dropped.
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
rows = b"\x00" + bytes([200, 100, 0, 0, 10, 20, 30, 255])   # transparent orange, opaque dark
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open("alpha.png", "wb").write(png)
open("white.ppm", "wb").write(b"P6\n2 1\n255\n" + bytes([255, 255, 255, 10, 20, 30]))
open("black.ppm", "wb").write(b"P6\n2 1\n255\n" + bytes([0, 0, 0, 10, 20, 30]))
open("drop.ppm", "wb").write(b"P6\n2 1\n255\n" + bytes([200, 100, 0, 10, 20, 30]))
PY
# Grey stays grey: 16-bit grey and grey with alpha become 8-bit grey pages.
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
def png(name, colour, bits, rows):
    data = b"".join(b"\x00" + r for r in rows)
    open(name, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 2, bits, colour, 0, 0, 0))
                           + chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b""))
values = [[0, 60, 120, 250], [7, 77, 177, 255]]
png("grey16.png", 0, 16, [b"".join(struct.pack(">H", v * 257) for v in row) for row in values])
png("greyalpha.png", 4, 8, [bytes(x for v in values[0] for x in (v, 255)), bytes([7, 255, 77, 255, 177, 0, 255, 255])])
open("grey-expected.pgm", "wb").write(b"P5\n4 2\n255\n" + bytes(values[0] + values[1]))
open("greyalpha-expected.pgm", "wb").write(b"P5\n4 2\n255\n" + bytes(values[0] + [7, 77, 255, 255]))
PY
for name in grey16 greyalpha; do
  check "$name encodes" "$pcx" encode $name.png $name.pcx
  check "$name is an 8-bit page" bash -c "\"$pcx\" info $name.pcx | grep -q '8 bits'"
  check "$name decodes" "$pcx" decode $name.pcx $name-back.pgm
done
check "16-bit grey kept" cmp grey-expected.pgm grey16-back.pgm
check "grey with alpha flattened on white" cmp greyalpha-expected.pgm greyalpha-back.pgm

check "alpha flattened" "$pcx" encode alpha.png alpha.pcx
check "alpha flattened back" "$pcx" decode alpha.pcx alpha.ppm
check "alpha on white" cmp alpha.ppm white.ppm
check "alpha on black" "$pcx" encode --alpha flatten=000000 alpha.png alpha-b.pcx
check "alpha on black back" "$pcx" decode alpha-b.pcx alpha-b.ppm
check "alpha on black same" cmp alpha-b.ppm black.ppm
check "alpha dropped" "$pcx" encode --alpha drop alpha.png alpha-d.pcx
check "alpha dropped back" "$pcx" decode alpha-d.pcx alpha-d.ppm
check "alpha dropped same" cmp alpha-d.ppm drop.ppm

# Inputs too large to hold whole are read a row at a time, twice where an
# exact palette needs a first pass; a damaged one leaves no output behind.
python3 - <<'PY'
w, h = 2100, 1500
colours = [bytes(((i * 37) % 256, (i * 91) % 256, (i * 13) % 256)) for i in range(100)]
rows = [b"".join(colours[(x // 21 + y // 15) % 100] for x in range(w)) for y in range(0, h, 15)]
data = b"".join(rows[y // 15] for y in range(h))
open("big.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + data)
open("cut.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + data[: len(data) // 2])
PY
check "big to 8 bits" "$pcx" encode --depth 8 big.ppm big.pcx
check "big back" "$pcx" decode big.pcx big-back.ppm
check "big identical" cmp big.ppm big-back.ppm
refuse "big cut" "ends early" "$pcx" encode cut.ppm cut.pcx
check "no output after a cut input" test ! -e cut.pcx

# PAM in and out: RGB, grey with alpha (flattened on white), black and white.
python3 - <<'PY'
def pam(name, depth, maxval, tuple_type, data, w=2, h=1):
    open(name, "wb").write(b"P7\n# made by the test\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (w, h, depth, maxval, tuple_type) + data)
pam("rgb.pam", 3, 255, b"RGB", bytes([10, 20, 30, 200, 100, 0]))
pam("ga.pam", 2, 255, b"GRAYSCALE_ALPHA", bytes([40, 255, 90, 0]))
pam("bw.pam", 1, 1, b"BLACKANDWHITE", bytes([0, 1]))
pam("rgb16.pam", 3, 65535, b"RGB", bytes([0, 10, 0, 20, 0, 30, 200, 200, 100, 100, 0, 0]))
open("rgb-expected.ppm", "wb").write(b"P6\n2 1\n255\n" + bytes([10, 20, 30, 200, 100, 0]))
open("ga-expected.pgm", "wb").write(b"P5\n2 1\n255\n" + bytes([40, 255]))
open("bw-expected.pbm", "wb").write(b"P4\n2 1\n" + bytes([0x80]))
open("rgb16-expected.ppm", "wb").write(b"P6\n2 1\n255\n" + bytes([0, 0, 0, 200, 100, 0]))
PY
for name in rgb ga bw rgb16; do
  case $name in rgb|rgb16) ext=ppm ;; ga) ext=pgm ;; bw) ext=pbm ;; esac
  check "pam $name in" "$pcx" encode $name.pam $name-pam.pcx
  check "pam $name back" "$pcx" decode $name-pam.pcx $name-pam.$ext
  check "pam $name pixels" cmp $name-expected.$ext $name-pam.$ext
done
check "pam out" "$pcx" decode rgb.pcx rgb-out.pam
check "pam out header" bash -c "head -c 60 rgb-out.pam | grep -q 'TUPLTYPE RGB'"
check "pam out back in" "$pcx" encode rgb-out.pam rgb-again.pcx
check "pam round trip" cmp rgb.pcx rgb-again.pcx

# Pipes: PCX and DCX through standard input and output; '-' picks the
# netpbm kind that holds the page.
check "info from a pipe" bash -c "cat book.dcx | \"$pcx\" info - | grep -c page | grep -qx 3"
check "decode from a pipe" bash -c "cat rgb.pcx | \"$pcx\" decode - piped.ppm && cmp rgb.ppm piped.ppm"
check "grey page to stdout is PGM" bash -c "\"$pcx\" decode grey.pcx - | cmp - grey.pgm"
check "1-bit page to stdout is PBM" bash -c "\"$pcx\" decode text.pcx - | head -c 2 | grep -q P4"
check "--to png" bash -c "\"$pcx\" decode rgb.pcx - --to png | cmp - rgb.png"
check "encode to stdout" bash -c "\"$pcx\" encode rgb.ppm - | cmp - rgb.pcx"
check "encode pages to stdout" bash -c "\"$pcx\" encode rgb.ppm few.ppm - | \"$pcx\" info - | grep -c page | grep -qx 2"
usage "--to needs stdout" "--to is for standard output" "$pcx" decode rgb.pcx x.png --to png
usage "append to stdout" "cannot be appended" "$pcx" encode --append rgb.ppm -

# Standard input and output.
check "encode from stdin" bash -c "cat rgb.ppm | \"$pcx\" encode - stdin.pcx"
check "stdin page" cmp stdin.pcx rgb.pcx
check "decode to stdout" bash -c "\"$pcx\" decode rgb.pcx - > stdout.ppm"
check "stdout page" cmp stdout.ppm rgb.ppm

# Errors: one sentence, a non-zero exit, and no output that looks complete.
refuse "not pcx" "not a PCX or DCX file" "$pcx" info rgb.ppm
head -c 40 rgb.pcx > cut-header.pcx
refuse "cut header" "header is cut short (40 of 128 bytes)" "$pcx" info cut-header.pcx
refuse "missing" "cannot open for reading: No such file" "$pcx" decode nothing.pcx out.png
usage "bad depth" "--depth must be" "$pcx" decode rgb.pcx out.png --depth 2
usage "unknown option" "unknown option" "$pcx" decode rgb.pcx out.png --frobnicate

# Command lines that cannot be carried out: exit 2, nothing written.
for dpi in 1.5 300,150,7 300, ,300 0 32768; do
  usage "dpi $dpi" "--dpi must be" "$pcx" encode rgb.ppm dpi.pcx --dpi "$dpi"
done
usage "flag with a value" "takes no value" "$pcx" info --json=1 rgb.pcx
usage "encode to png" "use pcx decode" "$pcx" encode rgb.ppm wrong.png
for pattern in 'z-%s.png' 'z-%x.png' 'z-%d-%d.png' 'z-%%d.png' 'z-%5.png'; do
  usage "pattern $pattern" "page number" "$pcx" decode book.dcx "$pattern" --all
done
cp rgb.ppm self.pcx
usage "output is the input" "is also an input" "$pcx" encode self.pcx self.pcx
check "input kept" cmp rgb.ppm self.pcx
ln -s rgb.ppm self-link.pcx
usage "output is the input through a link" "is also an input" "$pcx" encode rgb.ppm self-link.pcx
check "linked input kept" bash -c "head -c 2 rgb.ppm | grep -q P6"
cp rgb.pcx odd.ppm
usage "decode onto its input" "is also the input" "$pcx" decode odd.ppm odd.ppm
check "decoded input kept" cmp rgb.pcx odd.ppm
many=(); for i in $(seq 1024); do many+=(grey.pgm); done
usage "1024 pages" "at most 1023 pages" "$pcx" encode "${many[@]}" many.dcx
check "no output for 1024 pages" test ! -e many.dcx
check "version" bash -c "\"$pcx\" --version | grep -q '^pcx [0-9]'"

# The output's kind follows its name; links are written through.
check "one-page dcx" "$pcx" encode grey.pgm one.DCX
check "one-page dcx is a dcx" bash -c "[ \"\$(head -c 4 one.DCX | od -An -tx1 | tr -d ' ')\" = b168de3a ]"
check "no extension is pcx" "$pcx" encode grey.pgm plain
check "no extension is pcx bytes" cmp grey.pcx plain
ln -s written.png out-link.png
check "decode through a link" "$pcx" decode rgb.pcx out-link.png
check "link kept on decode" test -L out-link.png
check "link target written" cmp rgb.png written.png
check "multi-page to one output warns" bash -c "\"$pcx\" decode book.dcx first.ppm 2>&1 >/dev/null | grep -q 'has 3 pages'"

# Signals: temporary outputs go, the exit is 128 + the signal.
python3 -c "
import struct
w, h = 8000, 6000
hd = bytearray(128); hd[0]=10; hd[1]=5; hd[2]=1; hd[3]=8; hd[65]=1
struct.pack_into('<hhhh', hd, 4, 0, 0, w - 1, h - 1); struct.pack_into('<h', hd, 66, w)
line = bytes([0xFF, 7]) * (w // 63) + bytes([0xC0 | (w % 63), 9])
open('slow.pcx', 'wb').write(bytes(hd) + line * h)"
# Job control on, so that the background runs get SIGINT as a terminal's
# Ctrl-C gives it (without it a shell starts them with SIGINT ignored).
set -m
for sig in INT TERM HUP; do
  "$pcx" decode slow.pcx "slow-$sig.ppm" 2>/dev/null &
  victim=$!
  # Signalled as soon as its temporary output exists, long before the page
  # is done. (Stopping it first would make wait return for the stop.)
  for _ in $(seq 400); do ls | grep -q "slow-$sig.ppm.tmp-" && break; sleep 0.002; done
  kill -$sig $victim
  wait $victim
  code=$?
  check "decode stopped by SIG$sig exits 128+N" test $code -eq $((128 + $(kill -l $sig)))
  check "decode stopped by SIG$sig leaves nothing" bash -c "! ls | grep -q 'slow-$sig'"
done
set +m
rm -f slow.pcx
refuse "no such page" "has no page 9" "$pcx" decode --page 9 book.dcx out.png
refuse "bad extension" "needs the extension" "$pcx" decode rgb.pcx out.gif
printf 'P6\n4 4\n255\nabc' > short.ppm
refuse "short input" "ends early" "$pcx" encode short.ppm short.pcx
check "no output after failed encode" test ! -e short.pcx
# A 138-byte file that claims a page of 65535 x 65535 pixels.
python3 -c "
import struct
h = bytearray(128); h[0]=10; h[1]=5; h[2]=1; h[3]=8; h[65]=1
struct.pack_into('<hhhh', h, 4, 0, 0, 32766, 32766); struct.pack_into('<h', h, 66, 32767)
open('bomb.pcx','wb').write(bytes(h) + bytes([0xFF, 0]) * 5)"
refuse "bomb" "above the limit" "$pcx" decode bomb.pcx bomb.png
refuse "bomb by data" "holds only" "$pcx" decode --max-pixels 2000000000 bomb.pcx bomb.png
refuse "info names a bomb by data as decode does" "bomb.pcx page 1 claims .* far too few for a page cut short" "$pcx" info bomb.pcx
check "info names a bomb by data in its text and JSON" bash -c "\"$pcx\" info bomb.pcx 2>/dev/null | grep -q 'holds only 10 bytes of data' && \"$pcx\" info --json bomb.pcx | python3 -c 'import json,sys; assert any(\"holds only\" in p for p in json.load(sys.stdin)[0][\"pages\"][0][\"problems\"])'"
# 728 bytes whose plane lines are declared empty, claiming 16383 x 16383 x 32 bits.
python3 -c "
import struct
h = bytearray(128); h[0]=10; h[1]=5; h[2]=1; h[3]=8; h[65]=4
struct.pack_into('<hhhh', h, 4, 0, 0, 16382, 16382)
open('empty-lines.pcx','wb').write(bytes(h) + bytes([0xFF, 0]) * 300)"
refuse "bomb by empty lines" "holds only" "$pcx" decode --max-pixels 1000000000000 empty-lines.pcx empty-lines.ppm
check "no output after refusal" test ! -e bomb.png
# PNG image data as other writers store it, and damaged: split into tiny
# IDAT chunks, each filter type on its own rows; a chunk's CRC, the
# stream's Adler-32 or its end missing.
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
w, h = 23, 10
rows = [bytes((x * 7 + y * 31 + c * 90) % 256 for x in range(w) for c in range(3)) for y in range(h)]
def paeth(a, b, c):
    p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c
data = b""
for y, row in enumerate(rows):
    kind, up = y % 5, rows[y - 1] if y else bytes(len(row))
    left = lambda i: row[i - 3] if i >= 3 else 0
    pred = [lambda i: 0, left, lambda i: up[i], lambda i: (left(i) + up[i]) // 2,
            lambda i: paeth(left(i), up[i], up[i - 3] if i >= 3 else 0)][kind]
    data += bytes([kind]) + bytes((row[i] - pred(i)) % 256 for i in range(len(row)))
stream = zlib.compress(data, 9)
head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
tiny = b"".join(chunk(b"IDAT", stream[i:i + 7]) for i in range(0, len(stream), 7))
open("filters.png", "wb").write(head + tiny + chunk(b"IEND", b""))
open("filters.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows))
bad_crc = bytearray(head + chunk(b"IDAT", stream) + chunk(b"IEND", b"")); bad_crc[len(head) + 8 + len(stream)] ^= 1
open("bad-crc.png", "wb").write(bytes(bad_crc))
bad_adler = stream[:-1] + bytes([stream[-1] ^ 1])
open("bad-adler.png", "wb").write(head + chunk(b"IDAT", bad_adler) + chunk(b"IEND", b""))
open("cut-stream.png", "wb").write(head + chunk(b"IDAT", stream[:len(stream) // 2]) + chunk(b"IEND", b""))
PY
check "every filter, tiny chunks" "$pcx" encode filters.png filters.pcx
check "every filter read" bash -c "\"$pcx\" decode filters.pcx - | cmp - filters.ppm"
refuse "chunk CRC" "damaged PNG" "$pcx" encode bad-crc.png bad-crc.pcx
refuse "stream Adler-32" "damaged PNG" "$pcx" encode bad-adler.png bad-adler.pcx
refuse "stream cut short" "damaged PNG" "$pcx" encode cut-stream.png cut-stream.pcx
# PNG headers that claim far more than their data holds.
python3 -c "
import struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
for name, size, interlace in (('bomb-i.png', 1000000, 1), ('bomb-j.png', 15000, 1), ('bomb-n.png', 30000, 0)):
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 2, 0, 0, interlace))
    open(name, 'wb').write(png + chunk(b'IDAT', zlib.compress(b'\x00' * 100)) + chunk(b'IEND', b''))"
refuse "interlaced png bomb" "too large to read" "$pcx" encode bomb-i.png bomb-i.pcx
refuse "interlaced png bomb by data" "claims more than its data" "$pcx" encode bomb-j.png bomb-j.pcx
refuse "png bomb" "damaged PNG" "$pcx" encode bomb-n.png bomb-n.pcx
check "no output after png bombs" bash -c "! ls bomb-i.pcx* bomb-n.pcx* 2>/dev/null"
check "no temporary left" bash -c "! ls | grep -q tmp-"
check "help" "$pcx" decode --help

# Bash completion knows every option each command's --help names.
for command in info decode encode split pages repair; do
  for option in $("$pcx" $command --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    check "completion of $command $option" grep -q -- "$command) options=.*$option\\b" "$source/host/tool/pcx.bash-completion"
  done
done

echo "tool: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
