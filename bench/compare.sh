#!/usr/bin/env bash
# Whole-process comparison of pcx with the other PCX programs Debian packages
# (netpbm, ImageMagick, GraphicsMagick, Pillow) on the same generated pages:
# decode to PPM and encode from the same input, PCX to PNG and back, and a
# batch of many small pages, on a memory-backed folder.
# Prints MB/s of raw pixels (median of RUNS runs, with the spread) and each
# program's ratio to pcx, then CPU seconds (user + system, median and spread)
# and each program's CPU time as a multiple of pcx's. Each run writes a new file (none is replaced). Installs what is missing; not part of the tests.
# usage: bench/compare.sh [RUNS]
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
if [ "$(id -u)" -eq 0 ]; then
  need=()
  command -v pcxtoppm >/dev/null || need+=(netpbm)
  command -v gm >/dev/null || need+=(graphicsmagick)
  [ -x /usr/bin/convert-im6.q16 ] || need+=(imagemagick)
  /usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
  command -v hyperfine >/dev/null || need+=(hyperfine)
  if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null 2>&1 ||
      { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null; }
  fi
fi
scripts/install-deps.sh --bench
cmake --preset bench >/dev/null && cmake --build --preset bench -j "$(nproc)" --target pcx pcxfilter pcx_bench_pages_writer >/dev/null
pcx=$PWD/build/bench/bin/pcx
work=$(mktemp -d /dev/shm/pcx-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$OLDPWD/build/bench/bin/pcx_bench_pages_writer" . >/dev/null
"$pcx" decode map8.pcx map8.png && "$pcx" decode chart4.pcx chart4.png
im=/usr/bin/convert-im6.q16

raw() {  # raw pixel bytes of a page at its depth
  case $1 in photo24) echo 72000000 ;; map8) echo 24000000 ;; chart4) echo 12000000 ;; scan1) echo 17500000 ;;
    small) echo $((1000 * 320 * 240 * 3)) ;; esac
}
# Every run starts without an output: freeing the last run's file is no
# program's work.
prepare='rm -rf out.ppm out.pcx out.png out.dcx batch && mkdir batch'

# Median and spread of RUNS runs of a command, in seconds: wall time, then
# CPU time (user + system of the command and everything it started, from
# the operating system's accounting of each finished run). Each run is a
# shell of its own, after one run not counted; the median cost of starting
# that shell alone is taken off both figures of every run.
timeit() {
  /usr/bin/python3 - "$runs" "$prepare" "$1" <<'PY'
import os, statistics, subprocess, sys, time
runs, prepare, command = int(sys.argv[1]), sys.argv[2], sys.argv[3]
quiet = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
         (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
         (os.POSIX_SPAWN_DUP2, 1, 2)]
def run(cmd):
    start = time.perf_counter()
    pid = os.posix_spawn("/bin/sh", ["sh", "-c", cmd], os.environ, file_actions=quiet)
    _, status, usage = os.wait4(pid, 0)
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime, status
shell = [run("true") for _ in range(max(runs, 5))]
shell_wall = statistics.median(w for w, _, _ in shell)
shell_cpu = statistics.median(c for _, c, _ in shell)
walls, cpus = [], []
for i in range(runs + 1):
    subprocess.run(["sh", "-c", prepare], check=False)
    wall, cpu, status = run(command)
    if status != 0:
        print("failed")
        sys.exit()
    if i > 0:
        walls.append(max(wall - shell_wall, 1e-6))
        cpus.append(max(cpu - shell_cpu, 1e-6))
print("%.4f %.4f %.4f %.4f %.4f %.4f" % (statistics.median(walls), min(walls), max(walls),
                                          statistics.median(cpus), min(cpus), max(cpus)))
PY
}
report() {  # report PAGE JOB NAME COMMAND
  local page=$1 job=$2 name=$3 cmd=$4 result
  result=$(timeit "$cmd")
  if [ "$result" = failed ]; then printf '%-8s %-7s %-15s %s\n' "$page" "$job" "$name" "failed or refused"; return; fi
  read -r median low high cpu cpulow cpuhigh <<<"$result"
  local bytes base=0; bytes=$(raw "$page")
  [ "${ours:-0}" = 0 ] || base=${ourcpu:-0}
  awk -v p="$page" -v j="$job" -v n="$name" -v b="$bytes" -v m="$median" -v lo="$low" -v hi="$high" -v ours="${ours:-0}" \
    -v c="$cpu" -v clo="$cpulow" -v chi="$cpuhigh" -v ourcpu="$base" \
    'BEGIN {mbs = b / m / 1e6; ratio = ours > 0 ? ours / mbs : 1; cratio = ourcpu > 0 ? c / ourcpu : 1;
            printf "%-8s %-7s %-15s %9.1f MB/s  (%.1f-%.1f)  pcx is %.2fx   CPU %.3f s (%.3f-%.3f)  %.2fx pcx\n",
                   p, j, n, mbs, b / hi / 1e6, b / lo / 1e6, ratio, c, clo, chi, cratio}'
  # The first figure of each group is pcx's, which the others are held to.
  if [ "${ours:-0}" = 0 ]; then
    ours=$(awk -v b="$bytes" -v m="$median" 'BEGIN {print b / m / 1e6}')
    ourcpu=$cpu
  fi
}

printf '%-8s %-7s %-15s %s\n' page job program "throughput (median, range of $runs runs), CPU time (median, range)"
for page in photo24 map8 chart4 scan1; do
  ours=0
  report $page decode pcx "$pcx decode $page.pcx out.ppm"
  report $page decode netpbm "pcxtoppm $page.pcx > out.ppm"
  report $page decode ImageMagick "$im $page.pcx out.ppm"
  report $page decode GraphicsMagick "gm convert $page.pcx out.ppm"
  report $page decode Pillow "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"$page.pcx\").save(\"out.ppm\")'"
done
for page in photo24 map8 chart4 scan1; do
  case $page in photo24) input=photo24.ppm ;; scan1) input=scan1.pbm ;; *) input=$page.png ;; esac
  ours=0
  report $page encode pcx "$pcx encode $input out.pcx"
  if [ "${input##*.}" = png ]; then
    report $page encode netpbm "pngtopnm $input | ppmtopcx > out.pcx"
  else
    report $page encode netpbm "ppmtopcx $input > out.pcx"
  fi
  report $page encode ImageMagick "$im $input out.pcx"
  report $page encode GraphicsMagick "gm convert $input out.pcx"
  report $page encode Pillow "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"$input\").save(\"out.pcx\")'"
done
echo "peak memory of pcx decode on the scan (KiB): $( { /usr/bin/time -f %M "$pcx" decode scan1.pcx out.ppm; } 2>&1 >/dev/null | tail -1)"
echo "peak memory of pcxtoppm on the scan (KiB): $( { /usr/bin/time -f %M pcxtoppm scan1.pcx >/dev/null; } 2>&1 | tail -1)"

# PNG: the other way people use PCX pages. The PNG photo and map are the
# ones pcx writes; sizes are compared with Pillow's default PNG.
echo "PNG jobs on $(nproc) cores (pcx -j 1 on one core: taskset -c 0)"
"$pcx" decode photo24.pcx photo24.png
for page in photo24 map8; do
  ours=0
  report $page "to png" pcx "$pcx decode $page.pcx out.png"
  report $page "to png" "pcx, one core" "taskset -c 0 $pcx decode $page.pcx out.png"
  report $page "to png" netpbm "pcxtoppm $page.pcx | pnmtopng > out.png"
  report $page "to png" ImageMagick "$im $page.pcx out.png"
  report $page "to png" GraphicsMagick "gm convert $page.pcx out.png"
  report $page "to png" Pillow "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"$page.pcx\").save(\"out.png\")'"
  "$pcx" decode $page.pcx ours.png
  /usr/bin/python3 -c "from PIL import Image; Image.open('$page.pcx').save('pillow.png')"
  echo "$page PNG bytes: pcx $(stat -c %s ours.png), Pillow $(stat -c %s pillow.png)" \
    "($(awk -v a="$(stat -c %s ours.png)" -v b="$(stat -c %s pillow.png)" 'BEGIN {printf "%+.1f%%", (a / b - 1) * 100}'))"
done
for page in photo24 map8; do
  ours=0
  report $page "png to" pcx "$pcx encode $page.png out.pcx"
  report $page "png to" "pcx, one core" "taskset -c 0 $pcx encode $page.png out.pcx"
  report $page "png to" netpbm "pngtopnm $page.png | ppmtopcx > out.pcx"
  report $page "png to" ImageMagick "$im $page.png out.pcx"
  report $page "png to" GraphicsMagick "gm convert $page.png out.pcx"
  report $page "png to" Pillow "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"$page.png\").save(\"out.pcx\")'"
done
echo "peak memory of pcx, photo to PNG (KiB): $( { /usr/bin/time -f %M "$pcx" decode photo24.pcx out.png; } 2>&1 >/dev/null | tail -1)"
echo "peak memory of pcx, PNG photo to PCX (KiB): $( { /usr/bin/time -f %M "$pcx" encode photo24.png out.pcx; } 2>&1 >/dev/null | tail -1)"

# A thousand small pages (320 x 240, 24 bits) to PNG: one process against a
# process a file.
mkdir small
/usr/bin/python3 - <<'PY'
from PIL import Image
photo = Image.open("photo24.pcx")
for i in range(1000):
    x, y = (i * 317) % (6000 - 320), (i * 211) % (4000 - 240)
    photo.crop((x, y, x + 320, y + 240)).save("small/%04d.pcx" % i)
PY
ours=0
report small batch "pcx --out" "$pcx decode small/*.pcx --out batch"
report small batch "pcx, a loop" "for f in small/*.pcx; do $pcx decode \$f batch/\$(basename \$f .pcx).png; done"
report small batch "mogrify" "mogrify-im6.q16 -path batch -format png small/*.pcx"
report small batch "gm mogrify" "gm mogrify -output-directory batch -create-directories -format png small/*.pcx"

# PNG sizes against every peer's default output (ImageMagick's policy
# refuses the scan's 140 megapixels here).
"$pcx" decode scan1.pcx scan1.png
for page in photo24 map8 scan1; do
  "$pcx" decode $page.pcx ours.png
  sizes="pcx $(stat -c %s ours.png)"
  rm -f peer.png; $im $page.pcx peer.png 2>/dev/null && sizes+=", ImageMagick $(stat -c %s peer.png)"
  rm -f peer.png; gm convert $page.pcx peer.png && sizes+=", GraphicsMagick $(stat -c %s peer.png)"
  rm -f peer.png; /usr/bin/python3 -c "from PIL import Image; Image.MAX_IMAGE_PIXELS = None; Image.open('$page.pcx').save('peer.png')" &&
    sizes+=", Pillow $(stat -c %s peer.png)"
  rm -f peer.png; pcxtoppm $page.pcx 2>/dev/null | pnmtopng >peer.png 2>/dev/null && sizes+=", pnmtopng $(stat -c %s peer.png)"
  echo "$page PNG bytes: $sizes"
done

# The thousand pages as PNGs into one DCX file: the pages encoded at once,
# against -j 1, where the filter adds them one after another.
mkdir smallpng && "$pcx" decode small/*.pcx --out smallpng
ours=0
report small "to dcx" pcx "$pcx encode smallpng/*.png out.dcx"
report small "to dcx" "pcx -j 1" "$pcx encode -j 1 smallpng/*.png out.dcx"
report small "to dcx" ImageMagick "$im smallpng/*.png out.dcx"
report small "to dcx" GraphicsMagick "gm convert smallpng/*.png out.dcx"

# Describing a DCX file of 1,000 small pages (64 x 48, 24 and 8 bits): pcx
# info against Pillow walking its frames. Times in milliseconds.
mkdir frames
/usr/bin/python3 - <<'PY'
from PIL import Image
photo = Image.open("photo24.pcx")
for i in range(1000):
    x, y = (i * 317) % (6000 - 64), (i * 211) % (4000 - 48)
    photo.crop((x, y, x + 64, y + 48)).save("frames/%04d.png" % i)
PY
"$pcx" encode frames/*.png book24.dcx && "$pcx" encode --depth 8 frames/*.png book8.dcx
cat > walk.py <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1])
n = 0
try:
    while True:
        im.seek(n)
        _ = (im.size, im.mode)
        n += 1
except EOFError:
    pass
PY
for book in book24 book8; do
  for who in pcx Pillow; do
    case $who in pcx) cmd="$pcx info $book.dcx" ;; Pillow) cmd="/usr/bin/python3 walk.py $book.dcx" ;; esac
    read -r median low high <<<"$(timeit "$cmd")"
    awk -v b="$book" -v w="$who" -v m="$median" -v lo="$low" -v hi="$high" \
      'BEGIN {printf "%-8s %-7s %-15s %7.1f ms  (%.1f-%.1f)\n", b, "info", w, m * 1e3, lo * 1e3, hi * 1e3}'
  done
done
