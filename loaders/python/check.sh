#!/usr/bin/env bash
# The Python package's checks, as CI runs them (Debian 12, as root): installs
# what they need, builds the tool and the library when the build folder
# lacks them, installs the package with pip offline into a virtual
# environment and imports it from there, then runs the suite with Debian's
# /usr/bin/python3. PCX_BUILD names the build folder (default build/dev),
# PCX_CORPUS the corpus (default the shared one beside this tree).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${PCX_BUILD:-$root/build/dev}
python=/usr/bin/python3

"$root/scripts/install-deps.sh" --python
if [ ! -x "$build/bin/pcx" ] || [ ! -e "$build/bin/libpcx.so.1" ]; then
  [ -n "${PCX_BUILD:-}" ] || { cmake --preset dev -S "$root" >/dev/null; }
  cmake --build "$build" -j "${PCX_JOBS:-6}" --target pcx pcx_library
fi
export PCX_LIBRARY="$build/bin/libpcx.so.1" PCX_TOOL="$build/bin/pcx"

# pip, offline, with Debian's setuptools: the package installs and imports
# from where pip put it, and Pillow then opens PCX through it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$python" -m venv --system-site-packages "$work/venv"
# (from a copy: setuptools writes its build files beside the sources)
mkdir "$work/src" && cp -r "$here/pcx" "$here/pyproject.toml" "$here/README.md" "$work/src/"
rm -rf "$work/src/pcx/__pycache__"
"$work/venv/bin/python" -m pip install -q --no-build-isolation --no-index --no-deps "$work/src"
(cd "$work" && "$work/venv/bin/python" - "$root" <<'PY'
import io, sys
import numpy, pcx
from PIL import Image
assert pcx.__file__.startswith(sys.prefix), pcx.__file__
buffer = io.BytesIO()
Image.fromarray(numpy.arange(24, dtype=numpy.uint8).reshape(4, 6)).save(buffer, format="PCX")
buffer.seek(0)
with Image.open(buffer) as image:
    assert image.mode == "L" and image.tobytes() == bytes(range(24))
print("pcx: installed by pip at", pcx.__file__)
PY
)

cd "$here"
"$python" -m pytest -q -p no:cacheprovider -W ignore::DeprecationWarning tests "$@"
