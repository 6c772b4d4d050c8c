#!/usr/bin/env bash
# A new DCX file encoded with several threads is byte for byte the file that
# one thread writes by adding page after page: over depths, odd widths, a
# page read row by row while it is written (and several such pages, which
# are held one at a time), more pages than are held at once,
# standard output, and a damaged input that stops both runs alike.
# usage: dcx_assembly_test.sh PATH/TO/pcx
set -u
. "$(dirname "$0")/tool_checks.sh" "$1"

python3 - <<'PY'
import random
random.seed(29)
def pnm(name, magic, width, height, row_bytes, maxval=True):
    with open(name, "wb") as f:
        f.write(b"%s\n%d %d\n%s" % (magic, width, height, b"255\n" if maxval else b""))
        for y in range(height):
            # Strokes and noise, so runs and literals both occur.
            f.write(bytes((x * 7 + y * 3) % 256 if (x // 5 + y // 3) % 4 else random.randrange(256)
                          for x in range(row_bytes)))
for w in (1, 2, 3, 7, 8, 9, 511):
    pnm("rgb%d.ppm" % w, b"P6", w, 13, 3 * w)
    pnm("gray%d.pgm" % w, b"P5", w, 11, w)
    pnm("bits%d.pbm" % w, b"P4", w, 9, (w + 7) // 8, maxval=False)
# More pixels than are read whole before the page is written.
with open("large.ppm", "wb") as f:
    f.write(b"P6\n2100 1400\n255\n")
    rows = [bytes(random.randrange(256) if x % 11 == 0 else x % 256 for x in range(3 * 2100)) for _ in range(7)]
    for y in range(1400):
        f.write(rows[y % 7])
# A page cut short in the middle of its pixels.
data = open("rgb9.ppm", "rb").read()
open("cut.ppm", "wb").write(data[: len(data) // 2])
PY
mixed=(rgb1.ppm gray2.pgm bits3.pbm rgb7.ppm gray8.pgm bits9.pbm rgb511.ppm large.ppm gray511.pgm bits1.pbm
  rgb2.ppm rgb3.ppm gray1.pgm gray3.pgm bits7.pbm bits8.pbm rgb8.ppm gray7.pgm gray9.pgm bits2.pbm bits511.pbm)

same_file() {  # same_file NAME OPTIONS...: -j 1 and -j 4 write the same DCX file
  local name=$1; shift
  rm -f one.dcx four.dcx
  "$pcx" encode -j 1 "$@" one.dcx && "$pcx" encode -j 4 "$@" four.dcx && cmp one.dcx four.dcx
}
check "as they come" same_file plain "${mixed[@]}"
check "at 1 bit" same_file depth1 --depth 1 "${mixed[@]}"
check "at 4 bits, dithered" same_file depth4 --depth 4 --dither "${mixed[@]}"
check "at 8 bits, fixed palette" same_file depth8 --depth 8 --palette fixed "${mixed[@]}"
check "at 24 bits, 300 dpi" same_file depth24 --depth 24 --dpi 300 "${mixed[@]}"
check "two pages" same_file two rgb7.ppm bits9.pbm
check "large pages side by side" same_file large large.ppm large.ppm rgb7.ppm large.ppm gray8.pgm
"$pcx" encode -j 1 "${mixed[@]}" serial.dcx
check "-j 2 with 21 pages" bash -c "'$pcx' encode -j 2 ${mixed[*]} two.dcx && cmp serial.dcx two.dcx"
check "standard output" bash -c "'$pcx' encode -j 4 ${mixed[*]} - > piped.dcx && cmp serial.dcx piped.dcx"

# A damaged input stops the run at its page, with the same message, and
# leaves no file.
damaged=(rgb1.ppm gray2.pgm bits3.pbm rgb7.ppm cut.ppm gray8.pgm bits9.pbm rgb511.ppm gray511.pgm)
"$pcx" encode -j 1 "${damaged[@]}" bad1.dcx 2>err1
code1=$?
"$pcx" encode -j 4 "${damaged[@]}" bad4.dcx 2>err4
code4=$?
check "a damaged input fails both runs" test "$code1" -eq 1 -a "$code4" -eq 1
check "with one message, the same" bash -c "[ \$(wc -l <err4) -eq 1 ] && grep -q cut.ppm err4 && cmp err1 err4"
check "and leaves no file" test ! -e bad4.dcx -a ! -e bad1.dcx

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
