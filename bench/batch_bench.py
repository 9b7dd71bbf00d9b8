#!/usr/bin/env python3
"""seamwright-cli batch throughput: one job on one core against --jobs = every core.

    bench/batch_bench.py [BUILD_DIR] [COUNT] [SIZE]   (default build/release, 200, 2048)

Generates COUNT SIZE x SIZE PNG textures (smooth content with noise) in a
scratch folder, then runs the batch (Fade Mix, tile 3/4, shift half the tile)
over them with one job on one thread (the single job of the ideal: nproc of
them side by side), with one job on every thread (for information) and with
one job a core, each into a fresh folder. Reports files a second for each,
the ratio against the ideal nproc x the single job's figure (the target is
0.8), and each run's peak resident memory.
Needs the seamwright module in BUILD_DIR/python to write the inputs.
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
size = int(sys.argv[3]) if len(sys.argv) > 3 else 2048
sys.path.insert(0, os.path.join(build, "python"))

import numpy as np  # noqa: E402
import seamwright  # noqa: E402

cli = os.path.join(build, "cli", "seamwright-cli")
cores = os.cpu_count() or 1
scratch = tempfile.mkdtemp(prefix="batch_bench.")
try:
    src = os.path.join(scratch, "in")
    os.makedirs(src)
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:size, 0:size]
    for i in range(count):
        img = np.empty((size, size, 3), np.uint8)
        img[..., 0] = (x * 255 // size + i) & 0xFF
        img[..., 1] = (y * 255 // size) & 0xFF
        img[..., 2] = rng.integers(0, 32, (size, size), dtype=np.uint8)
        seamwright.write(os.path.join(src, f"t{i:04}.png"), img)
    d = size * 3 // 4
    figures = {}
    runs = [("one job, one thread", ["--jobs", "1", "--threads", "1"]),
            ("one job, every thread", ["--jobs", "1"]),
            (f"--jobs {cores}", ["--jobs", str(cores)])]
    for name, args in runs:
        out = os.path.join(scratch, "out")
        start = time.perf_counter()
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        done = subprocess.run([cli, "batch", src, "-o", out, *args,
                               f"--tile={d},{d}", f"--shift={d // 2},{d // 2}"],
                              capture_output=True, text=True)
        seconds = time.perf_counter() - start
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        assert done.returncode == 0, done.stderr
        figures[name] = count / seconds
        print(f"{name:22}: {count} files in {seconds:6.2f} s, {figures[name]:7.2f} files/s, "
              f"peak RSS of the runs so far {max(peak, before) / 1024:.0f} MiB")
        shutil.rmtree(out)
    single = figures["one job, one thread"]
    ratio = figures[f"--jobs {cores}"] / (cores * single)
    print(f"every core ({cores}) gives {figures[f'--jobs {cores}'] / single:.2f} x one job on one "
          f"core: {ratio:.2f} of nproc x one job (target 0.8)")
finally:
    shutil.rmtree(scratch)
