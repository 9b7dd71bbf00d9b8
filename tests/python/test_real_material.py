"""Real photographed materials (tests/data/material: colour, normal and data maps
of one size) folded by make_material and by seamwright-cli material: the same
pixels for every map, and written out, the same bytes. SEAMWRIGHT_MATERIAL_DIR
names another folder of sets (the full-size maps bench/collect_material.sh
collects); with SEAMWRIGHT_MATERIAL_TIMES set each run's time is printed."""

import os
import time
from pathlib import Path

import numpy as np
import pytest

import seamwright

SETS = Path(os.environ.get("SEAMWRIGHT_MATERIAL_DIR") or
            Path(__file__).parents[1] / "data" / "material")
CASES = [("fade-mix", False), ("balanced-blend", False), ("seam-cut", True)]


def material_sets():
    found = []
    for folder in sorted(p for p in SETS.iterdir() if p.is_dir()):
        files = sorted(p for p in folder.iterdir() if p.is_file() and p.suffix != ".md")
        if files:
            found.append(pytest.param(files, id=folder.name))
    return found


def role_of(path):
    # The maps are named SET_ROLE.EXT.
    return path.stem.rsplit("_", 1)[1]


@pytest.mark.parametrize("method, polish", CASES)
@pytest.mark.parametrize("files", material_sets())
def test_the_command_lines_tiles_pixel_for_pixel_and_byte_for_byte(cli, tmp_path, files, method,
                                                                   polish):
    maps = {role_of(f): seamwright.read(f, grey=True) for f in files}
    h, w = next(iter(maps.values())).shape[:2]
    # A region an eighth in from every side: room for the origin to move.
    region = (w // 8, h // 8, w - 2 * (w // 8), h - 2 * (h // 8))
    started = time.perf_counter()
    out = seamwright.make_material(maps, region=region, tile="auto", origin="auto", method=method,
                                   polish=polish)
    python_time = time.perf_counter() - started
    args = ["material", *files, "-o", tmp_path / "cli", "--region", ",".join(map(str, region)),
            "--tile", "auto", "--origin", "auto", "--method", method]
    if polish:
        args.append("--polish")
    started = time.perf_counter()
    status, err = cli(*args)
    cli_time = time.perf_counter() - started
    assert status == 0, err
    if os.environ.get("SEAMWRIGHT_MATERIAL_TIMES"):
        print(f"\n{files[0].parent.name} {method}: python {python_time:.2f} s, "
              f"cli {cli_time:.2f} s (a process, reading and writing the files)")
    (tmp_path / "python").mkdir()
    for f in files:
        role = role_of(f)
        mine = tmp_path / "python" / f.name
        seamwright.write(mine, out[role])
        assert mine.read_bytes() == (tmp_path / "cli" / f.name).read_bytes(), role
        if f.suffix.lower() not in (".jpg", ".jpeg"):  # a JPEG file holds other pixels
            written = seamwright.read(tmp_path / "cli" / f.name, grey=True)
            assert written.dtype == out[role].dtype, role
            assert np.array_equal(written, out[role]), role


def test_a_grey_png_data_map_comes_out_a_grey_png(cli, tmp_path):
    files = sorted((Path(__file__).parents[1] / "data" / "material" / "trakbrick").glob("*.png"))
    height = next(f for f in files if role_of(f) == "height")
    assert height.read_bytes()[25] == 0  # IHDR colour type: grey
    status, err = cli("material", *files, "-o", tmp_path, "--tile", "auto")
    assert status == 0, err
    assert (tmp_path / height.name).read_bytes()[25] == 0
