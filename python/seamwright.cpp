// The Python module `seamwright`: the engine's Execute path and the picture
// files on numpy arrays, with the command-line tool's defaults, checks and
// messages.
//
// Arrays are (H, W, 3) or (H, W, 4) of uint8: the channels R, G, B[, A]. A
// picture pixel holds R, G, B, A from its low byte, so a C-contiguous
// (H, W, 4) array is the picture's own memory and is used in place; any other
// layout takes one conversion pass. Results are arrays over the result
// picture's buffer, which a capsule keeps alive: nothing is copied on the way
// out. The GIL is released while the engine and the files work.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "engine/error.h"
#include "engine/execute.h"
#include "engine/messages.h"
#include "engine/picture.h"
#include "engine/vector_clones.h"
#include "io/bmpfile.h"

namespace py = pybind11;

namespace {

using sw::Colour;
using sw::Picture;

// The module's exception classes, made in Python at import (see kErrorClasses).
py::object errorClass;
py::object settingsErrorClass;

constexpr const char* kErrorClasses = R"py(
class Error(Exception):
    """A failure of the engine or of a picture file.

    `message` is the program's own text, as seamwright-cli prints it; `reason`
    says in English what went wrong.
    """

    def __init__(self, message, reason=None):
        super().__init__(message, reason if reason is not None else message)
        self.message = message
        self.reason = reason if reason is not None else message

    def __str__(self):
        if self.reason == self.message:
            return self.message
        return f"{self.message} ({self.reason})"


class SettingsError(Error, ValueError):
    """Settings that seamwright-cli would refuse: a value out of its bounds or
    malformed, with the command-line tool's own message."""
)py";

// The English reason for each of the program's messages. A message with a
// file name matches by the text around its %s.
std::string ReasonFor(std::string_view message) {
  namespace msg = sw::msg;
  struct Row {
    std::string_view message;
    std::string_view reason;
  };
  static constexpr Row kReasons[] = {
      {msg::kSystemResources, "not enough memory for a picture of this size"},
      {msg::kCanvasDraw, "the picture cannot be drawn on"},
      {msg::kOutOfMemory, "not enough memory"},
      {msg::kCannotOpenFile, "the file cannot be opened"},
      {msg::kStreamRead, "the file is cut short or cannot be read"},
      {msg::kInvalidBitmap, "the file is not a picture of a form that can be read"},
      {msg::kCannotCreateFile, "the file cannot be created"},
      {msg::kStreamWrite, "writing the file failed"},
  };
  for (const Row& row : kReasons) {
    const std::size_t at = row.message.find("%s");
    if (at == std::string_view::npos) {
      if (message == row.message) return std::string(row.reason);
      continue;
    }
    const std::string_view before = row.message.substr(0, at);
    const std::string_view after = row.message.substr(at + 2);
    if (message.size() >= before.size() + after.size() && message.starts_with(before) &&
        message.ends_with(after)) {
      return std::string(row.reason);
    }
  }
  return std::string(message);
}

// Turns the program's failures into the module's exceptions; anything else
// goes on to pybind11's own translation.
void TranslateErrors(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const sw::cli::UsageError& e) {
    PyErr_SetObject(settingsErrorClass.ptr(), py::make_tuple(e.what(), e.what()).ptr());
  } catch (const sw::Error& e) {
    PyErr_SetObject(errorClass.ptr(), py::make_tuple(e.what(), ReasonFor(e.what())).ptr());
  } catch (const std::bad_alloc&) {
    // As the command-line tool reports it.
    const std::string message(sw::msg::kOutOfMemory);
    PyErr_SetObject(errorClass.ptr(), py::make_tuple(message, ReasonFor(message)).ptr());
  }
}

std::string ShapeText(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(a.shape(i));
  }
  return text + (a.ndim() == 1 ? ",)" : ")");
}

// One row of a C-contiguous (H, W, 3) array into opaque pixels.
SW_VECTOR_CLONES void RgbRow(Colour* __restrict out, const std::uint8_t* __restrict in,
                             py::ssize_t count) {
  for (py::ssize_t x = 0; x < count; ++x) {
    out[x] = Colour(in[3 * x]) | Colour(in[3 * x + 1]) << 8 | Colour(in[3 * x + 2]) << 16;
  }
}

// A picture made from an array: over the array's own memory when its layout
// is the picture's, else converted into a block of its own. `keep` holds the
// array as long as the picture may borrow it.
struct SourcePicture {
  Picture picture;
  py::array keep;
  int channels = 0;
};

// Checks `object` is an image array and makes the picture. Errors are the
// usual Python ones: TypeError for what is no uint8 array, ValueError for a
// shape that is no picture.
void FromArray(const py::handle& object, const char* what, SourcePicture& out) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(what) + " must be a numpy array of shape (H, W, 3) or " +
                         "(H, W, 4); got " +
                         std::string(py::str(py::type::of(object).attr("__name__"))));
  }
  py::array a = py::reinterpret_borrow<py::array>(object);
  if (!a.dtype().is(py::dtype::of<std::uint8_t>())) {
    throw py::type_error(std::string(what) + " must be an array of uint8; got " +
                         std::string(py::str(a.dtype())));
  }
  if (a.ndim() != 3 || (a.shape(2) != 3 && a.shape(2) != 4)) {
    throw py::value_error(std::string(what) + " must have the shape (H, W, 3) or (H, W, 4); got " +
                          ShapeText(a));
  }
  const py::ssize_t h = a.shape(0);
  const py::ssize_t w = a.shape(1);
  if (h < 1 || w < 1) {
    throw py::value_error(std::string(what) + " has no pixels: " + ShapeText(a));
  }
  if (h > std::numeric_limits<int>::max() || w > std::numeric_limits<int>::max()) {
    throw py::value_error(std::string(what) + " is larger than a picture can be: " + ShapeText(a));
  }
  const int channels = static_cast<int>(a.shape(2));
  const auto* base = static_cast<const std::uint8_t*>(a.data());
  const py::ssize_t rowStride = a.strides(0);
  const py::ssize_t pixelStride = a.strides(1);
  const py::ssize_t channelStride = a.strides(2);
  out.channels = channels;
  out.keep = a;
  out.picture.SetHasAlpha(channels == 4);
  if (channels == 4 && channelStride == 1 && pixelStride == 4 && rowStride == 4 * w &&
      reinterpret_cast<std::uintptr_t>(base) % alignof(Colour) == 0) {
    // The picture only reads its source, so a read-only array serves too.
    out.picture.Borrow(reinterpret_cast<Colour*>(const_cast<std::uint8_t*>(base)),
                       static_cast<int>(w), static_cast<int>(h));
    return;
  }
  // SetSize throws sw::Error for a picture there is no memory for; the
  // translator turns it into seamwright.Error.
  out.picture.SetSize(static_cast<int>(w), static_cast<int>(h));
  py::gil_scoped_release unlocked;
  for (py::ssize_t y = 0; y < h; ++y) {
    const std::uint8_t* in = base + y * rowStride;
    Colour* row = out.picture.Row(static_cast<int>(y));
    if (channels == 3 && pixelStride == 3 && channelStride == 1) {
      RgbRow(row, in, w);
    } else {
      for (py::ssize_t x = 0; x < w; ++x, in += pixelStride) {
        Colour c = 0;
        for (int k = 0; k < channels; ++k) c |= Colour(in[k * channelStride]) << (8 * k);
        row[x] = c;
      }
    }
  }
}

// An (H, W, channels) uint8 array over `picture`'s pixels; the array owns the
// picture. Three channels view the low three bytes of each pixel.
py::array ToArray(Picture&& picture, int channels) {
  auto* owned = new Picture(std::move(picture));
  py::capsule owner(owned, [](void* p) { delete static_cast<Picture*>(p); });
  const auto w = static_cast<py::ssize_t>(owned->Width());
  const auto h = static_cast<py::ssize_t>(owned->Height());
  const auto px = static_cast<py::ssize_t>(sizeof(Colour));
  return py::array(py::dtype::of<std::uint8_t>(), {h, w, static_cast<py::ssize_t>(channels)},
                   {w * px, px, py::ssize_t{1}}, owned->Pixels(), owner);
}

// A Python whole number (int or numpy integer) as decimal text, as it would
// stand on seamwright-cli's command line.
std::string NumberText(const py::handle& value, const char* what) {
  if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(what) + " must be whole numbers; got " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  return py::str(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())));
}

// `count` whole numbers, joined by commas as the command line writes them.
std::string NumbersText(const py::handle& value, const char* what, std::size_t count) {
  const std::string shape =
      std::string(what) + " must be " + std::to_string(count) + " whole numbers";
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value)) {
    throw py::type_error(shape + "; got " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  const auto items = py::reinterpret_borrow<py::sequence>(value);
  if (items.size() != count) {
    throw py::value_error(shape + "; got " + std::to_string(items.size()));
  }
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += NumberText(items[i], what);
  }
  return text;
}

// make_tile's keywords as seamwright-cli's arguments, read by its own parser:
// the same defaults, bounds and messages by construction.
sw::CompositionParams Settings(const Picture& source, const py::object& region,
                               const py::object& tile, const py::object& shift,
                               const py::object& method, const py::object& pile,
                               const py::object& maskSmooth) {
  std::vector<std::string> args = {"image", "-o", "tile"};
  if (!region.is_none()) args.push_back("--region=" + NumbersText(region, "region", 4));
  if (!tile.is_none()) args.push_back("--tile=" + NumbersText(tile, "tile", 2));
  args.push_back("--shift=" + NumbersText(shift, "shift", 2));
  if (!py::isinstance<py::str>(method)) {
    throw py::type_error("method must be a str: paste, fade-mix or mask-edge-color");
  }
  args.push_back("--method=" + method.cast<std::string>());
  if (!py::isinstance<py::sequence>(pile) || py::isinstance<py::str>(pile) || py::len(pile) != 2) {
    throw py::type_error("pile must be two truth values (to the right, to the lower edge)");
  }
  const auto piles = py::reinterpret_borrow<py::sequence>(pile);
  args.push_back(py::bool_(piles[0]) ? "--pile-right" : "--no-pile-right");
  args.push_back(py::bool_(piles[1]) ? "--pile-lower" : "--no-pile-lower");
  args.push_back("--mask-smooth=" + NumberText(maskSmooth, "mask_smooth"));
  const sw::cli::Options options = sw::cli::ParseArguments(args);
  return sw::cli::ResolveSettings(options, source.Width(), source.Height());
}

py::array MakeTile(const py::object& image, const py::object& region, const py::object& tile,
                   const py::object& shift, const py::object& method, const py::object& pile,
                   const py::object& maskSmooth) {
  SourcePicture source;
  FromArray(image, "image", source);
  const sw::CompositionParams settings =
      Settings(source.picture, region, tile, shift, method, pile, maskSmooth);
  // As seamwright-cli runs it for its tile file alone.
  Picture result;
  sw::ExecuteTargets targets;
  targets.destination = &result;
  targets.skipUnreadMask = true;
  sw::PlainProgressBar bar;
  {
    py::gil_scoped_release unlocked;
    sw::ExecuteComposition(source.picture, settings, bar, targets);
  }
  return ToArray(std::move(result), source.channels);
}

py::array Read(const std::string& path) {
  Picture picture;
  {
    py::gil_scoped_release unlocked;
    sw::ReadBmpFile(path, picture);
  }
  const int channels = picture.HasAlpha() ? 4 : 3;
  return ToArray(std::move(picture), channels);
}

void Write(const std::string& path, const py::object& image) {
  SourcePicture source;
  FromArray(image, "image", source);
  py::gil_scoped_release unlocked;
  sw::WriteBmpFile(path, source.picture);
}

}  // namespace

PYBIND11_MODULE(seamwright, m) {
  m.doc() =
      "Seamwright's tile engine on numpy arrays: the same results as seamwright-cli, byte for "
      "byte.\n\nImages are numpy arrays of shape (H, W, 3) or (H, W, 4) and dtype uint8 "
      "(channels R, G, B[, A]).";
  py::dict scope;
  scope["__name__"] = m.attr("__name__");
  py::exec(kErrorClasses, scope);
  errorClass = scope["Error"];
  settingsErrorClass = scope["SettingsError"];
  m.attr("Error") = errorClass;
  m.attr("SettingsError") = settingsErrorClass;
  py::register_exception_translator(&TranslateErrors);

  m.def("make_tile", &MakeTile, py::arg("image"), py::arg("region") = py::none(),
        py::arg("tile") = py::none(), py::arg("shift") = py::make_tuple(0, 0),
        py::arg("method") = "fade-mix", py::arg("pile") = py::make_tuple(true, true),
        py::arg("mask_smooth") = 30,
        R"(Makes a seamless tile of a region of `image`, as seamwright-cli's tile file holds it.

image        (H, W, 3) or (H, W, 4) uint8 array; a C-contiguous (H, W, 4) one is
             read in place.
region       (ox, oy, sx, sy), default the whole image (--region)
tile         (dx, dy), default the region's size (--tile)
shift        (mx, my) wrap-around shift of the finished tile (--shift)
method       "paste", "fade-mix" or "mask-edge-color" (--method)
pile         (to the right, to the lower edge): pile from the region's right and
             bottom edges (--[no-]pile-right, --[no-]pile-lower)
mask_smooth  0..255, softness of the mask-edge-color mask (--mask-smooth)

Returns a (dy, dx, channels) uint8 array over the tile's own memory. Settings
out of bounds raise seamwright.SettingsError with seamwright-cli's message; a
failure of the engine (memory) raises seamwright.Error.)");
  m.def("read", &Read, py::arg("path"),
        R"(Reads a picture file into a (H, W, 3) uint8 array, as seamwright-cli reads its
SOURCE. Raises seamwright.Error with the program's message and the reason.)");
  m.def("write", &Write, py::arg("path"), py::arg("image"),
        R"(Writes `image` ((H, W, 3|4) uint8) to a picture file as seamwright-cli writes its
tile: the file is replaced only once fully written. Raises seamwright.Error.)");
}
