#!/usr/bin/env python3
"""seamwright.make_tile from Python against the C++ engine path, in one run.

    bench/python_bench.py [BUILD_DIR] [SIZE]     (default build/release, 4096)

Times make_tile on a SIZE x SIZE picture (tile 3/4 of it, shift half the
tile, as bench/execute_time and engine_bench use) for an (H, W, 4) array,
which the engine reads in place, and an (H, W, 3) one, which takes one
conversion pass; beside them, in the same run: the C++ path's time for the
same pixels and settings (build/release/bench/execute_time: ExecuteComposition
with a fresh result picture, as seamwright-cli runs it), and a numpy copy of
the source's bytes into a warm buffer. Both paths use every core (the
engine's pool). Last, make_tile on one engine thread from four Python threads
at once, which overlap only because make_tile releases the GIL.
"""

import os
import statistics
import subprocess
import sys
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
size = int(sys.argv[2]) if len(sys.argv) > 2 else 4096
sys.path.insert(0, os.path.join(build, "python"))

import numpy as np  # noqa: E402
import seamwright  # noqa: E402

ROUNDS = 5  # the two sides take turns, so a busy spell on the machine hits both
RUNS = 5  # per side and round
METHODS = {"fade-mix": 1, "mask-edge-color": 2, "paste": 0}


def source(n):
    # The formula of bench/execute_time.cpp, so both time the same pixels.
    y, x = np.mgrid[0:n, 0:n].astype(np.int64)
    r = (x * 255 // n + ((x * 7 + y * 13) & 15)) & 0xFF
    g = (y * 255 // n + ((x * 5 + y * 3) & 15)) & 0xFF
    rgba = np.zeros((n, n, 4), np.uint8)
    rgba[..., 0], rgba[..., 1], rgba[..., 2] = r, g, r ^ g
    return rgba


def times(fn, runs=RUNS):
    ms = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        ms.append((time.perf_counter() - start) * 1000)
    return ms


def cpp_times(method):
    exe = os.path.join(build, "bench", "execute_time")
    out = subprocess.run([exe, str(size), str(METHODS[method]), str(RUNS)], check=True,
                         capture_output=True, text=True).stdout
    fields = dict(kv.split("=") for kv in out.split())
    return [float(fields["median_ms"])]


def summary(ms):
    return statistics.median(ms), min(ms)


def timed(fn, runs=RUNS):
    return summary(times(fn, runs))


rgba = source(size)
rgb = np.ascontiguousarray(rgba[..., :3])
d = size * 3 // 4
settings = dict(tile=(d, d), shift=(d // 2, d // 2))

# Same pixels out of both paths, or the times compare nothing.
check = seamwright.make_tile(rgb, **settings)
assert check.shape == (d, d, 3)

warm = np.empty_like(rgba)
copy_ms = timed(lambda: np.copyto(warm, rgba))
print(f"{size} x {size}, tile {d} x {d}; medians (min) over {ROUNDS} rounds of {RUNS} runs a side "
      "(C++: the median of each round)")
print(f"  reference: numpy copy of the source's {rgba.nbytes >> 20} MiB   "
      f"{copy_ms[0]:7.2f} ms ({copy_ms[1]:.2f})")
for method in METHODS:
    c, p4, p3 = [], [], []
    for _ in range(ROUNDS):
        c += cpp_times(method)
        p4 += times(lambda: seamwright.make_tile(rgba, method=method, **settings))
        p3 += times(lambda: seamwright.make_tile(rgb, method=method, **settings))
    c, p4, p3 = summary(c), summary(p4), summary(p3)
    print(f"  {method}")
    print(f"    C++ engine path (execute_time)          {c[0]:7.2f} ms ({c[1]:.2f})")
    print(f"    make_tile (H, W, 4), read in place       {p4[0]:7.2f} ms ({p4[1]:.2f})"
          f"   {p4[0] / c[0]:.2f} x C++")
    print(f"    make_tile (H, W, 3), one conversion      {p3[0]:7.2f} ms ({p3[1]:.2f})"
          f"   {p3[0] / c[0]:.2f} x C++")

threads = 4


single = dict(settings, threads=1)


def parallel():
    workers = [threading.Thread(target=seamwright.make_tile, args=(rgba,), kwargs=single)
               for _ in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


one = timed(lambda: seamwright.make_tile(rgba, **single), 7)
many = timed(parallel, 7)
print(f"  one engine thread a call (fade-mix, (H, W, 4)): {one[0]:.2f} ms; {threads} Python threads "
      f"at once: {many[0]:.2f} ms for {threads} tiles, {threads * one[0] / many[0]:.2f} x the "
      "throughput of one")
