#!/usr/bin/env bash
# Builds the pcx tool and runs it on the bundled sample: three PNG pictures
# become one DCX file, which is described and written back page by page.
# usage: scripts/run-sample.sh [-j N]   (or JOBS=N; default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
case ${1:-} in
  -j) jobs=$2 ;;
  -j*) jobs=${1#-j} ;;
  "") ;;
  *) echo "usage: scripts/run-sample.sh [-j N]" >&2; exit 2 ;;
esac
scripts/install-deps.sh
cmake --preset release -DPCX_BUILD_TESTS=OFF >/dev/null
cmake --build --preset release -j "$jobs" --target pcx pcxfilter
pcx=build/release/bin/pcx
out=build/sample
rm -rf "$out" && mkdir -p "$out/pages"
"$pcx" encode samples/sunset.png samples/map.png samples/note.png "$out/sample.dcx"
"$pcx" info "$out/sample.dcx"
"$pcx" decode --all "$out/sample.dcx" "$out/pages/page-%d.png"
ls -l "$out/pages"
echo "sample: pages written back to $out/pages"
