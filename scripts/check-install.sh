#!/usr/bin/env bash
# Installs a release build into a scratch prefix, moves the build folder
# away, and uses what was installed as a user and a developer would: the
# installed pcx (its version, a PNG -> PCX -> PNG round trip from another
# folder), no build path in any installed binary, and a program built
# against the prefix with the CMake package and with pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
prefix=$work/prefix
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPCX_BUILD_TESTS=OFF -DPCX_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
mv "$build" "$work/build-moved"
cd "$work"
"$prefix/bin/pcx" --version | tee version.txt
grep -q "^filter 1.0 ($prefix/lib" version.txt
grep -q "^kernel 1.0 ($prefix/lib" version.txt
"$prefix/bin/pcx" encode "$root/samples/map.png" map.pcx
"$prefix/bin/pcx" decode map.pcx map.png
"$prefix/bin/pcx" encode map.png map2.pcx
cmp map.pcx map2.pcx
for f in "$prefix"/bin/pcx "$prefix"/lib*/libpcx*.so.*.*; do
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -q "$work"; then echo "build path in $f"; exit 1; fi
done
cmake -S "$root/examples/read_page_size" -B consumer -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build consumer >/dev/null
LD_LIBRARY_PATH="$prefix/lib" consumer/read_page_size map.pcx | grep -q "160 x 120, 8 bits"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cc "$root/examples/read_page_size/main.c" $(pkg-config --cflags --libs pcxfilter) -o pkg_read
LD_LIBRARY_PATH="$prefix/lib" ./pkg_read map.pcx | grep -q "160 x 120, 8 bits"
# The embedding library: the example, built with the CMake package and with
# pkg-config, turns a two-page DCX into PNG pages equal to the tool's.
"$prefix/bin/pcx" encode "$root/samples/map.png" "$root/samples/map.png" book.dcx
cmake -S "$root/examples/dcx_to_png" -B dcx_consumer -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build dcx_consumer >/dev/null
LD_LIBRARY_PATH="$prefix/lib" dcx_consumer/dcx_to_png book.dcx cmake-page
cc "$root/examples/dcx_to_png/main.c" $(pkg-config --cflags --libs libpcx) $(pkg-config --cflags --libs libpng) -o pkg_dcx_to_png
LD_LIBRARY_PATH="$prefix/lib" ./pkg_dcx_to_png book.dcx pkg-page
"$prefix/bin/pcx" decode book.dcx --page 2 tool-page-2.png
for page in cmake-page-2 pkg-page-1; do cmp <(pngtopnm "$page.png") <(pngtopnm tool-page-2.png); done
test -f "$prefix/share/bash-completion/completions/pcx"
if command -v man >/dev/null; then MANWIDTH=80 man -l "$prefix/share/man/man1/pcx.1.gz" | grep -q "pcx - read and write PCX"; fi
echo "install: the installed tool, the CMake package and pkg-config all work from $prefix"
