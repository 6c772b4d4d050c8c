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
corpus=${PCX_CORPUS:-$root/../shared/corpus}
build=${PCX_LOADERS_BUILD:-$root/build/loaders-check}

packages=(cmake g++ make pkgconf libpng-dev zlib1g-dev gimp libgimp2.0-dev graphicsmagick python3 python3-gi
          gir1.2-gdkpixbuf-2.0)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPCX_WERROR=ON -DPCX_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j 6 > "$build.build.log" 2>&1 || { tail -40 "$build.build.log"; exit 1; }
[ -x "$build/loaders/gimp/plug-ins/file-pcx-dcx/file-pcx-dcx" ] || { echo "gimp check: the plug-in was not built"; exit 1; }

if [ ! -d "$corpus" ]; then
  # Without the shared corpus, files made from the samples stand in for the
  # ones the checks name.
  echo "gimp check: no corpus (PCX_CORPUS); files made from samples/ stand in"
  corpus=$build/stand-in-corpus
  rm -rf "$corpus"
  "$root/loaders/stand_in_corpus.sh" "$corpus" "$build/bin/pcx"
fi
corpus=$(cd "$corpus" && pwd)

echo "== gimp-console: the built plug-in"
/usr/bin/python3 "$here/gimp_test.py" --plugins "$build/loaders/gimp/plug-ins" --pcx "$build/bin/pcx" --corpus "$corpus"

echo "== gimp-console: installed under /usr in a scratch root"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/upper" "$scratch/work"
unshare -m bash -c '
  set -e
  mount -t overlay overlay -o "lowerdir=/usr,upperdir=$1/upper,workdir=$1/work" /usr
  cmake --install "$2" > /dev/null
  /usr/bin/python3 "$3/gimp_test.py" --plugins "" --pcx /usr/bin/pcx --corpus "$4"
' check "$scratch" "$build" "$here" "$corpus"
