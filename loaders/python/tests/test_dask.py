"""The batch example on a LocalCluster of worker processes: every PNG it
writes equals pcx decode's page."""

import pathlib
import sys

import numpy
import pytest
from PIL import Image

import pcx
from conftest import HERE, reference_page

distributed = pytest.importorskip("distributed")
sys.path.insert(0, str(HERE.parent / "examples"))
import dask_dcx_to_png  # noqa: E402

FILES = 24
WORKERS = 3


def _make_folder(folder):
    """FILES DCX files of one to three pages each, of 24-bit, 8-bit and
    1-bit pages, every file different."""
    rng = numpy.random.default_rng(26)
    for index in range(FILES):
        path = folder / f"scan-{index:02d}.dcx"
        for page in range(index % 3 + 1):
            height, width = 20 + index, 17 + 2 * page
            kind = (index + page) % 3
            if kind == 0:
                pcx.append(path, rng.integers(0, 256, (height, width, 3), dtype=numpy.uint8))
            elif kind == 1:
                pcx.append(path, rng.integers(0, 40, (height, width), dtype=numpy.uint8), mode="P",
                           palette=rng.integers(0, 256, 40 * 3, dtype=numpy.uint8).tobytes())
            else:
                pcx.append(path, (rng.integers(0, 2, (height, width)) * 255).astype(numpy.uint8), mode="1")


def test_local_cluster_converts_every_page(tmp_path, tool):
    scans, out = tmp_path / "scans", tmp_path / "png"
    scans.mkdir()
    out.mkdir()
    _make_folder(scans)
    with distributed.LocalCluster(
        n_workers=WORKERS, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(WORKERS, timeout=120)
        results = dask_dcx_to_png.convert_folder(client, scans, out)
    assert len(results) == FILES
    assert len({pid for _, pid in results}) == WORKERS, "every worker process took files"
    for path, (names, _pid) in zip(sorted(scans.iterdir()), results):
        assert len(names) == len(pcx.open(path))
        for number, name in enumerate(names, start=1):
            with Image.open(name) as png:
                assert png.format == "PNG"
                reference = reference_page(tool, path, number, tmp_path)
                assert png.convert("RGB").tobytes() == reference.convert("RGB").tobytes(), f"{path.name} {number}"
