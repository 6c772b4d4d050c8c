#!/usr/bin/env bash
# Builds the Debian packages from debian/ as a packager would (a clean copy
# of the tree, dpkg-buildpackage -us -uc -b, the suites run by debian/rules),
# holds every one to lintian --pedantic (no error, no warning, no override
# without a reason), installs them with dpkg into a scratch root, runs pcx
# and the example program from there, and purges them, which must leave
# nothing behind.
# usage: scripts/check-debian-package.sh [-j N]   (or JOBS=N; default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
case ${1:-} in
  -j) jobs=$2 ;;
  -j*) jobs=${1#-j} ;;
  "") ;;
  *) echo "usage: scripts/check-debian-package.sh [-j N]" >&2; exit 2 ;;
esac
scripts/install-deps.sh --package
fail() { echo "check-debian-package: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What git tracks (and new files not yet added), without any build output.
mkdir "$work/pcx-1.0"
git ls-files -co --exclude-standard | tar -cf - -T - | tar -xf - -C "$work/pcx-1.0"
# The source package too: the tree without debian/ as the upstream tarball.
(cd "$work" && tar --exclude=pcx-1.0/debian -czf pcx_1.0.orig.tar.gz pcx-1.0 &&
  dpkg-source -b pcx-1.0 >"$work/source.log" 2>&1) ||
  { cat "$work/source.log" >&2; fail "dpkg-source failed"; }
lintian --pedantic -I -E --tag-display-limit 0 "$work/pcx_1.0-1.dsc" 2>&1 |
  grep -v 'running with root privileges' | tee "$work/lintian-source.txt" || true
if grep -qE '^(E|W|I|P|X): ' "$work/lintian-source.txt"; then fail "lintian tags the source package"; fi
(cd "$work/pcx-1.0" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
  { tail -40 "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }
grep -E '^[0-9]+% tests passed' "$work/build.log"
changes=$work/pcx_1.0-1_$(dpkg --print-architecture).changes
for p in libpcx1 libpcxfilter1 libpcxkernel1 libpcxfilter-dev pcx python3-pcx node-pcx-web pcx-pixbuf-loader gimp-pcx; do
  ls "$work"/${p}_1.0-1_*.deb >/dev/null || fail "$p was not built"
done

lintian --pedantic -I -E --show-overrides --tag-display-limit 0 "$changes" 2>&1 |
  grep -v 'running with root privileges' | tee "$work/lintian.txt" || true
if grep -qE '^(E|W|I|P|X): ' "$work/lintian.txt"; then fail "lintian found errors, warnings or tags nobody explained"; fi
grep -q '^O: pcx: ' "$work/lintian.txt" || fail "lintian did not check the packages"
# Every override carries a comment that says why.
for f in debian/*.lintian-overrides debian/source/lintian-overrides; do
  awk -v f="$f" '/^$/ { why = 0; next } /^#/ { why = 1; next } /^[^#]/ { if (!why) { print f ": an override without a reason: " $0; bad = 1 } }
                 END { exit bad }' "$f" || fail "unexplained override"
done

arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
dpkg-deb -f "$work"/pcx_1.0-1_*.deb Depends | grep -q 'libpcxfilter1 (= 1.0-1)' || fail "pcx does not depend on its filter"
dpkg-deb -f "$work"/libpcxfilter1_1.0-1_*.deb Version | grep -qx '1.0-1' || fail "no Debian revision"

# A scratch root with a dpkg database of its own: the packages' files, and
# the system's own libraries for everything else (LD_LIBRARY_PATH).
scratch=$work/root
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
touch "$scratch/var/lib/dpkg/status"
# Maintainer scripts run without a chroot, so python3-pcx's byte-compiling
# (py3compile, py3clean) would work on this machine's /usr instead of the
# scratch root: stand-ins that do nothing take their place.
stubs=$work/stubs
mkdir -p "$stubs"
for tool in py3compile py3clean; do printf '#!/bin/sh\nexit 0\n' >"$stubs/$tool"; chmod +x "$stubs/$tool"; done
rootdpkg() { PATH="$stubs:$PATH" dpkg --root="$scratch" --log=/dev/null --force-depends --force-script-chrootless "$@"; }
rootdpkg -i $(ls "$work"/*_1.0-1_*.deb | grep -v dbgsym) >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
for f in "$scratch/usr/bin/pcx" "$scratch/usr/lib/$arch"/libpcx*.so.1.0 "$scratch/usr/lib/$arch"/libpcx.so.1.0.0; do
  if readelf -d "$f" | grep -qE 'R(UN)?PATH'; then fail "$f carries a RUNPATH"; fi
done
if grep -rl "$work/pcx-1.0" "$scratch/usr"; then fail "the files above hold the build path"; fi
export LD_LIBRARY_PATH=$scratch/usr/lib/$arch
cd "$work"
"$scratch/usr/bin/pcx" --version | tee version.txt
grep -q "^filter 1.0 ($scratch/usr/lib/$arch/libpcxfilter.so.1.0)" version.txt || fail "pcx did not load the packaged filter"
"$scratch/usr/bin/pcx" encode "$root/samples/note.png" "$root/samples/map.png" book.dcx
"$scratch/usr/bin/pcx" decode --page 2 book.dcx map.png
"$scratch/usr/bin/pcx" info book.dcx
zcat "$scratch/usr/share/man/man1/pcx.1.gz" | grep -q '^\.SH EXIT STATUS' || fail "the man page has no EXIT STATUS"
# The example, with the CMake package and with pkg-config, against the root.
cmake -S "$root/examples/read_page_size" -B consumer -DCMAKE_PREFIX_PATH="$scratch/usr" >/dev/null
cmake --build consumer >/dev/null
"$scratch/usr/bin/pcx" encode map.png map.pcx
consumer/read_page_size map.pcx | grep -q "160 x 120, 8 bits" || fail "the CMake-built example"
pc=$scratch/usr/lib/$arch/pkgconfig/pcxfilter.pc
grep -q '^prefix=/usr$' "$pc" || fail "the pkg-config file does not name /usr"
grep -q -- '-L' "$pc" && fail "the pkg-config file names a system -L"
cc "$root/examples/read_page_size/main.c" -L"$scratch/usr/lib/$arch" \
  $(PKG_CONFIG_SYSROOT_DIR="$scratch" PKG_CONFIG_LIBDIR="$scratch/usr/lib/$arch/pkgconfig" pkg-config --cflags --libs pcxfilter) \
  -o pkg_read
./pkg_read map.pcx | grep -q "160 x 120, 8 bits" || fail "the pkg-config-built example"

# The Python package, from the root's own folders.
PYTHONPATH=$scratch/usr/lib/python3/dist-packages /usr/bin/python3 -c "
import pcx
with pcx.open('book.dcx') as doc:
    assert len(doc) == 2 and doc[1].size == (160, 120), doc
" || fail "python3-pcx does not read the DCX"

# The WebAssembly package from Node: the DCX just made, page for page.
node --input-type=module -e "
  import { readFileSync } from 'node:fs';
  const { init, open } = await import('$scratch/usr/share/nodejs/pcx-web/index.js');
  await init();
  const file = open(readFileSync('book.dcx'));
  if (file.pages.length !== 2 || file.page(2).width !== 160) process.exit(1);
" || fail "node-pcx-web does not read the DCX"

rootdpkg --purge gimp-pcx pcx-pixbuf-loader node-pcx-web python3-pcx pcx libpcxfilter-dev libpcx1 libpcxfilter1 libpcxkernel1 >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "purge failed"; }
left=$(find "$scratch" -mindepth 1 -not -path "$scratch/var" -not -path "$scratch/var/lib" -not -path "$scratch/var/lib/dpkg*")
[ -z "$left" ] || fail "purge left: $left"
echo "debian package: $(cd "$work" && ls *.deb | grep -vc dbgsym) packages build, pass lintian, install, run and purge cleanly"
