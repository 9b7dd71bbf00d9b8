/*
 * Sizes, copies and converts raster pictures, with the template bodies compiled here for the three
 * pixel types. ByteCount answers 0 both for an empty size and for one too large to count, so
 * SetSize settles the empty case before asking it. The size fields then change only once the
 * memory is there, since every row address is worked out from them.
 */
#include "engine/picture.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/error.h"
#include "engine/messages.h"

namespace sw {

template <class Px>
std::size_t BasicPicture<Px>::ByteCount(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max() / sizeof(Px);
  // Tested by division because w * h * sizeof(Px) could itself wrap. With a 32-bit size_t and
  // 4-byte pixels kMax is 1073741823, so 40000 x 40000 is refused: 40000 > 1073741823 / 40000 =
  // 26843.
  if (w > kMax / h) return 0;
  return static_cast<std::size_t>(w * h * sizeof(Px));
}

template <class Px>
void BasicPicture<Px>::SetSize(int width, int height) {
  if (width < 0 || height < 0) throw Error(msg::kSystemResources);
  if (width == 0 || height == 0) {
    // A picture without pixels still reports the size it was given, as a
    // bitmap does while one of its sides is 0; it needs no memory.
    width_ = width;
    height_ = height;
    return;
  }
  const std::size_t bytes = ByteCount(width, height);
  try {
    // Both sides are positive here, so 0 can only mean overflow; thrown inside the try, it empties
    // the picture just as a failed Reserve does.
    if (bytes == 0) throw Error(msg::kSystemResources);
    buffer_.Reserve(bytes, msg::kSystemResources);
  } catch (...) {
    width_ = height_ = 0;
    throw;
  }
  width_ = width;
  height_ = height;
}

template <class Px>
void BasicPicture<Px>::Release() noexcept {
  buffer_.Release();
  width_ = height_ = 0;
  hasAlpha_ = false;
}

template <class Px>
void BasicPicture<Px>::Borrow(Px* pixels, int width, int height) noexcept {
  buffer_.Borrow(reinterpret_cast<std::uint8_t*>(pixels), ByteCount(width, height));
  width_ = width;
  height_ = height;
}

template <class Px>
BasicPicture<Px> BasicPicture<Px>::Clone() const {
  BasicPicture copy;
  copy.SetSize(width_, height_);
  copy.hasAlpha_ = hasAlpha_;
  // An empty picture may have no block, and memcpy must not be given a null pointer even for 0
  // bytes.
  if (!IsEmpty()) std::memcpy(copy.Pixels(), Pixels(), PixelCount() * sizeof(Px));
  return copy;
}

// Nothing is clipped: both rectangles must lie inside their pictures, and their pixels must not
// overlap in memory. The size comes from `src` alone; `dst` gives only its left and top.
template <class Px>
void BasicPicture<Px>::CopyRectangle(const Rect& dst, const BasicPicture& source, const Rect& src) {
  const int w = src.Width();
  const int h = src.Height();
  if (w <= 0 || h <= 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * sizeof(Px);
  if (w == width_ && w == source.width_ && dst.left == 0 && src.left == 0) {
    // Whole rows on both sides: one contiguous block.
    std::memcpy(Row(dst.top), source.Row(src.top), rowBytes * h);
    return;
  }
  for (int y = 0; y < h; ++y) {
    std::memcpy(Row(dst.top + y) + dst.left, source.Row(src.top + y) + src.left, rowBytes);
  }
}

// The header declares these extern, so a further pixel type needs a line in both places.
template class BasicPicture<Colour>;
template class BasicPicture<Colour16>;
template class BasicPicture<ColourF>;

namespace {
std::uint64_t To16Channel(float v) {
  const float clamped = v < 0 ? 0 : v > 1 ? 1 : v;
  // Rounds to nearest, halves upwards: 0.5 gives 32767.5, hence 32768.
  return static_cast<std::uint64_t>(std::lround(clamped * 65535.0f));
}
}  // namespace

Picture16 Narrow16(const PictureF& picture) {
  Picture16 out(picture.Width(), picture.Height());
  out.SetHasAlpha(picture.HasAlpha());
  for (std::size_t i = 0; i < picture.PixelCount(); ++i) {
    const ColourF& c = picture.Pixels()[i];
    out.Pixels()[i] = To16Channel(c.r) | To16Channel(c.g) << 16 | To16Channel(c.b) << 32 |
                      (picture.HasAlpha() ? To16Channel(c.a) << 48 : 0);
  }
  return out;
}

}  // namespace sw
