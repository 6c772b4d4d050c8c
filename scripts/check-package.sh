#!/usr/bin/env bash
# Builds the Debian package, holds it to lintian (no errors), unpacks it
# into a scratch root and runs the pcx inside it with the build folder
# moved away.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --package
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DPCX_BUILD_TESTS=OFF -DPCX_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$work/build" -j "$(nproc)" >/dev/null
(cd "$work/build" && cpack -G DEB >/dev/null)
deb=$(ls "$work"/build/pcx_*.deb)
lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' | tee "$work/lintian.txt"
if grep -q '^E:' "$work/lintian.txt"; then echo "lintian found errors in $deb"; exit 1; fi
dpkg-deb -f "$deb" Depends | grep -q libpng
dpkg-deb -x "$deb" "$work/root"
mv "$work/build" "$work/build-moved"
cd "$work"
"$work/root/usr/bin/pcx" --version | grep -q "^filter 1.0 ($work/root/usr/lib"
"$work/root/usr/bin/pcx" encode "$root/samples/note.png" note.pcx
"$work/root/usr/bin/pcx" decode note.pcx note.png
echo "package: $(basename "$deb") passes lintian and runs from a scratch root"
