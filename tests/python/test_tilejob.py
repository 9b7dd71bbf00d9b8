"""One table of settings through every front end of the tile job: the
one-file command, batch and make_tile give the same tile, byte for byte, and
the same report, and every report is valid against report.schema.json."""
import json
import os
import subprocess
from pathlib import Path

import jsonschema
import numpy as np
import pytest
import seamwright
from conftest import fixture_image, read_bmp, write_bmp

SCHEMA = json.loads((Path(__file__).parents[2] / "job" / "report.schema.json").read_text())
W, H = 61, 47

# (seamwright-cli settings, make_tile keywords), meaning the same.
CASES = [
    ([], {}),
    (["--tile", "75%"], dict(tile=0.75)),
    (["--tile", "75%,50%", "--shift", "50%"], dict(tile=(0.75, 0.5), shift=0.5)),
    (["--region", "10%,0,80%,90%"], dict(region=(0.1, 0, 0.8, 0.9))),
    (["--region", "3,2,50,40", "--tile", "31,22", "--shift", "30%,7"],
     dict(region=(3, 2, 50, 40), tile=(31, 22), shift=(0.3, 7))),
    (["--tile", "auto"], dict(tile="auto")),
    (["--tile", "auto", "--tile-range", "50%-80%"], dict(tile="auto", tile_range=(0.5, 0.8))),
    (["--tile", "auto", "--tile-range", "20-40"], dict(tile="auto", tile_range=(20, 40))),
    (["--tile", "30,20", "--origin", "auto"], dict(tile=(30, 20), origin="auto")),
    (["--flatten-lighting", "--tile", "40,30"], dict(flatten_lighting=True, tile=(40, 30))),
    (["--flatten-lighting=9", "--tile", "40,30"], dict(flatten_lighting=9, tile=(40, 30))),
    (["--polish", "--tile", "40,30", "--shift", "5,5"],
     dict(polish=True, tile=(40, 30), shift=(5, 5))),
    (["--equalize", "--tile", "40,30"], dict(equalize=True, tile=(40, 30))),
    (["--equalize=6", "--polish", "--tile", "40,30", "--shift", "5,5"],
     dict(equalize=6, polish=True, tile=(40, 30), shift=(5, 5))),
    (["--method", "paste", "--tile", "30,20"], dict(method="paste", tile=(30, 20))),
    (["--method", "fade-mix", "--tile", "30,20", "--no-pile-right"],
     dict(method="fade-mix", tile=(30, 20), pile=(False, True))),
    (["--method", "mask-edge-color", "--mask-smooth", "0", "--tile", "30,20", "--no-pile-lower"],
     dict(method="mask-edge-color", mask_smooth=0, tile=(30, 20), pile=(True, False))),
    (["--method", "balanced-blend", "--tile", "30,20", "--shift", "3,4"],
     dict(method="balanced-blend", tile=(30, 20), shift=(3, 4))),
    (["--method", "seam-cut", "--tile", "30,20", "--shift", "3,4", "--no-pile-right"],
     dict(method="seam-cut", tile=(30, 20), shift=(3, 4), pile=(False, True))),
    (["--tile", "auto", "--origin", "auto", "--flatten-lighting", "--polish", "--method",
      "balanced-blend"],
     dict(tile="auto", origin="auto", flatten_lighting=True, polish=True,
          method="balanced-blend")),
]


def run(*args):
    exe = os.environ.get("SEAMWRIGHT_CLI")
    if not exe:
        pytest.skip("SEAMWRIGHT_CLI is not set (run through CTest)")
    done = subprocess.run([exe, *map(str, args)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def without_time(report):
    return {k: v for k, v in report.items() if k != "seconds"}


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    img = fixture_image(W, H, seed=11)
    path = tmp_path_factory.mktemp("src") / "texture.bmp"
    write_bmp(path, img)
    return img, path


@pytest.mark.parametrize("args,keywords", CASES, ids=lambda c: " ".join(c) if isinstance(c, list) else None)
def test_every_front_end_gives_the_same_tile_and_report(args, keywords, source, tmp_path):
    img, path = source
    one = tmp_path / "one.bmp"
    single = json.loads(run(path, "-o", one, *args, "--report"))

    out = tmp_path / "batch"
    log = tmp_path / "batch.jsonl"
    run("batch", path, "-o", out, *args, "--report", log)
    line = json.loads(log.read_text())

    tile, report = seamwright.make_tile(img, report=True, **keywords)

    assert (out / "texture.bmp").read_bytes() == one.read_bytes()
    np.testing.assert_array_equal(tile, read_bmp(one))
    assert {k: line[k] for k in ("input", "output", "status")} == {
        "input": str(path), "output": str(out / "texture.bmp"), "status": "made"}
    batch_report = {k: v for k, v in line.items() if k not in ("input", "output", "status")}
    assert without_time(batch_report) == without_time(single) == without_time(report)
    assert ("found" in single) == ("auto" in args)
    for record in (single, line, report):
        jsonschema.validate(record, SCHEMA)


def test_failed_and_skipped_batch_lines_follow_the_schema_in_input_order(source, tmp_path):
    img, path = source
    names = [f"{i:02d}.bmp" for i in range(12)]
    for name in names:
        write_bmp(tmp_path / name, fixture_image(W + int(name[:2]), H, seed=int(name[:2])))
    (tmp_path / "05.bmp").write_bytes(b"BM broken")
    inputs = [tmp_path / n for n in reversed(names)]
    log = tmp_path / "r.jsonl"
    exe = os.environ.get("SEAMWRIGHT_CLI") or pytest.skip("SEAMWRIGHT_CLI is not set")
    done = subprocess.run([exe, "batch", *map(str, inputs), "-o", tmp_path / "out", "--jobs", "4",
                           "--tile", "auto", "--report", log], capture_output=True, text=True)
    assert done.returncode == 1
    lines = [json.loads(t) for t in log.read_text().splitlines()]
    assert [r["input"] for r in lines] == [str(p) for p in inputs]
    assert {r["status"] for r in lines} == {"made", "failed"}
    again = subprocess.run([exe, "batch", *map(str, inputs), "-o", tmp_path / "out", "--tile",
                            "auto", "--report", log], capture_output=True, text=True)
    assert again.returncode == 1
    lines += [json.loads(t) for t in log.read_text().splitlines()]
    assert "skipped" in {r["status"] for r in lines}
    for record in lines:
        jsonschema.validate(record, SCHEMA)
    # A report that is no such record is refused.
    with pytest.raises(jsonschema.ValidationError):
        jsonschema.validate(dict(lines[0], status="done"), SCHEMA)


def test_the_schema_names_every_method_of_the_table():
    methods = SCHEMA["definitions"]["settings"]["properties"]["method"]["enum"]
    assert methods == list(seamwright.METHODS)
