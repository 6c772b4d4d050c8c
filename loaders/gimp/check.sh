#!/bin/bash
# Builds the GIMP plug-in and checks it in gimp-console-2.10: every corpus
# file opened layer by layer against pcx decode, layers exported as DCX
# pages that pcx and GraphicsMagick read back, single images as PCX; then
# the same from an install under /usr in a scratch root (an overlay on
# /usr in a mount namespace of its own, as root), where GIMP finds the
# plug-in in its own folder. Installs what it needs (Debian 12, as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/loaders/gimp
build=${PCX_LOADERS_BUILD:-$root/build/loaders-check}
who="gimp check"
source "$root/loaders/check_common.sh"

packages=(cmake g++ make pkgconf libpng-dev zlib1g-dev gimp libgimp2.0-dev graphicsmagick python3 python3-gi
          gir1.2-gdkpixbuf-2.0)
install_missing "${packages[@]}"
build_for_usr
[ -x "$build/loaders/gimp/plug-ins/file-pcx-dcx/file-pcx-dcx" ] || { echo "gimp check: the plug-in was not built"; exit 1; }
choose_corpus

echo "== gimp-console: the built plug-in"
/usr/bin/python3 "$here/gimp_test.py" --plugins "$build/loaders/gimp/plug-ins" --pcx "$build/bin/pcx" --corpus "$corpus"

echo "== gimp-console: installed under /usr in a scratch root"
in_scratch_usr '/usr/bin/python3 "$1/gimp_test.py" --plugins "" --pcx /usr/bin/pcx --corpus "$2"' "$here" "$corpus"
