"""Turns every page of a folder of DCX (and PCX) files into PNG files with
dask.distributed: each worker process opens its files through Pillow, with
the PCX plugin that importing pcx registers.

    python3 dask_dcx_to_png.py SCANS OUT [--workers 4]
    python3 dask_dcx_to_png.py SCANS OUT --scheduler tcp://scheduler:8786

Without --scheduler a LocalCluster of worker processes runs on this machine;
with it, the same tasks go to a real cluster whose workers have the pcx
package and libpcx installed and see SCANS and OUT at the same paths.
"""

import argparse
import os
import pathlib


def convert(path, out_folder):
    """Writes each page of one file as OUT/NAME-001.png, ...; gives the
    names written and the worker's process id."""
    import pcx  # noqa: F401  (registers the plugin in this worker)
    from PIL import Image, ImageSequence

    written = []
    stem = pathlib.Path(path).stem
    with Image.open(path) as image:
        for number, page in enumerate(ImageSequence.Iterator(image), start=1):
            target = pathlib.Path(out_folder) / f"{stem}-{number:03d}.png"
            page.save(target)
            written.append(str(target))
    return written, os.getpid()


def convert_folder(client, folder, out_folder):
    """Sends one task per file to the client's cluster; gives the results of
    convert in the files' order."""
    paths = sorted(str(p) for p in pathlib.Path(folder).iterdir() if p.suffix.lower() in (".dcx", ".pcx"))
    futures = client.map(convert, paths, out_folder=str(out_folder), pure=False)
    return client.gather(futures)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("out")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--scheduler", help="address of a running scheduler (else a LocalCluster)")
    args = parser.parse_args()
    from dask.distributed import Client, LocalCluster

    pathlib.Path(args.out).mkdir(parents=True, exist_ok=True)
    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        results = convert_folder(client, args.folder, args.out)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"{sum(len(names) for names, _ in results)} pages from {len(results)} files")


if __name__ == "__main__":
    main()
