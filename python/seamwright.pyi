# Types of the seamwright module, for type checkers and editors.
import os
from typing import Any, Dict, Literal, Optional, Sequence, SupportsIndex, Tuple, TypedDict, Union, overload

import numpy as np
import numpy.typing as npt

Image = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16]]
# make_tile, flatten_lighting, read and write take float32 too (a float picture).
AnyImage = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16], npt.NDArray[np.float32]]
# What open() takes for a file's name.
Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class Error(Exception):
    message: str
    reason: str
    def __init__(self, message: str, reason: Optional[str] = ...) -> None: ...

class SettingsError(Error, ValueError):
    keyword: Optional[str]

class FileError(Error, OSError): ...
class FileNotFound(FileError, FileNotFoundError): ...
class PermissionDenied(FileError, PermissionError): ...

# The blend methods' names, in the engine's order.
METHODS: Tuple[str, ...]

# A length: whole pixels, or a float share of another length (0.75).
Length = Union[SupportsIndex, float]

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

@overload
def make_tile(
    image: AnyImage,
    region: Optional[Sequence[Length]] = ...,
    tile: Union[None, Sequence[Length], float, Literal["auto"]] = ...,
    shift: Union[Sequence[Length], float] = ...,
    origin: Optional[Literal["auto"]] = ...,
    tile_range: Optional[Sequence[Length]] = ...,
    flatten_lighting: Union[bool, SupportsIndex] = ...,
    method: str = ...,
    pile: Tuple[bool, bool] = ...,
    mask_smooth: SupportsIndex = ...,
    polish: bool = ...,
    equalize: Union[bool, SupportsIndex, None] = ...,
    report: Literal[False] = ...,
    threads: Optional[SupportsIndex] = ...,
) -> AnyImage: ...
@overload
def make_tile(
    image: AnyImage,
    region: Optional[Sequence[Length]] = ...,
    tile: Union[None, Sequence[Length], float, Literal["auto"]] = ...,
    shift: Union[Sequence[Length], float] = ...,
    origin: Optional[Literal["auto"]] = ...,
    tile_range: Optional[Sequence[Length]] = ...,
    flatten_lighting: Union[bool, SupportsIndex] = ...,
    method: str = ...,
    pile: Tuple[bool, bool] = ...,
    mask_smooth: SupportsIndex = ...,
    polish: bool = ...,
    equalize: Union[bool, SupportsIndex, None] = ...,
    report: Literal[True] = ...,
    threads: Optional[SupportsIndex] = ...,
) -> Tuple[AnyImage, Dict[str, Any]]: ...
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
    image: AnyImage,
    radius: Optional[float] = ...,
    strength: float = ...,
    threads: Optional[SupportsIndex] = ...,
) -> AnyImage: ...
def read(path: Path, max_pixels: Optional[SupportsIndex] = ..., keep_float: bool = ...,
         grey: bool = ...) -> AnyImage: ...
def write(path: Path, image: AnyImage) -> None: ...

# A material map: grey (H, W) or (H, W, 1|3|4), of uint8, uint16 or float32.
MapArray = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16], npt.NDArray[np.float32]]
Role = Literal["basecolor", "normal", "roughness", "gloss", "metallic", "height", "ao", "opacity",
               "specular", "emissive"]

@overload
def make_material(
    maps: Dict[str, MapArray],
    guide: Optional[str] = ...,
    normal_y: Literal["up", "down"] = ...,
    region: Optional[Sequence[Length]] = ...,
    tile: Union[None, Sequence[Length], float, Literal["auto"]] = ...,
    shift: Union[Sequence[Length], float] = ...,
    origin: Optional[Literal["auto"]] = ...,
    tile_range: Optional[Sequence[Length]] = ...,
    flatten_lighting: Union[bool, SupportsIndex] = ...,
    method: str = ...,
    pile: Tuple[bool, bool] = ...,
    mask_smooth: SupportsIndex = ...,
    polish: bool = ...,
    equalize: Union[bool, SupportsIndex, None] = ...,
    report: Literal[False] = ...,
    threads: Optional[SupportsIndex] = ...,
) -> Dict[str, MapArray]: ...
@overload
def make_material(
    maps: Dict[str, MapArray],
    guide: Optional[str] = ...,
    normal_y: Literal["up", "down"] = ...,
    region: Optional[Sequence[Length]] = ...,
    tile: Union[None, Sequence[Length], float, Literal["auto"]] = ...,
    shift: Union[Sequence[Length], float] = ...,
    origin: Optional[Literal["auto"]] = ...,
    tile_range: Optional[Sequence[Length]] = ...,
    flatten_lighting: Union[bool, SupportsIndex] = ...,
    method: str = ...,
    pile: Tuple[bool, bool] = ...,
    mask_smooth: SupportsIndex = ...,
    polish: bool = ...,
    equalize: Union[bool, SupportsIndex, None] = ...,
    report: Literal[True] = ...,
    threads: Optional[SupportsIndex] = ...,
) -> Tuple[Dict[str, MapArray], Dict[str, Any]]: ...
