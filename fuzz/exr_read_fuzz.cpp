// libFuzzer target for the OpenEXR reader: any bytes must give a float
// picture of finite values or one of the program's messages with a reason,
// never a crash, a read out of bounds, an allocation of a header's claim, an
// escaped library exception or the library's text on the terminal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/error.h"
#include "io/codec.h"

namespace {
// Keeps each run within libFuzzer's memory budget; larger claims fail as too
// large, the same path a real decompression bomb takes.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sw::codec::Source source(data, size);
  sw::ReadOptions options;
  options.maxPixels = kMaxPixels;
  options.keepFloat = true;
  sw::PictureFile out;
  try {
    sw::codec::DecodeExr(source, options, out);
  } catch (const sw::Error& e) {
    if (e.Reason().empty()) std::abort();  // every failure says why
    return 0;
  }
  if (!out.floatPicture || out.floatPicture->IsEmpty()) std::abort();
  const sw::PictureF& p = *out.floatPicture;
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    const sw::ColourF c = p.Pixels()[i];
    if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a))
      std::abort();                               // NaN and infinity are refused
    if (!p.HasAlpha() && c.a != 0) std::abort();  // no alpha: the channel is 0
  }
  return 0;
}
