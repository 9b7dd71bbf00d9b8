#!/usr/bin/env python3
"""Makes a seamless tile of every picture under a folder, on a Dask cluster.

    dask_batch.py INPUT_DIR OUTPUT_DIR [--scheduler ADDRESS | --workers N]
                  [--region OX,OY,SX,SY] [--tile DX,DY | --tile auto]
                  [--tile-range MIN-MAX] [--origin auto] [--flatten-lighting[=R]]
                  [--shift MX,MY] [--method METHOD] [--no-pile-right]
                  [--no-pile-lower] [--mask-smooth N] [--polish]
                  [--pattern GLOB] [--format EXT] [--threads N]

Each picture is one task: a worker reads it, runs seamwright.make_tile with the
settings given (seamwright-cli's settings, spelt and meaning as there: sizes
may be shares such as 75%) and writes the tile to
OUTPUT_DIR under the same relative path and name, in the input's format or
the one --format names (png, tif, ...). The pictures are the files under
INPUT_DIR with a picture's extension (or those --pattern matches). The work
per file is independent, so the batch spreads over as many workers as there
are.

Without --scheduler the script starts a cluster of N worker processes on this
machine, listening on 127.0.0.1 only. With --scheduler tcp://HOST:8786 it sends
the tasks to a running cluster; every worker then needs the seamwright module
(cmake --install) and must see INPUT_DIR and OUTPUT_DIR at the same paths
(shared storage), since workers read and write the files themselves.

Each task runs the engine on --threads threads: by default the cores the
local cluster leaves to each worker (cores / N), and 1 on a running cluster,
whose workers are best started one per core (dask-worker --nthreads 1).

A file that fails is reported with its message and the others go on. Exit
status: 0 when every file was made, 1 when any failed, 2 for bad arguments.
"""

import argparse
import os
import sys
import time
from pathlib import Path


# The extensions seamwright reads and writes.
PICTURE_SUFFIXES = {".bmp", ".dib", ".png", ".jpg", ".jpeg", ".jpe", ".jfif", ".webp", ".tif",
                    ".tiff", ".tga"}


def tile_file(source, target, settings):
    """One task: read, make the tile, write it. Runs on a worker; returns
    (source, target, error message or None, seconds)."""
    import seamwright

    start = time.perf_counter()
    try:
        image = seamwright.read(source)
        tile = seamwright.make_tile(image, **settings)
        del image  # the source is not needed for the write
        os.makedirs(os.path.dirname(target), exist_ok=True)
        seamwright.write(target, tile)
    except (seamwright.Error, OSError) as e:
        return source, target, str(e), time.perf_counter() - start
    return source, target, None, time.perf_counter() - start


def length(text):
    """A size as seamwright-cli takes it: whole pixels, or a share such as 75%."""
    if text.endswith("%"):
        return float(text[:-1]) / 100
    return int(text)


def lengths(count, single=False):
    def parse(text):
        parts = text.split(",")
        try:
            if single and len(parts) == 1 and text.endswith("%"):
                return length(text)
            if len(parts) != count:
                raise ValueError
            return tuple(length(p) for p in parts)
        except ValueError:
            raise argparse.ArgumentTypeError(
                f"'{text}' is not {count} whole numbers or shares") from None

    return parse


def tile(text):
    return "auto" if text == "auto" else lengths(2, single=True)(text)


def tile_range(text):
    low, dash, high = text[1:].partition("-")
    try:
        if not dash:
            raise ValueError
        return length(text[0] + low), length(high)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not MIN-MAX") from None


def radius(text):
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a radius in whole pixels") from None


def arguments(argv):
    import seamwright

    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("input", type=Path, help="folder of pictures (searched recursively)")
    p.add_argument("output", type=Path, help="folder for the tiles")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler")
    where.add_argument("--workers", type=int, default=os.cpu_count(),
                       help="worker processes of a cluster on this machine (default: every core)")
    p.add_argument("--pattern", help="which files are pictures (default: by extension)")
    p.add_argument("--format", help="extension of the tiles' format (default: the input's)")
    p.add_argument("--region", type=lengths(4))
    p.add_argument("--tile", type=tile)
    p.add_argument("--tile-range", type=tile_range)
    p.add_argument("--origin", choices=["auto"])
    p.add_argument("--flatten-lighting", nargs="?", type=radius, const=True, default=False)
    p.add_argument("--shift", type=lengths(2, single=True), default=(0, 0))
    p.add_argument("--method", choices=seamwright.METHODS, default="fade-mix")
    p.add_argument("--no-pile-right", action="store_true")
    p.add_argument("--no-pile-lower", action="store_true")
    p.add_argument("--mask-smooth", type=int, default=30)
    p.add_argument("--polish", action="store_true")
    p.add_argument("--threads", type=int, help="engine threads per task (default: see above)")
    return p.parse_args(argv)


def main(argv):
    args = arguments(argv)
    threads = args.threads
    if threads is None:
        threads = 1 if args.scheduler else max(1, (os.cpu_count() or 1) // max(1, args.workers))
    settings = dict(region=args.region, tile=args.tile, tile_range=args.tile_range,
                    origin=args.origin, flatten_lighting=args.flatten_lighting,
                    shift=args.shift, method=args.method,
                    pile=(not args.no_pile_right, not args.no_pile_lower),
                    mask_smooth=args.mask_smooth, polish=args.polish, threads=threads)
    if not args.input.is_dir():
        print(f"dask_batch: {args.input} is not a folder", file=sys.stderr)
        return 2
    if args.pattern:
        sources = sorted(p for p in args.input.rglob(args.pattern) if p.is_file())
    else:
        sources = sorted(p for p in args.input.rglob("*")
                         if p.is_file() and p.suffix.lower() in PICTURE_SUFFIXES)
    targets = [args.output / p.relative_to(args.input) for p in sources]
    if args.format:
        targets = [t.with_suffix("." + args.format.lstrip(".")) for t in targets]

    from dask.distributed import Client, LocalCluster, as_completed

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        # One thread a worker: the work's parallelism is the processes. Every
        # server, the scheduler's HTTP one included (which otherwise listens
        # on every address), listens on 127.0.0.1 only; no dashboard.
        cluster = LocalCluster(n_workers=max(1, args.workers), threads_per_worker=1,
                               processes=True, host="127.0.0.1",
                               dashboard_address="127.0.0.1:0",
                               worker_dashboard_address="127.0.0.1:0",
                               scheduler_kwargs={"dashboard": False})
        client = Client(cluster)
        client.wait_for_workers(max(1, args.workers))
    workers = sorted(client.scheduler_info()["workers"])
    print(f"scheduler {client.scheduler.address}, workers {' '.join(workers) or '(none yet)'}")
    failed = 0
    try:
        futures = client.map(tile_file, [str(s) for s in sources], [str(t) for t in targets],
                             settings=settings, pure=False)
        for done, future in enumerate(as_completed(futures), 1):
            source, target, error, seconds = future.result()
            if error is None:
                print(f"[{done}/{len(futures)}] {source} -> {target} ({seconds:.2f} s)")
            else:
                failed += 1
                print(f"[{done}/{len(futures)}] {source}: {error}", file=sys.stderr)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"{len(sources) - failed} made, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
