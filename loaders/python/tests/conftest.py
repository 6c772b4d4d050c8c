"""What the tests share: the pcx tool as the reference for pixels, the
shared corpus, and decodings made by other programs.

PCX_LIBRARY names libpcx (else build/dev/bin of this tree, else the
system's loader), PCX_TOOL the
pcx tool (else build/dev/bin/pcx of this tree), PCX_CORPUS the corpus
(else the shared corpus beside this tree).
"""

import io
import os
import pathlib
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(HERE.parent))
_BUILT = ROOT / "build" / "dev" / "bin" / "libpcx.so.1"
if "PCX_LIBRARY" not in os.environ and _BUILT.is_file():
    os.environ["PCX_LIBRARY"] = str(_BUILT)

import pcx  # noqa: E402  (after the path, so this tree's package is tested)

CORPUS = pathlib.Path(os.environ.get("PCX_CORPUS") or ROOT.parent / "shared" / "corpus")
TOOL = pathlib.Path(os.environ.get("PCX_TOOL") or ROOT / "build" / "dev" / "bin" / "pcx")
_SKIPPED_SUFFIXES = {".png", ".md", ".txt", ".json"}


def corpus_files():
    """The PCX and DCX files of the corpus (references and notes left out)."""
    if not CORPUS.is_dir():
        return []
    return sorted(
        path.relative_to(CORPUS).as_posix()
        for path in CORPUS.rglob("*")
        if path.is_file() and path.suffix.lower() not in _SKIPPED_SUFFIXES and "_peer-decodings" not in path.parts
    )


def corpus_params():
    files = corpus_files()
    if not files:
        return [pytest.param(None, marks=pytest.mark.skip(reason=f"no corpus at {CORPUS} (set PCX_CORPUS)"))]
    return files


@pytest.fixture(scope="session")
def tool():
    if not TOOL.is_file():
        pytest.skip(f"no pcx tool at {TOOL} (set PCX_TOOL)")
    return TOOL


def reference_page(tool, path, number, folder):
    """pcx decode's PNG of one page, opened by Pillow's own PNG reader, or
    None where pcx refuses the page."""
    out = pathlib.Path(folder) / f"reference-{number}.png"
    done = subprocess.run(
        [str(tool), "decode", str(path), str(out), "--page", str(number)], capture_output=True, text=True
    )
    if done.returncode != 0:
        return None
    from PIL import Image

    with Image.open(out) as image:
        image.load()
        return image.copy()


def assert_same_page(image, reference):
    """Equal pixels and, for palette images both, the same indices and palette."""
    assert image.size == reference.size
    assert image.convert("RGB").tobytes() == reference.convert("RGB").tobytes()
    if image.mode == "P" and reference.mode == "P":
        assert image.tobytes() == reference.tobytes()
        used = 3 * (max(image.tobytes()) + 1)
        assert image.getpalette()[:used] == reference.getpalette()[:used]


def stock_pillow(script, *args):
    """Runs a script in a Python that has not imported this package, so
    Pillow's own plugins answer; gives its standard output."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture
def as_bytesio():
    return lambda path: io.BytesIO(pathlib.Path(path).read_bytes())
