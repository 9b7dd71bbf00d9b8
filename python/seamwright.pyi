# Types of the seamwright module, for type checkers and editors.
from typing import Optional, Sequence, SupportsIndex, Tuple, TypedDict, Union

import numpy as np
import numpy.typing as npt

Image = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16]]

class Error(Exception):
    message: str
    reason: str
    def __init__(self, message: str, reason: Optional[str] = ...) -> None: ...

class SettingsError(Error, ValueError): ...

class SeamScores(TypedDict):
    score_x: float
    score_y: float
    worst_x: float
    worst_y: float
    detail: Optional[float]
    verdict_x: str
    verdict_y: str

class Period(TypedDict):
    x: int
    y: int
    confidence_x: float
    confidence_y: float
    confidence: float
    found: bool

def make_tile(
    image: Image,
    region: Optional[Sequence[SupportsIndex]] = ...,
    tile: Optional[Sequence[SupportsIndex]] = ...,
    shift: Sequence[SupportsIndex] = ...,
    method: str = ...,
    pile: Tuple[bool, bool] = ...,
    mask_smooth: SupportsIndex = ...,
    threads: Optional[SupportsIndex] = ...,
    equalize: Union[bool, SupportsIndex, None] = ...,
) -> Image: ...
def measure_seams(
    tile: Image,
    source: Optional[Image] = ...,
    region: Optional[Sequence[SupportsIndex]] = ...,
    shift: Sequence[SupportsIndex] = ...,
    threads: Optional[SupportsIndex] = ...,
) -> SeamScores: ...
def find_period(
    image: Image,
    region: Optional[Sequence[SupportsIndex]] = ...,
    threads: Optional[SupportsIndex] = ...,
) -> Period: ...
def flatten_lighting(
    image: Image,
    radius: Optional[float] = ...,
    strength: float = ...,
    threads: Optional[SupportsIndex] = ...,
) -> Image: ...
def read(path: str, max_pixels: Optional[SupportsIndex] = ...) -> Image: ...
def write(path: str, image: Image) -> None: ...
