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
build=${PCX_LOADERS_BUILD:-$root/build/loaders-check}
who="gdk-pixbuf check"
source "$root/loaders/check_common.sh"

packages=(cmake g++ make pkgconf libpng-dev zlib1g-dev libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin python3 python3-gi
          gir1.2-gdkpixbuf-2.0 gir1.2-gtk-3.0 shared-mime-info libglib2.0-bin xvfb xauth dbus dbus-x11 eog)
install_missing "${packages[@]}"
build_for_usr
[ -f "$build/loaders/gdk-pixbuf/libpixbufloader-pcx.so" ] || { echo "gdk-pixbuf check: the loader was not built"; exit 1; }
choose_corpus

echo "== gdk-pixbuf: the corpus whole, in chunks and damaged"
/usr/bin/python3 "$here/pixbuf_test.py" --cache "$build/loaders/gdk-pixbuf/loaders.cache" --pcx "$build/bin/pcx" \
  --corpus "$corpus"

echo "== installed under /usr in a scratch root: gio, the thumbnailer, Eye of GNOME"
# What the packages' triggers do after an install: the loaders cache and
# the MIME database are made again from what is in /usr.
in_scratch_usr '
  /usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders --update-cache
  update-mime-database /usr/share/mime
  xvfb-run -a -s "-screen 0 1024x768x24" "$1/desktop_test.sh" "$2"
' "$here" "$corpus"
