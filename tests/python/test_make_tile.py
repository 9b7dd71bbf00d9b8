"""make_tile against seamwright-cli run on the same pixels, and its argument
checks against the command-line tool's."""

import re

import numpy as np
import pytest
import seamwright

from conftest import fixture_image, read_bmp, write_bmp

W, H = 37, 23  # odd width: every BMP row carries padding


def cli_args(region=None, tile=None, shift=(0, 0), method="fade-mix", pile=(True, True),
             mask_smooth=30):
    args = []
    if region is not None:
        args.append("--region=%d,%d,%d,%d" % tuple(region))
    if tile is not None:
        args.append("--tile=%d,%d" % tuple(tile))
    args.append("--shift=%d,%d" % tuple(shift))
    args.append("--method=" + method)
    args.append("--pile-right" if pile[0] else "--no-pile-right")
    args.append("--pile-lower" if pile[1] else "--no-pile-lower")
    args.append("--mask-smooth=%d" % mask_smooth)
    return args


SETTINGS = [
    {},
    dict(tile=(10, 7), shift=(3, 2)),
    dict(region=(3, 2, 30, 19), tile=(12, 9), shift=(12, 0), method="paste"),
    dict(region=(5, 1, 31, 20)),  # tile defaults to the region's size
    dict(tile=(13, 8), method="mask-edge-color", mask_smooth=0, pile=(False, True)),
    dict(tile=(5, 20), method="mask-edge-color", mask_smooth=255, pile=(False, False)),
    dict(tile=(20, 11), shift=(20, 11), pile=(True, False)),
    dict(tile=(1, 1)),
    dict(region=(36, 22, 1, 1)),
]


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    img = fixture_image(W, H)
    path = tmp_path_factory.mktemp("src") / "source.bmp"
    write_bmp(path, img)
    return img, path


@pytest.mark.parametrize("settings", SETTINGS, ids=lambda s: ",".join(f"{k}={v}" for k, v in s.items()) or "defaults")
def test_tile_equals_the_cli_tile_file(settings, source, cli, tmp_path):
    img, path = source
    out = tmp_path / "tile.bmp"
    status, err = cli(path, "-o", out, *cli_args(**settings))
    assert status == 0, err
    expected = read_bmp(out)
    tile = seamwright.make_tile(img, **settings)
    assert tile.dtype == np.uint8
    assert tile.shape == expected.shape
    np.testing.assert_array_equal(tile, expected)


def test_every_array_layout_gives_the_same_tile(source):
    img, _ = source
    settings = dict(tile=(11, 9), shift=(4, 5), method="mask-edge-color")
    expected = seamwright.make_tile(img, **settings)
    big = np.zeros((H * 2, W * 3, 3), np.uint8)
    big[::2, ::3] = img
    rgba = np.concatenate([img, np.zeros((H, W, 1), np.uint8)], axis=2)
    readonly = img.copy()
    readonly.flags.writeable = False
    rgba_readonly = rgba.copy()
    rgba_readonly.flags.writeable = False
    layouts = {
        "fortran": np.asfortranarray(img),
        "strided view": big[::2, ::3],
        "flipped twice": img[::-1, ::-1][::-1, ::-1],
        "bgr reversed view": img[..., ::-1].copy()[..., ::-1],
        "read-only": readonly,
        "rgba in place": rgba,
        "rgba read-only, in place": rgba_readonly,
        "rgba unaligned": np.frombuffer(b"\0" + rgba.tobytes(), np.uint8, offset=1).reshape(H, W, 4),
        "rgba strided": np.concatenate([big, np.zeros((H * 2, W * 3, 1), np.uint8)], axis=2)[::2, ::3],
    }
    for name, arr in layouts.items():
        tile = seamwright.make_tile(arr, **settings)
        np.testing.assert_array_equal(tile[..., :3], expected, err_msg=name)
        assert tile.shape[2] == arr.shape[2], name


def test_result_is_a_view_of_the_tile_kept_alive_by_its_owner():
    img = fixture_image(16, 12)
    tile = seamwright.make_tile(img, tile=(8, 6))
    assert not tile.flags.owndata and tile.base is not None
    assert tile.strides == (8 * 4, 4, 1)  # three channels of each four-byte pixel
    rgba = seamwright.make_tile(np.ascontiguousarray(np.dstack([img, img[..., :1]])), tile=(8, 6))
    assert rgba.flags.c_contiguous and rgba.shape == (6, 8, 4)
    view = tile[1:3]
    expected = view.copy()
    del tile
    import gc

    gc.collect()
    np.testing.assert_array_equal(view, expected)
    view[0, 0] = (1, 2, 3)  # the caller's to change
    assert tuple(view[0, 0]) == (1, 2, 3)


def test_input_is_left_unchanged():
    img = np.ascontiguousarray(np.dstack([fixture_image(20, 10), np.full((10, 20), 9, np.uint8)]))
    before = img.copy()
    seamwright.make_tile(img, tile=(7, 4), shift=(2, 1))
    np.testing.assert_array_equal(img, before)


# Settings seamwright-cli refuses: refused too, as seamwright.SettingsError (a
# ValueError), with the command-line tool's message in Python's words: the
# keyword where the tool names its option.
REFUSED = [
    dict(region=(37, 0, 1, 1)),
    dict(region=(0, 23, 1, 1)),
    dict(region=(0, 0, 38, 23)),
    dict(region=(2, 0, 36, 23)),
    dict(region=(0, 0, 37, 0)),
    dict(region=(-1, 0, 5, 5)),
    dict(tile=(0, 5)),
    dict(tile=(5, 24)),
    dict(region=(0, 0, 10, 10), tile=(11, 5)),
    dict(tile=(10, 7), shift=(11, 0)),
    dict(shift=(0, -1)),
    dict(mask_smooth=256),
    dict(mask_smooth=-1),
    dict(method="blend"),
    dict(method=""),
    dict(region=(0, 0, 2**40, 1)),  # past 32 bits
    dict(tile=(2**31, 1)),
]
OPTION_OF = {"region": "--region", "tile": "--tile", "shift": "--shift",
             "mask_smooth": "--mask-smooth", "method": "--method"}


@pytest.mark.parametrize("settings", REFUSED, ids=repr)
def test_refused_settings_carry_the_cli_message(settings, source, cli, tmp_path):
    img, path = source
    out = tmp_path / "tile.bmp"
    status, err = cli(path, "-o", out, *cli_args(**settings))
    assert status == 2
    assert not out.exists()
    cli_message = err.splitlines()[0].removeprefix("seamwright-cli: ")
    with pytest.raises(seamwright.SettingsError) as caught:
        seamwright.make_tile(img, **settings)
    assert isinstance(caught.value, ValueError) and isinstance(caught.value, seamwright.Error)
    keyword = caught.value.keyword
    assert keyword in settings
    assert str(caught.value) == caught.value.message
    value = settings[keyword]
    if not any(isinstance(v, int) and abs(v) >= 2**31 for v in np.atleast_1d(value).tolist()):
        assert OPTION_OF[keyword] + caught.value.message.removeprefix(keyword) == cli_message
    else:
        assert caught.value.message.startswith(keyword + ": ")


# What is no image, or no setting, for Python: TypeError or ValueError in English.
IMG = fixture_image(8, 6)
NOT_IMAGES = [
    (IMG.astype(np.float64), TypeError, "image must be an array of uint8, uint16 or float32; got float64"),
    (IMG.astype(np.int16), TypeError, "image must be an array of uint8, uint16 or float32; got int16"),
    (IMG.tolist(), TypeError, "image must be a numpy array (H, W, 3) or (H, W, 4) of uint8, uint16 or float32; got list"),
    (IMG[..., 0], ValueError, "image must have the shape (H, W, 3) or (H, W, 4); got (6, 8)"),
    (IMG[..., :2], ValueError, "image must have the shape (H, W, 3) or (H, W, 4); got (6, 8, 2)"),
    (np.zeros((6, 8, 5), np.uint8), ValueError, "got (6, 8, 5)"),
    (np.zeros((0, 8, 3), np.uint8), ValueError, "image has no pixels: (0, 8, 3)"),
    (np.zeros((6, 0, 4), np.uint8), ValueError, "image has no pixels: (6, 0, 4)"),
    (np.zeros((2, 2, 2, 3), np.uint8), ValueError, "got (2, 2, 2, 3)"),
]


@pytest.mark.parametrize("image,error,text", NOT_IMAGES, ids=[t for _, _, t in NOT_IMAGES])
def test_what_is_no_image_is_refused_clearly(image, error, text):
    with pytest.raises(error) as caught:
        seamwright.make_tile(image)
    assert text in str(caught.value)


BAD_KEYWORDS = [
    (dict(region=(0, 0, 4)), ValueError, "region must be 4 whole numbers; got 3"),
    (dict(region="0,0,4,4"), TypeError, "region must be 4 whole numbers; got str"),
    (dict(tile=5), TypeError, "tile must be 2 whole numbers; got int"),
    (dict(shift=(True, 0)), TypeError, "shift must be whole numbers or float shares; got bool"),
    (dict(shift=("1", 0)), TypeError, "shift must be whole numbers or float shares; got str"),
    (dict(tile="big"), ValueError, "tile: 'big' is not (dx, dy), a share or 'auto'"),
    (dict(tile=-0.5), ValueError, "tile: the share -0.5 is not 0 or more"),
    (dict(origin="centre"), ValueError, "origin: 'centre' is not 'auto' or None"),
    (dict(tile_range=(0.5, 0.8)), ValueError, "tile_range: needs tile='auto'"),
    (dict(tile="auto", tile_range=(0.8, 0.5)), ValueError, "tile_range: the smallest size is more"),
    (dict(tile="auto", tile_range=(0, 20)), ValueError, "tile_range: a size in pixels is at least 1"),
    (dict(flatten_lighting=0), ValueError, "flatten_lighting: the radius 0 is not"),
    (dict(flatten_lighting="yes"), TypeError, "flatten_lighting must be whole numbers; got str"),
    (dict(equalize=0), ValueError, "equalize: the radius 0 is not"),
    (dict(equalize="wide"), TypeError, "equalize must be whole numbers; got str"),
    (dict(method=2), TypeError, "method must be a str"),
    (dict(pile=True), TypeError, "pile must be two truth values"),
    (dict(mask_smooth="30"), TypeError, "mask_smooth must be whole numbers; got str"),
]


@pytest.mark.parametrize("keywords,error,text", BAD_KEYWORDS, ids=[t for _, _, t in BAD_KEYWORDS])
def test_malformed_keywords_are_refused_clearly(keywords, error, text):
    with pytest.raises(error) as caught:
        seamwright.make_tile(IMG, **keywords)
    assert text in str(caught.value)
    if error is ValueError:
        assert isinstance(caught.value, seamwright.SettingsError)
        assert caught.value.keyword == re.match(r"\w+", text).group()


def test_numpy_integers_serve_as_settings():
    expected = seamwright.make_tile(IMG, tile=(5, 4), shift=(2, 1))
    tile = seamwright.make_tile(IMG, tile=np.array([5, 4]), shift=(np.int64(2), np.uint8(1)))
    np.testing.assert_array_equal(tile, expected)


def test_the_gil_is_released_while_the_engine_works():
    # With a switch interval far longer than the test, another thread gets the
    # GIL only where this one lets go of it: here, inside make_tile alone.
    import sys
    import threading

    big = np.zeros((4096, 4096, 4), np.uint8)
    go = threading.Event()
    state = {"returned": False, "ran_inside": None}

    def other():
        go.wait()
        state["ran_inside"] = not state["returned"]

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        thread = threading.Thread(target=other)
        thread.start()
        go.set()
        seamwright.make_tile(big, tile=(3072, 3072))
        state["returned"] = True
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert state["ran_inside"] is True


def test_a_picture_too_large_for_memory_is_refused_before_it_is_made():
    # A broadcast view costs no memory; its conversion would need 160 GB.
    huge = np.broadcast_to(np.zeros((1, 1, 3), np.uint8), (200000, 200000, 3))
    with pytest.raises(seamwright.Error) as caught:
        seamwright.make_tile(huge, tile=(10, 10))
    assert caught.value.message == "ｼｽﾃﾑ ﾘｿｰｽが足りません"
    # The figures: what the picture needs against what the machine has.
    assert re.fullmatch(r"needs 160 GB, [0-9.]+ [KMG]?B available", caught.value.reason)
    with pytest.raises(seamwright.Error):
        seamwright.flatten_lighting(np.broadcast_to(np.zeros((1, 1, 4), np.uint16), (200000, 200000, 4)))


def test_the_thread_count_changes_no_byte():
    img = fixture_image(300, 200)
    for method in ("fade-mix", "mask-edge-color", "paste"):
        settings = dict(tile=(170, 130), shift=(40, 7), method=method)
        one = seamwright.make_tile(img, threads=1, **settings)
        for threads in (2, 7, None):
            np.testing.assert_array_equal(seamwright.make_tile(img, threads=threads, **settings), one)
    with pytest.raises(ValueError, match="threads must be at least 1"):
        seamwright.make_tile(img, threads=0)
    with pytest.raises(TypeError, match="threads must be whole numbers; got str"):
        seamwright.make_tile(img, threads="4")
    assert seamwright.find_period(img, threads=1) == seamwright.find_period(img)
    assert seamwright.measure_seams(img, threads=3) == seamwright.measure_seams(img, threads=1)
    np.testing.assert_array_equal(seamwright.flatten_lighting(img, 30, threads=1),
                                  seamwright.flatten_lighting(img, 30, threads=5))


@pytest.mark.parametrize("equalize, flag", [(True, "--equalize"), (5, "--equalize=5")])
def test_equalize_is_the_cli_option(equalize, flag, cli, tmp_path):
    img = fixture_image(64, 48)
    path = tmp_path / "source.bmp"
    write_bmp(path, img)
    out = tmp_path / "tile.bmp"
    status, err = cli(path, "-o", out, "--tile=48,36", "--shift=0,0", flag)
    assert status == 0, err
    tile = seamwright.make_tile(img, tile=(48, 36), equalize=equalize)
    np.testing.assert_array_equal(tile, read_bmp(out))
    plain = seamwright.make_tile(img, tile=(48, 36))
    np.testing.assert_array_equal(seamwright.make_tile(img, tile=(48, 36), equalize=False), plain)
    np.testing.assert_array_equal(seamwright.make_tile(img, tile=(48, 36), equalize=None), plain)

