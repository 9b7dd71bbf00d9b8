# The seamwright module as the add-on uses it: where it is loaded from, what
# it can take, and Blender's pixels turned into its arrays and back. Nothing
# here touches bpy from another thread than the main one except run_*, which
# see only numpy arrays.

import os
import sys

import numpy as np

# A copy of the module the add-on zip carries (the one built with it).
_LIB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib")

# The method names in the engine's order, for when the module cannot be
# loaded yet (the operators still register and say what is missing).
FALLBACK_METHODS = ("paste", "fade-mix", "mask-edge-color", "balanced-blend", "seam-cut")

_module = None
_takes_float = {}


class AddonError(Exception):
    """A failure worded for the user: the operators report its text."""


def load():
    """The seamwright module: one already imported, else the copy the add-on
    carries, else the one on Python's path (an install into /usr/local).
    Only one copy is ever loaded, under its own name, so that its error
    classes are the ones every caller catches."""
    global _module
    if _module is not None:
        return _module
    module = sys.modules.get("seamwright")
    if module is None:
        try:
            if os.path.isdir(_LIB):
                sys.path.insert(0, _LIB)
                try:
                    import seamwright as module
                finally:
                    sys.path.remove(_LIB)
            else:
                import seamwright as module
        except ImportError as e:
            raise AddonError(
                "The seamwright module cannot be loaded (%s). Install the add-on zip that carries "
                "it, or Seamwright itself for Blender's Python %d.%d" % (e, *sys.version_info[:2])
            ) from None
    _module = module
    return module


def method_names():
    try:
        return tuple(load().METHODS)
    except AddonError:
        return FALLBACK_METHODS


def method_label(name):
    return name.replace("-", " ").title()


def takes_float(function="make_tile"):
    """Whether make_tile (or make_material) takes float32 arrays and returns
    them, found by asking it once with a tiny picture: a module without floats
    refuses the dtype with a TypeError."""
    if function not in _takes_float:
        sw = load()
        tiny = np.zeros((4, 4, 3), np.float32)
        try:
            if function == "make_material":
                out = sw.make_material({"basecolor": tiny}, tile=(2, 2), method="paste", threads=1)["basecolor"]
            else:
                out = sw.make_tile(tiny, tile=(2, 2), method="paste", threads=1)
            _takes_float[function] = out.dtype == np.float32
        except (TypeError, ValueError, KeyError, AttributeError, sw.Error):
            _takes_float[function] = False
    return _takes_float[function]


def has_make_material():
    return hasattr(load(), "make_material")


def describe(error):
    """The text a failure is reported with."""
    sw = _module
    if sw is not None and isinstance(error, sw.Error):
        message = getattr(error, "message", "") or str(error)
        reason = getattr(error, "reason", "")
        if reason and reason not in message:
            return "%s (%s)" % (message, reason)
        return message
    if isinstance(error, (AddonError, TypeError, ValueError)):
        return str(error)
    if isinstance(error, MemoryError):
        return "Not enough memory for the run"
    return "%s: %s" % (type(error).__name__, error)


def is_expected(error):
    """Whether a failure is one of those the engine and the add-on word for
    the user (settings out of bounds, memory, an unreadable image)."""
    sw = _module
    return isinstance(error, (AddonError, MemoryError)) or (sw is not None and isinstance(error, sw.Error))


# --- Settings ---------------------------------------------------------------


def settings_of(props):
    """The keywords of make_tile and make_material for an operator's settings,
    with the command line's meaning: sizes as shares of the image (or of the
    tile for the shift), "auto" for the automatic tile and origin."""
    kw = {"method": props.method}
    if props.tile_mode == "AUTO":
        kw["tile"] = "auto"
        kw["tile_range"] = (float(props.tile_range[0]), float(props.tile_range[1]))
    elif props.tile_mode == "SHARE":
        kw["tile"] = float(props.tile_share)
    else:
        kw["tile"] = (int(props.tile_size[0]), int(props.tile_size[1]))
    kw["shift"] = (float(props.shift[0]), float(props.shift[1]))
    if props.origin_auto:
        kw["origin"] = "auto"
    if props.flatten_lighting:
        kw["flatten_lighting"] = int(props.flatten_radius) if props.flatten_radius > 0 else True
    if props.polish:
        kw["polish"] = True
    if props.equalize:
        kw["equalize"] = int(props.equalize_radius) if props.equalize_radius > 0 else True
    kw["pile"] = (bool(props.pile_right), bool(props.pile_lower))
    if props.method == "mask-edge-color":
        kw["mask_smooth"] = int(props.mask_smooth)
    return kw


# --- Pixels -----------------------------------------------------------------


class Picture:
    """One Blender image's pixels as the engine takes them: rows top-down as
    in the image's file, uint8 for byte images, float32 (or uint16 where the
    module has no float) for float images; three channels unless the alpha
    holds something."""

    def __init__(self, image):
        self.name = image.name
        self.is_float = bool(image.is_float)
        self.clamped = False
        # Set by the material run for a grey data map (roughness, height...).
        self.one_channel = False
        # Asking for the pixels loads the image's file, if it has one.
        count = len(image.pixels)
        width, height = image.size
        channels = image.channels
        if count == 0 or width == 0 or height == 0 or count != width * height * channels:
            raise AddonError('Image "%s" has no pixels (its file cannot be read)' % image.name)
        flat = np.empty(width * height * channels, np.float32)
        image.pixels.foreach_get(flat)
        a = flat.reshape(height, width, channels)[::-1]
        if channels == 1:
            a = np.repeat(a, 3, axis=2)
        elif channels == 2:
            a = np.concatenate([np.repeat(a[:, :, :1], 3, axis=2), a[:, :, 1:]], axis=2)
        if a.shape[2] == 4 and bool(np.all(a[:, :, 3] >= 1.0)):
            a = a[:, :, :3]
        self.has_alpha = a.shape[2] == 4
        # Grey: the three channels alike (a data map is then folded as one).
        self.grey = not self.has_alpha and bool(np.array_equal(a[:, :, 0], a[:, :, 1]) and
                                                np.array_equal(a[:, :, 0], a[:, :, 2]))
        if self.is_float:
            self.floats = np.ascontiguousarray(a)
            self.array = None
        else:
            self.floats = None
            self.array = np.ascontiguousarray(np.rint(a * 255.0).astype(np.uint8))

    def engine_array(self, as_float):
        """The array to hand to the engine: float32 when `as_float`, else
        16 bits (floats clamped to 0..1); (H, W) for a grey one taken as one
        channel."""
        if not self.is_float:
            a = self.array
        elif as_float:
            a = self.floats
        else:
            self.clamped = self.clamped or not self.in_unit_range()
            a = np.rint(np.clip(self.floats, 0.0, 1.0) * 65535.0).astype(np.uint16)
        return np.ascontiguousarray(a[:, :, 0]) if self.one_channel else a

    def in_unit_range(self):
        return not self.is_float or bool(np.all((self.floats >= 0.0) & (self.floats <= 1.0)))


def blender_pixels(array):
    """An engine result as Blender's flat RGBA float rows, bottom-up."""
    if array.dtype == np.uint8:
        f = array.astype(np.float32) / np.float32(255.0)
    elif array.dtype == np.uint16:
        f = array.astype(np.float32) / np.float32(65535.0)
    else:
        f = array.astype(np.float32, copy=False)
    if f.ndim == 2:
        f = f[:, :, None]
    if f.shape[2] == 1:
        f = np.repeat(f, 3, axis=2)
    if f.shape[2] == 3:
        f = np.concatenate([f, np.ones(f.shape[:2] + (1,), np.float32)], axis=2)
    return np.ascontiguousarray(f[::-1]).ravel()


def run_with_float_fallback(pictures, call, function):
    """Runs `call(arrays)` on the pictures' engine arrays: float32 for float
    images where `function` takes them; where the engine refuses the run at
    float (a method or pass with no float form) and the floats lie in 0..1,
    once more at 16 bits, which then says the last word. Returns the results
    and whether the 16-bit path ran."""
    sw = load()
    floats = any(p.is_float for p in pictures.values())
    if floats and takes_float(function):
        try:
            return call({k: p.engine_array(True) for k, p in pictures.items()}), False
        except sw.Error:
            if not all(p.in_unit_range() for p in pictures.values()):
                raise
    return call({k: p.engine_array(False) for k, p in pictures.items()}), floats
