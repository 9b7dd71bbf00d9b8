"""seamwright-cli batch as a user runs it: folders of mixed formats, a broken
file, skipping, --force, the report, Ctrl-C and bad arguments. Tiles are
checked against make_tile on the same pixels, BMP tiles against the
single-file command byte for byte."""

import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
import seamwright

from conftest import fixture_image, write_bmp

SETTINGS = ["--tile", "20,15", "--shift", "5,4", "--method", "mask-edge-color"]
KEYWORDS = dict(tile=(20, 15), shift=(5, 4), method="mask-edge-color")


@pytest.fixture
def batch():
    exe = os.environ.get("SEAMWRIGHT_CLI")
    if not exe:
        pytest.skip("SEAMWRIGHT_CLI is not set (run through CTest)")

    def run(*args, **kw):
        return subprocess.run([exe, "batch", *map(str, args)], capture_output=True, text=True,
                              timeout=120, **kw)

    run.exe = exe
    return run


def folder(root):
    pictures = {
        "one.bmp": fixture_image(37, 23, 1),
        "a/two.png": np.dstack([fixture_image(50, 40, 2), np.full((40, 50), 77, np.uint8)]),
        "a/b/three.tif": fixture_image(30, 28, 3).astype(np.uint16) * 257,
        "a/b/four.tga": fixture_image(41, 19, 4),
    }
    for name, img in pictures.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        if name.endswith(".bmp"):
            write_bmp(root / name, img)
        else:
            seamwright.write(str(root / name), img)
    (root / "a" / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 30)
    (root / "a" / "notes.txt").write_text("not a picture")
    return pictures


def records(path):
    return {os.path.basename(r["input"]): r for r in map(json.loads, path.read_text().splitlines())}


def test_a_folder_of_mixed_formats_with_a_broken_file(batch, cli, tmp_path):
    src, out, report = tmp_path / "in", tmp_path / "out", tmp_path / "report.jsonl"
    pictures = folder(src)
    done = batch(src, "-r", "-o", out, *SETTINGS, "--report", report)
    assert done.returncode == 1
    assert "4 made, 0 skipped, 1 failed" in done.stdout
    assert "broken.png: ﾋﾞｯﾄﾏｯﾌﾟｲﾒｰｼﾞが不正です (PNG" in done.stderr
    for name, img in pictures.items():
        np.testing.assert_array_equal(seamwright.read(str(out / name)),
                                      seamwright.make_tile(img, **KEYWORDS), err_msg=name)
    status, err = cli(src / "one.bmp", "-o", tmp_path / "single.bmp", *SETTINGS)
    assert status == 0, err
    assert (out / "one.bmp").read_bytes() == (tmp_path / "single.bmp").read_bytes()
    assert not (out / "a" / "broken.png").exists() and not (out / "a" / "notes.txt").exists()
    r = records(report)
    assert set(r) == {"one.bmp", "two.png", "three.tif", "four.tga", "broken.png"}
    assert r["broken.png"]["status"] == "failed" and r["broken.png"]["reason"].startswith("PNG")
    two = r["two.png"]
    assert two["status"] == "made" and two["output"] == str(out / "a" / "two.png")
    assert two["settings"] == {"region": [0, 0, 50, 40], "tile": [20, 15], "shift": [5, 4],
                               "method": "mask-edge-color", "pile_right": True,
                               "pile_lower": True, "mask_smooth": 30, "polish": False,
                               "flatten_lighting": None, "equalize": None}
    expected = seamwright.measure_seams(seamwright.make_tile(pictures["a/two.png"], **KEYWORDS),
                                        pictures["a/two.png"], shift=(5, 4))
    assert two["seams"]["score_x"] == pytest.approx(expected["score_x"], rel=1e-4)
    assert two["seconds"] >= 0
    # --polish as for one file: the same bytes as the single-file command's.
    done = batch(src / "one.bmp", "-o", tmp_path / "polished", *SETTINGS, "--polish")
    assert done.returncode == 0, done.stderr
    status, err = cli(src / "one.bmp", "-o", tmp_path / "single-polished.bmp", *SETTINGS, "--polish")
    assert status == 0, err
    assert (tmp_path / "polished" / "one.bmp").read_bytes() == \
        (tmp_path / "single-polished.bmp").read_bytes()
    assert (tmp_path / "polished" / "one.bmp").read_bytes() != (out / "one.bmp").read_bytes()
    # Without -r only the folder's own pictures.
    done = batch(src, "-o", tmp_path / "flat", *SETTINGS)
    assert done.returncode == 0 and "1 made" in done.stdout


def test_up_to_date_tiles_are_skipped_until_settings_inputs_or_force_change(batch, tmp_path):
    src, out, report = tmp_path / "in", tmp_path / "out", tmp_path / "r.jsonl"
    src.mkdir()
    for i in range(3):
        write_bmp(src / f"p{i}.bmp", fixture_image(30, 20, i))
    assert batch(src, "-o", out, *SETTINGS).returncode == 0
    before = {p: p.stat().st_mtime_ns for p in out.iterdir()}
    done = batch(src, "-o", out, *SETTINGS, "--report", report)
    assert "0 made, 3 skipped, 0 failed" in done.stdout
    assert {r["status"] for r in records(report).values()} == {"skipped"}
    assert {p: p.stat().st_mtime_ns for p in out.iterdir()} == before
    # Other settings: made again, with them.
    done = batch(src, "-o", out, "--tile", "10,10")
    assert "3 made" in done.stdout
    np.testing.assert_array_equal(seamwright.read(str(out / "p1.bmp")),
                                  seamwright.make_tile(fixture_image(30, 20, 1), tile=(10, 10)))
    # A newer input: that one alone.
    time.sleep(0.01)
    write_bmp(src / "p2.bmp", fixture_image(30, 20, 9))
    assert "1 made, 2 skipped" in batch(src, "-o", out, "--tile", "10,10").stdout
    assert "3 made, 0 skipped" in batch(src, "-o", out, "--tile", "10,10", "--force").stdout


def test_tiles_inside_the_input_folder_are_not_taken_for_inputs(batch, tmp_path):
    src = tmp_path / "in"
    src.mkdir()
    write_bmp(src / "p.bmp", fixture_image(30, 20))
    for _ in range(2):
        done = batch(src, "-r", "-o", src / "tiles", "--tile", "10,10", "--force")
        assert "1 made, 0 skipped, 0 failed" in done.stdout
    assert not (src / "tiles" / "tiles").exists()


def test_format_names_the_tiles_format(batch, tmp_path):
    src = tmp_path / "in"
    src.mkdir()
    write_bmp(src / "p.bmp", fixture_image(30, 20))
    assert batch(src / "p.bmp", "-o", tmp_path / "out", "--format", "png").returncode == 0
    np.testing.assert_array_equal(seamwright.read(str(tmp_path / "out" / "p.png")),
                                  seamwright.make_tile(fixture_image(30, 20)))


def test_ctrl_c_leaves_finished_tiles_complete_and_no_partial_one(batch, tmp_path):
    src, out = tmp_path / "in", tmp_path / "out"
    src.mkdir()
    img = fixture_image(900, 700)
    for i in range(60):
        seamwright.write(str(src / f"p{i:02}.png"), img)
    process = subprocess.Popen([batch.exe, "batch", str(src), "-o", str(out), "--jobs", "2",
                                "--tile", "600,500"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not (out.exists() and any(out.iterdir())):
        time.sleep(0.005)
    process.send_signal(signal.SIGINT)
    process.communicate(timeout=60)
    assert process.returncode != 0
    names = sorted(os.listdir(out))
    assert 0 < len(names) < 60, "the batch was to be stopped half way"
    expected = seamwright.make_tile(img, tile=(600, 500))
    for name in names:
        assert name.endswith(".png") and not name.startswith("."), name  # no temporary left
        np.testing.assert_array_equal(seamwright.read(str(out / name)), expected, err_msg=name)


@pytest.mark.parametrize("args,text", [
    (["in", "-o", "out", "--jobs", "0"], "--jobs: '0' is not a whole number of at least 1"),
    (["in", "-o", "out", "--format", "gif"], "--format: 'gif' is not a picture format's extension"),
    (["in", "-o", "out", "--frobnicate"], "unknown option '--frobnicate'"),
    (["in"], "no output folder given (-o OUTDIR)"),
    (["-o", "out"], "no INPUT file or folder given"),
    (["in", "-o", "out", "--mask-smooth", "300"], "--mask-smooth: MaskSmooth = 300 is out of bounds"),
    (["in", "-o", "out", "--force=yes"], "--force takes no value"),
])
def test_bad_arguments_exit_2_before_any_file_is_touched(batch, tmp_path, args, text):
    (tmp_path / "in").mkdir()
    write_bmp(tmp_path / "in" / "p.bmp", fixture_image(8, 8))
    done = batch(*args, cwd=tmp_path)
    assert done.returncode == 2
    assert text in done.stderr
    assert not (tmp_path / "out").exists()


def test_a_missing_input_is_reported_and_the_others_are_made(batch, tmp_path):
    write_bmp(tmp_path / "p.bmp", fixture_image(8, 8))
    done = batch(tmp_path / "missing.bmp", tmp_path / "p.bmp", "-o", tmp_path / "out")
    assert done.returncode == 1
    assert f"ﾌｧｲﾙ {tmp_path / 'missing.bmp'} は開けません" in done.stderr
    assert (tmp_path / "out" / "p.bmp").exists()


def test_sizes_in_percent_follow_each_picture(batch, tmp_path):
    src, out = tmp_path / "in", tmp_path / "out"
    src.mkdir()
    sizes = {"small.bmp": (40, 30), "large.bmp": (101, 64)}
    for name, (w, h) in sizes.items():
        write_bmp(src / name, fixture_image(w, h))
    done = batch(src, "-o", out, "--region", "10%,0,80%,100%", "--tile", "75%,75%",
                 "--shift", "50%,12.5%")
    assert done.returncode == 0, done.stderr
    for name, (w, h) in sizes.items():
        ox, sx, sy = w * 10 // 100, w * 80 // 100, h
        dx, dy = sx * 75 // 100, sy * 75 // 100
        expected = seamwright.make_tile(fixture_image(w, h), region=(ox, 0, sx, sy), tile=(dx, dy),
                                        shift=(dx // 2, int(dy * 0.125)))
        np.testing.assert_array_equal(seamwright.read(str(out / name)), expected, err_msg=name)
    # A size that rounds to nothing is one pixel; a bad percent is refused up front.
    assert batch(src, "-o", tmp_path / "o2", "--tile", "0.1%,1%").returncode == 0
    assert seamwright.read(str(tmp_path / "o2" / "small.bmp")).shape == (1, 1, 3)
    done = batch(src, "-o", tmp_path / "o3", "--tile", "x%,50%")
    assert done.returncode == 2 and "--tile: 'x%,50%' is not" in done.stderr
    assert not (tmp_path / "o3").exists()


def peak_rss_mib(args):
    """The peak resident memory of one batch run, measured in a process of its own."""
    code = ("import resource, subprocess, sys; "
            "done = subprocess.run(sys.argv[1:], capture_output=True); "
            "print(done.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True,
                         text=True, timeout=120).stdout.split()
    assert out[0] == "0"
    return int(out[1]) / 1024


def test_memory_bounds_the_working_sets_together(batch, tmp_path):
    src = tmp_path / "in"
    src.mkdir()
    img = fixture_image(1500, 1200)
    for i in range(8):
        seamwright.write(str(src / f"p{i}.png"), img)
    base = [batch.exe, "batch", src, "--jobs", "8", "--threads", "1", "--tile", "1000,900"]
    free = peak_rss_mib(base + ["-o", tmp_path / "free"])
    bounded = peak_rss_mib(base + ["-o", tmp_path / "bounded", "--memory", "40M"])
    # One file's working set (1500 x 1200 at up to 8 bytes a channel pixel,
    # mask and tile) is about 31 MiB: the budget lets one run at a time. How
    # many the free run overlaps depends on how busy the machine is, so it
    # only has to be no smaller.
    assert bounded < 40 + 30, (bounded, free)
    assert free >= bounded - 5, (bounded, free)
    np.testing.assert_array_equal(seamwright.read(str(tmp_path / "bounded" / "p3.png")),
                                  seamwright.make_tile(img, tile=(1000, 900)))
    done = batch(src, "-o", tmp_path / "bad", "--memory", "lots")
    assert done.returncode == 2 and "--memory: 'lots' is not an amount of memory" in done.stderr
