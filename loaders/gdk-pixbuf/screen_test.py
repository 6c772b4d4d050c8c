#!/usr/bin/python3
"""Eye of GNOME shows page 1 of a DCX file: run under a display (xvfb-run),
it opens the file, takes screenshots until the page's centre appears on the
screen and compares a 48x48 crop of it with `pcx decode`'s pixels (the
viewer shows a page smaller than its window at its own size, so the crop
is compared unscaled). Usage: screen_test.py FILE PCX_TOOL."""
import os
import subprocess
import sys
import tempfile
import time

import gi
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf  # noqa: E402

path, pcx = sys.argv[1], sys.argv[2]
CROP = 48


def rows_of(pixbuf):
    width, stride, channels = pixbuf.get_width(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    data = pixbuf.get_pixels()
    out = []
    for y in range(pixbuf.get_height()):
        row = data[y * stride:y * stride + width * channels]
        out.append(bytes(row) if channels == 3 else bytes(b for i, b in enumerate(row) if i % 4 != 3))
    return out


with tempfile.TemporaryDirectory() as scratch:
    reference = os.path.join(scratch, "page.png")
    subprocess.run([pcx, "decode", path, reference, "--depth", "24"], check=True)
    page = rows_of(GdkPixbuf.Pixbuf.new_from_file(reference))
    width = len(page[0]) // 3
    top, left = len(page) // 2 - CROP // 2, width // 2 - CROP // 2
    crop = [row[left * 3:(left + CROP) * 3] for row in page[top:top + CROP]]
    assert len(crop) == CROP and all(len(row) == CROP * 3 for row in crop), "the page is smaller than the crop"

    viewer = subprocess.Popen(["eog", "--new-instance", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    found = None
    try:
        deadline = time.monotonic() + 30
        while found is None and time.monotonic() < deadline:
            time.sleep(1)
            root = Gdk.get_default_root_window()
            shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
            screen = rows_of(shot)
            for y, row in enumerate(screen[:len(screen) - CROP]):
                x = row.find(crop[0])
                while x >= 0 and found is None:
                    if x % 3 == 0 and all(screen[y + i][x:x + CROP * 3] == crop[i] for i in range(CROP)):
                        found = (x // 3, y)
                        shot.savev(os.path.join(tempfile.gettempdir(), "eog-dcx-screen.png"), "png", [], [])
                    x = row.find(crop[0], x + 1)
                if found:
                    break
    finally:
        viewer.terminate()
        viewer.wait()
if found is None:
    print(f"FAIL: the centre of {path} never appeared on the screen")
    print("0 passed, 1 failed")
    sys.exit(1)
print(f"the page's centre crop is on the screen at {found[0]},{found[1]} (screenshot {tempfile.gettempdir()}/eog-dcx-screen.png)")
print("1 passed, 0 failed")
