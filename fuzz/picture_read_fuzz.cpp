// libFuzzer target for one picture reader, chosen at build time by
// SEAMWRIGHT_FUZZ_FORMAT (png, jpeg, webp, tiff or tga): any bytes must give
// a picture or one of the program's messages with a reason, never a crash, a
// read out of bounds, a hang, a library's abort or its text on the terminal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "engine/error.h"
#include "engine/parallel.h"
#include "io/codec.h"

namespace {
// Keeps each run within libFuzzer's memory budget and fast (a decoder that
// meets damaged data fills the rest of the picture, so the time of a run is
// that of its claimed size): larger claims fail as too large, the same path
// a real decompression bomb takes. A progressive JPEG costs its pixels times
// its scans (up to the reader's cap), so its target keeps pictures smaller
// still, for a useful count of runs.
#if SEAMWRIGHT_FUZZ_FORMAT_jpeg
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 16;
#else
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 18;
#endif

void Decode(sw::codec::Source& source, const sw::ReadOptions& options, sw::PictureFile& out) {
  using namespace sw::codec;
#define SW_FUZZ_CALL(name) name(source, options, out)
#if SEAMWRIGHT_FUZZ_FORMAT_png
  SW_FUZZ_CALL(DecodePng);
#elif SEAMWRIGHT_FUZZ_FORMAT_jpeg
  SW_FUZZ_CALL(DecodeJpeg);
#elif SEAMWRIGHT_FUZZ_FORMAT_webp
  SW_FUZZ_CALL(DecodeWebp);
#elif SEAMWRIGHT_FUZZ_FORMAT_tiff
  SW_FUZZ_CALL(DecodeTiff);
#elif SEAMWRIGHT_FUZZ_FORMAT_tga
  SW_FUZZ_CALL(DecodeTga);
#else
#error "SEAMWRIGHT_FUZZ_FORMAT_<format> names no reader"
#endif
#undef SW_FUZZ_CALL
}

template <class P>
void Check(const P& picture) {
  if (picture.IsEmpty()) std::abort();  // a picture without pixels is never returned
  if (picture.HasAlpha()) return;
  constexpr int kAlphaShift = 3 * P::kChannelBits;
  for (std::size_t i = 0; i < picture.PixelCount(); ++i) {
    if (picture.Pixels()[i] >> kAlphaShift != 0) std::abort();  // no alpha: the channel is 0
  }
}
// Floats (32-bit float TIFF): finite, and no alpha a 0 channel.
void Check(const sw::PictureF& picture) {
  if (picture.IsEmpty()) std::abort();
  for (std::size_t i = 0; i < picture.PixelCount(); ++i) {
    const sw::ColourF c = picture.Pixels()[i];
    if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a))
      std::abort();
    if (!picture.HasAlpha() && c.a != 0) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sw::codec::Source source(data, size);
  sw::ReadOptions options;
  options.maxPixels = kMaxPixels;
#if SEAMWRIGHT_FUZZ_FORMAT_tiff
  options.keepFloat = true;  // float files come as floats, checked as such
#endif
  sw::PictureFile out;
  try {
    // On the caller's thread alone: a pool's wake-ups cost more than most
    // inputs' decode, and the sanitizers see the same code either way.
    sw::RunWithThreads(1, [&] { Decode(source, options, out); });
  } catch (const sw::Error& e) {
    if (e.Reason().empty()) std::abort();  // every failure says why
    return 0;
  }
  if (out.floatPicture) {
    Check(*out.floatPicture);
    return 0;
  }
  std::visit([](const auto& p) { Check(p); }, out.picture);
  return 0;
}
