"""Image.open(...).load() of a 6000 x 4000 24-bit page through the plugin,
against pcx decode to PPM and against Pillow's own PCX reader (in a Python
that has not imported this package). Best of five runs each; a benchmark,
not a test: it prints the times and their ratios.

    PCX_LIBRARY=build/dev/bin/libpcx.so.1 python3 loaders/python/bench/bench_load.py [build/dev/bin/pcx]
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import pcx  # noqa: E402
from PIL import Image  # noqa: E402

RUNS = 5
WIDTH, HEIGHT = 6000, 4000

_STOCK = """
import sys, time
from PIL import Image
best = 1e9
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    with Image.open(sys.argv[1]) as image:
        image.load()
    best = min(best, time.perf_counter() - start)
print(best)
"""


def _photo_like():
    """Smooth gradients with noise: runs of a few bytes, as a scan or photo."""
    y, x = numpy.mgrid[0:HEIGHT, 0:WIDTH].astype(numpy.float32)
    noise = numpy.random.default_rng(6).integers(0, 4, (HEIGHT, WIDTH), dtype=numpy.uint8)
    planes = [(x / 24 + y / 16) % 256, (x / 40) % 256, (y / 16) % 256]
    return numpy.stack([(p.astype(numpy.uint8) & 0xFC) + noise for p in planes], axis=-1)


def best(run):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).resolve().parents[3] / "build/dev/bin/pcx")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "big.pcx")
        pcx.write(path, _photo_like())
        out = os.path.join(folder, "big.ppm")
        size = os.path.getsize(path)

        def plugin():
            with Image.open(path) as image:
                image.load()

        ours = best(plugin)
        decode = best(lambda: subprocess.run([tool, "decode", path, out], check=True))
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        stock = float(subprocess.run([sys.executable, "-c", _STOCK, path, str(RUNS)], check=True,
                                     capture_output=True, text=True, env=env).stdout)
    print(f"file: {WIDTH}x{HEIGHT} 24-bit, {size / 1e6:.1f} MB")
    print(f"plugin Image.open().load(): {ours * 1000:.0f} ms")
    print(f"pcx decode to PPM:          {decode * 1000:.0f} ms  (plugin / pcx = {ours / decode:.2f}, goal <= 1.5)")
    print(f"Pillow's own reader:        {stock * 1000:.0f} ms  (plugin / Pillow = {ours / stock:.2f}, goal < 1)")


if __name__ == "__main__":
    main()
