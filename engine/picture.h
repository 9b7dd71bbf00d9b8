// The raster picture: W x H pixels stored contiguously row after row with no
// padding, so a row is Width() pixels and the whole picture is one block that
// display code can wrap without copying. Two pixel types, both the channels
// R, G, B, A in that order from the low end (so on a little-endian machine
// the bytes in memory are interleaved RGBA, as codecs read and write them):
//   Picture    8 bits a channel: 0xAABBGGRR in a std::uint32_t;
//   Picture16  16 bits a channel: A<<48 | B<<32 | G<<16 | R in a std::uint64_t;
//   PictureF   a float a channel (ColourF), 0..1 the range of the integer
//              types (v / 255, v / 65535); values outside it are kept (HDR,
//              height in metres); never NaN or infinite (the readers refuse
//              them).
// A picture without alpha (HasAlpha() false, the default) keeps 0 in the alpha
// channel, so an opaque 8-bit picture is 0x00BBGGRR as it has always been.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/buffer.h"

namespace sw {

using Colour = std::uint32_t;
using Colour16 = std::uint64_t;
struct ColourF {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
  friend bool operator==(const ColourF&, const ColourF&) = default;
};
static_assert(sizeof(ColourF) == 16, "a float pixel is four packed floats");

// (left, top, right, bottom); right and bottom exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

template <class Px>
class BasicPicture {
 public:
  using Pixel = Px;
  // Bits per channel: 8, 16 or 32 (float).
  static constexpr int kChannelBits = static_cast<int>(sizeof(Px) * 2);
  static constexpr bool kFloat = sizeof(Px) == sizeof(ColourF);

  BasicPicture() = default;
  BasicPicture(int width, int height) { SetSize(width, height); }
  BasicPicture(BasicPicture&&) noexcept = default;
  BasicPicture& operator=(BasicPicture&&) noexcept = default;
  // Pictures are large: copies are explicit (Clone).
  BasicPicture(const BasicPicture&) = delete;
  BasicPicture& operator=(const BasicPicture&) = delete;
  BasicPicture Clone() const;

  // Whether the alpha channel carries coverage. Kept through every operation
  // of the engine; without it the channel is 0. SetSize leaves it as it is.
  bool HasAlpha() const { return hasAlpha_; }
  void SetHasAlpha(bool hasAlpha) { hasAlpha_ = hasAlpha; }

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool IsEmpty() const { return width_ == 0 || height_ == 0; }

  // Each takes effect at once, as on the platform the program was designed
  // for: set the width, then the height. The pixels are undefined afterwards.
  // A size that cannot be had throws sw::Error("ｼｽﾃﾑ ﾘｿｰｽが足りません") and
  // leaves the picture empty (0 x 0).
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }
  void SetSize(int width, int height);
  // Back to 0 x 0 (a new, empty picture). Keeps its memory for the next size,
  // since fresh pages cost several times a warm copy; Release frees it.
  void Clear() noexcept {
    width_ = height_ = 0;
    hasAlpha_ = false;
  }
  void Release() noexcept;
  // Makes this a width x height picture over `pixels`, memory it does not own
  // (a caller's array of that many pixels, rows contiguous). The memory must
  // outlive the picture; a later SetSize gives it a block of its own and
  // leaves `pixels` alone. A picture passed as const is only read, so read-only
  // memory may be wrapped for it. Keeps HasAlpha as it is.
  void Borrow(Px* pixels, int width, int height) noexcept;

  Px ReadPixel(int x, int y) const { return Row(y)[x]; }
  void WritePixel(int x, int y, Px c) { Row(y)[x] = c; }

  // Copies the source rectangle of `source` onto `dst` of this picture. Both
  // rectangles have the same size (a plain copy, no scaling); an empty one
  // copies nothing.
  void CopyRectangle(const Rect& dst, const BasicPicture& source, const Rect& src);

  Px* Row(int y) { return Pixels() + static_cast<std::size_t>(y) * width_; }
  const Px* Row(int y) const { return Pixels() + static_cast<std::size_t>(y) * width_; }
  Px* Pixels() { return reinterpret_cast<Px*>(buffer_.Data()); }
  const Px* Pixels() const { return reinterpret_cast<const Px*>(buffer_.Data()); }
  std::size_t PixelCount() const { return static_cast<std::size_t>(width_) * height_; }

  // Bytes a picture of the given size needs; 0 when the count overflows.
  static std::size_t ByteCount(int width, int height);

 private:
  Buffer buffer_;
  int width_ = 0;
  int height_ = 0;
  bool hasAlpha_ = false;
};

using Picture = BasicPicture<Colour>;
using Picture16 = BasicPicture<Colour16>;
using PictureF = BasicPicture<ColourF>;
extern template class BasicPicture<Colour>;
extern template class BasicPicture<Colour16>;
extern template class BasicPicture<ColourF>;

// A float picture at 16 bits, each channel clamped to 0..1 and rounded: for
// the steps without a float form (the analyses, the seam figures, formats
// that hold no floats).
Picture16 Narrow16(const PictureF& picture);

}  // namespace sw
