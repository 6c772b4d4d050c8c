#!/bin/bash
# Builds the gdk-pixbuf loader and checks it in the real programs:
# gdk-pixbuf itself over the corpus (whole, in random chunks, damaged
# copies), then, installed under /usr in a scratch root (an overlay on /usr
# in a mount namespace of its own, as root), gio's MIME types, the
# thumbnailer a file manager runs, and Eye of GNOME under Xvfb.
# Installs what it needs (Debian 12, as root). Exits non-zero on a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/loaders/gdk-pixbuf
corpus=${PCX_CORPUS:-$root/../shared/corpus}
build=${PCX_LOADERS_BUILD:-$root/build/loaders-check}

packages=(cmake g++ make pkgconf libpng-dev zlib1g-dev libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin python3 python3-gi
          gir1.2-gdkpixbuf-2.0 gir1.2-gtk-3.0 shared-mime-info libglib2.0-bin xvfb xauth dbus dbus-x11 eog)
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
[ -f "$build/loaders/gdk-pixbuf/libpixbufloader-pcx.so" ] || { echo "gdk-pixbuf check: the loader was not built"; exit 1; }

if [ ! -d "$corpus" ]; then
  # Without the shared corpus, files made from the samples stand in for the
  # ones the checks name.
  echo "gdk-pixbuf check: no corpus (PCX_CORPUS); files made from samples/ stand in"
  corpus=$build/stand-in-corpus
  rm -rf "$corpus"
  "$root/loaders/stand_in_corpus.sh" "$corpus" "$build/bin/pcx"
fi
corpus=$(cd "$corpus" && pwd)

echo "== gdk-pixbuf: the corpus whole, in chunks and damaged"
/usr/bin/python3 "$here/pixbuf_test.py" --cache "$build/loaders/gdk-pixbuf/loaders.cache" --pcx "$build/bin/pcx" \
  --corpus "$corpus"

echo "== installed under /usr in a scratch root: gio, the thumbnailer, Eye of GNOME"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/upper" "$scratch/work"
# What the packages' triggers do after an install: the loaders cache and
# the MIME database are made again from what is in /usr.
unshare -m bash -c '
  set -e
  mount -t overlay overlay -o "lowerdir=/usr,upperdir=$1/upper,workdir=$1/work" /usr
  cmake --install "$2" > /dev/null
  /usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders --update-cache
  update-mime-database /usr/share/mime
  xvfb-run -a -s "-screen 0 1024x768x24" "$3/desktop_test.sh" "$4"
' check "$scratch" "$build" "$here" "$corpus"
