"""read and write through every format, 16-bit and alpha through make_tile,
and flatten_lighting."""

import errno
import os
import warnings

import numpy as np
import pytest
import seamwright

from conftest import fixture_image


def rgba(w, h, dtype=np.uint8, seed=5):
    rng = np.random.default_rng(seed)
    top = 65535 if dtype == np.uint16 else 255
    img = rng.integers(0, top + 1, (h, w, 4), dtype=np.int64).astype(dtype)
    img[..., :3] = fixture_image(w, h, seed).astype(dtype) * (257 if dtype == np.uint16 else 1)
    return img


# name, array, what comes back (None: the same array)
ROUND_TRIPS = [
    ("rgb.png", fixture_image(13, 9), None),
    ("rgba.png", rgba(13, 9), None),
    ("rgb16.png", fixture_image(13, 9).astype(np.uint16) * 257 + 3, None),
    ("rgba16.png", rgba(13, 9, np.uint16), None),
    ("rgba16.tif", rgba(13, 9, np.uint16), None),
    ("rgba.tga", rgba(13, 9), None),
    ("rgba.webp", rgba(13, 9), None),
    ("rgb.bmp", fixture_image(13, 9), None),
    ("strided.png", rgba(26, 18)[::2, ::2], None),
]


@pytest.mark.parametrize("name,image,_", ROUND_TRIPS, ids=[n for n, _, _ in ROUND_TRIPS])
def test_round_trips_keep_every_value(name, image, _, tmp_path):
    path = str(tmp_path / name)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # nothing is dropped here
        seamwright.write(path, image)
    back = seamwright.read(path)
    assert back.dtype == image.dtype and back.shape == image.shape
    np.testing.assert_array_equal(back, image)


def test_what_a_format_cannot_hold_is_dropped_with_a_warning(tmp_path):
    image = rgba(10, 6, np.uint16)
    with pytest.warns(UserWarning, match="without alpha"):
        seamwright.write(str(tmp_path / "t.bmp"), image)
    back = seamwright.read(str(tmp_path / "t.bmp"))
    assert back.dtype == np.uint8 and back.shape == (6, 10, 3)
    np.testing.assert_array_equal(back, image[..., :3] // 257)


def test_file_failures_carry_the_message_and_the_reason(tmp_path):
    with pytest.raises(seamwright.Error) as caught:
        seamwright.read(str(tmp_path / "missing.png"))
    assert caught.value.message == f"ﾌｧｲﾙ {tmp_path / 'missing.png'} は開けません"
    assert caught.value.reason and caught.value.reason != caught.value.message
    good = tmp_path / "good.png"
    seamwright.write(str(good), fixture_image(20, 20))
    cut = tmp_path / "cut.png"
    cut.write_bytes(good.read_bytes()[:60])
    with pytest.raises(seamwright.Error) as caught:
        seamwright.read(str(cut))
    assert caught.value.reason.startswith("PNG")
    assert str(caught.value) == f"{caught.value.message} ({caught.value.reason})"
    with pytest.raises(seamwright.Error) as caught:
        seamwright.write(str(tmp_path / "tile.unknown"), fixture_image(4, 4))
    assert "を作成できません" in caught.value.message
    with pytest.raises(seamwright.Error):
        seamwright.write(str(tmp_path / "no" / "folder.png"), fixture_image(4, 4))
    np.testing.assert_array_equal(seamwright.read(str(good)), fixture_image(20, 20))


def test_sixteen_bits_tile_like_eight():
    img8 = fixture_image(37, 23)
    img16 = img8.astype(np.uint16) * 257
    for method in ("paste", "fade-mix", "mask-edge-color"):
        settings = dict(tile=(14, 9), shift=(5, 2), method=method)
        t8 = seamwright.make_tile(img8, **settings)
        t16 = seamwright.make_tile(img16, **settings)
        assert t16.dtype == np.uint16 and t16.shape == t8.shape
        if method == "paste":
            np.testing.assert_array_equal(t16, t8.astype(np.uint16) * 257)
        else:  # blended at 16 bits: within one 8-bit step
            assert np.abs(t16 / 257.0 - t8).max() <= 1.0, method


def test_alpha_is_kept_and_opaque_alpha_leaves_the_colours_as_without_it():
    img = fixture_image(37, 23)
    opaque = np.dstack([img, np.full(img.shape[:2], 255, np.uint8)])
    settings = dict(tile=(14, 9), shift=(5, 2))
    rgb = seamwright.make_tile(img, **settings)
    tile = seamwright.make_tile(opaque, **settings)
    assert tile.shape == (9, 14, 4)
    np.testing.assert_array_equal(tile[..., :3], rgb)
    assert (tile[..., 3] == 255).all()
    # Paste and Fade Mix weigh by place alone, so alpha is laid and blended
    # as its colour is: like a grey picture of the alpha values.
    holey = rgba(37, 23)
    alpha_as_grey = np.repeat(holey[..., 3:], 3, axis=2)
    for method in ("paste", "fade-mix"):
        settings = dict(tile=(14, 9), shift=(3, 4), method=method)
        tile = seamwright.make_tile(holey, **settings)
        np.testing.assert_array_equal(tile[..., :3],
                                      seamwright.make_tile(holey[..., :3], **settings))
        np.testing.assert_array_equal(tile[..., 3],
                                      seamwright.make_tile(alpha_as_grey, **settings)[..., 0])


def test_the_cli_agrees_on_sixteen_bit_alpha_pictures(cli, tmp_path):
    img = rgba(37, 23, np.uint16)
    src = tmp_path / "src.png"
    seamwright.write(str(src), img)
    out = tmp_path / "tile.png"
    status, err = cli(src, "-o", out, "--tile=14,9", "--shift=5,2")
    if status != 0 and "ﾋﾞｯﾄﾏｯﾌﾟｲﾒｰｼﾞが不正です" in err:
        pytest.skip("this seamwright-cli reads BMP files only")
    assert status == 0, err
    np.testing.assert_array_equal(seamwright.read(str(out)),
                                  seamwright.make_tile(img, tile=(14, 9), shift=(5, 2)))


def lit(w, h, dtype=np.uint8):
    """A fine texture under a strong left-to-right light gradient."""
    rng = np.random.default_rng(9)
    texture = 0.6 + 0.2 * rng.random((h, w, 1))
    light = np.linspace(0.3, 1.0, w)[None, :, None]
    top = 65535 if dtype == np.uint16 else 255
    return np.repeat(texture * light * top, 3, axis=2).round().astype(dtype)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_flatten_lighting_evens_out_a_gradient_and_leaves_its_input(dtype):
    img = lit(120, 80, dtype)
    before = img.copy()
    flat = seamwright.flatten_lighting(img, 20)
    np.testing.assert_array_equal(img, before)
    assert flat.dtype == img.dtype and flat.shape == img.shape
    columns = lambda a: a[..., 1].mean(axis=0)  # noqa: E731
    assert columns(flat).std() < columns(img).std() / 3
    np.testing.assert_array_equal(seamwright.flatten_lighting(img, 20, strength=0), img)
    rgba_img = np.ascontiguousarray(np.dstack([img, img[..., :1]]))
    flat4 = seamwright.flatten_lighting(rgba_img)
    np.testing.assert_array_equal(flat4[..., 3], rgba_img[..., 3])  # alpha is left as it is
    np.testing.assert_array_equal(rgba_img[..., :3], img)  # read in place, never changed


@pytest.mark.parametrize("keywords,error,text", [
    (dict(radius=0), ValueError, "radius must be above 0"),
    (dict(radius=-3), ValueError, "radius must be above 0"),
    (dict(radius="9"), TypeError, "radius must be a number; got str"),
    (dict(strength=1.5), ValueError, "strength must be within 0..1"),
    (dict(strength=float("nan")), ValueError, "strength must be within 0..1"),
])
def test_flatten_lighting_refusals(keywords, error, text):
    with pytest.raises(error, match=text):
        seamwright.flatten_lighting(lit(20, 10), **keywords)


def test_max_pixels_bounds_what_compressed_data_may_claim(tmp_path):
    path = str(tmp_path / "big.png")
    seamwright.write(path, fixture_image(64, 64))
    assert seamwright.read(path, max_pixels=4096).shape == (64, 64, 3)
    with pytest.raises(seamwright.Error) as caught:
        seamwright.read(path, max_pixels=4095)
    assert caught.value.message == "ｼｽﾃﾑ ﾘｿｰｽが足りません"
    assert caught.value.reason.startswith("PNG")
    for bad, error in ((0, ValueError), (-5, ValueError), (2.5, TypeError)):
        with pytest.raises(error, match="max_pixels"):
            seamwright.read(path, max_pixels=bad)


def test_missing_files_and_folders_raise_os_errors_python_knows(tmp_path):
    cases = [
        (lambda: seamwright.read(str(tmp_path / "missing.png")), tmp_path / "missing.png"),
        (lambda: seamwright.read(str(tmp_path / "no" / "such.png")), tmp_path / "no" / "such.png"),
        (lambda: seamwright.write(str(tmp_path / "no" / "folder.png"), fixture_image(4, 4)),
         tmp_path / "no" / "folder.png"),
    ]
    for call, path in cases:
        with pytest.raises(FileNotFoundError) as caught:
            call()
        e = caught.value
        assert isinstance(e, seamwright.FileNotFound) and isinstance(e, seamwright.Error)
        assert isinstance(e, OSError) and e.errno == errno.ENOENT and e.filename == str(path)
        assert str(path) in str(e)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads and writes every file")
def test_files_that_may_not_be_read_or_written_raise_permission_errors(tmp_path):
    secret = tmp_path / "secret.png"
    seamwright.write(str(secret), fixture_image(4, 4))
    secret.chmod(0)
    locked = tmp_path / "locked"
    locked.mkdir()
    locked.chmod(0o500)
    try:
        with pytest.raises(PermissionError) as caught:
            seamwright.read(str(secret))
        assert isinstance(caught.value, seamwright.PermissionDenied)
        with pytest.raises(PermissionError):
            seamwright.write(str(locked / "t.png"), fixture_image(4, 4))
    finally:
        locked.chmod(0o700)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_a_png_in_several_bands_reads_the_same_in_another_decoder(tmp_path, dtype):
    """Our PNGs of more than one band (with their band index) are ordinary
    PNGs to every other reader: Pillow (its own inflate and unfilter) gives
    exactly the pixels written."""
    Image = pytest.importorskip("PIL.Image")
    rng = np.random.default_rng(7)
    # 640 x 600 RGBA: 2.5 MB of rows at 8 bits, so the writer makes several bands.
    smooth = np.add.outer(np.arange(600), np.arange(640)) % 256
    image = np.dstack([smooth, smooth[::-1], rng.integers(0, 256, (600, 640)),
                       np.full((600, 640), 200)]).astype(np.uint8)
    if dtype == np.uint16:
        image = image[:, :, :3].astype(np.uint16) * 257
    path = tmp_path / "banded.png"
    seamwright.write(str(path), image)
    assert b"swBd" in path.read_bytes()
    with Image.open(path) as im:
        if dtype == np.uint8:
            seen = np.asarray(im.convert("RGBA"))
            assert np.array_equal(seen, image)
        else:
            # Pillow gives 16-bit colour as 8 bits a channel: the high bytes.
            seen = np.asarray(im.convert("RGB"))
            assert np.array_equal(seen, (image >> 8).astype(np.uint8))
    assert np.array_equal(seamwright.read(str(path)), image)
