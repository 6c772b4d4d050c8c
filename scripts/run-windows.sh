#!/usr/bin/env bash
# Runs the Windows build under wine, when this machine's wine can run 32-bit
# programs: the unit suite, and one PNM -> PCX -> DCX -> PNM round trip of
# pcx.exe through the two DLLs.
set -uo pipefail
dir=$(cd "${1:-build/windows/bin}" && pwd)
if ! command -v wine >/dev/null; then echo "windows run skipped: no wine"; exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX="$work/prefix"
if ! timeout 120 wine "$dir/pcx.exe" --help >/dev/null 2>&1; then
  echo "windows run skipped: wine cannot run 32-bit programs here"; exit 0
fi
timeout 600 wine "$dir/pcx_tests.exe" --gtest_brief=1 || { echo "the unit suite failed under wine" >&2; exit 1; }
cd "$work" || exit 1
printf 'P6\n3 2\n255\n\x10\x20\x30\xff\xfe\xfd\x00\x00\x00\x01\x02\x03\xc0\xc1\xc2\x40\x40\x40' > in.ppm
timeout 120 wine "$dir/pcx.exe" encode in.ppm in.ppm book.dcx >/dev/null 2>&1 &&
  timeout 120 wine "$dir/pcx.exe" decode --page 2 book.dcx out.ppm >/dev/null 2>&1 &&
  cmp in.ppm out.ppm || { echo "windows round trip under wine failed" >&2; exit 1; }
echo "windows: pcx.exe round trip under wine passed"
