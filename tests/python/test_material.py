"""make_material: every map of a material tiled with one geometry, each map in
its own shape and dtype, the same tiles as seamwright-cli material."""

import json
from pathlib import Path

import jsonschema
import numpy as np
import pytest

import seamwright

SCHEMA = json.loads((Path(__file__).parents[2] / "job" / "report.schema.json").read_text())


def maps(h=60, w=72):
    rng = np.random.default_rng(3)
    y, x = np.mgrid[0:h, 0:w]
    base = np.dstack([(x * 3 + rng.integers(0, 40, (h, w))) % 256, (y * 4) % 256,
                      rng.integers(0, 256, (h, w))]).astype(np.uint8)
    a, b = np.sin(x * 0.3) * 0.6, np.cos(y * 0.2) * 0.3
    n = np.dstack([a, b, np.sqrt(1 - a * a - b * b)])
    normal = np.round((n + 1) / 2 * 255).astype(np.uint8)
    rough = (rng.integers(0, 8000, (h, w)) + x * 700).astype(np.uint16)
    height = (4 * np.sin(x * 0.21 + y * 0.05) - 1.5).astype(np.float32)
    return {"basecolor": base, "normal": normal, "roughness": rough, "height": height}


def test_every_map_keeps_its_shape_and_dtype_and_the_geometry_is_one():
    m = maps()
    out = seamwright.make_material(m, tile=0.75, method="seam-cut", shift=(5, 3))
    assert set(out) == set(m)
    for role, a in m.items():
        assert out[role].dtype == a.dtype, role
        assert out[role].shape == (45, 54) + a.shape[2:], role
    # Heights in metres stay as they are: outside 0..1.
    assert out["height"].min() < -5 and out["height"].max() > 2
    # Normal vectors of unit length within a step of 8 bits.
    v = out["normal"].astype(np.float64) / 255 * 2 - 1
    assert np.all(np.abs(np.linalg.norm(v, axis=2) - 1) <= 2 / 255)
    # The base colour is the tile make_tile makes with the same settings.
    single = seamwright.make_tile(m["basecolor"], tile=0.75, method="seam-cut", shift=(5, 3))
    assert np.array_equal(out["basecolor"], single)


def test_grey_and_float_maps_one_channel_in_one_channel_out():
    m = maps()
    m["ao"] = m.pop("roughness")[:, :, None].astype(np.uint8)
    out = seamwright.make_material(m, tile=(50, 40), method="fade-mix")
    assert out["ao"].shape == (40, 50, 1) and out["ao"].dtype == np.uint8
    assert out["height"].shape == (40, 50) and out["height"].dtype == np.float32


def test_report_has_a_record_per_map_in_the_schema():
    tiles, report = seamwright.make_material(maps(), tile="auto", origin="auto", report=True)
    assert report["guide"] == "basecolor"
    assert set(report["maps"]) == set(tiles)
    for record in report["maps"].values():
        jsonschema.validate(record, SCHEMA)


@pytest.mark.parametrize(
    "change, keyword",
    [
        (lambda m: m.update(shiny=m["basecolor"]), "maps"),
        (lambda m: m.update(metallic=np.zeros((59, 72), np.uint8)), "maps"),
        (lambda m: m["height"].__setitem__((3, 4), np.nan), "maps"),
    ],
)
def test_refusals(change, keyword):
    m = maps()
    change(m)
    with pytest.raises(seamwright.SettingsError) as e:
        seamwright.make_material(m)
    assert e.value.keyword == keyword


def test_refusals_of_what_vectors_and_floats_cannot_take():
    for settings in ({"method": "balanced-blend"}, {"polish": True}):
        with pytest.raises(seamwright.SettingsError):
            seamwright.make_material(maps(), **settings)
    with pytest.raises(seamwright.SettingsError) as e:
        seamwright.make_material(maps(), guide="ao")
    assert e.value.keyword == "guide"


def test_the_same_bytes_as_the_command_line_tool(cli, tmp_path):
    m = maps()
    files = {
        "basecolor": tmp_path / "rock_albedo.png",
        "normal": tmp_path / "rock_normal_gl.png",
        "roughness": tmp_path / "rock_roughness.png",
    }
    arrays = {
        "basecolor": m["basecolor"],
        "normal": m["normal"],
        "roughness": np.dstack([m["roughness"]] * 3),
    }
    for role, path in files.items():
        seamwright.write(path, arrays[role])
    status, err = cli("material", *files.values(), "-o", tmp_path / "out", "--tile", "auto",
                      "--origin", "auto", "--method", "mask-edge-color", "--shift", "50%")
    assert status == 0, err
    out = seamwright.make_material(arrays, tile="auto", origin="auto", method="mask-edge-color",
                                   shift=0.5)
    for role, path in files.items():
        assert np.array_equal(seamwright.read(tmp_path / "out" / path.name), out[role]), role
