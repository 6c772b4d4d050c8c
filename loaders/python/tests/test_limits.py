"""Limits: headers claiming more than their data can make, Pillow's
MAX_IMAGE_PIXELS, and pages whose data ends early."""

import struct
import warnings

import numpy
import pytest
from PIL import Image, ImageFile

import pcx
from conftest import CORPUS, reference_page


def _header(width, height, bits=8, planes=3, line_bytes=None):
    """A version 5, run-length coded page header."""
    line_bytes = line_bytes or (width * bits + 7) // 8 + ((width * bits + 7) // 8) % 2
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, bits])
    struct.pack_into("<4H2H", header, 4, 0, 0, width - 1, height - 1, 72, 72)
    header[65] = planes
    struct.pack_into("<2H", header, 66, line_bytes, 1)
    return bytes(header)


OVERSIZED = [
    pytest.param(_header(30000, 30000) + b"\xc1\x00" * 8, id="Huge24BitTinyData"),
    pytest.param(_header(32000, 20000, 8, 1) + b"\xff\x00" * 64 + b"\x0c" + bytes(768), id="Huge8Bit"),
    pytest.param(_header(32767, 32767, 1, 1) + b"\x00", id="Huge1BitOneByte"),
]


@pytest.mark.parametrize("data", OVERSIZED)
@pytest.mark.parametrize("pillow_limit", [None, Image.MAX_IMAGE_PIXELS], ids=["PillowCheckOff", "PillowCheckOn"])
def test_oversized_headers_raise_at_open(data, pillow_limit, monkeypatch, tmp_path, as_bytesio):
    """Raised by Image.open, before a pixel buffer exists (a 30000 x 30000
    page would need 2.7 GB), with the library's sentence."""
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", pillow_limit)
    path = tmp_path / "oversized.pcx"
    path.write_bytes(data)
    for source in (path, as_bytesio(path)):
        with pytest.raises((pcx.PcxError, Image.DecompressionBombError)) as caught:
            Image.open(source)
        assert "more pixels than its data" in str(caught.value) or "limits" in str(caught.value)


@pytest.mark.parametrize("name", ["pillow/pcx_overrun.bin", "sam2p_POC/POC_1", "sam2p_POC/68.jpg"])
def test_corpus_pages_cut_short_read_with_their_damage(name):
    """Small pages whose data ends early (made to overrun other readers):
    read whole, the missing rows blank, the damage named, as pcx decode
    writes them; only a claim far beyond what the data can make is refused."""
    if not (CORPUS / name).is_file():
        pytest.skip(f"no corpus at {CORPUS} (set PCX_CORPUS)")
    with pcx.open(CORPUS / name) as doc:
        page = doc[0]
        assert page.damage
        width, height = page.size
        assert len(page.to_bytes("RGB")) == width * height * 3


def test_max_image_pixels_is_respected(monkeypatch, tmp_path):
    path = tmp_path / "two.dcx"
    pcx.append(path, numpy.zeros((10, 10, 3), numpy.uint8))
    pcx.append(path, numpy.zeros((40, 40, 3), numpy.uint8))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 150)
    with warnings.catch_warnings():
        warnings.simplefilter("error", Image.DecompressionBombWarning)
        with Image.open(path) as image:
            with pytest.raises(Image.DecompressionBombError):
                image.seek(1)  # 1600 pixels, above twice the limit
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 40)
    with pytest.raises(Image.DecompressionBombError) as caught:
        Image.open(path)
    assert isinstance(caught.value, pcx.LimitError)
    with pytest.raises(pcx.LimitError):
        pcx.open(path, max_pixels=99)[0].to_bytes()


def test_a_page_that_ends_early(monkeypatch, tmp_path, tool):
    """Pillow's convention: a truncated image raises unless
    LOAD_TRUNCATED_IMAGES; then the missing rows are blank, as pcx writes."""
    whole = tmp_path / "whole.pcx"
    pcx.write(whole, numpy.random.default_rng(1).integers(0, 256, (30, 40, 3), dtype=numpy.uint8))
    short = tmp_path / "short.pcx"
    short.write_bytes(whole.read_bytes()[: 128 + 40 * 3 * 20])
    page = pcx.open(short)[0]
    assert "short-data" in page.damage and 0 < page.short_row <= 30
    with Image.open(short) as image:
        with pytest.raises(OSError, match="truncated"):
            image.load()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(short) as image:
        image.load()
        assert image.tobytes() == reference_page(tool, short, 1, tmp_path).tobytes()
