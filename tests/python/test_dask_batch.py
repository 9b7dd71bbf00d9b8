"""examples/dask_batch.py on a LocalCluster of worker processes on 127.0.0.1:
every tile it writes is the file seamwright-cli writes for the same picture,
and a broken file is reported while the others are made."""

import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import seamwright

from conftest import fixture_image, write_bmp

pytest.importorskip("distributed")

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "dask_batch.py"
SETTINGS = ["--tile", "20,15", "--shift", "5,4", "--method", "mask-edge-color",
            "--no-pile-lower", "--mask-smooth", "12"]
KEYWORDS = dict(tile=(20, 15), shift=(5, 4), method="mask-edge-color", pile=(True, False),
                mask_smooth=12)


def test_every_tile_equals_the_cli_file_and_a_broken_one_is_reported(cli, tmp_path):
    src = tmp_path / "in"
    pictures = {"one.bmp": (37, 23), "a/two.bmp": (50, 40), "a/b/three.bmp": (64, 64),
                "a/b/four.bmp": (21, 17)}
    for i, (name, (w, h)) in enumerate(pictures.items()):
        (src / name).parent.mkdir(parents=True, exist_ok=True)
        write_bmp(src / name, fixture_image(w, h, seed=i))
    (src / "a" / "broken.bmp").write_bytes(b"BM" + b"\x07" * 40)
    (src / "a" / "notes.txt").write_text("not a picture")
    # Not compared with the CLI, which may read BMP files only: a 16-bit PNG
    # with alpha, written as TIFF.
    deep = np.dstack([fixture_image(30, 25).astype(np.uint16) * 257,
                      np.arange(750, dtype=np.uint16).reshape(25, 30) * 80])
    seamwright.write(str(src / "a" / "deep.png"), deep)
    out = tmp_path / "out"

    done = subprocess.run([sys.executable, str(EXAMPLE), str(src), str(out), "--workers", "2",
                           *SETTINGS], capture_output=True, text=True, timeout=240)
    assert done.returncode == 1, done.stderr
    assert "5 made, 1 failed" in done.stdout
    # The scheduler and both workers, on the loopback address alone.
    addresses = re.findall(r"tcp://[^\s,]+", done.stdout.splitlines()[0])
    assert len(addresses) == 3 and all(a.startswith("tcp://127.0.0.1:") for a in addresses)
    assert "broken.bmp: ﾋﾞｯﾄﾏｯﾌﾟｲﾒｰｼﾞが不正です" in done.stderr
    assert not (out / "a" / "broken.bmp").exists()
    assert not (out / "a" / "notes.txt").exists()

    for name in pictures:
        expected = tmp_path / "cli" / name.replace("/", "_")
        expected.parent.mkdir(exist_ok=True)
        status, err = cli(src / name, "-o", expected, *SETTINGS)
        assert status == 0, err
        assert (out / name).read_bytes() == expected.read_bytes(), name
    np.testing.assert_array_equal(seamwright.read(str(out / "a" / "deep.png")),
                                  seamwright.make_tile(deep, **KEYWORDS))


def test_format_names_the_tiles_format(tmp_path):
    src = tmp_path / "in"
    src.mkdir()
    write_bmp(src / "one.bmp", fixture_image(20, 16))
    done = subprocess.run([sys.executable, str(EXAMPLE), str(src), str(tmp_path / "out"),
                           "--workers", "1", "--format", "png", "--tile", "10,8"],
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr
    np.testing.assert_array_equal(seamwright.read(str(tmp_path / "out" / "one.png")),
                                  seamwright.make_tile(fixture_image(20, 16), tile=(10, 8)))


# The settings of the tile job, spelt as seamwright-cli spells them, give its
# bytes.
@pytest.mark.parametrize("settings", [
    ["--tile", "auto", "--tile-range", "50%-80%", "--origin", "auto", "--polish"],
    ["--region", "10%,0,80%,90%", "--tile", "75%", "--shift", "50%", "--flatten-lighting",
     "--method", "balanced-blend"],
    ["--tile", "20,15", "--flatten-lighting=7", "--method", "paste"],
], ids=" ".join)
def test_every_setting_is_spelt_and_meant_as_on_the_command_line(settings, cli, tmp_path):
    src = tmp_path / "in"
    src.mkdir()
    write_bmp(src / "one.bmp", fixture_image(41, 33, seed=5))
    done = subprocess.run([sys.executable, str(EXAMPLE), str(src), str(tmp_path / "out"),
                           "--workers", "1", *settings], capture_output=True, text=True,
                          timeout=240)
    assert done.returncode == 0, done.stderr
    status, err = cli(src / "one.bmp", "-o", tmp_path / "cli.bmp", *settings)
    assert status == 0, err
    assert (tmp_path / "out" / "one.bmp").read_bytes() == (tmp_path / "cli.bmp").read_bytes()


def test_bad_arguments_exit_2(tmp_path):
    done = subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path / "missing"),
                           str(tmp_path / "out")], capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert "is not a folder" in done.stderr
    done = subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path), str(tmp_path / "out"),
                           "--tile", "3"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert "'3' is not 2 whole numbers" in done.stderr
    done = subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path), str(tmp_path / "out"),
                           "--method", "blend"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert "invalid choice: 'blend'" in done.stderr
