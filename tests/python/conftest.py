"""Shared helpers for the module's tests: a BMP writer and reader of our own
(so fixtures do not depend on the module under test) and seamwright-cli run as
a real process."""

import os
import struct
import subprocess

import numpy as np
import pytest


def write_bmp(path, rgb):
    """Writes an (H, W, 3) uint8 array as a 24-bit bottom-up BMP file."""
    h, w, _ = rgb.shape
    row_bytes = (w * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(h - 1, -1, -1):
        row = rgb[y][:, ::-1].tobytes()  # BGR
        pixels += row + b"\0" * (row_bytes - w * 3)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def read_bmp(path):
    """Reads a 24-bit bottom-up BMP file (as seamwright-cli writes) into (H, W, 3)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"BM"
    offset = struct.unpack_from("<I", data, 10)[0]
    w, h, _, bits = struct.unpack_from("<iiHH", data, 18)
    assert bits == 24 and h > 0
    row_bytes = (w * 3 + 3) & ~3
    out = np.empty((h, w, 3), np.uint8)
    for y in range(h):
        start = offset + (h - 1 - y) * row_bytes
        out[y] = np.frombuffer(data, np.uint8, w * 3, start).reshape(w, 3)[:, ::-1]
    return out


def fixture_image(w, h, seed=7):
    """Smooth gradients with noise and a blue-green "L" off centre, so flips,
    channel swaps and Mask Edge Color's edge colour all show."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    img = np.empty((h, w, 3), np.uint8)
    img[..., 0] = (200 + x % 5 + rng.integers(0, 20, (h, w))) % 256
    img[..., 1] = (x * 3 + y) & 0x3F
    img[..., 2] = (y * 9) & 0xFF
    letter = ((x >= w // 4) & (x < w // 4 + 4) & (y >= 4) & (y < h - 4)) | (
        (x >= w // 4) & (x < w * 3 // 5) & (y >= h - 8) & (y < h - 4)
    )
    img[letter] = (20, 180, 230)
    return img


@pytest.fixture(scope="session")
def cli():
    """Runs seamwright-cli; returns (status, stderr text)."""
    exe = os.environ.get("SEAMWRIGHT_CLI")
    if not exe:
        pytest.skip("SEAMWRIGHT_CLI is not set (run through CTest)")

    def run(*args):
        done = subprocess.run([exe, *map(str, args)], capture_output=True, text=True, timeout=120)
        return done.returncode, done.stderr

    return run
