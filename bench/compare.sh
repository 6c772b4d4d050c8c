#!/usr/bin/env bash
# Whole-process comparison of pcx with the other PCX programs Debian packages
# (netpbm, ImageMagick, GraphicsMagick, Pillow) on the same generated pages:
# decode to PPM and encode from the same input, on a memory-backed folder.
# Prints MB/s of raw pixels (median of RUNS runs, with the spread) and each
# program's ratio to pcx. Each run writes a new file (none is replaced). Installs what is missing; not part of the tests.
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
  case $1 in photo24) echo 72000000 ;; map8) echo 24000000 ;; chart4) echo 12000000 ;; scan1) echo 17500000 ;; esac
}
# median and spread of RUNS timings of a command, in seconds. hyperfine
# takes the cost of starting its shell off every run; without it, the run is
# timed around a shell of its own.
timeit() {
  # Every run starts without an output: freeing the last run's file is
  # no program's work.
  if command -v hyperfine >/dev/null; then
    hyperfine --runs "$runs" --warmup 1 --prepare 'rm -f out.ppm out.pcx' --export-json times.json \
      --style none "$1" >/dev/null 2>&1 || { echo failed; return; }
    /usr/bin/python3 -c 'import json, statistics; t = json.load(open("times.json"))["results"][0]["times"]
print("%.4f %.4f %.4f" % (statistics.median(t), min(t), max(t)))'
    return
  fi
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    rm -f out.ppm out.pcx
    start=$(date +%s%N)
    if ! bash -c "$1" >/dev/null 2>&1; then echo "failed"; return; fi
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{t[NR]=$1} END {printf "%.4f %.4f %.4f\n", t[int((NR+1)/2)]/1e6, t[1]/1e6, t[NR]/1e6}'
}
report() {  # report PAGE JOB NAME COMMAND
  local page=$1 job=$2 name=$3 cmd=$4 result
  result=$(timeit "$cmd")
  if [ "$result" = failed ]; then printf '%-8s %-7s %-15s %s\n' "$page" "$job" "$name" "failed or refused"; return; fi
  read -r median low high <<<"$result"
  local bytes; bytes=$(raw "$page")
  awk -v p="$page" -v j="$job" -v n="$name" -v b="$bytes" -v m="$median" -v lo="$low" -v hi="$high" -v ours="${ours:-0}" \
    'BEGIN {mbs = b / m / 1e6; ratio = ours > 0 ? ours / mbs : 1;
            printf "%-8s %-7s %-15s %9.1f MB/s  (%.1f-%.1f)  pcx is %.2fx\n", p, j, n, mbs, b / hi / 1e6, b / lo / 1e6, ratio}'
  if [ "$name" = pcx ]; then ours=$(awk -v b="$bytes" -v m="$median" 'BEGIN {print b / m / 1e6}'); fi
}

printf '%-8s %-7s %-15s %s\n' page job program "throughput (median, range of $runs runs)"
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
