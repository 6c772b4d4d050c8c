#!/usr/bin/env bash
# A disk that really fills up: appends on a small tmpfs with less and less
# room left, onto each kind of file: a plain PCX file (which becomes page 1 of
# a DCX file), a DCX file pcx made (which takes the page in place), a DCX file
# with a compact directory as other programs write it, and a new file. Each
# append either succeeds or fails with the disk's reason; a failed one leaves
# the file byte for byte as it was (a new file is not left at all) and no
# copy behind, and after a success page 1 keeps its pixels and palette.
# Needs root for the mount; skips (77) otherwise.
# usage: tmpfs_test.sh PATH/TO/pcx
set -u
pcx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
if [ "$(id -u)" -ne 0 ]; then echo "skipped: mounting a tmpfs needs root"; exit 77; fi
work=$(mktemp -d)
mnt=$work/disk
mkdir "$mnt"
if ! mount -t tmpfs -o size=256k tmpfs "$mnt" 2>/dev/null; then
  echo "skipped: this machine does not allow mounting a tmpfs"; rmdir "$mnt"; rm -rf "$work"; exit 77
fi
trap 'umount "$mnt"; rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import random, sys
random.seed(3)
w, h = 120, 200
d = sys.argv[1]
open(d + "/page.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + bytes(random.randrange(256) for _ in range(w * h * 3)))
open(d + "/big.ppm", "wb").write(b"P6\n600 400\n255\n" + bytes(random.randrange(256) for _ in range(600 * 400 * 3)))
open(d + "/small.pgm", "wb").write(b"P5\n16 16\n255\n" + bytes(range(256)))
PY
"$pcx" encode "$work/page.ppm" "$work/page24.pcx" || exit 1
"$pcx" encode --depth 8 "$work/page.ppm" "$work/page8.pcx" || exit 1
"$pcx" encode "$work/page.ppm" "$work/small.pgm" "$work/made.dcx" || exit 1
python3 - "$work" <<'PY'
import struct, sys
d = sys.argv[1]
one, two = open(d + "/page8.pcx", "rb").read(), open(d + "/page24.pcx", "rb").read()
open(d + "/compact.dcx", "wb").write(struct.pack("<IIII", 0x3ADE68B1, 16, 16 + len(one), 0) + one + two)
PY
failures=0 appended=0 refused=0
for base in page24.pcx page8.pcx made.dcx compact.dcx new; do
  if [ "$base" != new ]; then "$pcx" decode --page 1 "$work/$base" "$work/ref.ppm" || exit 1; fi
  for input in small.pgm page.ppm; do
    for free in 2 4 6 8 12 16 24 40 64 96; do
      rm -f "$mnt"/*
      [ "$base" != new ] && cp "$work/$base" "$mnt/book.dcx"
      # Fill the disk until only about FREE KiB are left.
      avail=$(df -k --output=avail "$mnt" | tail -1)
      fill=$((avail - free))
      [ $fill -gt 0 ] && dd if=/dev/zero of="$mnt/filler" bs=1k count=$fill status=none 2>/dev/null
      what="$base + $input, $free KiB free"
      if "$pcx" encode --append "$work/$input" "$mnt/book.dcx" 2>"$work/err"; then
        appended=$((appended + 1))
      else
        refused=$((refused + 1))
        grep -q "No space left on device" "$work/err" || { echo "FAIL: $what: $(cat "$work/err")"; failures=$((failures + 1)); }
        grep -q "book.dcx is unchanged" "$work/err" || [ "$base" = new ] ||
          { echo "FAIL: $what: does not say the file is unchanged: $(cat "$work/err")"; failures=$((failures + 1)); }
        if [ "$base" = new ]; then
          [ -e "$mnt/book.dcx" ] && { echo "FAIL: $what: a failed first append left a file"; failures=$((failures + 1)); }
        else
          cmp -s "$work/$base" "$mnt/book.dcx" || { echo "FAIL: $what: a failed append changed the file"; failures=$((failures + 1)); }
        fi
      fi
      rm -f "$mnt/filler"
      if ls "$mnt" | grep -q tmp-; then echo "FAIL: $what: a copy was left behind"; failures=$((failures + 1)); fi
      [ "$base" = new ] && continue
      if ! "$pcx" decode --page 1 "$mnt/book.dcx" "$work/page-1.ppm" 2>"$work/err"; then
        echo "FAIL: $what, page 1 was lost: $(cat "$work/err")"; failures=$((failures + 1))
      elif ! cmp -s "$work/ref.ppm" "$work/page-1.ppm"; then
        echo "FAIL: $what, page 1 changed"; failures=$((failures + 1))
      fi
    done
  done
done
# A decoded image larger than the disk: a clear error, and nothing left behind.
"$pcx" encode "$work/big.ppm" "$work/big.pcx" || exit 1
rm -f "$mnt"/*
for out in big.ppm big.png; do
  if "$pcx" decode "$work/big.pcx" "$mnt/$out" 2>"$work/err"; then
    echo "FAIL: decoding to a full disk reported success"; failures=$((failures + 1))
  elif ! grep -q "cannot write.*No space left" "$work/err" || [ "$(wc -l <"$work/err")" -ne 1 ]; then
    echo "FAIL: decoding to a full disk said: $(cat "$work/err")"; failures=$((failures + 1))
  fi
  if [ -n "$(ls -A "$mnt")" ]; then
    echo "FAIL: decoding to a full disk left $(ls -A "$mnt")"; failures=$((failures + 1)); rm -f "$mnt"/*
  fi
done
# A new page smaller than what the kernel gathers before it writes: the disk
# refuses it only when the file is closed, and that is reported all the same.
for free in 4 12; do
  rm -f "$mnt"/*
  avail=$(df -k --output=avail "$mnt" | tail -1)
  fill=$((avail - free))
  [ $fill -gt 0 ] && dd if=/dev/zero of="$mnt/filler" bs=1k count=$fill status=none 2>/dev/null
  if "$pcx" encode --depth 8 "$work/page.ppm" "$mnt/new.pcx" 2>"$work/err"; then
    echo "FAIL: a new page on a full disk ($free KiB free) reported success"; failures=$((failures + 1))
  elif ! grep -q "No space left on device" "$work/err" || [ "$(wc -l <"$work/err")" -ne 1 ]; then
    echo "FAIL: a new page on a full disk ($free KiB free) said: $(cat "$work/err")"; failures=$((failures + 1))
  fi
  rm -f "$mnt/filler"
  if [ -n "$(ls -A "$mnt")" ]; then
    echo "FAIL: a new page on a full disk left $(ls -A "$mnt")"; failures=$((failures + 1)); rm -f "$mnt"/*
  fi
done
echo "tmpfs: $appended appended, $refused refused with the disk full, $failures failed"
[ $failures -eq 0 ]
