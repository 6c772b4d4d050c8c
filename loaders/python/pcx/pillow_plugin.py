"""Pillow's PCX and DCX formats, read and written through the filter.

register() (run when the package is imported) first lets Pillow load its own
plugins (Image.init()), then puts these in place of its PCX and DCX ones, so
none of them is loaded later over ours. Modes are the ones Pillow users
expect: "1" for a black-and-white page, "L" for a grey one, "P" with its
palette for other pages of 1, 4 and 8 bits, "RGB" for the rest. DCX pages
are frames (n_frames, seek, tell). A page whose data ends early raises as a
truncated image unless ImageFile.LOAD_TRUNCATED_IMAGES is set; the missing
rows are then blank, as the filter delivers them. The reader's pixel limit
follows Image.MAX_IMAGE_PIXELS (twice it, where Pillow itself refuses), and
a page above it raises Image.DecompressionBombError before anything is
allocated for it.
"""

import ctypes
import os
import shutil
import tempfile

from PIL import Image, ImageFile, ImagePalette, ImageSequence

from . import _core
from . import _library as L

_DCX_MAGIC = b"\xb1\x68\xde\x3a"
_BLACK_WHITE = (b"\x00\x00\x00\xff\xff\xff", b"\xff\xff\xff\x00\x00\x00")


class DecompressionBombError(Image.DecompressionBombError, _core.LimitError):
    """A page above the limits: Pillow's error, and the package's too."""

    def __init__(self, error):
        _core.LimitError.__init__(self, error.status, error.args[0], error.filter_status)


def _accept_pcx(prefix):
    return prefix[:1] == b"\x0a"


def _accept_dcx(prefix):
    return prefix[:4] == _DCX_MAGIC


def _max_pixels():
    if Image.MAX_IMAGE_PIXELS:
        return min(L.DEFAULT_MAX_PIXELS, 2 * int(Image.MAX_IMAGE_PIXELS))
    return None  # Pillow's check is off: the library's own limit stays


def _layout(page):
    """(Pillow mode, library mode, raw mode) for a page."""
    if page.indexed:
        if page.bits_per_pixel == 1 and page.palette in _BLACK_WHITE:
            return "1", "L", "1;8"
        if page.bits_per_pixel == 8 and (
            page.palette_kind == "grey-ramp" or page.palette == bytes(i for i in range(256) for _ in range(3))
        ):
            return "L", "L", "L"
        return "P", "P", "P"
    return "RGB", "RGB", "RGB"


class _FilterImageFile(ImageFile.ImageFile):
    _close_exclusive_fp_after_loading = False

    def _open(self):
        try:
            self._document = _core.Document(self.fp, max_pixels=_max_pixels())
        except _core.NotPcxError as error:
            raise SyntaxError(str(error)) from error
        self._n_frames = self._document.page_count
        self._frame = -1
        self._loaded_frame = -1
        if "header" in self._document.page(1).damage:
            # nothing of the first page is known: not an image this plugin can name
            raise SyntaxError(f"page 1: {_message(L.ERR_DAMAGED)}")
        self._select(0)

    @property
    def n_frames(self):
        return self._n_frames

    @property
    def is_animated(self):
        return self._n_frames > 1

    def _select(self, frame):
        page = self._document.page(frame + 1)
        for damage, status in (("header", L.ERR_DAMAGED), ("no-pixels", L.ERR_NO_PIXELS)):
            if damage in page.damage:
                raise _core.PcxError(status, f"page {page.number}: {_message(status)}")
        mode, library_mode, raw_mode = _layout(page)
        try:
            page.decoded_size(library_mode)  # the limits and the plausibility check, before any allocation
        except _core.LimitError as error:
            raise DecompressionBombError(error) from error
        self._frame = frame
        self._page = page
        self._library_mode = library_mode
        self._raw_mode = raw_mode
        _set(self, "_mode", mode)
        _set(self, "_size", page.size)
        self.palette = ImagePalette.raw("RGB", page.palette) if mode == "P" else None
        self.info = {"dpi": page.dpi, "pcx_page": page.number, "pcx_damage": sorted(page.damage)}
        self.tile = []
        self.im = None

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._select(frame)

    def tell(self):
        return self._frame

    def load(self):
        if self.im is None or self._loaded_frame != self._frame:
            page = self._page
            if page.short_row and not ImageFile.LOAD_TRUNCATED_IMAGES:
                raise OSError(f"image file is truncated: page {page.number}'s data ends in row {page.short_row}")
            if self.mode == "RGB" and _rows_of(Image.core.new("RGB", (1, 1))):
                # RGBA is the layout Pillow keeps RGB pixels in: each decoded
                # row is copied straight into the image's own row.
                self.im = Image.core.new("RGB", self.size)
                rows = _rows_of(self.im)

                def copy_row(y, pixels, count):
                    ctypes.memmove(rows[y], pixels, count)
                    return False  # go on

                page.decode_rows("RGBA", copy_row)
            elif self.mode == "RGB":
                # RGBA is the layout Pillow keeps RGB pixels in: the decoded
                # buffer is mapped, not unpacked, and its alpha dropped by one copy.
                pixels = bytearray(page.decoded_size("RGBA"))
                page.decode_into("RGBA", pixels)
                mapped = Image.frombuffer("RGBA", self.size, pixels, "raw", "RGBA", 0, 1)
                self.im = mapped.im.convert("RGB")
            else:
                pixels = bytearray(page.decoded_size(self._library_mode))
                page.decode_into(self._library_mode, pixels)
                self.im = Image.core.new(self.mode, self.size)
                self.frombytes(bytes(pixels), "raw", self._raw_mode)
            self._loaded_frame = self._frame
        return Image.Image.load(self)

    # The reader holds its own copy of the file's descriptor: it goes with
    # the file Pillow opened, however the image is closed.
    def close(self):
        self._close_document()
        super().close()

    def __exit__(self, *args):
        self._close_document()
        return super().__exit__(*args)

    def _close_document(self):
        document = getattr(self, "_document", None)
        if document is not None:
            document.close()


class PcxImageFile(_FilterImageFile):
    format = "PCX"
    format_description = "PCX image (PCX filter)"


class DcxImageFile(_FilterImageFile):
    format = "DCX"
    format_description = "DCX multi-page image (PCX filter)"


def _rows_of(core):
    """The row addresses of a Pillow image of 4 bytes a pixel, where this
    Pillow tells them (its unsafe_ptrs), else None."""
    try:
        address = dict(core.unsafe_ptrs)["image32"]
    except (AttributeError, KeyError, TypeError):
        return None
    return (ctypes.c_void_p * core.size[1]).from_address(address) if address else None


def _message(status):
    return L.pcx_error_message(status).decode("utf-8", "replace")


def _set(image, name, value):
    # Pillow 10 keeps mode and size behind read-only properties over these
    # attributes; 9 reads the same attributes through its size property and
    # mode directly.
    setattr(image, name, value)
    if name == "_mode" and not isinstance(getattr(type(image), "mode", None), property):
        image.mode = value


# ---- Saving ---------------------------------------------------------------

def _page_arguments(im):
    """(pixels, mode, palette, bits, dpi) for the library from a Pillow image."""
    info = im.encoderinfo if hasattr(im, "encoderinfo") else {}
    dpi = info.get("dpi") or im.info.get("dpi")
    bits = int(info.get("bits", 0))
    mode = im.mode
    if mode == "LA":
        im, mode = im.convert("L"), "L"
    elif mode == "PA":
        im, mode = im.convert("RGB"), "RGB"
    if mode == "1":
        return im.convert("L").tobytes(), "1", None, 1, dpi
    if mode == "P":
        palette = bytes(im.getpalette() or b"")
        return im.tobytes(), "P", palette, bits, dpi
    if mode in ("L", "RGB", "RGBA"):
        return im.tobytes(), mode, None, 0, dpi
    raise ValueError(f"cannot write mode {mode} as PCX")


def _write_page(writer, path, im):
    pixels, mode, palette, bits, dpi = _page_arguments(im)
    return writer(path, pixels, mode, im.width, im.height, palette, bits, dpi)


def _copy_into(path, fp):
    with open(path, "rb") as made:
        shutil.copyfileobj(made, fp, 1 << 20)


def _save_pcx(im, fp, filename):
    with tempfile.TemporaryDirectory(prefix="pcx-") as folder:
        path = os.path.join(folder, "page.pcx")
        _write_page(_core.write, path, im)
        _copy_into(path, fp)


def _frames(im, save_all):
    images = [im]
    if save_all:
        images += list(im.encoderinfo.get("append_images", []))
    for image in images:
        frames = ImageSequence.Iterator(image) if save_all else [image]
        for frame in frames:
            frame.encoderinfo = im.encoderinfo
            yield frame


def _save_dcx(im, fp, filename, save_all=False):
    frames = _frames(im, save_all)
    if im.encoderinfo.get("append") and filename and os.path.exists(filename):
        # Pillow opened the file without truncating it: each page goes on
        # through the library's append, which never loses a page already there.
        for frame in frames:
            _write_page(_core.append, filename, frame)
        return
    with tempfile.TemporaryDirectory(prefix="pcx-") as folder:
        path = os.path.join(folder, "pages.dcx")
        for frame in frames:
            _write_page(_core.append, path, frame)
        _copy_into(path, fp)


def _save_all_dcx(im, fp, filename):
    _save_dcx(im, fp, filename, save_all=True)


def register():
    """Puts the filter's PCX and DCX formats in place of Pillow's own."""
    Image.init()
    Image.register_open(PcxImageFile.format, PcxImageFile, _accept_pcx)
    Image.register_open(DcxImageFile.format, DcxImageFile, _accept_dcx)
    # Tried before the other formats, whose own tests could claim a PCX file.
    for name in (PcxImageFile.format, DcxImageFile.format):
        while name in Image.ID:
            Image.ID.remove(name)
    Image.ID[:0] = [DcxImageFile.format, PcxImageFile.format]
    Image.register_save(PcxImageFile.format, _save_pcx)
    Image.register_save(DcxImageFile.format, _save_dcx)
    Image.register_save_all(DcxImageFile.format, _save_all_dcx)
    Image.register_extension(PcxImageFile.format, ".pcx")
    Image.register_extension(DcxImageFile.format, ".dcx")
    Image.register_mime(PcxImageFile.format, "image/x-pcx")
    Image.register_mime(DcxImageFile.format, "image/x-dcx")
