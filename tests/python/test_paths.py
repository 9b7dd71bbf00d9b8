"""The module's paths as open() takes them: str, bytes and os.PathLike, and a
name holding a NUL refused with ValueError before any file is touched."""

import os
import pathlib

import numpy as np
import pytest
import seamwright

from conftest import fixture_image

IMAGE = fixture_image(9, 7)


class Spelled(os.PathLike):
    """An os.PathLike of our own that hands out bytes."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return os.fsencode(self.path)


# Each a way to name tmp_path/name.
FORMS = [
    pytest.param(lambda p: p, id="pathlib.Path"),
    pytest.param(lambda p: str(p), id="str"),
    pytest.param(lambda p: os.fsencode(p), id="bytes"),
    pytest.param(lambda p: Spelled(str(p)), id="PathLike-bytes"),
]


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", ["tile.png", "tile.bmp", "naïve tile.tif"])
def test_every_path_form_writes_and_reads(tmp_path, form, name):
    seamwright.write(form(tmp_path / name), IMAGE)
    np.testing.assert_array_equal(seamwright.read(form(tmp_path / name)), IMAGE)


# A NUL in the name: the part before it names another file.
CUT = [
    pytest.param(lambda d: str(d / "a.bmp") + "\0.png", id="str"),
    pytest.param(lambda d: os.fsencode(d / "a.bmp") + b"\0.png", id="bytes"),
    pytest.param(lambda d: Spelled(str(d / "a.bmp") + "\0.png"), id="PathLike"),
]


@pytest.mark.parametrize("cut", CUT)
def test_a_nul_in_a_written_name_raises_value_error_and_writes_nothing(tmp_path, cut):
    with pytest.raises(ValueError, match="embedded null byte"):
        seamwright.write(cut(tmp_path), IMAGE)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("cut", CUT)
def test_a_nul_in_a_read_name_raises_value_error(tmp_path, cut):
    seamwright.write(str(tmp_path / "a.bmp"), IMAGE)  # what the cut name would open
    with pytest.raises(ValueError, match="embedded null byte"):
        seamwright.read(cut(tmp_path))


@pytest.mark.parametrize("bad", [3, None, ["a.png"]])
def test_a_name_that_is_no_path_raises_type_error(bad):
    for call in (lambda: seamwright.read(bad), lambda: seamwright.write(bad, IMAGE)):
        with pytest.raises(TypeError):
            call()
