#!/usr/bin/python3
"""The GIMP plug-in inside gimp-console-2.10 (batch Script-Fu).

Every corpus file is opened (gimp-console exits 0 whatever a load does, so
each layer is saved as a PNG and the files are what is checked): the layers
must be the file's pages, each equal to `pcx decode --page N`, named by page,
and a file that the library refuses must not open. Then images of several
layers are exported as DCX files, read back page for page by pcx and by
GraphicsMagick, and single images as PCX files.
Usage: gimp_test.py --plugins DIR --pcx PCX [--corpus DIR]; exit 77 (skipped)
without gimp-console-2.10 or the corpus."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("--plugins", required=True, help="a folder holding file-pcx-dcx/file-pcx-dcx, or '' when installed")
parser.add_argument("--pcx", required=True)
parser.add_argument("--corpus", default=os.environ.get("PCX_CORPUS") or os.environ.get("PCX_CORPUS_DEFAULT"))
args = parser.parse_args()

if shutil.which("gimp-console-2.10") is None:
    print("skipped: gimp-console-2.10 is missing")
    sys.exit(77)
if not args.corpus or not os.path.isdir(args.corpus):
    print("skipped: no corpus (PCX_CORPUS)")
    sys.exit(77)
import gi  # noqa: E402
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

# (The library and `pcx decode` hold pages to one bound now: a page cut
# short is drawn with blank lines by both, so no corpus file is refused by
# one and drawn by the other.)
IMPLAUSIBLE = set()
NOT_PCX = {"kryptan-pcx/cga-pcx.txt"}
passed = 0
failures = []


def check(ok, name, what):
    global passed
    if ok:
        passed += 1
    else:
        failures.append(name)
        print(f"FAIL {name}: {what}")


def rgb_of(path):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    width, stride, channels = pixbuf.get_width(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    data = pixbuf.get_pixels()
    rows = []
    for y in range(pixbuf.get_height()):
        row = data[y * stride:y * stride + width * channels]
        rows.append(bytes(row) if channels == 3 else bytes(b for i, b in enumerate(row) if i % 4 != 3))
    return width, pixbuf.get_height(), b"".join(rows)


def reference(path, page, scratch, reader="pcx"):
    out = os.path.join(scratch, "reference.png")
    if reader == "pcx":
        command = [args.pcx, "decode", path, out, "--page", str(page), "--depth", "24"]
    else:
        command = ["gm", "convert", f"{path}[{page - 1}]", out]
    if subprocess.run(command, capture_output=True).returncode != 0:
        return None
    return rgb_of(out)


def page_bits(path):
    result = subprocess.run([args.pcx, "info", path], capture_output=True, text=True)
    return [int(bits) for bits in re.findall(r" page \d+: .*?, (\d+) bits?", result.stdout)]


def page_count(path):
    result = subprocess.run([args.pcx, "info", path], capture_output=True, text=True)
    return len(re.findall(r" page \d+:", result.stdout)) if result.returncode == 0 else 0


def scheme_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


HELPERS = r'''
(define (pcx-save-layers image prefix tag)
  (let* ((layers (cadr (gimp-image-get-layers image))) (count (vector-length layers)))
    (let loop ((n 0))
      (if (< n count)
        (let* ((layer (vector-ref layers n)) (out (string-append prefix "-" (number->string (+ n 1)) ".png")))
          (file-png-save RUN-NONINTERACTIVE image layer out out 0 9 0 0 0 0 0)
          (gimp-message (string-append "LAYER " tag " " (number->string (+ n 1)) " "
                                       (number->string (car (gimp-image-base-type image))) " "
                                       (car (gimp-item-get-name layer))))
          (loop (+ n 1)))))))
(define (pcx-open path prefix tag)
  (let ((image (car (gimp-file-load RUN-NONINTERACTIVE path path))))
    (pcx-save-layers image prefix tag)
    (gimp-image-delete image)))
(define (pcx-export-layers first second out)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE first first)))
         (layer (car (gimp-file-load-layer RUN-NONINTERACTIVE image second))))
    (gimp-image-insert-layer image layer 0 0)
    (gimp-file-save RUN-NONINTERACTIVE image layer out out)
    (gimp-image-delete image)))
(define (pcx-export-one path out)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE path path)))
         (layer (car (gimp-image-get-active-layer image))))
    (gimp-file-save RUN-NONINTERACTIVE image layer out out)
    (gimp-image-delete image)))
'''


def main():
    files = []
    for folder, dirs, names in os.walk(args.corpus):
        dirs[:] = sorted(d for d in dirs if not d.startswith("_"))
        files += [os.path.join(folder, n) for n in sorted(names) if n != "MANIFEST.md" and not n.endswith(".png")]
    corpus = os.path.abspath(args.corpus)
    samples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")
    with tempfile.TemporaryDirectory() as scratch:
        # Two pages of one palette open as an indexed image; of two palettes
        # (8 bits and 1 bit), as RGB.
        made = {"same-palette.dcx": ["map.png", "map.png"], "two-palettes.dcx": ["map.png", "note.png"]}
        indexed_made = {"same-palette.dcx": True, "two-palettes.dcx": False}
        for out, pictures in made.items():
            subprocess.run([args.pcx, "encode"] + [os.path.join(samples, p) for p in pictures]
                           + [os.path.join(scratch, out)], check=True, capture_output=True)
            files.append(os.path.join(scratch, out))
        profile = os.path.join(scratch, "profile")
        for folder in ("brushes", "gradients", "patterns", "palettes", "fonts"):
            os.makedirs(os.path.join(profile, folder))
        plugin_path = "${gimp_plug_in_dir}/plug-ins" + (":" + os.path.abspath(args.plugins) if args.plugins else "")
        with open(os.path.join(profile, "gimprc"), "w") as rc:
            rc.write(f'(plug-in-path "{plugin_path}")\n')
        batch = []
        for number, path in enumerate(files):
            prefix = os.path.join(scratch, f"file{number}")
            batch.append(f"(pcx-open {scheme_string(path)} {scheme_string(prefix)} \"f{number}\")")
        exports = {
            "rgb.dcx": ("commons-imaging/oregon-ds6639-small.pcx", "sdl_image/sample.pcx"),
            "indexed.dcx": ("kimageformats/indexed8.pcx", "kimageformats/indexed8.pcx"),
        }
        for out, (first, second) in exports.items():
            batch.append(f"(pcx-export-layers {scheme_string(os.path.join(corpus, first))} "
                         f"{scheme_string(os.path.join(corpus, second))} {scheme_string(os.path.join(scratch, out))})")
        singles = {"rgb.pcx": "commons-imaging/oregon-ds6639-small.pcx", "indexed.pcx": "kimageformats/indexed8.pcx",
                   "mono.pcx": "twelvemonkeys/DARKSTAR.PCX"}
        for out, source in singles.items():
            batch.append(f"(pcx-export-one {scheme_string(os.path.join(corpus, source))} "
                         f"{scheme_string(os.path.join(scratch, out))})")
        batch.append("(gimp-quit 0)")
        command = ["gimp-console-2.10", "-i", "-d", "-f", "-n"]
        # Each command on its own, so that a load that fails stops only its
        # own; the helpers are defined again in each.
        for item in batch:
            command += ["-b", item if item == "(gimp-quit 0)" else f"(begin {HELPERS} {item})"]
        env = dict(os.environ, GIMP2_DIRECTORY=profile)
        result = subprocess.run(command, capture_output=True, text=True, env=env, timeout=600)
        log = result.stdout + result.stderr
        layers = {}
        for tag, page, base, name in re.findall(r"LAYER f(\d+) (\d+) (\d) ([^\n]*)", log):
            layers.setdefault(int(tag), []).append((int(page), int(base), name))

        for number, path in enumerate(files):
            name = os.path.basename(path) if path.startswith(scratch) else os.path.relpath(path, args.corpus)
            pages = 0 if name in IMPLAUSIBLE or name in NOT_PCX else page_count(path)
            expected = [reference(path, page, scratch) for page in range(1, pages + 1)]
            if not expected or expected[0] is None:
                check(number not in layers, name, "opened, though the library refuses it")
                continue
            got = layers.get(number, [])
            check(len(got) == pages, name, f"{len(got)} layers for {pages} pages")
            indexed = indexed_made[name] if name in indexed_made else max(page_bits(path)) <= 8
            check(all(base == (2 if indexed else 0) for _, base, _ in got), name,
                  f"image type {[base for _, base, _ in got]}, indexed expected: {indexed}")
            for page, base, layer_name in got:
                check(re.match(rf"Page {page}\b", layer_name) is not None, name, f"layer named {layer_name!r}")
                saved = os.path.join(scratch, f"file{number}-{page}.png")
                check(rgb_of(saved) == expected[page - 1], name, f"page {page} differs from pcx decode")

        sources = {out: [os.path.join(corpus, second), os.path.join(corpus, first)]
                   for out, (first, second) in exports.items()}
        for out, pages in sources.items():
            path = os.path.join(scratch, out)
            if not os.path.exists(path):
                check(False, out, "not written")
                continue
            check(page_count(path) == 2, out, f"{page_count(path)} pages, not 2")
            for page, source in enumerate(pages, 1):
                want = reference(source, 1, scratch)
                check(reference(path, page, scratch) == want, out, f"page {page}: pcx reads other pixels")
                check(reference(path, page, scratch, "gm") == want, out, f"page {page}: GraphicsMagick reads other pixels")
        for out, source in singles.items():
            path = os.path.join(scratch, out)
            want = reference(os.path.join(corpus, source), 1, scratch)
            check(os.path.exists(path) and reference(path, 1, scratch) == want, out, "pcx reads other pixels")
        depth = subprocess.run([args.pcx, "info", os.path.join(scratch, "indexed.dcx")], capture_output=True, text=True)
        check(depth.stdout.count("8 bits") == 2, "indexed.dcx", f"pages not 8-bit: {depth.stdout.strip()}")
        if failures:
            print(log[-3000:])
    print(f"gimp: {len(files)} files (the corpus and two made here), {sum(len(v) for v in layers.values())} layers opened")
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


sys.exit(main())
