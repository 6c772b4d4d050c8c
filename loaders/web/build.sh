#!/bin/sh
# Builds the WebAssembly module with Debian's emscripten and lays out, under
# OUT (default build/web): package/ (npm-packable) and viewer/ (the viewer
# page with the package beside it). Nothing is downloaded.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/web}
# Debian's emscripten runs its tools with the machine's Node, which finds
# Debian's JavaScript modules only there.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake -S "$here" -B "$out/wasm" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/wasm" -j "${PCX_JOBS:-4}"
rm -rf "$out/package" "$out/viewer"
mkdir -p "$out/package" "$out/viewer/pcx"
cp "$here"/package/index.js "$here"/package/index.d.ts "$here"/package/package.json "$here"/package/README.md \
  "$out/wasm/pcx-wasm.js" "$out/wasm/pcx-wasm.wasm" "$out/package/"
cp "$here"/viewer/index.html "$here"/viewer/viewer.js "$here"/viewer/viewer.css "$out/viewer/"
cp "$out"/package/index.js "$out"/package/pcx-wasm.js "$out"/package/pcx-wasm.wasm "$out/viewer/pcx/"
# The linker marks the module executable; it is data for a loader.
chmod 644 "$out"/package/* "$out"/viewer/*.* "$out"/viewer/pcx/*
echo "built $out/package and $out/viewer"
