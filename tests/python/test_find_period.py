"""find_period on generated periodic and stochastic textures."""

import numpy as np
import pytest
import seamwright


def periodic(w, h, px, py, dtype=np.uint8, noise=8.0):
    rng = np.random.default_rng(4)
    motif = rng.random((py, px, 3)) * 200 + 20
    img = np.tile(motif, (h // py + 1, w // px + 1, 1))[:h, :w]
    img = img + rng.normal(0, noise, img.shape)
    top = 255 if dtype == np.uint8 else 65535
    return np.clip(img * (top / 255), 0, top).round().astype(dtype)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_the_period_of_a_repeating_motif_is_found(dtype):
    found = seamwright.find_period(periodic(256, 192, 32, 24, dtype))
    assert found["found"] and (found["x"], found["y"]) == (32, 24)
    assert found["confidence"] == min(found["confidence_x"], found["confidence_y"]) > 0.21


def test_noise_has_no_period_and_a_region_is_looked_at_alone():
    rng = np.random.default_rng(8)
    noise = rng.integers(0, 256, (128, 160, 3), dtype=np.uint8)
    assert seamwright.find_period(noise)["found"] is False
    assert seamwright.find_period(noise)["x"] == 0
    img = noise.copy()
    img[:96, :128] = periodic(128, 96, 16, 12)
    inside = seamwright.find_period(img, region=(0, 0, 128, 96))
    assert (inside["x"], inside["y"]) == (16, 12)


def test_refusals():
    img = periodic(64, 48, 16, 12)
    with pytest.raises(ValueError, match=r"region \(60, 0, 10, 10\) is not inside the 64 x 48 image"):
        seamwright.find_period(img, region=(60, 0, 10, 10))
    with pytest.raises(TypeError, match="image must be an array of uint8 or uint16"):
        seamwright.find_period(img.astype(np.float32))
