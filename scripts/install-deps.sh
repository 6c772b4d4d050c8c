#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing (Debian).
# usage: scripts/install-deps.sh [--m32] [--fuzz] [--bench] [--mingw] [--wine] [--package] [--python]
set -euo pipefail
# GraphicsMagick, netpbm and Pillow read the pages and PNGs back in the
# tests, as readers that are not ours, and pngcheck checks every PNG chunk;
# ISA-L inflates PNG data faster than zlib (the tool uses zlib without it);
# strace kills appends at chosen system calls.
packages=(cmake g++ make pkgconf libgtest-dev googletest libpng-dev zlib1g-dev libdeflate-dev libisal-dev python3 graphicsmagick netpbm python3-pil
          pngcheck strace)
# TIFF, JPEG, GIF and WebP inputs and TIFF output; the programs that make and check them in the tests.
packages+=(libtiff-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libtiff-tools libjpeg-turbo-progs webp gifsicle imagemagick qpdf poppler-utils)
for option in "$@"; do
  case $option in
    --m32) packages+=(g++-multilib) ;;
    --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    --bench) packages+=(libbenchmark-dev) ;;
    --mingw) packages+=(g++-mingw-w64-i686) ;;
    --wine) packages+=(wine wine32:i386) ;;
    --package) packages+=(lintian dpkg-dev debhelper dh-python fakeroot file man-db pkgconf emscripten nodejs libgdk-pixbuf-2.0-dev libgimp2.0-dev) ;;
    --python) packages+=(python3-numpy python3-distributed python3-pytest python3-pip python3-setuptools python3-wheel python3-venv) ;;
    *) echo "install-deps: unknown option $option" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: please install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# 32-bit Windows programs run under wine32, a package of the i386 architecture.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then dpkg --add-architecture i386; fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
