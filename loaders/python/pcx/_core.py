"""Documents, pages and writers over libpcx.

A Document holds one library reader on one source: a path, a bytes-like
block or a file object. Pages are described and decoded by the library;
this module only turns its answers into Python values and its failures
into PcxError.
"""

import ctypes
import io
import os

from . import _library as L

MODES = {"RGBA": L.FORMAT_RGBA8, "RGB": L.FORMAT_RGB8, "L": L.FORMAT_GREY8, "P": L.FORMAT_INDEX8}
_CHANNELS = {"RGBA": 4, "RGB": 3, "L": 1, "P": 1}


class PcxError(OSError):
    """A failure of the library: status is its PCX_ERR_* code, the message
    its own sentence (with the filter's code where the filter failed)."""

    def __init__(self, status, message=None, filter_status=0):
        text = message or L.pcx_error_message(status).decode("utf-8", "replace")
        if status == L.ERR_FILTER and filter_status:
            text = f"{text} (filter status {filter_status})"
        super().__init__(text)
        self.status = status
        self.filter_status = filter_status


class NotPcxError(PcxError):
    """The source is not a PCX or DCX file."""


class LimitError(PcxError):
    """The page or the source is above the reader's limits."""


def _raise_for(status, reader=None, page=None):
    if status == L.OK:
        return
    filter_status = L.pcx_filter_status(reader) if reader else 0
    cls = {L.ERR_NOT_PCX: NotPcxError, L.ERR_LIMIT: LimitError}.get(status, PcxError)
    error = cls(status, None, filter_status)
    if page is not None:
        error.args = (f"page {page}: {error.args[0]}",)
    raise error


class Page:
    """One page as the library describes it. number is 1-based; palette is
    bytes of red, green, blue (palette_colours entries); damage is a frozenset
    of names ("short-data", "no-palette", ...), empty for a sound page."""

    def __init__(self, document, info):
        self._document = document
        self.number = info.number
        self.width = info.width
        self.height = info.height
        self.size = (info.width, info.height)
        self.bits_per_pixel = info.bits_per_pixel
        self.plane_bits = info.plane_bits
        self.planes = info.plane_count
        self.plane_line_bytes = info.plane_line_bytes
        self.version = info.version
        self.encoding = info.encoding
        self.dpi = (info.x_dpi, info.y_dpi)
        self.palette_kind = L.PALETTE_KINDS.get(info.palette_kind, str(info.palette_kind))
        self.palette_colours = info.palette_colours
        self.palette = bytes(info.palette[: 3 * info.palette_colours])
        self.start = info.start
        self.end = info.end
        self.damage_bits = info.damage
        self.damage = frozenset(name for bit, name in L.DAMAGE_BITS if info.damage & bit)
        self.short_row = info.short_row if info.damage & L.DAMAGE_SHORT_DATA else 0

    @property
    def indexed(self):
        """Whether the page decodes to palette indices (1, 4 and 8 bits)."""
        return self.bits_per_pixel in (1, 4, 8)

    def __repr__(self):
        damage = ",".join(sorted(self.damage)) or "sound"
        return f"<pcx.Page {self.number} {self.width}x{self.height} {self.bits_per_pixel}-bit {damage}>"

    def decoded_size(self, mode="RGB"):
        """The bytes to_bytes(mode) gives; raises where the page is above
        the limits or claims more pixels than its data can make."""
        size = ctypes.c_uint64()
        reader = self._document._reader_handle()
        _raise_for(L.pcx_decoded_size(reader, self.number, _format(mode), ctypes.byref(size)), reader, self.number)
        return size.value

    def decode_into(self, mode, buffer):
        """Decodes into a writable buffer of decoded_size(mode) bytes; gives
        (colours, palette bytes) for mode "P"."""
        reader = self._document._reader_handle()
        view = memoryview(buffer).cast("B")
        target = (ctypes.c_uint8 * len(view)).from_buffer(view)
        palette = (ctypes.c_uint8 * 768)()
        colours = ctypes.c_uint32()
        status = L.pcx_decode(reader, self.number, _format(mode), target, len(view), palette, ctypes.byref(colours))
        _raise_for(status, reader, self.number)
        return colours.value, bytes(palette[: 3 * colours.value])

    def decode_rows(self, mode, row):
        """Calls row(y, address, count) for each row, top first: count bytes
        of the row at address, valid during the call only; a true result
        stops the decode (PcxError, status -13)."""
        failure = []

        def each(_user, y, pixels, count):
            try:
                return 1 if row(y, pixels, count) else 0
            except BaseException as error:  # noqa: BLE001 - raised after the call
                failure.append(error)
                return 1

        reader = self._document._reader_handle()
        status = L.pcx_decode_rows(reader, self.number, _format(mode), L.ROW_FN(each), None)
        if failure:
            raise failure[0]
        _raise_for(status, reader, self.number)

    def to_bytes(self, mode="RGB"):
        """The pixels, rows top first, packed: RGBA, RGB, L (grey) or P
        (palette indices, for pages of 1, 4 and 8 bits)."""
        buffer = bytearray(self.decoded_size(mode))
        self.decode_into(mode, buffer)
        return bytes(buffer)

    def to_numpy(self, mode="RGB"):
        """An array of height x width (x channels for RGB and RGBA) uint8."""
        import numpy

        array = numpy.empty(self.decoded_size(mode), dtype=numpy.uint8)
        self.decode_into(mode, array)
        channels = _CHANNELS[mode]
        shape = (self.height, self.width) if channels == 1 else (self.height, self.width, channels)
        return array.reshape(shape)


def _format(mode):
    try:
        return MODES[mode]
    except KeyError:
        raise ValueError(f"mode must be one of {', '.join(MODES)}, not {mode!r}") from None


class Document:
    """A PCX or DCX file opened through the library. Indexing gives pages
    (0-based, as Python sequences go; Page.number is 1-based)."""

    def __init__(self, source, max_pixels=None, max_bytes=None):
        self._reader = None
        self._keep = None
        self._fd = -1
        reader = L.pcx_reader_new()
        if not reader:
            raise MemoryError("no memory for a reader")
        self._reader = reader
        try:
            _raise_for(L.pcx_reader_set_limits(reader, max_pixels or 0, max_bytes or 0), reader)
            self._open(source)
            count = ctypes.c_int32()
            _raise_for(L.pcx_page_count(reader, ctypes.byref(count)), reader)
            self.page_count = count.value
            self._pages = {}
        except BaseException:
            self.close()
            raise

    def _open(self, source):
        reader = self._reader
        if isinstance(source, (str, os.PathLike)):
            _raise_for(L.pcx_reader_open_file(reader, os.fsencode(source)), reader)
        elif isinstance(source, (bytes, bytearray, memoryview)):
            block = bytes(source)
            self._keep = block
            _raise_for(L.pcx_reader_open_memory(reader, block, len(block)), reader)
        elif hasattr(source, "read"):
            fd = _regular_file_descriptor(source)
            if fd >= 0:
                self._fd = os.dup(fd)
                _raise_for(L.pcx_reader_open_fd(reader, self._fd), reader)
            else:
                self._open_stream(source)
        else:
            raise TypeError("a path, a bytes-like object or a file object is needed")

    def _open_stream(self, stream):
        failure = []

        def read(_user, buffer, size):
            try:
                data = stream.read(min(size, 1 << 20))
            except Exception as error:  # noqa: BLE001 - handed back after the call
                failure.append(error)
                return -1
            ctypes.memmove(buffer, data, len(data))
            return len(data)

        callback = L.READ_FN(read)
        status = L.pcx_reader_open_callback(self._reader, callback, None)
        if failure:
            raise failure[0]
        _raise_for(status, self._reader)

    def _reader_handle(self):
        if not self._reader:
            raise ValueError("the document is closed")
        return self._reader

    def __len__(self):
        return self.page_count

    def __getitem__(self, index):
        if index < 0:
            index += self.page_count
        if not 0 <= index < self.page_count:
            raise IndexError("no such page")
        return self.page(index + 1)

    def __iter__(self):
        return (self.page(number) for number in range(1, self.page_count + 1))

    def page(self, number):
        """The page by its 1-based number."""
        page = self._pages.get(number)
        if page is None:
            info = L.PageInfo()
            reader = self._reader_handle()
            _raise_for(L.pcx_describe(reader, number, ctypes.byref(info)), reader, number)
            page = self._pages[number] = Page(self, info)
        return page

    @property
    def pages(self):
        return list(self)

    def close(self):
        if self._reader:
            L.pcx_reader_free(self._reader)
            self._reader = None
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1
        self._keep = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def __del__(self):
        self.close()


def _regular_file_descriptor(stream):
    """The descriptor of a file object that is a regular file read from its
    start, else -1 (such a file is read by the library at its own positions)."""
    try:
        fd = stream.fileno()
        if stream.tell() != 0:
            return -1
        import stat

        return fd if stat.S_ISREG(os.fstat(fd).st_mode) else -1
    except (AttributeError, OSError, io.UnsupportedOperation, ValueError):
        return -1


def open(source, max_pixels=None, max_bytes=None):  # noqa: A001 - the module's entry point
    """Opens a PCX or DCX file: a path, bytes, or a file object. The limits
    default to the library's (2^28 pixels, 1 GiB)."""
    return Document(source, max_pixels, max_bytes)


# ---- Writing --------------------------------------------------------------

def _image_record(pixels, mode, width, height, palette, bits, dpi):
    """The library's image record over pixels; gives (record, buffers kept)."""
    if hasattr(pixels, "__array_interface__"):
        import numpy

        array = numpy.ascontiguousarray(pixels, dtype=numpy.uint8)
        if array.ndim == 3:
            height, width, channels = array.shape
            mode = mode or {3: "RGB", 4: "RGBA"}.get(channels)
        elif array.ndim == 2:
            height, width = array.shape
            mode = mode or ("P" if palette is not None else "L")
        else:
            raise ValueError("an array of height x width (x 3 or 4) is needed")
        data = array.tobytes()
    else:
        data = bytes(pixels)
    mode = mode or "RGB"
    if mode == "1":
        # black and white: indices 0 and 1 of a black, white palette
        mode, palette, bits = "P", b"\x00\x00\x00\xff\xff\xff", 1
        data = data.translate(bytes([0] + [1] * 255))
    if not width or not height:
        raise ValueError("width and height are needed for bytes")
    expected = width * height * _CHANNELS[mode if mode in _CHANNELS else "RGB"]
    if len(data) != expected:
        raise ValueError(f"{len(data)} bytes given, {expected} needed for {width}x{height} {mode}")
    record = L.Image()
    record.width, record.height, record.format = width, height, _format(mode)
    record.pixels = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p)
    record.stride = 0
    kept = [data]
    if mode == "P":
        if palette is None:
            raise ValueError("mode P needs a palette")
        palette = bytes(palette)[: 768 - 768 % 3]
        palette = palette[: len(palette) - len(palette) % 3]
        record.palette = ctypes.cast(ctypes.c_char_p(palette), ctypes.c_void_p)
        record.colours = len(palette) // 3
        kept.append(palette)
    record.bits_per_pixel = bits or 0
    record.x_dpi, record.y_dpi = (int(round(v)) for v in (dpi or (0, 0)))
    return record, kept


def write(path, pixels, mode=None, width=None, height=None, palette=None, bits=0, dpi=None):
    """Writes one page as a new PCX file at path. pixels: a numpy array
    (height x width for L or P, x 3 for RGB, x 4 for RGBA) or bytes with
    width and height; mode "1" takes bytes of 0 (black) and non-zero (white)."""
    record, _kept = _image_record(pixels, mode, width, height, palette, bits, dpi)
    _raise_for(L.pcx_write_file(os.fsencode(path), ctypes.byref(record)))


def append(path, pixels, mode=None, width=None, height=None, palette=None, bits=0, dpi=None):
    """Adds one page to the DCX file at path (made when missing or empty),
    locked against other appends, never losing a page already there;
    gives the new page's number."""
    record, _kept = _image_record(pixels, mode, width, height, palette, bits, dpi)
    number = ctypes.c_int32()
    _raise_for(L.pcx_append_page(os.fsencode(path), ctypes.byref(record), ctypes.byref(number)))
    return number.value


def library_version():
    """The library's version as (major, minor, patch)."""
    v = L.pcx_version()
    return (v // 10000, v // 100 % 100, v % 100)
