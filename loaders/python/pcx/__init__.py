"""PCX images and DCX multi-page files through the PCX filter's library.

    import pcx
    with pcx.open("scan.dcx") as document:
        for page in document:
            print(page.number, page.size, page.bits_per_pixel, sorted(page.damage))
            pixels = page.to_numpy()          # height x width x 3

Importing the package also makes Pillow open and save PCX and DCX files
through the filter (see pcx.pillow_plugin), when Pillow is installed.
"""

from ._core import (  # noqa: F401
    Document,
    LimitError,
    NotPcxError,
    Page,
    PcxError,
    append,
    library_version,
    open,
    write,
)
from ._library import DEFAULT_MAX_BYTES, DEFAULT_MAX_PIXELS  # noqa: F401

__version__ = "1.0.0"

try:
    from . import pillow_plugin as _pillow_plugin
except ImportError:  # Pillow is not installed: the package works without it
    _pillow_plugin = None
else:
    _pillow_plugin.register()
