// The Python module `seamwright`: the engine's Execute path and the picture
// files on numpy arrays, with the command-line tool's defaults, checks and
// messages.
//
// Arrays are (H, W, 3) or (H, W, 4) of uint8 or uint16, or float32 for
// make_tile, flatten_lighting, read and write (a float picture: 0..1 the integer range, values
// outside it kept, never NaN or infinite): the channels R, G, B[, A]. A picture pixel holds R, G,
// B, A from its low end, so a C-contiguous (H, W, 4) array is the picture's own memory and is used
// in place; any other layout takes one conversion pass. Results are arrays over the result
// picture's buffer, which a capsule keeps alive: nothing is copied on the way
// out. The GIL is released while the engine and the files work.
#include <fcntl.h>
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/material_roles.h"
#include "engine/error.h"
#include "engine/execute.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "engine/methods.h"
#include "engine/parallel.h"
#include "engine/period.h"
#include "engine/picture.h"
#include "engine/seams.h"
#include "engine/vector_clones.h"
#include "io/picturefile.h"
#include "job/material.h"
#include "job/report.h"
#include "job/tilejob.h"
#include "system/sysmemory.h"

namespace py = pybind11;

namespace {

using sw::Colour;
using sw::Picture;

// The module's exception classes, made in Python at import (see kErrorClasses).
py::object errorClass;
// Raised for KeywordError and for sw::SettingError alike. It derives from both Error and
// ValueError, so callers can catch it either way.
py::object settingsErrorClass;
// RaiseFileError chooses between this class and permissionClass by errno. Like the other class
// objects here it is empty until the module's init code has run kErrorClasses.
py::object notFoundClass;
py::object permissionClass;

// A keyword of make_tile that cannot be taken, with its message.
struct KeywordError {
  // Becomes the `keyword` attribute of the Python exception.
  std::string keyword;
  // The whole text, keyword included. TranslateErrors passes it as both message and reason, so
  // Error.__str__ shows it once without a bracketed reason. The struct holds plain strings and no
  // Python object, so it can be thrown while the GIL is released, as MakeMaterial does.
  std::string message;
};

// Python source run once at import. The classes are written in Python because each joins Error
// with a built-in exception: `except ValueError` catches SettingsError, and `except
// FileNotFoundError` catches FileNotFound. Constructor arguments are passed by position from C++
// (message, reason, then keyword, or errno and filename), so their order must match the calls in
// TranslateErrors and RaiseFileError.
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
    """A setting out of its bounds or malformed. `keyword` names the keyword
    of make_tile it came from; the message begins with it."""

    def __init__(self, message, reason=None, keyword=None):
        super().__init__(message, reason)
        self.keyword = keyword


class FileError(Error, OSError):
    """A picture file that cannot be opened or created."""

    def __init__(self, message, reason=None, errno=None, filename=None):
        super().__init__(message, reason)
        self.errno = errno
        self.strerror = self.reason
        self.filename = filename

    def __str__(self):
        return Error.__str__(self)


class FileNotFound(FileError, FileNotFoundError):
    """The file, or the folder it should be in, is not there."""


class PermissionDenied(FileError, PermissionError):
    """The file or its folder may not be read or written."""
)py";

// The English reason for each of the program's messages. A message with a
// file name matches by the text around its %s.
std::string ReasonFor(std::string_view message) {
  namespace msg = sw::msg;
  struct Row {
    std::string_view message;
    std::string_view reason;
  };
  // The text in the left column must be the very constant the engine throws with, since the lookup
  // below compares whole strings. A message without a row still works: it serves as its own
  // reason.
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
    // A row without %s must equal the message exactly. A row with %s is split at it, and the
    // message must begin with the first part and end with the second, whatever name stands
    // between.
    const std::size_t at = row.message.find("%s");
    if (at == std::string_view::npos) {
      if (message == row.message) return std::string(row.reason);
      continue;
    }
    const std::string_view before = row.message.substr(0, at);
    const std::string_view after = row.message.substr(at + 2);
    // The length test keeps the two parts from overlapping. With "ab%sbc" the message "abc" begins
    // with "ab" and ends with "bc", yet its 3 characters are fewer than the 4 both parts need, so
    // it is no match.
    if (message.size() >= before.size() + after.size() && message.starts_with(before) &&
        message.ends_with(after)) {
      return std::string(row.reason);
    }
  }
  // With the reason equal to the message, Error.__str__ prints the text once.
  return std::string(message);
}

// The keyword of make_tile that sets the engine's setting `name`.
std::string Keyword(std::string_view name) {
  // Dx and Dy come from one keyword, as do Mx and My, so a failure in either half names the pair.
  // A name without a line here is reported as "region", so a new engine setting with its own
  // keyword needs a line above the last return.
  if (name == "Dx" || name == "Dy") return "tile";
  if (name == "Mx" || name == "My") return "shift";
  if (name == "MaskSmooth") return "mask_smooth";
  if (name == "Method") return "method";
  return "region";
}

// Turns the program's failures into the module's exceptions; anything else
// goes on to pybind11's own translation.
void TranslateErrors(std::exception_ptr failure) {
  // Rethrowing is how a translator learns the type of the failure. An exception that no handler
  // below takes leaves this function again, and pybind11 then offers it to the next translator,
  // which is how py::value_error and py::type_error arrive as ValueError and TypeError.
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const KeywordError& e) {
    // Builds the instance here rather than passing an argument tuple, with the keyword as the
    // third constructor argument, so that `keyword` is set on the exception the caller catches.
    py::object error = settingsErrorClass(e.message, e.message, e.keyword);
    PyErr_SetObject(settingsErrorClass.ptr(), error.ptr());
  } catch (const sw::SettingError& e) {
    const std::string keyword = Keyword(e.Bad().name);
    // The text begins with the Python keyword and then gives the engine's own name and value, for
    // example "tile: Dx = 900 is out of bounds (...)", with the bounds taken from the exception
    // itself.
    const std::string message = keyword + ": " + std::string(e.Bad().name) + " = " +
                                std::to_string(e.Bad().value) + " is out of bounds (" +
                                sw::BoundsText(e) + ")";
    py::object error = settingsErrorClass(message, message, keyword);
    PyErr_SetObject(settingsErrorClass.ptr(), error.ptr());
  } catch (const sw::Error& e) {
    // A reason the engine gave wins, because it knows the particular case. The table in ReasonFor
    // is asked only when there is none.
    const std::string reason = e.Reason().empty() ? ReasonFor(e.what()) : e.Reason();
    // PyErr_SetObject unpacks a tuple into the constructor's arguments, so this raises
    // Error(message, reason).
    PyErr_SetObject(errorClass.ptr(), py::make_tuple(e.what(), reason).ptr());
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
  // Follows Python's way of writing tuples: a one-dimensional shape gets the trailing comma,
  // "(5,)", while others read "(4, 6, 3)".
  return text + (a.ndim() == 1 ? ",)" : ")");
}

// One row of a C-contiguous (H, W, 3) array into opaque pixels.
SW_VECTOR_CLONES void RgbRow(Colour* __restrict out, const std::uint8_t* __restrict in,
                             py::ssize_t count) {
  // Bytes 1, 2, 3 become 0x030201: red in the lowest byte, blue in the third. The top byte stays
  // 0; that the picture has no alpha is recorded by SetHasAlpha in Take, not in the pixels. The
  // __restrict promise holds because Fill writes into a block the picture allocated itself.
  for (py::ssize_t x = 0; x < count; ++x) {
    out[x] = Colour(in[3 * x]) | Colour(in[3 * x + 1]) << 8 | Colour(in[3 * x + 2]) << 16;
  }
}

// The channel type of each pixel type: the numpy dtype of its arrays.
template <class Px>
struct ChannelOf;
// Each specialisation ties a pixel type to the one numpy dtype used for it in both directions. Px
// is four of these channels wide, which Take relies on when it tests the strides against 4 *
// sizeof(T).
template <>
struct ChannelOf<sw::Colour> {
  using type = std::uint8_t;
};
template <>
struct ChannelOf<sw::Colour16> {
  using type = std::uint16_t;
};
template <>
struct ChannelOf<sw::ColourF> {
  using type = float;
};
// A pixel type without a specialisation above fails to compile here, instead of picking up a wrong
// dtype.
template <class Px>
using Channel = typename ChannelOf<Px>::type;

// Checks `object` is an image array: TypeError for what is no array of uint8
// or uint16 (or float32, with `floats`), ValueError for a shape that is no
// picture. Returns it with its channel bits (8, 16, or 32 for float32).
py::array CheckImage(const py::handle& object, const char* what, int& bits, bool floats = false) {
  // The list in the messages follows `floats`, so a caller that does not take float32 never
  // advertises it.
  const std::string dtypes = floats ? "uint8, uint16 or float32" : "uint8 or uint16";
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(what) + " must be a numpy array (H, W, 3) or (H, W, 4) of " +
                         dtypes + "; got " +
                         std::string(py::str(py::type::of(object).attr("__name__"))));
  }
  auto a = py::reinterpret_borrow<py::array>(object);
  // `is` compares the dtype objects themselves, not their names. A byte-swapped uint16 array has
  // another dtype object and is refused below, so the raw memcpy reads in Fill can take the values
  // in the machine's byte order.
  if (a.dtype().is(py::dtype::of<std::uint8_t>())) {
    bits = 8;
  } else if (a.dtype().is(py::dtype::of<std::uint16_t>())) {
    bits = 16;
  } else if (floats && a.dtype().is(py::dtype::of<float>())) {
    bits = 32;
  } else {
    throw py::type_error(std::string(what) + " must be an array of " + dtypes + "; got " +
                         std::string(py::str(a.dtype())));
  }
  // The dimension count is tested first, since shape(2) exists only for an array of three
  // dimensions.
  if (a.ndim() != 3 || (a.shape(2) != 3 && a.shape(2) != 4)) {
    throw py::value_error(std::string(what) + " must have the shape (H, W, 3) or (H, W, 4); got " +
                          ShapeText(a));
  }
  // Refusing empty arrays here lets the later code count on at least one row and one pixel.
  if (a.shape(0) < 1 || a.shape(1) < 1) {
    throw py::value_error(std::string(what) + " has no pixels: " + ShapeText(a));
  }
  // Picture sizes are int while numpy's are 64 bits wide on common platforms. This test is what
  // allows the plain casts to int in Take.
  if (a.shape(0) > std::numeric_limits<int>::max() ||
      a.shape(1) > std::numeric_limits<int>::max()) {
    throw py::value_error(std::string(what) + " is larger than a picture can be: " + ShapeText(a));
  }
  return a;
}

// A picture made from an array: over the array's own memory when its layout
// is the picture's, else converted into a block of its own. Take (with the
// GIL) records the array and `keep` holds it as long as the picture may
// borrow it; Fill (no Python inside, so without the GIL, on the engine's
// pool) makes the pixels where they need converting.
template <class Px>
struct SourcePicture {
  // Either borrows `keep`'s memory or, after Fill, owns its block. While `convert` is true and
  // Fill has not run it holds no pixels yet, so it must not be handed to the engine.
  sw::BasicPicture<Px> picture;
  // A Python reference, so this struct must be created and destroyed with the GIL held. The
  // functions that release the GIL do so in a narrower scope than the struct's own.
  py::array keep;
  // The array's count, 3 or 4. It is kept after conversion, because the picture always has room
  // for four channels and ToArray needs to know how many to show.
  int channels = 0;
  int width = 0;
  int height = 0;
  // Start of the array's data. With the strides below it gives the address of channel k of pixel
  // (x, y) as base + y * rowStride + x * pixelStride + k * channelStride, and lets Fill walk the
  // pixels without calling Python.
  const std::uint8_t* base = nullptr;
  // Strides are in bytes and may be negative, as in a flipped view such as a[::-1], which is why
  // they are signed and why Fill steps by them rather than by the width.
  py::ssize_t rowStride = 0;
  py::ssize_t pixelStride = 0;
  py::ssize_t channelStride = 0;
  // Set by Take, read by Fill: true when the pixels still have to be copied into a block of the
  // picture's own.
  bool convert = false;
};

// Takes an array CheckImage passed for this pixel type. `own`: always into a
// block of its own, for routines that change the picture.
template <class Px>
void Take(const py::array& a, SourcePicture<Px>& out, bool own = false) {
  using T = Channel<Px>;
  constexpr auto t = static_cast<py::ssize_t>(sizeof(T));
  // A new reference, so the array outlives the call's own handling of it for as long as the
  // picture may point into it.
  out.keep = a;
  out.height = static_cast<int>(a.shape(0));
  out.width = static_cast<int>(a.shape(1));
  out.channels = static_cast<int>(a.shape(2));
  out.base = static_cast<const std::uint8_t*>(a.data());
  out.rowStride = a.strides(0);
  out.pixelStride = a.strides(1);
  out.channelStride = a.strides(2);
  out.picture.SetHasAlpha(out.channels == 4);
  // Borrowing needs four channels, packed channels, packed pixels, packed rows and a pointer
  // aligned for Px. For a uint8 image 10 wide that means strides of 1, 4 and 40. A crop such as
  // a[:, 2:8] of it keeps the row stride 40 where 24 would be needed, and so is converted.
  out.convert = own || out.channels != 4 || out.channelStride != t || out.pixelStride != 4 * t ||
                out.rowStride != 4 * t * out.width ||
                reinterpret_cast<std::uintptr_t>(out.base) % alignof(Px) != 0;
  if (!out.convert) {
    // The picture only reads its source, so a read-only array serves too.
    out.picture.Borrow(reinterpret_cast<Px*>(const_cast<std::uint8_t*>(out.base)), out.width,
                       out.height);
  }
}

// SetSize throws sw::Error for a picture there is no memory for; the
// translator turns it into seamwright.Error.
template <class Px>
void Fill(SourcePicture<Px>& s) {
  using T = Channel<Px>;
  // Take already borrowed the array, so there is nothing to make. Callers can therefore call Fill
  // without asking which case they have.
  if (!s.convert) return;
  s.picture.SetSize(s.width, s.height);
  const py::ssize_t w = s.width;
  // Each band writes its own rows, y0 up to but not including y1, and only reads the source, so
  // the bands need no lock between them.
  sw::ParallelRows(0, s.height, sw::BandRows(sizeof(Px) * s.width), [&s, w](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* in = s.base + y * s.rowStride;
      Px* row = s.picture.Row(y);
      // The tight path for ordinary packed RGB bytes. The strides must be exactly 3 and 1: a
      // three-channel result of ToArray has a pixel stride of 4 and takes the general loop below.
      if constexpr (sizeof(T) == 1) {
        if (s.channels == 3 && s.pixelStride == 3 && s.channelStride == 1) {
          RgbRow(row, in, w);
          continue;
        }
      }
      for (py::ssize_t x = 0; x < w; ++x, in += s.pixelStride) {
        if constexpr (sw::BasicPicture<Px>::kFloat) {
          // Channels the array lacks stay 0, so an RGB float image gets alpha 0 in its pixels.
          float v[4] = {0, 0, 0, 0};
          for (int k = 0; k < s.channels; ++k) std::memcpy(&v[k], in + k * s.channelStride, 4);
          row[x] = {v[0], v[1], v[2], v[3]};
        } else {
          Px c = 0;
          for (int k = 0; k < s.channels; ++k) {
            T v;
            std::memcpy(&v, in + k * s.channelStride, sizeof v);  // numpy arrays may be unaligned
            // The value is widened to Px before the shift, since shifting a plain uint16 by 32
            // would not work in int. For uint16 the channels land at bits 0, 16, 32 and 48, for
            // uint8 at 0, 8, 16 and 24.
            c |= Px{v} << (8 * sizeof(T) * k);
          }
          row[x] = c;
        }
      }
    }
  });
}

// A float array's values must be finite, as every float picture's are:
// ValueError naming the first that is not.
void CheckFinite(const py::array& a, const char* what) {
  // Runs with the GIL held and on one thread, going row by row, then pixel, then channel, so the
  // position in the message is the first in the array's index order. The callers have passed the
  // array through CheckImage, so it has three dimensions and float32 values.
  const auto* base = static_cast<const std::uint8_t*>(a.data());
  const py::ssize_t h = a.shape(0), w = a.shape(1), c = a.shape(2);
  for (py::ssize_t y = 0; y < h; ++y) {
    for (py::ssize_t x = 0; x < w; ++x) {
      const std::uint8_t* px = base + y * a.strides(0) + x * a.strides(1);
      for (py::ssize_t k = 0; k < c; ++k) {
        float v;
        // Copied rather than read through a float pointer, since a numpy view need not be aligned.
        std::memcpy(&v, px + k * a.strides(2), sizeof v);
        if (!std::isfinite(v)) {
          throw py::value_error(std::string(what) + " holds " +
                                (std::isnan(v) ? "a NaN" : "an infinite value") + " at [" +
                                std::to_string(y) + ", " + std::to_string(x) + ", " +
                                std::to_string(k) + "]; a float picture's values are finite");
        }
      }
    }
  }
}

// An (H, W, channels) array over `picture`'s pixels; the array owns the
// picture. Three channels view the low three of each pixel's four.
template <class Px>
py::array ToArray(sw::BasicPicture<Px>&& picture, int channels) {
  using T = Channel<Px>;
  // Moved to the heap so that the pixels live as long as the numpy array instead of ending with
  // this function.
  auto* owned = new sw::BasicPicture<Px>(std::move(picture));
  // The capsule becomes the array's base object. numpy drops it with the last view on the memory,
  // and its destructor then deletes the picture. Slices the caller takes keep it alive as well.
  py::capsule owner(owned, [](void* p) { delete static_cast<sw::BasicPicture<Px>*>(p); });
  const auto w = static_cast<py::ssize_t>(owned->Width());
  const auto h = static_cast<py::ssize_t>(owned->Height());
  const auto px = static_cast<py::ssize_t>(sizeof(Px));
  // `channels` 0 asks for a two-dimensional (H, W) view. The step from one value to the next is a
  // whole pixel, so a grey uint8 picture 10 wide gets strides of 40 and 4 and no value is copied.
  if (channels == 0)  // grey: the first channel of each pixel, in place
    return py::array(py::dtype::of<T>(), {h, w}, {w * px, px}, owned->Pixels(), owner);
  // The strides are the picture's, not those of a packed array. Three channels of an 8-bit picture
  // 10 wide have strides 40, 4 and 1, with the fourth byte of each pixel skipped, so such a result
  // is not C-contiguous.
  return py::array(py::dtype::of<T>(), {h, w, static_cast<py::ssize_t>(channels)},
                   {w * px, px, static_cast<py::ssize_t>(sizeof(T))}, owned->Pixels(), owner);
}

// A Python whole number (int or numpy integer) as decimal text, as it would
// stand on seamwright-cli's command line.
std::string NumberText(const py::handle& value, const char* what) {
  // bool is a subclass of int in Python and would pass as 0 or 1, so it is refused first.
  // PyIndex_Check then admits int and numpy integers but not floats, so 3.0 is a TypeError rather
  // than being rounded.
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
  // A str is a sequence too, so without the second test "1234" would pass the count check for four
  // numbers and fail later on its characters.
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value)) {
    throw py::type_error(shape + "; got " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  }
  const auto items = py::reinterpret_borrow<py::sequence>(value);
  // A wrong type is a TypeError, a right type of the wrong length a ValueError.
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

// A whole number; one past what a long long holds is clamped to its end,
// which every bounds check refuses.
long long IntValue(const py::handle& value, const char* what) {
  NumberText(value, what);  // the type check
  py::object n = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  // PyLong_AsLongLongAndOverflow reports overflow through this flag, 1 or -1, without setting a
  // Python error. That leaves no pending exception behind when the clamped value is returned.
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
  if (overflow != 0) {
    return overflow > 0 ? std::numeric_limits<long long>::max()
                        : std::numeric_limits<long long>::min();
  }
  return v;
}

// `count` whole numbers, as IntValue reads each.
std::vector<long long> Numbers(const py::handle& value, const char* what, std::size_t count) {
  // The text is thrown away; the call is made for its exceptions. After it, items[i] exists for
  // every i below `count` and each item is a whole number.
  NumbersText(value, what, count);  // the type and count checks
  const auto items = py::reinterpret_borrow<py::sequence>(value);
  std::vector<long long> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(IntValue(items[i], what));
  return out;
}

// The engine's threads for one call: None for every core, else at least 1.
int Threads(const py::object& threads) {
  // 0 is the value that stands for every core when it reaches RunWithThreads. It cannot come from
  // the caller, whose numbers start at 1.
  if (threads.is_none()) return 0;
  const long long n = IntValue(threads, "threads");
  if (n < 1)
    throw py::value_error("threads must be at least 1 (None: every core); got " +
                          std::to_string(n));
  // Capped at 65536 before the cast, so that a huge number, which IntValue may already have
  // clamped to the end of long long, does not wrap in an int.
  return n > 1 << 16 ? 1 << 16 : static_cast<int>(n);
}

// Runs `work` without the GIL on at most `threads` of the engine's threads.
template <class F>
void Unlocked(int threads, F&& work) {
  // The destructor takes the GIL back on every way out, exceptions included, so handlers and
  // translators run with it held. `work` must therefore not touch Python objects beyond reading
  // plain memory.
  py::gil_scoped_release unlocked;
  sw::RunWithThreads(threads, work);
}

[[noreturn]] void Refuse(const char* keyword, const std::string& message) {
  // Puts the keyword before the message, so callers pass only what follows, as in
  // Refuse("tile_range", "needs tile='auto'").
  throw KeywordError{keyword, std::string(keyword) + ": " + message};
}

std::string TypeName(const py::handle& value) {
  return py::str(py::type::of(value).attr("__name__"));
}

// One length of a keyword: a whole number of pixels (int or numpy integer), or
// a share of another length as a float (0.75 for 75 %).
sw::Length LengthOf(const py::handle& value, const char* keyword) {
  const char* shape = "whole numbers or float shares";
  // Tested before PyIndex_Check, which would let a bool through.
  if (py::isinstance<py::bool_>(value)) {
    throw py::type_error(std::string(keyword) + " must be " + shape + "; got bool");
  }
  if (PyIndex_Check(value.ptr())) {
    const long long v = IntValue(value, keyword);
    // IntValue may return the clamped ends of long long. Both are outside int, so they are refused
    // here as well and the cast below cannot change a value.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
      Refuse(keyword, std::to_string(v) + " does not fit 32 bits");
    }
    return sw::Length::Pixels(static_cast<int>(v));
  }
  if (py::isinstance<py::float_>(value)) {
    const double share = value.cast<double>();
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    if (!(share >= 0 && share < 100000)) {
      Refuse(keyword, "the share " + std::string(py::str(value)) + " is not 0 or more");
    }
    // Stored as thousandths of a percent and rounded to the nearest: 0.75 becomes 75000, and
    // 0.333333 becomes 33333. What the share is taken of is not known yet; the job is resolved
    // against the picture later.
    return sw::Length::Share(std::llround(share * 100000));
  }
  throw py::type_error(std::string(keyword) + " must be " + shape + "; got " + TypeName(value));
}

// `count` lengths, or (with `single`) one float share for all of them.
std::vector<sw::Length> LengthsOf(const py::handle& value, const char* keyword, std::size_t count,
                                  bool single) {
  const std::string shape = std::to_string(count) + " whole numbers";
  // One float such as tile=0.75 fills every entry. A single whole number is not taken this way and
  // falls through to the TypeError below.
  if (single && py::isinstance<py::float_>(value)) {
    return std::vector<sw::Length>(count, LengthOf(value, keyword));
  }
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value)) {
    throw py::type_error(std::string(keyword) + " must be " + shape + "; got " + TypeName(value));
  }
  const auto items = py::reinterpret_borrow<py::sequence>(value);
  if (items.size() != count) {
    // A wrong count becomes a SettingsError carrying the keyword, unlike NumbersText, which raises
    // a plain ValueError. SettingsError is a ValueError, so catching that covers both.
    throw KeywordError{keyword, std::string(keyword) + " must be " + shape + "; got " +
                                    std::to_string(items.size())};
  }
  std::vector<sw::Length> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(LengthOf(items[i], keyword));
  return out;
}

bool IsAuto(const py::handle& value) {
  // The type is tested first because casting a value that is not a str would throw instead of
  // answering false.
  return py::isinstance<py::str>(value) && value.cast<std::string>() == "auto";
}

// make_tile's keywords as a tile job.
struct Keywords {
  // MakeTile and MakeMaterial fill this struct by position, and all fields have the same type, so
  // the compiler does not notice two that are swapped. A change of order here must be made in both
  // calls.
  py::object region, tile, shift, origin, tileRange, flattenLighting, method, pile, maskSmooth,
      polish, equalize, report;
};

// A radius keyword: None or False off, True the default (0), else a whole
// number of pixels of at least 1.
std::optional<int> RadiusOf(const py::object& value, const char* keyword) {
  // True must be caught before IntValue, which refuses bool. Since 0 stands for the default radius
  // in the result, an explicit 0 is refused below rather than quietly read as the default.
  if (py::isinstance<py::bool_>(value)) {
    return value.cast<bool>() ? std::optional<int>(0) : std::nullopt;
  }
  if (value.is_none()) return std::nullopt;
  const long long radius = IntValue(value, keyword);
  if (radius < 1 || radius > std::numeric_limits<int>::max()) {
    Refuse(keyword, "the radius " + std::to_string(radius) +
                        " is not a whole number of pixels of at least 1");
  }
  return static_cast<int>(radius);
}

sw::TileJob JobOf(const Keywords& k) {
  sw::TileJob job;
  // None leaves job.region unset. Four values are needed here, and no single share is taken for
  // all of them.
  if (!k.region.is_none()) {
    const auto r = LengthsOf(k.region, "region", 4, false);
    job.region = sw::RegionLengths{r[0], r[1], r[2], r[3]};
  }
  // The order of the tests matters: "auto" is the one str with a meaning, so any other str is
  // refused next with its own message before LengthsOf could report it as a wrong type.
  if (IsAuto(k.tile)) {
    job.tileAuto = true;
  } else if (py::isinstance<py::str>(k.tile)) {
    Refuse("tile", "'" + k.tile.cast<std::string>() + "' is not (dx, dy), a share or 'auto'");
  } else if (!k.tile.is_none()) {
    const auto t = LengthsOf(k.tile, "tile", 2, true);
    job.tile = sw::LengthPair{t[0], t[1]};
  }
  // There is no branch for None: the default comes from the binding as (0, 0), and an explicit
  // None is a TypeError from LengthsOf.
  const auto m = LengthsOf(k.shift, "shift", 2, true);
  job.shift = sw::LengthPair{m[0], m[1]};
  if (IsAuto(k.origin)) {
    job.originAuto = true;
  } else if (!k.origin.is_none()) {
    Refuse("origin", std::string(py::str(py::repr(k.origin))) + " is not 'auto' or None");
  }
  if (!k.tileRange.is_none()) {
    // The range only steers the search for a tile size. With a fixed or default tile it would have
    // no effect, so it is refused rather than ignored.
    if (!job.tileAuto) Refuse("tile_range", "needs tile='auto'");
    const auto r = LengthsOf(k.tileRange, "tile_range", 2, false);
    for (const sw::Length& l : r) {
      if (!l.IsShare() && l.pixels < 1) Refuse("tile_range", "a size in pixels is at least 1");
    }
    // The two ends are compared only when both are shares or both are pixels. (0.9, 0.6) is
    // refused here as 90000 > 60000, while (0.6, 512) passes, since which is larger depends on the
    // size of the region.
    if (r[0].IsShare() == r[1].IsShare() &&
        (r[0].IsShare() ? r[0].milliPercent > r[1].milliPercent : r[0].pixels > r[1].pixels)) {
      Refuse("tile_range", "the smallest size is more than the largest");
    }
    job.tileRangeMin = r[0];
    job.tileRangeMax = r[1];
  }
  job.flattenRadius = RadiusOf(k.flattenLighting, "flatten_lighting");
  if (!py::isinstance<py::str>(k.method)) {
    throw py::type_error("method must be a str: " + sw::MethodNameList());
  }
  const std::string method = k.method.cast<std::string>();
  // FindMethod answers with a null pointer for a name it does not know, so the check has to come
  // before row->id is read.
  const sw::MethodRow* row = sw::FindMethod(method);
  if (row == nullptr) Refuse("method", "'" + method + "' is not " + sw::MethodNameList());
  job.method = row->id;
  // `or` order matters: the length is asked only of something known to be a sequence. Here a wrong
  // length is a TypeError, too.
  if (!py::isinstance<py::sequence>(k.pile) || py::isinstance<py::str>(k.pile) ||
      py::len(k.pile) != 2) {
    throw py::type_error("pile must be two truth values (to the right, to the lower edge)");
  }
  const auto piles = py::reinterpret_borrow<py::sequence>(k.pile);
  // py::bool_ applies Python's own truth test, so (1, 0) or numpy booleans work as well as (True,
  // False).
  job.pileToRight = py::bool_(piles[0]);
  job.pileToLower = py::bool_(piles[1]);
  const long long smooth = IntValue(k.maskSmooth, "mask_smooth");
  // Checked while the value is still a long long, so one too large for int is refused instead of
  // wrapping into the range.
  if (smooth < 0 || smooth > 255) {
    Refuse("mask_smooth", "MaskSmooth = " + std::to_string(smooth) + " is out of bounds (0..255)");
  }
  job.maskSmooth = static_cast<int>(smooth);
  job.polish = py::bool_(k.polish);
  job.equalizeRadius = RadiusOf(k.equalize, "equalize");
  // Decides both whether the run measures and reports and whether Tile and MakeMaterial return a
  // tuple.
  job.scores = py::bool_(k.report);
  return job;
}

template <class Px>
py::object Tile(const py::array& image, const sw::TileJob& job, int threads) {
  // The lighting is flattened in the source itself: then it is a copy.
  const bool own = job.flattenRadius.has_value();
  SourcePicture<Px> source;
  Take(image, source, own);
  sw::BasicPicture<Px> result;
  std::string report;
  sw::PlainProgressBar bar;
  Unlocked(threads, [&] {
    // Fill comes first: when the array needed converting, the picture has no pixels until then,
    // and Resolve reads it to turn shares and "auto" into pixel sizes.
    Fill(source);
    const sw::ResolvedJob resolved = sw::Resolve(job, source.picture);
    sw::TileOutputs<Px> out = sw::Run(source.picture, job, resolved, bar);
    if (out.verdict) {
      // The record is made into text while the GIL is released, which plain C++ strings allow.
      // Python objects are made from it only after Unlocked has returned.
      report = sw::ReportLine(sw::ReportRecord(resolved, *out.verdict, out.seconds));
    }
    // Moved out so that the pixels survive `out`; ToArray then moves them on to the heap, so the
    // tile is not copied on its way to numpy.
    result = std::move(out.tile);
  });
  // The tile gets as many channels as the source had, so an RGB image gives an RGB tile although
  // both pictures hold four channels a pixel.
  py::array tile = ToArray(std::move(result), source.channels);
  if (!job.scores) return tile;
  // Parsing the report line with Python's json gives the dict the same fields as the text form
  // has, with no second list of them to maintain here.
  return py::make_tuple(tile, py::module_::import("json").attr("loads")(report));
}

py::object MakeTile(const py::object& image, const py::object& region, const py::object& tile,
                    const py::object& shift, const py::object& origin, const py::object& tileRange,
                    const py::object& flattenLighting, const py::object& method,
                    const py::object& pile, const py::object& maskSmooth, const py::object& polish,
                    const py::object& equalize, const py::object& report,
                    const py::object& threads) {
  int bits = 8;
  // The image is checked before the keywords, so with both wrong the caller hears about the image.
  py::array a = CheckImage(image, "image", bits, /*floats=*/true);
  if (bits == 32) CheckFinite(a, "image");
  const int n = Threads(threads);
  const sw::TileJob job = JobOf({region, tile, shift, origin, tileRange, flattenLighting, method,
                                 pile, maskSmooth, polish, equalize, report});
  // The bit count from CheckImage picks the pixel type, and the whole run stays in that type. No
  // image is widened or narrowed on the way.
  if (bits == 32) return Tile<sw::ColourF>(a, job, n);
  return bits == 8 ? Tile<sw::Colour>(a, job, n) : Tile<sw::Colour16>(a, job, n);
}

// (ox, oy, sx, sy) as a rectangle inside a width x height picture; ValueError
// when it is not inside.
sw::Rect RegionIn(const py::object& region, int width, int height, const char* picture) {
  const std::vector<long long> r = Numbers(region, "region", 4);
  // Sizes are tested to be at least 1 before they are subtracted, and the test is r[0] > width -
  // r[2] rather than a sum, because r[0] + r[2] could overflow with clamped values. In a picture
  // 100 wide, ox 60 with sx 50 fails as 60 > 50, while ox 50 passes.
  if (r[0] < 0 || r[1] < 0 || r[2] < 1 || r[3] < 1 || r[0] > width - r[2] || r[1] > height - r[3]) {
    throw py::value_error("region (" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " +
                          std::to_string(r[2]) + ", " + std::to_string(r[3]) +
                          ") is not inside the " + std::to_string(width) + " x " +
                          std::to_string(height) + " " + picture);
  }
  // Turns position and size into left, top, right and bottom, with the last two exclusive: (10,
  // 20, 30, 40) becomes {10, 20, 40, 60}. The test above has bounded every value by the picture's
  // size, so the casts lose nothing.
  return {static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[0] + r[2]),
          static_cast<int>(r[1] + r[3])};
}

template <class Px>
py::dict Seams(const py::array& tileArray, const py::object& sourceObject, const py::object& region,
               const py::object& shift, int threads) {
  SourcePicture<Px> tile;
  Take(tileArray, tile);
  const std::vector<long long> m = Numbers(shift, "shift", 2);
  const int W = tile.width;
  const int H = tile.height;
  // Both ends are allowed: a shift of 0 and a shift of the full width W are each accepted.
  if (m[0] < 0 || m[0] > W || m[1] < 0 || m[1] > H) {
    throw py::value_error("shift must be within 0.." + std::to_string(W) + " by 0.." +
                          std::to_string(H) + ", the tile's size; got (" + std::to_string(m[0]) +
                          ", " + std::to_string(m[1]) + ")");
  }
  SourcePicture<Px> source;
  sw::Rect rect;
  const bool hasSource = !sourceObject.is_none();
  if (hasSource) {
    // `floats` is left at false, so a float32 source is refused by CheckImage before the dtypes
    // are compared.
    int bits = 0;
    py::array a = CheckImage(sourceObject, "source", bits);
    // Both pictures are of the same template type Px below, so a uint16 source with a uint8 tile
    // cannot be measured and is refused here.
    if (bits != tile.picture.kChannelBits) {
      throw py::type_error("source must have the tile's dtype, " +
                           std::string(py::str(tileArray.dtype())) + "; got " +
                           std::string(py::str(a.dtype())));
    }
    Take(a, source);
    const int sw_ = source.width;
    const int sh = source.height;
    rect = {0, 0, sw_, sh};
    if (!region.is_none()) rect = RegionIn(region, sw_, sh, "source");
  } else if (!region.is_none()) {
    // Without a source the region would be ignored, so giving one alone is an error.
    throw py::value_error("region needs the source it lies in");
  }
  sw::SeamScores scores;
  const int mx = static_cast<int>(m[0]);
  const int my = static_cast<int>(m[1]);
  Unlocked(threads, [&] {
    // Both pictures have to be filled before measuring. `source` stays empty when there is none,
    // and then the overload without a source picture is called.
    Fill(tile);
    if (hasSource) Fill(source);
    scores = hasSource ? sw::MeasureSeams(tile.picture, source.picture, rect, mx, my)
                       : sw::MeasureSeams(tile.picture, 1.0, mx, my);
  });
  py::dict out;
  out["score_x"] = scores.scoreX;
  out["score_y"] = scores.scoreY;
  out["worst_x"] = scores.worstX;
  out["worst_y"] = scores.worstY;
  // The detail score compares the tile with its source, so without one the key is still present
  // but holds None.
  out["detail"] = hasSource ? py::object(py::float_(scores.detail)) : py::object(py::none());
  out["verdict_x"] = std::string(sw::VerdictName(sw::Verdict(scores.scoreX)));
  out["verdict_y"] = std::string(sw::VerdictName(sw::Verdict(scores.scoreY)));
  return out;
}

py::dict MeasureSeamsPy(const py::object& tile, const py::object& source, const py::object& region,
                        const py::object& shift, const py::object& threads) {
  int bits = 8;
  py::array a = CheckImage(tile, "tile", bits);
  const int n = Threads(threads);
  return bits == 8 ? Seams<sw::Colour>(a, source, region, shift, n)
                   : Seams<sw::Colour16>(a, source, region, shift, n);
}

template <class Px>
py::dict Period(const py::array& image, const py::object& region, int threads) {
  SourcePicture<Px> source;
  Take(image, source);
  const int W = source.width;
  const int H = source.height;
  // The region is checked against the picture's size before any conversion, so a bad one costs no
  // work.
  const sw::Rect rect = region.is_none() ? sw::Rect{0, 0, W, H} : RegionIn(region, W, H, "image");
  sw::PeriodEstimate estimate;
  Unlocked(threads, [&] {
    Fill(source);
    estimate = sw::FindPeriod(source.picture, rect);
  });
  py::dict out;
  out["x"] = estimate.x;
  out["y"] = estimate.y;
  out["confidence_x"] = estimate.confidenceX;
  out["confidence_y"] = estimate.confidenceY;
  out["confidence"] = estimate.Confidence();
  // Handed over as the estimate gives it, so the rule for what counts as a period stays in one
  // place, in the engine.
  out["found"] = estimate.Found();
  return out;
}

py::dict FindPeriodPy(const py::object& image, const py::object& region,
                      const py::object& threads) {
  int bits = 8;
  py::array a = CheckImage(image, "image", bits);
  const int n = Threads(threads);
  return bits == 8 ? Period<sw::Colour>(a, region, n) : Period<sw::Colour16>(a, region, n);
}

// A path as Python's open() takes it: str, bytes or os.PathLike, in the file
// system's encoding. A NUL would cut the name short at the C boundary (and
// open another file), so it is refused as open() refuses it.
std::string PathArg(const py::object& path) {
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  std::string name = encoded;
  if (name.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return name;
}

// A file that is not there, or may not be read or written, raises the
// module's FileNotFound or PermissionDenied (FileNotFoundError and
// PermissionError, each a seamwright.Error too); other failures go on as
// they are. Asked after the failure: the program's own message says which
// file, errno which cause.
void RaiseFileError(const sw::Error& e, const std::string& path, bool writing) {
  // Stays 0 when the probe finds nothing wrong. Then neither class matches, the function returns,
  // and the caller rethrows the original error.
  int cause = 0;
  if (writing) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare name such as "tile.png" has an empty parent path, and stat on an empty name fails
    // with ENOENT. "." asks about the current folder instead.
    if (folder.empty()) folder = std::filesystem::path(".");
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
      cause = errno;
    } else if (access(folder.c_str(), W_OK) != 0 ||
               (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0)) {
      cause = EACCES;
    }
  } else {
    // Opens the file once more only to learn errno, as sw::Error does not carry it. O_CLOEXEC
    // keeps the descriptor out of a process another thread may start meanwhile.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) cause = errno;
    if (fd >= 0) close(fd);
  }
  // ENOTDIR counts as not found: in "a/b.png" with `a` a plain file, there is no folder the file
  // could be in.
  const py::object* type = cause == ENOENT || cause == ENOTDIR ? &notFoundClass
                           : cause == EACCES || cause == EPERM ? &permissionClass
                                                               : nullptr;
  if (type == nullptr) return;
  const std::string reason = e.Reason().empty() ? ReasonFor(e.what()) : e.Reason();
  py::object error = (*type)(e.what(), reason, cause, path);
  PyErr_SetObject(type->ptr(), error.ptr());
  // error_already_set takes up the Python error set on the line before, and pybind11 restores it
  // for the caller. So the function returns only when it has no better class to offer.
  throw py::error_already_set();
}

py::array Read(const py::object& pathArg, const py::object& maxPixels, bool keepFloat, bool grey) {
  const std::string path = PathArg(pathArg);
  sw::ReadOptions options;
  options.keepFloat = keepFloat;
  if (!maxPixels.is_none()) {
    const long long n = IntValue(maxPixels, "max_pixels");
    // Tested while still signed: a negative number cast to uint64 would become a huge limit.
    if (n < 1) throw py::value_error("max_pixels must be at least 1; got " + std::to_string(n));
    options.maxPixels = static_cast<std::uint64_t>(n);
  }
  sw::PictureFile file;
  try {
    // The release sits inside the try block, so unwinding has taken the GIL back before the
    // handler runs. RaiseFileError needs it to build the exception.
    py::gil_scoped_release unlocked;
    file = sw::ReadPicture(path, options);
  } catch (const sw::Error& e) {
    RaiseFileError(e, path, false);
    // Reached when RaiseFileError found no file cause; the engine's error goes on unchanged to
    // TranslateErrors.
    throw;
  }
  // Both must hold: the caller asked for grey and the file itself was grey. A colour file read
  // with grey=True still comes as (H, W, 3).
  const bool asGrey = grey && file.layout.grey;
  if (file.floatPicture) {
    // Alpha wins over grey, so a grey file with alpha comes back as four channels. 0 is ToArray's
    // sign for an (H, W) view.
    const int channels = file.floatPicture->HasAlpha() ? 4 : asGrey ? 0 : 3;
    return ToArray(std::move(*file.floatPicture), channels);
  }
  // The variant holds the picture in the depth it was read at, so the array's dtype, uint8 or
  // uint16, follows from the type the visitor is called with.
  return std::visit(
      [&](auto& picture) {
        const int channels = picture.HasAlpha() ? 4 : asGrey ? 0 : 3;
        return ToArray(std::move(picture), channels);
      },
      file.picture);
}

template <class Px>
sw::WriteResult WriteAs(const std::string& path, const py::array& image) {
  SourcePicture<Px> source;
  Take(image, source);
  // Declared after `source` on purpose: locals are destroyed in reverse, so the GIL is held again
  // before `source` drops its reference to the array. Take, which makes that reference, likewise
  // comes before the release.
  py::gil_scoped_release unlocked;
  Fill(source);
  return sw::WritePicture(path, source.picture);
}

bool IsGreyArray(const py::object& image);
sw::WriteResult WriteGrey(const std::string& path, const py::object& image);

void Write(const py::object& pathArg, const py::object& image) {
  const std::string path = PathArg(pathArg);
  // Grey arrays are sorted out first, because CheckImage below refuses anything without three or
  // four channels.
  if (IsGreyArray(image)) {
    sw::WriteResult result;
    try {
      result = WriteGrey(path, image);
    } catch (const sw::Error& e) {
      RaiseFileError(e, path, true);
      throw;
    }
    // The warning is given after the file is written. If the caller's filters turn warnings into
    // errors, write raises although the file is there.
    if (result.DroppedAnything()) {
      py::module_::import("warnings").attr("warn")(result.Describe(path));
    }
    return;
  }
  int bits = 8;
  py::array a = CheckImage(image, "image", bits, /*floats=*/true);
  if (bits == 32) CheckFinite(a, "image");
  sw::WriteResult result;
  try {
    result = bits == 32  ? WriteAs<sw::ColourF>(path, a)
             : bits == 8 ? WriteAs<sw::Colour>(path, a)
                         : WriteAs<sw::Colour16>(path, a);
  } catch (const sw::Error& e) {
    RaiseFileError(e, path, true);
    throw;
  }
  // What the format could not hold is worth a word, as seamwright-cli says it.
  if (result.DroppedAnything()) {
    py::module_::import("warnings").attr("warn")(result.Describe(path));
  }
}

template <class Px>
py::array Flatten(const py::array& image, double radius, double strength, int threads) {
  SourcePicture<Px> source;
  // FlattenLighting works in the picture's own memory. Borrowing here would change the caller's
  // array, or write to a read-only one.
  Take(image, source, /*own=*/true);
  Unlocked(threads, [&] {
    Fill(source);
    sw::FlattenLighting(source.picture, radius, strength);
  });
  return ToArray(std::move(source.picture), source.channels);
}

py::array FlattenLightingPy(const py::object& image, const py::object& radius,
                            const py::object& strength, const py::object& threads) {
  int bits = 8;
  py::array a = CheckImage(image, "image", bits, /*floats=*/true);
  if (bits == 32) CheckFinite(a, "image");
  const int n = Threads(threads);
  auto number = [](const py::object& value, const char* what) {
    // bool is refused by name, since it would convert to 0.0 or 1.0. The index check lets numpy
    // integers through beside Python's own int and float.
    if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::float_>(value) || PyIndex_Check(value.ptr()) ||
          py::isinstance<py::int_>(value))) {
      throw py::type_error(std::string(what) + " must be a number; got " +
                           std::string(py::str(py::type::of(value).attr("__name__"))));
    }
    return py::float_(value).cast<double>();
  };
  // 0 stands for the default radius, which is why the check below demands an explicit radius above
  // 0.
  const double r = radius.is_none() ? 0.0 : number(radius, "radius");
  const double k = number(strength, "strength");
  // The negated form refuses NaN as well, and the upper bound shuts out infinity.
  if (!radius.is_none() && !(r > 0 && r < 1e9)) {
    throw py::value_error("radius must be above 0 (None: a 14th of the larger side); got " +
                          std::string(py::str(radius)));
  }
  if (!(k >= 0 && k <= 1)) {
    throw py::value_error("strength must be within 0..1; got " + std::string(py::str(strength)));
  }
  if (bits == 32) return Flatten<sw::ColourF>(a, r, k, n);
  return bits == 8 ? Flatten<sw::Colour>(a, r, k, n) : Flatten<sw::Colour16>(a, r, k, n);
}

// make_material: the maps of one material tiled with one geometry
// (job/material.h). Its own converters: a map may be grey (H, W) or
// (H, W, 1), RGB or RGBA, of uint8, uint16 or float32, and comes back in the
// same shape and dtype.
struct MaterialArray {
  py::array array;
  // Decides how many values of each pixel are read and written back. An (H, W) and an (H, W, 1)
  // array both have 1; which of the two it was is read later from array.ndim().
  int channels = 0;  // 1, 3 or 4
  // Picks the pixel type in the MapPicture calls; a new dtype needs a value here and a case in
  // each place that tests it.
  int kind = 0;      // 0 uint8, 1 uint16, 2 float32
};

// The counterpart of CheckImage for maps and grey images. `what` is put in front of every message,
// so the same checks can speak of "image" or of one map by its role.
MaterialArray CheckArray(const py::handle& object, const std::string& what) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(what + " must be a numpy array (H, W), (H, W, 1|3|4) of uint8, uint16 " +
                         "or float32; got " +
                         std::string(py::str(py::type::of(object).attr("__name__"))));
  }
  MaterialArray m;
  m.array = py::reinterpret_borrow<py::array>(object);
  const py::array& a = m.array;
  if (a.dtype().is(py::dtype::of<std::uint8_t>())) {
    m.kind = 0;
  } else if (a.dtype().is(py::dtype::of<std::uint16_t>())) {
    m.kind = 1;
  } else if (a.dtype().is(py::dtype::of<float>())) {
    m.kind = 2;
  } else {
    throw py::type_error(what + " must be an array of uint8, uint16 or float32; got " +
                         std::string(py::str(a.dtype())));
  }
  // shape(2) is looked at only when there are three dimensions.
  if (a.ndim() == 2) {
    m.channels = 1;
  } else if (a.ndim() == 3 && (a.shape(2) == 1 || a.shape(2) == 3 || a.shape(2) == 4)) {
    m.channels = static_cast<int>(a.shape(2));
  } else {
    throw py::value_error(what + " must have the shape (H, W) or (H, W, 1|3|4); got " +
                          ShapeText(a));
  }
  if (a.shape(0) < 1 || a.shape(1) < 1)
    throw py::value_error(what + " has no pixels: " + ShapeText(a));
  if (a.shape(0) > std::numeric_limits<int>::max() ||
      a.shape(1) > std::numeric_limits<int>::max()) {
    throw py::value_error(what + " is larger than a picture can be: " + ShapeText(a));
  }
  return m;
}

MaterialArray CheckMap(const py::handle& object, const std::string& role) {
  return CheckArray(object, "maps[\"" + role + "\"]");
}

// The map's pixels as a picture: grey into all three colour channels.
template <class Px, class T>
sw::BasicPicture<Px> MapPicture(const py::array& a, int channels) {
  const int h = static_cast<int>(a.shape(0)), w = static_cast<int>(a.shape(1));
  const auto* base = static_cast<const std::uint8_t*>(a.data());
  // A two-dimensional array has no third stride. 0 does no harm there, as only channel 0 is read.
  const py::ssize_t rs = a.strides(0), ps = a.strides(1), cs = a.ndim() == 3 ? a.strides(2) : 0;
  // Always a block of its own, unlike SourcePicture, so the engine may change the picture without
  // touching the caller's array. It can run without the GIL, since it only reads the array's
  // shape, strides and data.
  sw::BasicPicture<Px> p(w, h);
  p.SetHasAlpha(channels == 4);
  sw::ParallelRows(0, h, sw::BandRows(sizeof(Px) * w), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      Px* row = p.Row(y);
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* in = base + y * rs + x * ps;
        // Zeroed for every pixel, so a map without alpha gets 0 in the fourth channel rather than
        // leftovers.
        T v[4] = {};
        for (int k = 0; k < channels; ++k) std::memcpy(&v[k], in + k * cs, sizeof(T));
        // A grey value is written to all three colours: the byte 200 becomes the pixel 0x00C8C8C8.
        // MapArray takes the first channel back out, so a one-channel map needs no pixel type of
        // its own.
        if (channels == 1) v[1] = v[2] = v[0];
        if constexpr (std::is_same_v<Px, sw::ColourF>) {
          row[x] = {v[0], v[1], v[2], v[3]};
        } else {
          constexpr int bits = 8 * sizeof(T);
          // Each value is widened to Px before its shift, so the upper channels are not lost in a
          // narrower type.
          row[x] = Px{v[0]} | Px{v[1]} << bits | Px{v[2]} << (2 * bits) | Px{v[3]} << (3 * bits);
        }
      }
    }
  });
  return p;
}

// A tile back into an array of the map's shape and dtype.
template <class Px, class T>
py::array MapArray(const sw::BasicPicture<Px>& p, int channels, bool flat) {
  const py::ssize_t h = p.Height(), w = p.Width();
  // Unlike ToArray this makes a packed array and copies into it, so a one-channel map comes back
  // as truly one channel wide. `flat` keeps (H, W) apart from (H, W, 1).
  py::array_t<T> out =
      flat ? py::array_t<T>({h, w}) : py::array_t<T>({h, w, py::ssize_t{channels}});
  // The array is made and its pointer fetched while the GIL is held. After that the workers only
  // write to plain memory.
  T* data = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    sw::ParallelRows(0, static_cast<int>(h), sw::BandRows(sizeof(Px) * w), [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const Px* row = p.Row(y);
        // Widened before multiplying, since rows times width times channels can exceed an int for
        // a large picture.
        T* o = data + static_cast<std::size_t>(y) * w * channels;
        for (py::ssize_t x = 0; x < w; ++x) {
          T v[4];
          if constexpr (std::is_same_v<Px, sw::ColourF>) {
            v[0] = row[x].r, v[1] = row[x].g, v[2] = row[x].b, v[3] = row[x].a;
          } else {
            constexpr int bits = 8 * sizeof(T);
            for (int k = 0; k < 4; ++k) v[k] = static_cast<T>(row[x] >> (bits * k));
          }
          for (int k = 0; k < channels; ++k) o[x * channels + k] = v[k];
        }
      }
    });
  }
  return out;
}

// write's grey arrays, (H, W) or (H, W, 1): written as grey files where the
// format holds grey (PNG, TIFF, JPEG, OpenEXR as channel Y).
bool IsGreyArray(const py::object& image) {
  if (!py::isinstance<py::array>(image)) return false;
  const auto a = py::reinterpret_borrow<py::array>(image);
  // Decides by shape alone. A grey array of an unsupported dtype also answers true and is then
  // refused by CheckArray with a message about its dtype.
  return a.ndim() == 2 || (a.ndim() == 3 && a.shape(2) == 1);
}

sw::WriteResult WriteGrey(const std::string& path, const py::object& image) {
  const MaterialArray m = CheckArray(image, "image");
  sw::WriteOptions options;
  options.layout.grey = true;
  if (m.kind == 2) {
    // Converted before the finite check, so the loop below needs no strides. Grey stands in all
    // three colours, so testing r covers the pixel.
    sw::PictureF picture = MapPicture<sw::ColourF, float>(m.array, 1);
    for (int y = 0; y < picture.Height(); ++y) {
      for (int x = 0; x < picture.Width(); ++x) {
        const float v = picture.Row(y)[x].r;
        if (!std::isfinite(v)) {
          throw py::value_error(std::string("image holds ") +
                                (std::isnan(v) ? "a NaN" : "an infinite value") + " at [" +
                                std::to_string(y) + ", " + std::to_string(x) +
                                "]; a float picture's values are finite");
        }
      }
    }
    // Released only now, after the check that may raise a Python-facing error, and just for the
    // writing.
    py::gil_scoped_release unlocked;
    return sw::WritePicture(path, picture, options);
  }
  if (m.kind == 0) {
    sw::Picture picture = MapPicture<sw::Colour, std::uint8_t>(m.array, 1);
    py::gil_scoped_release unlocked;
    return sw::WritePicture(path, picture, options);
  }
  sw::Picture16 picture = MapPicture<sw::Colour16, std::uint16_t>(m.array, 1);
  py::gil_scoped_release unlocked;
  return sw::WritePicture(path, picture, options);
}

py::object MakeMaterial(const py::object& maps, const py::object& guide, const py::object& normalY,
                        const py::object& region, const py::object& tile, const py::object& shift,
                        const py::object& origin, const py::object& tileRange,
                        const py::object& flattenLighting, const py::object& method,
                        const py::object& pile, const py::object& maskSmooth,
                        const py::object& polish, const py::object& equalize,
                        const py::object& report, const py::object& threads) {
  if (!py::isinstance<py::dict>(maps)) {
    throw py::type_error("maps must be a dict of role name to array, such as {\"basecolor\": a}");
  }
  const auto dict = py::reinterpret_borrow<py::dict>(maps);
  if (dict.size() == 0) Refuse("maps", "no map given");
  const int n = Threads(threads);
  const sw::TileJob job = JobOf({region, tile, shift, origin, tileRange, flattenLighting, method,
                                 pile, maskSmooth, polish, equalize, report});
  sw::GreenAxis green = sw::GreenAxis::kUp;
  // The type test comes first, so the casts behind it are made only on a str.
  if (!py::isinstance<py::str>(normalY) ||
      (normalY.cast<std::string>() != "up" && normalY.cast<std::string>() != "down")) {
    Refuse("normal_y", std::string(py::str(py::repr(normalY))) + " is not 'up' or 'down'");
  }
  if (normalY.cast<std::string>() == "down") green = sw::GreenAxis::kDown;

  // These three vectors run in step: index i is the same map in each, and in out.tiles after the
  // run. Each pass of the loop below must add to all three or throw.
  std::vector<std::string> roles;
  std::vector<MaterialArray> arrays;
  std::vector<sw::MaterialMap> pictures;
  for (const auto& [key, value] : dict) {
    if (!py::isinstance<py::str>(key)) throw py::type_error("maps' keys must be role names (str)");
    const std::string role = key.cast<std::string>();
    const auto known = sw::cli::RoleFromWord(role);
    // A word may be recognised and still not be the role's own name. Only the exact name passes,
    // so the keys of the result are the keys the caller gave.
    if (!known || sw::cli::RoleName(*known) != role) {
      Refuse("maps", "'" + role + "' is not a role (" + sw::cli::RoleList() + ")");
    }
    arrays.push_back(CheckMap(value, role));
    roles.push_back(role);
    sw::MaterialMap m;
    m.name = role;
    // The kind decides how the engine treats the map: normal maps as vectors, base colour,
    // specular and emissive as colour, and the remaining roles as plain data. A new colour role
    // has to be added to this list, or it is handled as data.
    m.kind = *known == sw::cli::MaterialRole::kNormal ? sw::MapKind::kNormal
             : *known == sw::cli::MaterialRole::kBaseColor ||
                     *known == sw::cli::MaterialRole::kSpecular ||
                     *known == sw::cli::MaterialRole::kEmissive
                 ? sw::MapKind::kColour
                 : sw::MapKind::kData;
    m.green = green;
    // Name, kind and green axis only; the pixels are filled in later, without the GIL.
    pictures.push_back(std::move(m));
  }
  // One past the last index means "not found yet" in both branches below.
  std::size_t guideAt = roles.size();
  if (!guide.is_none()) {
    if (!py::isinstance<py::str>(guide)) throw py::type_error("guide must be a role name (str)");
    for (std::size_t i = 0; i < roles.size(); ++i)
      if (roles[i] == guide.cast<std::string>()) guideAt = i;
    if (guideAt == roles.size()) {
      Refuse("guide", "'" + guide.cast<std::string>() + "' is not one of the maps");
    }
  } else {
    // Looks for basecolor by name, not by kind, so a specular or emissive map is not preferred.
    // Without a basecolor, map 0 is the guide: the first in the dict's insertion order.
    for (std::size_t i = roles.size(); i-- > 0;)
      if (roles[i] == "basecolor") guideAt = i;
    if (guideAt == roles.size()) guideAt = 0;
  }
  sw::MaterialOutputs out;
  Unlocked(n, [&] {
    for (std::size_t i = 0; i < arrays.size(); ++i) {
      // A reference, not a copy: copying a MaterialArray would change a Python reference count,
      // which is not allowed without the GIL.
      const MaterialArray& a = arrays[i];
      if (a.kind == 0)
        pictures[i].picture = MapPicture<sw::Colour, std::uint8_t>(a.array, a.channels);
      if (a.kind == 1)
        pictures[i].picture = MapPicture<sw::Colour16, std::uint16_t>(a.array, a.channels);
      if (a.kind == 2) {
        pictures[i].picture = MapPicture<sw::ColourF, float>(a.array, a.channels);
        // The engine takes finite values only, as the file readers give.
        const sw::PictureF& f = std::get<sw::PictureF>(pictures[i].picture);
        // Runs over whole pixels; channels the map lacks hold 0 and pass.
        for (std::size_t k = 0; k < f.PixelCount(); ++k) {
          const sw::ColourF c = f.Pixels()[k];
          if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) ||
              !std::isfinite(c.a)) {
            // A plain C++ exception, as no Python object may be made here. TranslateErrors turns
            // it into a SettingsError once the GIL is back.
            throw KeywordError{"maps", "maps: maps[\"" + roles[i] +
                                           "\"] holds NaN or infinite values, which are not taken"};
          }
        }
      }
    }
    try {
      sw::PlainProgressBar bar;
      out = sw::RunMaterial(pictures, job, guideAt, bar);
    } catch (const sw::MaterialError& e) {
      // Caught inside the unlocked part and rewritten as a KeywordError, so that the caller gets a
      // SettingsError naming `maps`.
      throw KeywordError{"maps", std::string("maps: ") + e.what()};
    }
  });
  // The converted sources are no longer needed. Dropping them before the result arrays are made
  // keeps both sets from being in memory together.
  pictures.clear();
  py::dict result;
  py::dict records;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    const MaterialArray& a = arrays[i];
    const bool flat = a.array.ndim() == 2;
    // The pixel type of the tile itself picks the dtype of the array, while the channel count and
    // flatness come from the map that was passed in.
    std::visit(
        [&](const auto& t) {
          using P = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<P, sw::Picture>) {
            result[py::str(roles[i])] = MapArray<sw::Colour, std::uint8_t>(t, a.channels, flat);
          } else if constexpr (std::is_same_v<P, sw::Picture16>) {
            result[py::str(roles[i])] = MapArray<sw::Colour16, std::uint16_t>(t, a.channels, flat);
          } else {
            result[py::str(roles[i])] = MapArray<sw::ColourF, float>(t, a.channels, flat);
          }
        },
        out.tiles[i].tile);
    // Only maps with a verdict get a record, so "maps" in the report may have fewer keys than the
    // result.
    if (out.tiles[i].verdict) {
      const std::string line = sw::ReportLine(
          sw::ReportRecord(out.tiles[i].resolved, *out.tiles[i].verdict, out.tiles[i].seconds));
      records[py::str(roles[i])] = py::module_::import("json").attr("loads")(line);
    }
  }
  if (!job.scores) return result;
  py::dict rep;
  // Names the guide in use, which tells the caller what was chosen when `guide` was None.
  rep["guide"] = roles[guideAt];
  rep["maps"] = records;
  return py::make_tuple(result, rep);
}

}  // namespace

PYBIND11_MODULE(seamwright, m) {
  m.doc() =
      "Seamwright's tile engine on numpy arrays: the same results as seamwright-cli, byte for "
      "byte.\n\nImages are numpy arrays of shape (H, W, 3) or (H, W, 4) and dtype uint8 or uint16 "
      "(channels R, G, B[, A]).";
  // As seamwright-cli: every allocation is checked against the memory the
  // machine (and the process's cgroup) can give.
  sw::InstallSystemMemoryProvider();
  // The names the class source runs in. Setting __name__ gives the classes the module's name as
  // their __module__, so a traceback shows seamwright.Error.
  py::dict scope;
  scope["__name__"] = m.attr("__name__");
  py::exec(kErrorClasses, scope);
  // Filled here, before any function of the module can be called, since TranslateErrors and
  // RaiseFileError use these objects without checking them.
  errorClass = scope["Error"];
  settingsErrorClass = scope["SettingsError"];
  notFoundClass = scope["FileNotFound"];
  permissionClass = scope["PermissionDenied"];
  py::list methods;
  for (const sw::MethodRow& row : sw::Methods()) methods.append(std::string(row.name));
  // Built from the engine's table, so a method added there appears here without a change. A tuple,
  // so callers cannot alter the list in place.
  m.attr("METHODS") = py::tuple(methods);
  m.attr("Error") = errorClass;
  m.attr("SettingsError") = settingsErrorClass;
  m.attr("FileError") = scope["FileError"];
  m.attr("FileNotFound") = notFoundClass;
  m.attr("PermissionDenied") = permissionClass;
  // pybind11 asks the translator registered last first, so this one sees the failures before the
  // built-in ones do.
  py::register_exception_translator(&TranslateErrors);

  // The method lines come from the methods table.
  static const std::string makeTileDoc = [] {
    std::string methods;
    for (const sw::MethodRow& row : sw::Methods()) {
      // One line for each method, indented to the column where the descriptions in the text below
      // begin.
      methods += "             \"" + std::string(row.name) + "\": " + std::string(row.hint) + "\n";
    }
    return R"(Makes a seamless tile of a region of `image`, as seamwright-cli's tile file holds it.

image        (H, W, 3) or (H, W, 4) uint8, uint16 or float32 array; a
             C-contiguous (H, W, 4) one is read in place. Alpha is blended and
             kept. float32 runs at float, as seamwright-cli runs an OpenEXR or
             float TIFF file: 0..1 the integer range, values outside it kept
             (NaN and infinity refused).
region       (ox, oy, sx, sy), default the whole image (--region); each a whole
             number of pixels or a float share of the image's side (0.25)
tile         (dx, dy), default the region's size (--tile); each a whole number or
             a float share of the region's side; one float for both (0.75); or
             "auto": the tile found in the texture (--tile auto)
shift        (mx, my) wrap-around shift of the finished tile (--shift); whole
             numbers, float shares of the tile's sides, or one float for both
origin       "auto": move the region's origin to where the wrap seam is least
             (--origin auto); None keeps it
tile_range   (min, max) the sizes tile="auto" chooses from, whole numbers or
             float shares of the region's sides; None: (0.6, 0.9) (--tile-range)
flatten_lighting
             True: divide out the lighting before the fold (a blur of a 14th
             of the region's larger side); a whole number: the blur's radius in
             pixels; False keeps it (--flatten-lighting)
method       the blend method (--method), default "fade-mix":
)" + methods +
           R"(pile         (to the right, to the lower edge): pile from the region's right and
             bottom edges (--[no-]pile-right, --[no-]pile-lower)
mask_smooth  0..255, softness of the mask-edge-color mask (--mask-smooth)
polish       Seam Polish after the method (--polish)
equalize     True, or a radius in pixels: take out the tile's own large-scale
             light and dark pattern after the method and polish
             (--equalize[=RADIUS]); None or False: not
report       True: also return the run's report as a dict, as seamwright-cli's
             --report writes it (settings, seams, found, seconds)
threads      the engine's threads for this call (--threads); None: every core.
             The result does not depend on it.

Returns a (dy, dx, channels) array of the image's dtype (float32 for float32) over the tile's own memory;
with report=True a tuple (tile, report). Settings out of bounds or malformed raise
seamwright.SettingsError (a ValueError) whose message begins with the keyword and
whose `keyword` names it; a failure of the engine (memory) raises seamwright.Error.)";
  }();
  // Names are matched to MakeTile's parameters by position, so this list must keep the order of
  // its signature. The defaults pass through the same checks in JobOf as values from the caller.
  m.def("make_tile", &MakeTile, py::arg("image"), py::arg("region") = py::none(),
        py::arg("tile") = py::none(), py::arg("shift") = py::make_tuple(0, 0),
        py::arg("origin") = py::none(), py::arg("tile_range") = py::none(),
        py::arg("flatten_lighting") = false, py::arg("method") = "fade-mix",
        py::arg("pile") = py::make_tuple(true, true), py::arg("mask_smooth") = 30,
        py::arg("polish") = false, py::arg("equalize") = py::none(), py::arg("report") = false,
        py::arg("threads") = py::none(), makeTileDoc.c_str());
  m.def("measure_seams", &MeasureSeamsPy, py::arg("tile"), py::arg("source") = py::none(),
        py::arg("region") = py::none(), py::arg("shift") = py::make_tuple(0, 0),
        py::arg("threads") = py::none(),
        R"(How visible the wrap seams of `tile` are.

tile     (H, W, 3|4) uint8 or uint16 array
source   the picture the tile was made from (same dtype), for `detail`
region   (ox, oy, sx, sy) of `source` the tile was folded from; default all of it
shift    (mx, my) the tile was shifted by: the seam then lies there
threads  the engine's threads (None: every core)

Returns a dict: score_x, score_y (the wrap's change against the median line
change: up to 1.3 invisible, up to 2 faint, above visible), worst_x, worst_y
(the largest line change, a seam inside the tile included), detail (the tile's
fine detail against the region's, below 1 when blending washed it out; None
without a source), verdict_x, verdict_y ("invisible", "faint" or "visible").)");
  m.def("find_period", &FindPeriodPy, py::arg("image"), py::arg("region") = py::none(),
        py::arg("threads") = py::none(),
        R"(The repeat period of a texture, per axis.

image   (H, W, 3|4) uint8 or uint16 array
region  (ox, oy, sx, sy) to look at; default the whole image
threads the engine's threads (None: every core)

Returns a dict: x, y (the period in pixels, at most half the region; both 0
when there is none), confidence_x, confidence_y (0..1, the height of each
axis's peak), confidence (the lower of the two), found (whether both axes
have a period).)");
  m.def("flatten_lighting", &FlattenLightingPy, py::arg("image"), py::arg("radius") = py::none(),
        py::arg("strength") = 1.0, py::arg("threads") = py::none(),
        R"(Divides out gradients, vignettes and hot spots of a photographed texture.

image     (H, W, 3|4) uint8, uint16 or float32 array; it is left as it is
          (float32: values past 1 scaled like the rest, nothing clamped)
radius    pixels, the standard deviation of the lighting's blur (None: a 14th
          of the larger side)
strength  0..1, how much of the lighting is divided out (0 changes nothing)
threads   the engine's threads (None: every core)

Returns a new array of the same shape and dtype; colour, mean brightness and
alpha are kept.)");
  // keep_float and grey are plain bools in Read's signature, so pybind11 converts them; path and
  // max_pixels arrive as objects and are checked by PathArg and IntValue.
  m.def("read", &Read, py::arg("path"), py::arg("max_pixels") = py::none(),
        py::arg("keep_float") = false, py::arg("grey") = false,
        R"(Reads a picture file (BMP, PNG, JPEG, WebP, TIFF, OpenEXR or TGA, found from its content;
`path` a str, bytes or os.PathLike) into an (H, W, 3) array, or (H, W, 4) when the file has alpha; uint16 for files of
more than 8 bits a channel. A float file (OpenEXR, 32-bit float TIFF) comes as
float32 with keep_float=True, its values as they are (as seamwright-cli reads
it), else as uint16 clamped to 0..1. With grey=True a grey file without alpha comes as an
(H, W) array (as make_material and write take a one-channel map). `max_pixels` bounds what compressed data may claim
(seamwright-cli's --max-pixels; default 2^28). A file that is not there raises
seamwright.FileNotFound (a FileNotFoundError), one that may not be read
seamwright.PermissionDenied (a PermissionError); any other failure
seamwright.Error with the program's message and the reason.)");
  m.def("write", &Write, py::arg("path"), py::arg("image"),
        R"(Writes `image` ((H, W, 3|4) uint8, uint16 or float32) in the format its name's extension
names; the file is replaced only once fully written. A grey array ((H, W) or (H, W, 1))
is written as a grey file by .png, .tif, .jpg and .exr (channel Y), as RGB by the others. What the format cannot hold
(alpha, 16 bits, floats: kept by .exr and .tif) is left out with a warning. A folder that is not there raises
seamwright.FileNotFound, one that may not be written seamwright.PermissionDenied;
any other failure seamwright.Error.)");
  // The shared keywords repeat make_tile's defaults, as both functions go through JobOf. A default
  // changed in one place has to be changed in the other, or the same call would tile an image and
  // a material differently.
  m.def("make_material", &MakeMaterial, py::arg("maps"), py::arg("guide") = py::none(),
        py::arg("normal_y") = "up", py::arg("region") = py::none(), py::arg("tile") = py::none(),
        py::arg("shift") = py::make_tuple(0, 0), py::arg("origin") = py::none(),
        py::arg("tile_range") = py::none(), py::arg("flatten_lighting") = false,
        py::arg("method") = "fade-mix", py::arg("pile") = py::make_tuple(true, true),
        py::arg("mask_smooth") = 30, py::arg("polish") = false, py::arg("equalize") = py::none(),
        py::arg("report") = false, py::arg("threads") = py::none(),
        R"(Tiles the maps of one material with one geometry, as seamwright-cli material does.

maps      a dict of role name to array: basecolor, normal, roughness, gloss,
          metallic, height, ao, opacity, specular, emissive; each (H, W) or
          (H, W, 1|3|4) of uint8, uint16 or float32, all of one size
guide     the role whose map decides the geometry (--guide); None: basecolor,
          else the first map
normal_y  "up" (OpenGL) or "down" (DirectX): the normal map's green (--normal-y)
the other keywords are make_tile's: region, tile, shift, origin, tile_range,
flatten_lighting, method, pile, mask_smooth, polish, equalize, report, threads

The geometry (tile, origin, shift, Seam Cut's cut, Mask Edge Color's mask) is
decided once on the guide and applied to every map. The lighting flattening and
Equalize act on the colour maps (basecolor, specular, emissive); a normal map is
folded as vectors and renormalised; the others as linear values.

Returns a dict of the same keys, each tile of its map's shape and dtype; with
report=True a tuple (tiles, {"guide": role, "maps": {role: report}}). A map of
another size or an unknown role raise seamwright.SettingsError.)");
}
