"""The embedding library, libpcx, through ctypes.

Only declarations live here: the records and functions of <pcx/pcx.h> and
how the shared library is found. Everything a page is, how it decodes and
how a file is written is the library's answer; nothing is decided here.

The library is looked up as PCX_LIBRARY names it (a path), else where the
system's loader finds libpcx (its soname first, then ctypes.util).
"""

import ctypes
import ctypes.util
import os
import sys

OK = 0
ERR_ARGUMENT = -1
ERR_NO_MEMORY = -2
ERR_OPEN = -3
ERR_NOT_PCX = -4
ERR_NO_PAGE = -5
ERR_DAMAGED = -6
ERR_NO_PIXELS = -7
ERR_LIMIT = -8
ERR_IMPLAUSIBLE = -9
ERR_SHORT_PAGE = -10
ERR_BUFFER = -11
ERR_FORMAT = -12
ERR_STOPPED = -13
ERR_FILTER = -14
ERR_WRITE = -15
ERR_FULL = -16
ERR_STATE = -17

FORMAT_RGBA8 = 1
FORMAT_RGB8 = 2
FORMAT_GREY8 = 3
FORMAT_INDEX8 = 4

DEFAULT_MAX_PIXELS = 1 << 28
DEFAULT_MAX_BYTES = 1 << 30

PALETTE_KINDS = {0: "none", 1: "header", 2: "fixed-eight", 3: "extended", 4: "grey-ramp"}

DAMAGE_BITS = (
    (0x1, "short-data"),
    (0x2, "no-palette"),
    (0x4, "unknown-layout"),
    (0x8, "short-lines"),
    (0x10, "no-pixels"),
    (0x20, "implausible"),
    (0x40, "entry-past-end"),
    (0x80, "entry-in-directory"),
    (0x100, "entry-repeated"),
    (0x200, "header"),
)
DAMAGE_SHORT_DATA = 0x1


class PageInfo(ctypes.Structure):
    _fields_ = [
        ("number", ctypes.c_int32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("bits_per_pixel", ctypes.c_int32),
        ("plane_bits", ctypes.c_int32),
        ("plane_count", ctypes.c_int32),
        ("plane_line_bytes", ctypes.c_int32),
        ("version", ctypes.c_int32),
        ("encoding", ctypes.c_int32),
        ("x_dpi", ctypes.c_int32),
        ("y_dpi", ctypes.c_int32),
        ("palette_kind", ctypes.c_int32),
        ("palette_colours", ctypes.c_uint32),
        ("palette", ctypes.c_uint8 * 768),
        ("start", ctypes.c_uint32),
        ("end", ctypes.c_uint32),
        ("damage", ctypes.c_uint32),
        ("short_row", ctypes.c_int32),
        ("reserved", ctypes.c_uint8 * 64),
    ]


class Image(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("format", ctypes.c_int32),
        ("pixels", ctypes.c_void_p),
        ("stride", ctypes.c_uint64),
        ("palette", ctypes.c_void_p),
        ("colours", ctypes.c_uint32),
        ("bits_per_pixel", ctypes.c_int32),
        ("x_dpi", ctypes.c_int32),
        ("y_dpi", ctypes.c_int32),
        ("reserved", ctypes.c_uint8 * 32),
    ]


ROW_FN = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32)
READ_FN = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64)


def _candidates():
    named = os.environ.get("PCX_LIBRARY")
    if named:
        return [named]
    if sys.platform == "win32":
        names = ["libpcx.dll", "pcx.dll"]
    elif sys.platform == "darwin":
        names = ["libpcx.1.dylib", "libpcx.dylib"]
    else:
        names = ["libpcx.so.1"]
    found = ctypes.util.find_library("pcx")
    if found and found not in names:
        names.append(found)
    return names


def _load():
    failures = []
    for name in _candidates():
        try:
            return ctypes.CDLL(name)
        except OSError as error:
            failures.append(f"{name}: {error}")
    raise ImportError("libpcx could not be loaded (set PCX_LIBRARY to its path): " + "; ".join(failures))


lib = _load()

_i32 = ctypes.c_int32
_u64 = ctypes.c_uint64
_p = ctypes.c_void_p


def _declare(name, restype, *argtypes):
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


pcx_version = _declare("pcx_version", ctypes.c_uint32)
pcx_error_message = _declare("pcx_error_message", ctypes.c_char_p, _i32)
pcx_reader_new = _declare("pcx_reader_new", _p)
pcx_reader_free = _declare("pcx_reader_free", None, _p)
pcx_reader_set_limits = _declare("pcx_reader_set_limits", _i32, _p, _u64, _u64)
pcx_reader_open_file = _declare("pcx_reader_open_file", _i32, _p, ctypes.c_char_p)
pcx_reader_open_fd = _declare("pcx_reader_open_fd", _i32, _p, _i32)
pcx_reader_open_memory = _declare("pcx_reader_open_memory", _i32, _p, _p, _u64)
pcx_reader_open_callback = _declare("pcx_reader_open_callback", _i32, _p, READ_FN, _p)
pcx_page_count = _declare("pcx_page_count", _i32, _p, ctypes.POINTER(_i32))
pcx_describe = _declare("pcx_describe", _i32, _p, _i32, ctypes.POINTER(PageInfo))
pcx_decoded_size = _declare("pcx_decoded_size", _i32, _p, _i32, _i32, ctypes.POINTER(_u64))
pcx_decode = _declare(
    "pcx_decode", _i32, _p, _i32, _i32, _p, _u64, ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(ctypes.c_uint32)
)
pcx_decode_rows = _declare("pcx_decode_rows", _i32, _p, _i32, _i32, ROW_FN, _p)
pcx_filter_status = _declare("pcx_filter_status", _i32, _p)
pcx_write_file = _declare("pcx_write_file", _i32, ctypes.c_char_p, ctypes.POINTER(Image))
pcx_append_page = _declare("pcx_append_page", _i32, ctypes.c_char_p, ctypes.POINTER(Image), ctypes.POINTER(_i32))
