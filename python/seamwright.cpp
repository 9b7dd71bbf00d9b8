// The Python module `seamwright`: the engine's Execute path and the picture
// files on numpy arrays, with the command-line tool's defaults, checks and
// messages.
//
// Arrays are (H, W, 3) or (H, W, 4) of uint8 or uint16: the channels R, G,
// B[, A]. A picture pixel holds R, G, B, A from its low end, so a C-contiguous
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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/options.h"
#include "engine/error.h"
#include "engine/execute.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "engine/period.h"
#include "engine/picture.h"
#include "engine/seams.h"
#include "engine/vector_clones.h"
#include "io/picturefile.h"
#include "platform/sysmemory.h"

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
    const std::string reason = e.Reason().empty() ? ReasonFor(e.what()) : e.Reason();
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
  return text + (a.ndim() == 1 ? ",)" : ")");
}

// One row of a C-contiguous (H, W, 3) array into opaque pixels.
SW_VECTOR_CLONES void RgbRow(Colour* __restrict out, const std::uint8_t* __restrict in,
                             py::ssize_t count) {
  for (py::ssize_t x = 0; x < count; ++x) {
    out[x] = Colour(in[3 * x]) | Colour(in[3 * x + 1]) << 8 | Colour(in[3 * x + 2]) << 16;
  }
}

// The channel type of each pixel type: the numpy dtype of its arrays.
template <class Px>
struct ChannelOf;
template <>
struct ChannelOf<sw::Colour> {
  using type = std::uint8_t;
};
template <>
struct ChannelOf<sw::Colour16> {
  using type = std::uint16_t;
};
template <class Px>
using Channel = typename ChannelOf<Px>::type;

// Checks `object` is an image array: TypeError for what is no array of uint8
// or uint16, ValueError for a shape that is no picture. Returns it with its
// channel bits (8 or 16).
py::array CheckImage(const py::handle& object, const char* what, int& bits) {
  const std::string dtypes = "uint8 or uint16";
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(what) + " must be a numpy array (H, W, 3) or (H, W, 4) of " +
                         dtypes + "; got " +
                         std::string(py::str(py::type::of(object).attr("__name__"))));
  }
  auto a = py::reinterpret_borrow<py::array>(object);
  if (a.dtype().is(py::dtype::of<std::uint8_t>())) {
    bits = 8;
  } else if (a.dtype().is(py::dtype::of<std::uint16_t>())) {
    bits = 16;
  } else {
    throw py::type_error(std::string(what) + " must be an array of " + dtypes + "; got " +
                         std::string(py::str(a.dtype())));
  }
  if (a.ndim() != 3 || (a.shape(2) != 3 && a.shape(2) != 4)) {
    throw py::value_error(std::string(what) + " must have the shape (H, W, 3) or (H, W, 4); got " +
                          ShapeText(a));
  }
  if (a.shape(0) < 1 || a.shape(1) < 1) {
    throw py::value_error(std::string(what) + " has no pixels: " + ShapeText(a));
  }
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
  sw::BasicPicture<Px> picture;
  py::array keep;
  int channels = 0;
  int width = 0;
  int height = 0;
  const std::uint8_t* base = nullptr;
  py::ssize_t rowStride = 0;
  py::ssize_t pixelStride = 0;
  py::ssize_t channelStride = 0;
  bool convert = false;
};

// Takes an array CheckImage passed for this pixel type. `own`: always into a
// block of its own, for routines that change the picture.
template <class Px>
void Take(const py::array& a, SourcePicture<Px>& out, bool own = false) {
  using T = Channel<Px>;
  constexpr auto t = static_cast<py::ssize_t>(sizeof(T));
  out.keep = a;
  out.height = static_cast<int>(a.shape(0));
  out.width = static_cast<int>(a.shape(1));
  out.channels = static_cast<int>(a.shape(2));
  out.base = static_cast<const std::uint8_t*>(a.data());
  out.rowStride = a.strides(0);
  out.pixelStride = a.strides(1);
  out.channelStride = a.strides(2);
  out.picture.SetHasAlpha(out.channels == 4);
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
  if (!s.convert) return;
  s.picture.SetSize(s.width, s.height);
  const py::ssize_t w = s.width;
  sw::ParallelRows(0, s.height, sw::BandRows(sizeof(Px) * s.width), [&s, w](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* in = s.base + y * s.rowStride;
      Px* row = s.picture.Row(y);
      if constexpr (sizeof(T) == 1) {
        if (s.channels == 3 && s.pixelStride == 3 && s.channelStride == 1) {
          RgbRow(row, in, w);
          continue;
        }
      }
      for (py::ssize_t x = 0; x < w; ++x, in += s.pixelStride) {
        Px c = 0;
        for (int k = 0; k < s.channels; ++k) {
          T v;
          std::memcpy(&v, in + k * s.channelStride, sizeof v);  // numpy arrays may be unaligned
          c |= Px{v} << (8 * sizeof(T) * k);
        }
        row[x] = c;
      }
    }
  });
}

// An (H, W, channels) array over `picture`'s pixels; the array owns the
// picture. Three channels view the low three of each pixel's four.
template <class Px>
py::array ToArray(sw::BasicPicture<Px>&& picture, int channels) {
  using T = Channel<Px>;
  auto* owned = new sw::BasicPicture<Px>(std::move(picture));
  py::capsule owner(owned, [](void* p) { delete static_cast<sw::BasicPicture<Px>*>(p); });
  const auto w = static_cast<py::ssize_t>(owned->Width());
  const auto h = static_cast<py::ssize_t>(owned->Height());
  const auto px = static_cast<py::ssize_t>(sizeof(Px));
  return py::array(py::dtype::of<T>(), {h, w, static_cast<py::ssize_t>(channels)},
                   {w * px, px, static_cast<py::ssize_t>(sizeof(T))}, owned->Pixels(), owner);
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

// A whole number; one past what a long long holds is clamped to its end,
// which every bounds check refuses.
long long IntValue(const py::handle& value, const char* what) {
  NumberText(value, what);  // the type check
  py::object n = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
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
  NumbersText(value, what, count);  // the type and count checks
  const auto items = py::reinterpret_borrow<py::sequence>(value);
  std::vector<long long> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(IntValue(items[i], what));
  return out;
}

// The engine's threads for one call: None for every core, else at least 1.
int Threads(const py::object& threads) {
  if (threads.is_none()) return 0;
  const long long n = IntValue(threads, "threads");
  if (n < 1)
    throw py::value_error("threads must be at least 1 (None: every core); got " +
                          std::to_string(n));
  return n > 1 << 16 ? 1 << 16 : static_cast<int>(n);
}

// Runs `work` without the GIL on at most `threads` of the engine's threads.
template <class F>
void Unlocked(int threads, F&& work) {
  py::gil_scoped_release unlocked;
  sw::RunWithThreads(threads, work);
}

// make_tile's keywords as seamwright-cli's arguments, read by its own parser:
// the same defaults, bounds and messages by construction.
sw::CompositionParams Settings(int width, int height, const py::object& region,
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
  return sw::cli::ResolveSettings(options, width, height);
}

// make_tile's equalize: None or False off, True the default radius, a whole
// number the radius; read as seamwright-cli's --equalize[=RADIUS].
std::optional<double> EqualizeRadius(const py::object& equalize) {
  if (equalize.is_none() || (py::isinstance<py::bool_>(equalize) && !py::bool_(equalize)))
    return std::nullopt;
  std::vector<std::string> args = {"image", "-o", "tile"};
  args.push_back(py::isinstance<py::bool_>(equalize)
                     ? std::string("--equalize")
                     : "--equalize=" + NumberText(equalize, "equalize"));
  return sw::cli::ParseArguments(args).equalizeRadius;
}

template <class Px>
py::array Tile(const py::array& image, const py::object& region, const py::object& tile,
               const py::object& shift, const py::object& method, const py::object& pile,
               const py::object& maskSmooth, int threads, std::optional<double> equalize) {
  SourcePicture<Px> source;
  Take(image, source);
  const sw::CompositionParams settings =
      Settings(source.width, source.height, region, tile, shift, method, pile, maskSmooth);
  // As seamwright-cli runs it for its tile file alone.
  sw::BasicPicture<Px> result;
  sw::BasicExecuteTargets<Px> targets;
  targets.destination = &result;
  targets.skipUnreadMask = true;
  targets.equalize = equalize;
  sw::PlainProgressBar bar;
  Unlocked(threads, [&] {
    Fill(source);
    sw::ExecuteComposition(source.picture, settings, bar, targets);
  });
  return ToArray(std::move(result), source.channels);
}

py::array MakeTile(const py::object& image, const py::object& region, const py::object& tile,
                   const py::object& shift, const py::object& method, const py::object& pile,
                   const py::object& maskSmooth, const py::object& threads,
                   const py::object& equalize) {
  int bits = 8;
  py::array a = CheckImage(image, "image", bits);
  const int n = Threads(threads);
  const std::optional<double> e = EqualizeRadius(equalize);
  return bits == 8 ? Tile<sw::Colour>(a, region, tile, shift, method, pile, maskSmooth, n, e)
                   : Tile<sw::Colour16>(a, region, tile, shift, method, pile, maskSmooth, n, e);
}

// (ox, oy, sx, sy) as a rectangle inside a width x height picture; ValueError
// when it is not inside.
sw::Rect RegionIn(const py::object& region, int width, int height, const char* picture) {
  const std::vector<long long> r = Numbers(region, "region", 4);
  if (r[0] < 0 || r[1] < 0 || r[2] < 1 || r[3] < 1 || r[0] > width - r[2] || r[1] > height - r[3]) {
    throw py::value_error("region (" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " +
                          std::to_string(r[2]) + ", " + std::to_string(r[3]) +
                          ") is not inside the " + std::to_string(width) + " x " +
                          std::to_string(height) + " " + picture);
  }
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
  if (m[0] < 0 || m[0] > W || m[1] < 0 || m[1] > H) {
    throw py::value_error("shift must be within 0.." + std::to_string(W) + " by 0.." +
                          std::to_string(H) + ", the tile's size; got (" + std::to_string(m[0]) +
                          ", " + std::to_string(m[1]) + ")");
  }
  SourcePicture<Px> source;
  sw::Rect rect;
  const bool hasSource = !sourceObject.is_none();
  if (hasSource) {
    int bits = 0;
    py::array a = CheckImage(sourceObject, "source", bits);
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
    throw py::value_error("region needs the source it lies in");
  }
  sw::SeamScores scores;
  const int mx = static_cast<int>(m[0]);
  const int my = static_cast<int>(m[1]);
  Unlocked(threads, [&] {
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

py::array Read(const std::string& path, const py::object& maxPixels) {
  sw::ReadOptions options;
  if (!maxPixels.is_none()) {
    const long long n = IntValue(maxPixels, "max_pixels");
    if (n < 1) throw py::value_error("max_pixels must be at least 1; got " + std::to_string(n));
    options.maxPixels = static_cast<std::uint64_t>(n);
  }
  sw::PictureFile file;
  {
    py::gil_scoped_release unlocked;
    file = sw::ReadPicture(path, options);
  }
  return std::visit(
      [](auto& picture) {
        const int channels = picture.HasAlpha() ? 4 : 3;
        return ToArray(std::move(picture), channels);
      },
      file.picture);
}

template <class Px>
sw::WriteResult WriteAs(const std::string& path, const py::array& image) {
  SourcePicture<Px> source;
  Take(image, source);
  py::gil_scoped_release unlocked;
  Fill(source);
  return sw::WritePicture(path, source.picture);
}

void Write(const std::string& path, const py::object& image) {
  int bits = 8;
  py::array a = CheckImage(image, "image", bits);
  const sw::WriteResult result =
      bits == 8 ? WriteAs<sw::Colour>(path, a) : WriteAs<sw::Colour16>(path, a);
  // What the format could not hold is worth a word, as seamwright-cli says it.
  if (result.DroppedAnything()) {
    py::module_::import("warnings").attr("warn")(result.Describe(path));
  }
}

template <class Px>
py::array Flatten(const py::array& image, double radius, double strength, int threads) {
  SourcePicture<Px> source;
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
  py::array a = CheckImage(image, "image", bits);
  const int n = Threads(threads);
  auto number = [](const py::object& value, const char* what) {
    if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::float_>(value) || PyIndex_Check(value.ptr()) ||
          py::isinstance<py::int_>(value))) {
      throw py::type_error(std::string(what) + " must be a number; got " +
                           std::string(py::str(py::type::of(value).attr("__name__"))));
    }
    return py::float_(value).cast<double>();
  };
  const double r = radius.is_none() ? 0.0 : number(radius, "radius");
  const double k = number(strength, "strength");
  if (!radius.is_none() && !(r > 0 && r < 1e9)) {
    throw py::value_error("radius must be above 0 (None: a 14th of the larger side); got " +
                          std::string(py::str(radius)));
  }
  if (!(k >= 0 && k <= 1)) {
    throw py::value_error("strength must be within 0..1; got " + std::string(py::str(strength)));
  }
  return bits == 8 ? Flatten<sw::Colour>(a, r, k, n) : Flatten<sw::Colour16>(a, r, k, n);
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
        py::arg("mask_smooth") = 30, py::arg("threads") = py::none(),
        py::arg("equalize") = py::none(),
        R"(Makes a seamless tile of a region of `image`, as seamwright-cli's tile file holds it.

image        (H, W, 3) or (H, W, 4) uint8 or uint16 array; a C-contiguous
             (H, W, 4) one is read in place. Alpha is blended and kept.
region       (ox, oy, sx, sy), default the whole image (--region)
tile         (dx, dy), default the region's size (--tile)
shift        (mx, my) wrap-around shift of the finished tile (--shift)
method       "paste", "fade-mix" or "mask-edge-color" (--method)
pile         (to the right, to the lower edge): pile from the region's right and
             bottom edges (--[no-]pile-right, --[no-]pile-lower)
mask_smooth  0..255, softness of the mask-edge-color mask (--mask-smooth)
threads      the engine's threads for this call (--threads); None: every core.
             The result does not depend on it.
equalize     True, or a radius in pixels: take out the tile's own large-scale
             light and dark pattern after the method (--equalize[=RADIUS])

Returns a (dy, dx, channels) array of the image's dtype over the tile's own memory. Settings
out of bounds raise seamwright.SettingsError with seamwright-cli's message; a
failure of the engine (memory) raises seamwright.Error.)");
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

image     (H, W, 3|4) uint8 or uint16 array; it is left as it is
radius    pixels, the standard deviation of the lighting's blur (None: a 14th
          of the larger side)
strength  0..1, how much of the lighting is divided out (0 changes nothing)
threads   the engine's threads (None: every core)

Returns a new array of the same shape and dtype; colour, mean brightness and
alpha are kept.)");
  m.def("read", &Read, py::arg("path"), py::arg("max_pixels") = py::none(),
        R"(Reads a picture file (BMP, PNG, JPEG, WebP, TIFF or TGA, found from its content)
into an (H, W, 3) array, or (H, W, 4) when the file has alpha; uint16 for files of
more than 8 bits a channel. `max_pixels` bounds what compressed data may claim
(seamwright-cli's --max-pixels; default 2^28). Raises seamwright.Error with the
program's message and the reason.)");
  m.def("write", &Write, py::arg("path"), py::arg("image"),
        R"(Writes `image` ((H, W, 3|4) uint8 or uint16) in the format its name's extension
names; the file is replaced only once fully written. What the format cannot hold
(alpha, 16 bits) is left out with a warning. Raises seamwright.Error.)");
}
