"""Every page of the corpus through Image.open, from a path and from a
BytesIO, against pcx decode; never worse than Pillow's own plugins."""

import io
import json

import pytest
from PIL import Image, ImageFile

import pcx
from conftest import CORPUS, assert_same_page, corpus_files, corpus_params, reference_page, stock_pillow

_STOCK_SCRIPT = """
import json, sys
from PIL import Image
read = []
for path in sys.argv[2:]:
    try:
        with Image.open(sys.argv[1] + '/' + path) as image:
            image.load()
        read.append(path)
    except Exception:
        pass
print(json.dumps(read))
"""


@pytest.fixture(scope="module")
def stock_reads():
    files = corpus_files()
    return set(json.loads(stock_pillow(_STOCK_SCRIPT, CORPUS, *files))) if files else set()


def _open(path, source):
    return Image.open(path if source == "path" else io.BytesIO(path.read_bytes()))


@pytest.mark.parametrize("source", ["path", "bytesio"])
@pytest.mark.parametrize("name", corpus_params())
def test_pages_equal_pcx_decode(name, source, tool, tmp_path, stock_reads, monkeypatch):
    path = CORPUS / name
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)  # pcx decode blanks missing rows too
    try:
        image = _open(path, source)
        frames = image.n_frames
    except (OSError, SyntaxError) as error:
        # refused: pcx refuses it as well, and so does Pillow on its own
        assert reference_page(tool, path, 1, tmp_path) is None, f"refused: {error}"
        assert name not in stock_reads
        assert str(error)  # the library's sentence, not an empty error
        return
    with image:
        for frame in range(frames):
            image.seek(frame)
            assert image.tell() == frame
            reference = reference_page(tool, path, frame + 1, tmp_path)
            if reference is None:
                with pytest.raises((OSError, Image.DecompressionBombError)):
                    image.load()
                assert name not in stock_reads
                continue
            image.load()
            assert_same_page(image, reference)


@pytest.mark.parametrize("name", corpus_params())
def test_damage_report_matches_the_plugin(name):
    """pcx.open describes what Image.open shows: size, and a page short of
    data only where the plugin calls the image truncated."""
    try:
        document = pcx.open(CORPUS / name)
    except pcx.PcxError as error:
        with pytest.raises((OSError, SyntaxError)):
            Image.open(CORPUS / name)
        assert error.status < 0
        return
    with document:
        page = document[0]
        try:
            image = Image.open(CORPUS / name)
        except OSError:
            assert page.damage & {"no-pixels", "header", "implausible"}
            return
        with image:
            assert image.size == page.size
            assert image.n_frames == len(document)
            assert image.info["pcx_damage"] == sorted(page.damage)
