"""Float pictures in Python: float32 arrays run make_tile at float and come
back float32, as seamwright-cli runs an OpenEXR or float TIFF file; read with
keep_float gives such files as float32, write keeps the floats in .exr and
.tif."""

import warnings

import numpy as np
import pytest
import seamwright


def hdr(w, h, alpha=True, seed=3):
    """Light up to 40 times white, negative values, alpha across: float32."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    img = np.empty((h, w, 4 if alpha else 3), np.float32)
    img[..., 0] = 0.5 + x * 1.37
    img[..., 1] = np.sin(x * 0.7 + y) * 0.5 + 0.5 + rng.random((h, w), np.float32) * 0.1
    img[..., 2] = -0.25 * y
    if alpha:
        img[..., 3] = 1.0 - x / 40.0
    return img


def test_float_tile_is_the_clis_tile(tmp_path, cli):
    img = hdr(29, 19)
    seamwright.write(tmp_path / "source.exr", img)
    for extra, keywords in [([], {}), (["--method", "balanced-blend", "--polish"],
                                       dict(method="balanced-blend", polish=True)),
                            (["--equalize", "--flatten-lighting=6"],
                             dict(equalize=True, flatten_lighting=6)),
                            (["--method", "seam-cut"], dict(method="seam-cut"))]:
        status, err = cli(tmp_path / "source.exr", "-o", tmp_path / "tile.exr", "--tile", "20,12",
                          "--shift", "3,2", *extra)
        assert status == 0, err
        tile = seamwright.make_tile(img, tile=(20, 12), shift=(3, 2), **keywords)
        assert tile.dtype == np.float32 and tile.shape == (12, 20, 4)
        expected = seamwright.read(tmp_path / "tile.exr", keep_float=True)
        assert expected.dtype == np.float32
        assert np.array_equal(tile, expected), extra
    assert tile[..., 0].max() > 20 and tile[..., 2].min() < -1


def test_every_layout_gives_the_same_tile():
    rgba = hdr(24, 16)
    expected = seamwright.make_tile(rgba, tile=(14, 10), shift=(2, 3))
    for name, arr in {
        "fortran": np.asfortranarray(rgba),
        "strided": np.ascontiguousarray(np.repeat(rgba, 2, axis=1))[:, ::2],
        "unaligned": np.frombuffer(b"\0" + rgba.tobytes(), np.float32, offset=1).reshape(rgba.shape),
    }.items():
        assert np.array_equal(seamwright.make_tile(arr, tile=(14, 10), shift=(2, 3)), expected), name
    rgb = seamwright.make_tile(rgba[..., :3], tile=(14, 10), shift=(2, 3))
    assert rgb.dtype == np.float32 and rgb.shape == (10, 14, 3)


def test_values_sixteen_bits_hold_give_the_sixteen_bit_tile():
    rng = np.random.default_rng(8)
    img16 = rng.integers(0, 65536, (20, 30, 4), dtype=np.uint16)
    f = (img16 / 65535.0).astype(np.float32)
    # Paste moves values exactly; Balanced Blend agrees within the rounding.
    for method, steps in [("paste", 0.0), ("balanced-blend", 0.6)]:
        t16 = seamwright.make_tile(img16, tile=(17, 13), shift=(4, 5), method=method)
        tf = seamwright.make_tile(f, tile=(17, 13), shift=(4, 5), method=method)
        assert np.abs(tf.astype(np.float64) * 65535 - t16).max() <= steps + 0.01, method  # float32's own rounding


def smooth16(w, h, seed):
    """A smooth random uint16 RGB texture: structure for the cut to follow."""
    rng = np.random.default_rng(seed)
    a = rng.random((h + 4, w + 4, 3))
    for axis in (0, 1):
        a = sum(np.roll(a, k, axis) for k in range(-2, 3)) / 5
    a = (a - a.min()) / (a.max() - a.min())
    return np.rint(a[2:-2, 2:-2] * 65535).astype(np.uint16)


def test_seam_cut_at_float():
    img16 = smooth16(40, 32, 4)
    f = (img16 / 65535.0).astype(np.float32)
    keywords = dict(tile=(28, 22), shift=(5, 3), method="seam-cut")
    t16 = seamwright.make_tile(img16, **keywords)
    tf = seamwright.make_tile(f, **keywords)
    assert tf.dtype == np.float32 and tf.shape == t16.shape
    # The same cut; the float bands are made by their own code, within about
    # a 16-bit step of the 16-bit ones on a smooth picture.
    diff = np.abs(tf.astype(np.float64) * 65535 - t16)
    assert diff.max() <= 4 and diff.mean() <= 1, (diff.max(), diff.mean())
    # HDR light and negative values are kept: the picture stretched to
    # -2..6 comes out as its tile stretched alike.
    stretched = seamwright.make_tile(f * np.float32(8) - np.float32(2), **keywords)
    assert stretched.max() > 5 and stretched.min() < -1
    assert np.abs(stretched - (tf * 8 - 2)).max() <= 1e-5
    assert np.array_equal(seamwright.make_tile(f, threads=1, **keywords), tf)


def test_what_a_float_picture_cannot_be_is_refused():
    img = hdr(8, 6)
    img[2, 3, 1] = np.nan
    with pytest.raises(ValueError, match=r"image holds a NaN at \[2, 3, 1\]"):
        seamwright.make_tile(img)
    img[2, 3, 1] = -np.inf
    with pytest.raises(ValueError, match="an infinite value"):
        seamwright.write("/nonexistent/x.exr", img)
    with pytest.raises(TypeError, match="image must be an array of uint8, uint16 or float32; got float64"):
        seamwright.make_tile(hdr(8, 6).astype(np.float64))


@pytest.mark.parametrize("name", ["f.exr", "f.tif", "f.tiff"])
def test_float_files_round_trip_exactly(tmp_path, name):
    img = hdr(13, 7)
    img[0, 0, :3] = (1e30, -0.0, np.finfo(np.float32).tiny)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        seamwright.write(tmp_path / name, img)
    back = seamwright.read(tmp_path / name, keep_float=True)
    assert back.dtype == np.float32 and back.shape == img.shape
    assert back.tobytes() == img.tobytes()
    # Without keep_float: 16 bits, clamped to 0..1.
    narrow = seamwright.read(tmp_path / name)
    assert narrow.dtype == np.uint16
    clamped = np.floor(np.clip(img.astype(np.float64), 0, 1) * 65535 + 0.5)
    assert np.abs(narrow - clamped).max() <= 1


def test_a_float_picture_to_a_format_without_floats_warns(tmp_path):
    with pytest.warns(UserWarning, match="clamped to 0..1"):
        seamwright.write(tmp_path / "f.png", hdr(5, 4))
    assert seamwright.read(tmp_path / "f.png", keep_float=True).dtype == np.uint16


def test_blenders_rgba_buffer_comes_back_rgba_float32():
    # Blender's pixels: a flat float32 RGBA buffer, bottom row first.
    w, h = 32, 24
    flat = hdr(w, h).ravel()
    tile = seamwright.make_tile(flat.reshape(h, w, 4), tile=0.75, method="balanced-blend")
    assert tile.dtype == np.float32 and tile.shape == (18, 24, 4)
    assert tile.flags.c_contiguous


def test_flatten_lighting_at_float_is_the_sixteen_bit_one_on_its_values():
    rng = np.random.default_rng(2)
    y, x = np.mgrid[0:60, 0:90]
    light = 0.4 + 0.4 * x[..., None] / 90
    img16 = np.round(np.clip(light * (0.6 + 0.4 * rng.random((60, 90, 3))), 0, 1) * 65535)
    img16 = img16.astype(np.uint16) | 1
    f = (img16 / 65535.0).astype(np.float32)
    flat16 = seamwright.flatten_lighting(img16, radius=8)
    flatf = seamwright.flatten_lighting(f, radius=8)
    assert flatf.dtype == np.float32 and flatf.shape == f.shape
    assert np.abs(flatf.astype(np.float64) * 65535 - flat16).max() <= 0.6
    # HDR: nothing clamped at 1.
    assert seamwright.flatten_lighting(f * 8, radius=8).max() > 1.5
