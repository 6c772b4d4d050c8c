#!/usr/bin/env python3
"""The gdk-pixbuf loader inside gdk-pixbuf itself (through python3-gi).

Every corpus file is loaded whole (Pixbuf.new_from_file) and through a
PixbufLoader fed in small random chunks, which finds the type from the
bytes alone; the pixels must equal `pcx decode`'s, and a file that `pcx
decode` refuses must fail in both, quickly, with the library's sentence.
Then every file is damaged at random places many times over and each
damaged copy must load or fail within a time bound, never crash or hang.
Exit 77 (skipped) without python3-gi or without the corpus.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("--cache", required=True, help="loaders.cache naming the built module")
parser.add_argument("--pcx", required=True, help="the pcx tool, for the reference pixels")
parser.add_argument("--corpus", default=os.environ.get("PCX_CORPUS") or os.environ.get("PCX_CORPUS_DEFAULT"))
parser.add_argument("--mutations", type=int, default=100, help="damaged copies per file")
args = parser.parse_args()

os.environ["GDK_PIXBUF_MODULE_FILE"] = os.path.abspath(args.cache)
# gdk-pixbuf finds a file's type through the MIME database: this package's
# definitions go into a scratch data folder ahead of the system's.
data_home = tempfile.TemporaryDirectory()
os.makedirs(os.path.join(data_home.name, "mime", "packages"))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pcx-dcx.xml"), "rb") as source:
    open(os.path.join(data_home.name, "mime", "packages", "pcx-dcx.xml"), "wb").write(source.read())
subprocess.run(["update-mime-database", os.path.join(data_home.name, "mime")], check=True, capture_output=True)
os.environ["XDG_DATA_HOME"] = data_home.name
os.environ["XDG_DATA_DIRS"] = data_home.name + ":" + os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share")
try:
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib
except (ImportError, ValueError) as error:
    print(f"skipped: python3-gi with GdkPixbuf is missing ({error})")
    sys.exit(77)
if not args.corpus or not os.path.isdir(args.corpus):
    print("skipped: no corpus (PCX_CORPUS)")
    sys.exit(77)

# Pages the library would refuse while `pcx decode` draws them.
# (The library and `pcx decode` hold pages to one bound now: a page cut
# short is drawn with blank lines by both, so no corpus file is refused by
# one and drawn by the other.)
IMPLAUSIBLE = set()
# Files that are no PCX or DCX file at all.
NOT_PCX = {"kryptan-pcx/cga-pcx.txt"}

# A load of any corpus file, whole or damaged, takes well under this; a
# file the library refuses fails faster still (before anything is decoded).
TIME_BOUND = 5.0
REFUSAL_BOUND = 1.0
passed = 0
failures = []


def check(ok, name, what):
    global passed
    if ok:
        passed += 1
    else:
        failures.append(f"{name}: {what}")
        print(f"FAIL {name}: {what}")


def corpus_files():
    for folder, dirs, files in os.walk(args.corpus):
        dirs[:] = sorted(d for d in dirs if not d.startswith("_"))
        for name in sorted(files):
            if name != "MANIFEST.md" and not name.endswith(".png"):
                yield os.path.join(folder, name)


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == b"P6" and fields[3] == b"255", path
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def reference(path, scratch):
    """(width, height, RGB bytes) from `pcx decode`, or None when it refuses the file."""
    out = os.path.join(scratch, "reference.ppm")
    result = subprocess.run([args.pcx, "decode", path, out], capture_output=True)
    if result.returncode != 0:
        return None
    return read_ppm(out)


def rgb_of(pixbuf):
    """The pixbuf's rows packed, 3 bytes a pixel."""
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    channels = pixbuf.get_n_channels()
    data = pixbuf.get_pixels()
    rows = []
    for y in range(height):
        row = data[y * stride:y * stride + width * channels]
        if channels == 4:
            row = bytes(b for i, b in enumerate(row) if i % 4 != 3)
        rows.append(bytes(row))
    return b"".join(rows)


def load_whole(path):
    return GdkPixbuf.Pixbuf.new_from_file(path)


def load_in_chunks(data, rng):
    loader = GdkPixbuf.PixbufLoader()
    pos = 0
    try:
        while pos < len(data):
            step = rng.randint(1, 97)
            loader.write(data[pos:pos + step])
            pos += step
    finally:
        loader.close()  # raises the load's error, if any
    return loader.get_pixbuf()


def compare(name, expected, how, load):
    started = time.monotonic()
    try:
        pixbuf, error = load(), None
    except GLib.Error as caught:
        pixbuf, error = None, caught
    took = time.monotonic() - started
    check(took < TIME_BOUND, name, f"{how} took {took:.1f} s")
    if expected is None:
        check(took < REFUSAL_BOUND, name, f"{how} took {took:.2f} s to refuse the file")
        said = "Unrecognized" if name in NOT_PCX else ("more pixels than its data" if name in IMPLAUSIBLE else "PCX image:")
        check(pixbuf is None and error is not None and said in error.message.replace("Couldn’t recognize", "Unrecognized"), name,
              f"{how}: pcx decode refuses the file, the loader gave {pixbuf} / {error}")
        return
    if pixbuf is None:
        check(False, name, f"{how} failed: {error.message}")
        return
    width, height, pixels = expected
    check((pixbuf.get_width(), pixbuf.get_height()) == (width, height), name,
          f"{how} is {pixbuf.get_width()}x{pixbuf.get_height()}, pcx decode {width}x{height}")
    check(rgb_of(pixbuf) == pixels, name, f"{how}: pixels differ from pcx decode's")


def mutate(data, rng):
    damaged = bytearray(data)
    choice = rng.random()
    if choice < 0.15:
        return bytes(damaged[:rng.randint(0, len(damaged))])
    for _ in range(rng.randint(1, 8)):
        # The headers and directories hold most of what a loader trusts.
        # The first four bytes name the type: mostly kept, so that the
        # damaged copy reaches the loader.
        low = 0 if rng.random() < 0.1 or len(damaged) <= 4 else 4
        where = rng.randint(low, max(low, min(len(damaged), 4228) - 1)) if rng.random() < 0.7 else rng.randrange(low, len(damaged))
        damaged[where] = rng.randrange(256)
    return bytes(damaged)


def main():
    rng = random.Random(27)
    files = list(corpus_files())
    with tempfile.TemporaryDirectory() as scratch:
        for path in files:
            name = os.path.relpath(path, args.corpus)
            expected = None if name in IMPLAUSIBLE else reference(path, scratch)
            compare(name, expected, "new_from_file", lambda: load_whole(path))
            data = open(path, "rb").read()
            compare(name, expected, "chunked PixbufLoader", lambda: load_in_chunks(data, rng))

        # Page count and resolution as options; a size request is met.
        dcx = os.path.join(args.corpus, "commons-imaging", "oregon-ds6639-small.dcx")
        if os.path.exists(dcx):
            pixbuf = load_whole(dcx)
            check(pixbuf.get_option("n-pages") == "1", "options", f"n-pages {pixbuf.get_option('n-pages')}")
            check((pixbuf.get_option("x-dpi"), pixbuf.get_option("y-dpi")) == ("300", "300"), "options",
                  f"dpi {pixbuf.get_option('x-dpi')} x {pixbuf.get_option('y-dpi')}")
            small = GdkPixbuf.Pixbuf.new_from_file_at_size(dcx, 128, 128)
            check((small.get_width(), small.get_height()) == (128, 96), "at_size",
                  f"{small.get_width()}x{small.get_height()}")
            info = GdkPixbuf.Pixbuf.get_file_info(dcx)
            check(info[0] is not None and info[0].get_name() == "pcx" and info[1:] == (300, 225), "file_info",
                  f"{info[0] and info[0].get_name()} {info[1:]}")

        damaged_loads = damaged_loaded = 0
        slowest = 0.0
        for path in files:
            data = open(path, "rb").read()
            if not data:
                continue
            name = os.path.relpath(path, args.corpus)
            for number in range(args.mutations):
                damaged = mutate(data, rng)
                started = time.monotonic()
                try:
                    load_in_chunks(damaged, rng)
                    damaged_loaded += 1
                except GLib.Error:
                    pass
                took = time.monotonic() - started
                slowest = max(slowest, took)
                damaged_loads += 1
                if took >= TIME_BOUND:
                    keep = os.path.join(tempfile.gettempdir(), f"pixbuf-slow-{number}-{os.path.basename(path)}")
                    open(keep, "wb").write(damaged)
                    check(False, name, f"a damaged copy took {took:.1f} s (kept as {keep})")
                else:
                    check(True, name, "")
        print(f"{len(files)} corpus files, {damaged_loads} damaged copies ({damaged_loaded} loaded), slowest damaged load {slowest:.2f} s")

    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


sys.exit(main())
