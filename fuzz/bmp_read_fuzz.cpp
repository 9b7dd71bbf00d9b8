// libFuzzer target for the BMP reader: any bytes must give a picture or one of
// the reader's messages, never a crash, a read out of bounds or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/error.h"
#include "io/bmpdecode.h"

namespace {
// Keeps each run within libFuzzer's memory budget: a larger picture from RLE
// data fails as too large to allocate (uncompressed ones are bounded by the
// input's size).
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sw::Picture picture;
  try {
    sw::bmp::DecodeBmp(data, size, picture, sw::ReadOptions{kMaxPixels});
  } catch (const sw::Error&) {
    if (!picture.IsEmpty()) std::abort();  // a failed read must not hand over a picture
    return 0;
  }
  if (picture.IsEmpty()) std::abort();  // a picture without pixels is refused, never returned
  for (std::size_t i = 0; i < picture.PixelCount(); ++i) {
    if (picture.Pixels()[i] >> 24 != 0) std::abort();  // alpha must never leak into a colour
  }
  return 0;
}
