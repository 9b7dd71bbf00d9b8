"""Grey stays grey: seamwright.write of an (H, W) or (H, W, 1) array writes a
grey file where the format holds grey, seamwright-cli keeps a grey file's
tile grey, and Python's make_material and the material command give the same
grey files. Pillow (its own decoders) checks what the files hold."""

import numpy as np
import pytest

import seamwright

Image = pytest.importorskip("PIL.Image")

GREY16 = ("I", "I;16", "I;16B")


def grey(h=40, w=56, dtype=np.uint8, seed=5):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    if dtype == np.float32:
        return (np.sin(x * 0.2) * 3 + y * 0.05 - 1).astype(np.float32)
    top = 255 if dtype == np.uint8 else 65535
    return ((x * 977 + y * 331 + rng.integers(0, 3000, (h, w))) % (top + 1)).astype(dtype)


@pytest.mark.parametrize(
    "name, dtype, shape1, modes",
    [
        ("a.png", np.uint8, False, ("L",)),
        ("a.png", np.uint16, True, GREY16),
        ("a.tif", np.uint8, True, ("L",)),
        ("a.tif", np.uint16, False, GREY16),
        ("a.tif", np.float32, False, ("F",)),
    ],
)
def test_write_of_a_grey_array_is_a_grey_file(tmp_path, name, dtype, shape1, modes):
    a = grey(dtype=dtype)
    seamwright.write(tmp_path / name, a[..., None] if shape1 else a)
    with Image.open(tmp_path / name) as im:
        assert im.mode in modes
        assert np.array_equal(np.array(im).astype(a.dtype), a)
    # Read back as ever: three equal channels.
    back = seamwright.read(tmp_path / name, keep_float=True)
    assert back.shape == a.shape + (3,)
    assert all(np.array_equal(back[..., k], a) for k in range(3))


def test_grey_jpeg_exr_and_the_formats_without_grey(tmp_path):
    a = grey()
    seamwright.write(tmp_path / "a.jpg", a)
    with Image.open(tmp_path / "a.jpg") as im:
        assert im.mode == "L"
        assert np.abs(np.array(im).astype(int) - a).max() <= 40  # lossy, on noise
    h = grey(dtype=np.float32)
    seamwright.write(tmp_path / "h.exr", h)
    back = seamwright.read(tmp_path / "h.exr", keep_float=True)
    assert all(np.array_equal(back[..., k], h) for k in range(3))
    # BMP holds no grey: the RGB file of the same values, byte for byte.
    seamwright.write(tmp_path / "g.bmp", a)
    seamwright.write(tmp_path / "c.bmp", np.dstack([a] * 3))
    assert (tmp_path / "g.bmp").read_bytes() == (tmp_path / "c.bmp").read_bytes()
    # An RGB array whose channels are equal is still written RGB.
    seamwright.write(tmp_path / "c.png", np.dstack([a] * 3))
    with Image.open(tmp_path / "c.png") as im:
        assert im.mode == "RGB"


def test_write_refuses_what_no_picture_holds(tmp_path):
    bad = grey(dtype=np.float32)
    bad[3, 4] = np.nan
    with pytest.raises(ValueError, match=r"NaN at \[3, 4\]"):
        seamwright.write(tmp_path / "h.exr", bad)
    assert not (tmp_path / "h.exr").exists()
    with pytest.raises(TypeError):
        seamwright.write(tmp_path / "a.png", grey().astype(np.int32))


@pytest.mark.parametrize("dtype, mode", [(np.uint8, "L"), (np.uint16, "I;16")])
def test_the_command_line_keeps_a_grey_png_grey(cli, tmp_path, dtype, mode):
    a = grey(dtype=dtype)
    Image.fromarray(a, mode=mode).save(tmp_path / "grey.png")
    seamwright.write(tmp_path / "rgb.png", np.dstack([a] * 3))
    for name in ("grey", "rgb"):
        status, err = cli(tmp_path / f"{name}.png", "-o", tmp_path / f"t-{name}.png",
                          "--tile", "75%", "--method", "seam-cut")
        assert status == 0, err
    with Image.open(tmp_path / "t-grey.png") as im:
        assert im.mode in (("L",) if dtype == np.uint8 else GREY16)
        tile = np.array(im).astype(dtype)
    rgb = seamwright.read(tmp_path / "t-rgb.png")
    assert all(np.array_equal(rgb[..., k], tile) for k in range(3))


def test_make_material_writes_the_bytes_of_the_material_command(cli, tmp_path):
    rng = np.random.default_rng(9)
    y, x = np.mgrid[0:48, 0:64]
    base = np.dstack([(x * 4) % 256, (y * 5) % 256, rng.integers(0, 256, (48, 64))])
    arrays = {"basecolor": base.astype(np.uint8), "roughness": grey(48, 64, np.uint16),
              "ao": grey(48, 64, np.uint8, seed=6)}
    files = {"basecolor": tmp_path / "oak_albedo.png", "roughness": tmp_path / "oak_roughness.tif",
             "ao": tmp_path / "oak_ao.png"}
    for role, path in files.items():
        seamwright.write(path, arrays[role])
    status, err = cli("material", *files.values(), "-o", tmp_path / "out", "--tile", "auto",
                      "--method", "seam-cut")
    assert status == 0, err
    out = seamwright.make_material(arrays, tile="auto", method="seam-cut")
    assert out["roughness"].shape == (out["basecolor"].shape[0], out["basecolor"].shape[1])
    for role, path in files.items():
        mine = tmp_path / ("py-" + path.name)
        seamwright.write(mine, out[role])
        assert mine.read_bytes() == (tmp_path / "out" / path.name).read_bytes(), role
    with Image.open(tmp_path / "out" / "oak_ao.png") as im:
        assert im.mode == "L"


@pytest.mark.parametrize("name, dtype", [("a.png", np.uint8), ("a.png", np.uint16),
                                         ("a.tif", np.uint16), ("a.exr", np.float32)])
def test_read_with_grey_gives_a_grey_file_back_as_it_came(tmp_path, name, dtype):
    a = grey(dtype=dtype)
    seamwright.write(tmp_path / name, a)
    back = seamwright.read(tmp_path / name, grey=True, keep_float=dtype == np.float32)
    assert back.shape == a.shape and back.dtype == a.dtype
    assert np.array_equal(back, a)
    seamwright.write(tmp_path / ("again" + name[1:]), back)
    assert (tmp_path / ("again" + name[1:])).read_bytes() == (tmp_path / name).read_bytes()
    # Without it, and for a colour file with it, the channels as before.
    assert seamwright.read(tmp_path / name, keep_float=dtype == np.float32).shape == a.shape + (3,)
    colour = np.dstack([a, a, a])
    colour[0, 0, 0] = colour[0, 0, 1] // 2 + 1
    seamwright.write(tmp_path / ("colour" + name[1:]), colour)
    assert seamwright.read(tmp_path / ("colour" + name[1:]), grey=True,
                           keep_float=dtype == np.float32).shape == a.shape + (3,)
