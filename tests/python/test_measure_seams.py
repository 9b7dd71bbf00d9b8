"""measure_seams on tiles made by make_tile and on arrays made to show a seam."""

import numpy as np
import pytest
import seamwright

from conftest import fixture_image


def ramp(w, h):
    """A left-to-right ramp: no seam inside, a jump at the horizontal wrap."""
    img = np.zeros((h, w, 3), np.uint8)
    img[..., 0] = np.linspace(0, 250, w, dtype=np.uint8)[None, :]
    img[..., 1] = (np.arange(h) % 3)[:, None] * 2  # rows alike in change
    return img


def test_a_wrap_jump_is_visible_and_a_folded_tile_is_not():
    img = ramp(64, 48)
    raw = seamwright.measure_seams(img)
    assert raw["verdict_x"] == "visible" and raw["score_x"] > 2
    assert raw["detail"] is None
    rng = np.random.default_rng(3)
    noisy = np.clip(img.astype(int) + rng.integers(-3, 4, img.shape), 0, 255).astype(np.uint8)
    tile = seamwright.make_tile(noisy, tile=(40, 30))
    folded = seamwright.measure_seams(tile, noisy)
    assert folded["score_x"] < raw["score_x"]
    assert set(folded) == {"score_x", "score_y", "worst_x", "worst_y", "detail", "verdict_x",
                           "verdict_y"}
    assert folded["worst_x"] >= folded["score_x"]
    assert folded["detail"] > 0


def test_the_shift_only_moves_the_seam():
    img = fixture_image(40, 30)
    plain = seamwright.make_tile(img, tile=(24, 18))
    shifted = seamwright.make_tile(img, tile=(24, 18), shift=(7, 11))
    seam = ("score_x", "score_y", "worst_x", "worst_y", "verdict_x", "verdict_y")
    a = seamwright.measure_seams(plain, img)
    b = seamwright.measure_seams(shifted, img, shift=(7, 11))
    assert {k: a[k] for k in seam} == pytest.approx({k: b[k] for k in seam})
    c = seamwright.measure_seams(shifted, img)
    assert (c["score_x"], c["score_y"]) != pytest.approx((a["score_x"], a["score_y"]))


def test_sixteen_bits_measure_as_eight_scaled_by_257_and_alpha_is_left_out():
    img = fixture_image(30, 20)
    tile = seamwright.make_tile(img, tile=(20, 14), shift=(3, 3))
    eight = seamwright.measure_seams(tile, img, region=(0, 0, 30, 20))
    deep = seamwright.measure_seams(tile.astype(np.uint16) * 257, img.astype(np.uint16) * 257)
    assert deep == pytest.approx(eight)
    alpha = np.random.default_rng(1).integers(0, 256, (14, 20, 1), np.uint8)
    assert seamwright.measure_seams(np.dstack([tile, alpha])) == pytest.approx(
        seamwright.measure_seams(tile))


TILE = fixture_image(12, 10)
REFUSED = [
    (dict(shift=(13, 0)), ValueError, "shift must be within 0..12 by 0..10"),
    (dict(shift=(0, -1)), ValueError, "shift must be within 0..12 by 0..10"),
    (dict(region=(0, 0, 5, 5)), ValueError, "region needs the source"),
    (dict(source=TILE, region=(8, 0, 5, 5)), ValueError, "is not inside the 12 x 10 source"),
    (dict(source=TILE, region=(0, 0, 0, 5)), ValueError, "is not inside the 12 x 10 source"),
    (dict(source=TILE.astype(np.uint16)), TypeError, "source must have the tile's dtype, uint8"),
    (dict(source=TILE.astype(np.float64)), TypeError, "source must be an array of uint8 or uint16"),
]


@pytest.mark.parametrize("keywords,error,text", REFUSED, ids=[t for _, _, t in REFUSED])
def test_refusals(keywords, error, text):
    with pytest.raises(error) as caught:
        seamwright.measure_seams(TILE, **keywords)
    assert text in str(caught.value)


def test_tile_must_be_an_image():
    with pytest.raises(TypeError, match="tile must be an array of uint8 or uint16; got int32"):
        seamwright.measure_seams(TILE.astype(np.int32))
