#!/bin/sh
# Builds the WebAssembly package and the viewer with Debian's emscripten and
# checks them: the package in Node over the corpus and against the tool and
# GraphicsMagick (node --test), the viewer in headless Chromium (a screenshot
# is kept in build/web/viewer-check.png), the size budget, and, where the
# benchmark pages can be built, the 6000 x 4000 photo's decoding time.
# As root on Debian 12 it installs what it needs from Debian first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$root/build/web
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  need=
  for p in emscripten nodejs chromium graphicsmagick; do
    dpkg -s "$p" >/dev/null 2>&1 || need="$need $p"
  done
  # Some Node packages bring npm with them; Debian's own comes otherwise.
  command -v npm >/dev/null || need="$need npm"
  if [ -n "$need" ]; then
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $need >/dev/null
  fi
fi
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
if [ ! -x "$root/build/dev/bin/pcx" ]; then
  (cd "$root" && cmake --preset dev >/dev/null && cmake --build --preset dev -j "${PCX_JOBS:-4}" --target pcx >/dev/null)
fi
"$here/build.sh" "$out"
export PCX_WEB_BUILD="$out"
export PCX_TOOL="${PCX_TOOL:-$root/build/dev/bin/pcx}"

node --test "$here"/test/*.test.mjs

# The viewer: a corpus DCX and one of several pages joined by the tool.
corpus=${PCX_CORPUS:-$root/../shared/corpus}
if [ -d "$corpus" ]; then
  "$PCX_TOOL" pages "$corpus/pillow/hopper.dcx" "$corpus/kimageformats/16color.pcx" \
    "$corpus/kryptan-pcx/CGA_BW.PCX" "$corpus/pillow/01r_00.pcx" "$out/joined.dcx"
  node "$here/test/browser.mjs" "$out/viewer-check.png" "$corpus/commons-imaging/oregon-ds6639-small.dcx" "$out/joined.dcx"
else
  echo "browser check: no corpus at $corpus (PCX_CORPUS); files made from samples/ stand in"
  rm -rf "$out/stand-in"
  "$root/loaders/stand_in_corpus.sh" "$out/stand-in" "$PCX_TOOL"
  "$PCX_TOOL" pages "$out/stand-in/kimageformats/indexed8.pcx" "$out/stand-in/kimageformats/ICONDOC.pcx" \
    "$out/stand-in/twelvemonkeys/DARKSTAR.PCX" "$out/stand-in/image-rs/24bit.pcx" "$out/joined.dcx"
  node "$here/test/browser.mjs" "$out/viewer-check.png" "$out/stand-in/commons-imaging/oregon-ds6639-small.dcx" \
    "$out/joined.dcx"
fi

# npm can pack the package without the network.
if command -v npm >/dev/null; then
  (cd "$out/package" && npm pack --offline --pack-destination "$out" >/dev/null && echo "npm pack: $(ls "$out"/pcx-web-*.tgz)")
fi

# Budgets: the size always (a failure), the time where the pages can be made
# (a report).
photo=
if [ -x "$root/build/bench/bin/pcx_bench_pages_writer" ] && [ -x "$root/build/bench/bin/pcx" ]; then
  mkdir -p "$out/bench"
  [ -f "$out/bench/photo24.pcx" ] || "$root/build/bench/bin/pcx_bench_pages_writer" "$out/bench" >/dev/null
  photo=$out/bench/photo24.pcx
  export PCX_TOOL="$root/build/bench/bin/pcx"
else
  echo "timing skipped: build the bench preset's pcx and pcx_bench_pages_writer for the 6000 x 4000 photo"
fi
taskset -c 0 node "$here/test/bench.mjs" $photo
