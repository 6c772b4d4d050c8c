"""What the plugin and the package write reads back as written: in pcx, in
GraphicsMagick and in Pillow's own plugins where they read the page."""

import io
import json
import shutil
import subprocess

import numpy
import pytest
from PIL import Image

import pcx
from conftest import assert_same_page, reference_page, stock_pillow


def _picture(mode, width, height, colours=256):
    """A picture with every row different, in the mode."""
    y, x = numpy.mgrid[0:height, 0:width]
    if mode == "1":
        return Image.fromarray(((x * 3 + y * 5) % 7 < 3).astype(numpy.uint8) * 255).convert("1")
    if mode == "L":
        return Image.fromarray(((x * 7 + y * 13) % 256).astype(numpy.uint8), "L")
    if mode == "P":
        image = Image.fromarray(((x + 2 * y) % colours).astype(numpy.uint8), "P")
        image.putpalette(bytes((i * 37 + c * 91) % 256 for i in range(colours) for c in range(3)))
        return image
    channels = 4 if mode == "RGBA" else 3
    planes = [(x * 5 + y * 3 + c * 50) % 256 for c in range(channels)]
    if channels == 4:
        planes[3] = numpy.full_like(x, 255)
    return Image.fromarray(numpy.stack(planes, axis=-1).astype(numpy.uint8), mode)


# mode, width, height, extra save options, the mode it reads back as
ROUND_TRIPS = [
    pytest.param("1", 9, 7, {}, "1", id="BlackWhiteOddWidth"),
    pytest.param("1", 511, 3, {}, "1", id="BlackWhite511"),
    pytest.param("L", 7, 5, {}, "L", id="Grey"),
    pytest.param("P", 9, 4, {"bits": 4}, "P", id="Sixteen4Bit"),
    pytest.param("P", 8, 8, {}, "P", id="Sixteen8Bit"),
    pytest.param("P", 33, 17, {}, "P", id="TwoFiftySix"),
    pytest.param("RGB", 1, 1, {}, "RGB", id="RgbOnePixel"),
    pytest.param("RGB", 31, 9, {}, "RGB", id="RgbOddWidth"),
    pytest.param("RGBA", 8, 3, {}, "RGB", id="RgbaLosesAlpha"),
]


@pytest.mark.parametrize("mode,width,height,options,read_mode", ROUND_TRIPS)
def test_saved_pcx_reads_back(mode, width, height, options, read_mode, tmp_path, tool):
    colours = 16 if "Sixteen" in str(options) or options.get("bits") == 4 or width == 8 else 256
    picture = _picture(mode, width, height, colours)
    path = tmp_path / "page.pcx"
    picture.save(path, dpi=(150, 300), **options)
    with Image.open(path) as back:
        assert (back.format, back.mode, back.size) == ("PCX", read_mode, picture.size)
        assert back.info["dpi"] == (150, 300)
        assert back.convert("RGB").tobytes() == picture.convert("RGB").tobytes()
        if mode == "P":
            assert back.tobytes() == picture.tobytes()
        assert_same_page(back, reference_page(tool, path, 1, tmp_path))


def _pages():
    return [_picture("RGB", 31, 9), _picture("P", 33, 17), _picture("1", 20, 11), _picture("L", 5, 6),
            _picture("P", 12, 4, 16)]


def _gm_page(path, index, folder):
    out = folder / f"gm-{index}.ppm"
    subprocess.run(["gm", "convert", f"{path}[{index}]", str(out)], check=True, capture_output=True)
    with Image.open(out) as image:
        return image.convert("RGB").tobytes()


_STOCK_DCX = """
import json, sys
from PIL import Image
pages = []
with Image.open(sys.argv[1]) as image:
    for frame in range(image.n_frames):
        try:
            image.seek(frame)
            pages.append(image.convert("RGB").tobytes().hex())
        except Exception:
            pages.append(None)
print(json.dumps(pages))
"""


def test_save_all_dcx_reads_back_everywhere(tmp_path, tool):
    pages = _pages()
    path = tmp_path / "pages.dcx"
    pages[0].save(path, save_all=True, append_images=pages[1:])
    expected = [page.convert("RGB").tobytes() for page in pages]
    with Image.open(path) as back:
        assert back.format == "DCX" and back.n_frames == len(pages)
        for frame, page in enumerate(pages):
            back.seek(frame)
            assert back.convert("RGB").tobytes() == expected[frame], f"page {frame + 1}"
            assert_same_page(back, reference_page(tool, path, frame + 1, tmp_path))
    if shutil.which("gm"):
        for index in range(len(pages)):
            assert _gm_page(path, index, tmp_path) == expected[index], f"GraphicsMagick, page {index + 1}"
    stock = json.loads(stock_pillow(_STOCK_DCX, path))
    assert len(stock) == len(pages)
    read = [index for index, page in enumerate(stock) if page is not None]
    for index in read:
        assert bytes.fromhex(stock[index]) == expected[index], f"Pillow's own reader, page {index + 1}"
    assert 0 in read  # a 24-bit page is a variant Pillow's own reader knows
    # Pillow's own reader fails to seek to a page of another mode than the
    # first, and reads an 8-bit page's lines from the file's offset 128, not
    # the page's: each page of 1 or 24 bits as the first of its own DCX.
    depths = [page.bits_per_pixel for page in pcx.open(path)]
    for index, page in enumerate(pages):
        if depths[index] not in (1, 24):
            continue
        single = tmp_path / f"single-{index}.dcx"
        page.save(single)
        assert bytes.fromhex(json.loads(stock_pillow(_STOCK_DCX, single))[0]) == expected[index], f"page {index + 1}"


def test_dcx_into_a_file_object_and_appended_in_place(tmp_path):
    pages = _pages()
    buffer = io.BytesIO()
    pages[0].save(buffer, format="DCX", save_all=True, append_images=pages[1:3])
    path = tmp_path / "grown.dcx"
    path.write_bytes(buffer.getvalue())
    pages[3].save(path, format="DCX", append=True)  # through the library's append, nothing lost
    with Image.open(path) as back:
        assert back.n_frames == 4
        for frame in range(4):
            back.seek(frame)
            assert back.convert("RGB").tobytes() == pages[frame].convert("RGB").tobytes()
        with pytest.raises(EOFError):
            back.seek(4)


def test_multi_frame_images_are_saved_frame_by_frame(tmp_path):
    path = tmp_path / "first.dcx"
    _pages()[0].save(path, save_all=True, append_images=_pages()[1:3])
    with Image.open(path) as three:
        three.save(tmp_path / "copy.dcx", save_all=True, append_images=[_picture("L", 4, 4)])
    assert len(pcx.open(tmp_path / "copy.dcx")) == 4


def test_package_writes_and_appends_arrays(tmp_path):
    rgb = numpy.asarray(_picture("RGB", 13, 5))
    pcx.write(tmp_path / "one.pcx", rgb)
    assert numpy.array_equal(pcx.open(tmp_path / "one.pcx")[0].to_numpy(), rgb)
    grey = numpy.asarray(_picture("L", 6, 4))
    numbers = [pcx.append(tmp_path / "book.dcx", rgb), pcx.append(tmp_path / "book.dcx", grey)]
    assert numbers == [1, 2]
    with pcx.open(tmp_path / "book.dcx") as book:
        assert [page.size for page in book] == [(13, 5), (6, 4)]
        assert numpy.array_equal(book[1].to_numpy("L"), grey)
        assert book[1].to_bytes("L") == grey.tobytes()


@pytest.mark.parametrize(
    "mode,error",
    [pytest.param("I", ValueError, id="IntegerMode"), pytest.param("F", ValueError, id="FloatMode")],
)
def test_modes_without_a_pcx_form_are_refused(mode, error, tmp_path):
    with pytest.raises(error):
        Image.new(mode, (4, 4)).save(tmp_path / "x.pcx")
    assert not (tmp_path / "x.pcx").exists() or (tmp_path / "x.pcx").stat().st_size == 0


def test_library_failures_carry_its_message(tmp_path):
    with pytest.raises(pcx.PcxError, match="out of its range") as caught:
        pcx.write(tmp_path / "x.pcx", b"\x05" * 4, mode="P", width=2, height=2, palette=b"\0" * 6, bits=1)
    assert caught.value.status == -1
    with pytest.raises(pcx.NotPcxError):
        pcx.open(b"GIF89a" + bytes(200))
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(io.BytesIO(b"\x0a" + bytes(10)))


def test_closed_images_hold_no_descriptor(tmp_path):
    import gc
    import os

    path = tmp_path / "two.dcx"
    _pages()[0].save(path, save_all=True, append_images=_pages()[1:2])
    gc.collect()  # readers an earlier test left to the collector
    before = len(os.listdir("/proc/self/fd"))
    kept = []
    for _ in range(40):
        with Image.open(path) as image:
            image.load()
            kept.append(image)
        closed = Image.open(path)
        closed.close()
        kept.append(closed)
    assert len(os.listdir("/proc/self/fd")) == before
    assert kept[0].convert("RGB").tobytes() == _pages()[0].tobytes()  # loaded pixels stay
