// The raster picture: W x H colours 0x00BBGGRR (red in the low byte), stored
// contiguously row after row with no padding, so a row is Width() colours and
// the whole picture is one block that display code can wrap without copying.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/buffer.h"

namespace sw {

using Colour = std::uint32_t;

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

class Picture {
 public:
  Picture() = default;
  Picture(int width, int height) { SetSize(width, height); }
  Picture(Picture&&) noexcept = default;
  Picture& operator=(Picture&&) noexcept = default;
  // Pictures are large: copies are explicit (Clone).
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  Picture Clone() const;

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
  void Clear() noexcept { width_ = height_ = 0; }
  void Release() noexcept;

  Colour ReadPixel(int x, int y) const { return Row(y)[x]; }
  void WritePixel(int x, int y, Colour c) { Row(y)[x] = c; }

  // Copies the source rectangle of `source` onto `dst` of this picture. Both
  // rectangles have the same size (a plain copy, no scaling); an empty one
  // copies nothing.
  void CopyRectangle(const Rect& dst, const Picture& source, const Rect& src);

  Colour* Row(int y) { return Pixels() + static_cast<std::size_t>(y) * width_; }
  const Colour* Row(int y) const { return Pixels() + static_cast<std::size_t>(y) * width_; }
  Colour* Pixels() { return reinterpret_cast<Colour*>(buffer_.Data()); }
  const Colour* Pixels() const { return reinterpret_cast<const Colour*>(buffer_.Data()); }
  std::size_t PixelCount() const { return static_cast<std::size_t>(width_) * height_; }

  // Bytes a picture of the given size needs; 0 when the count overflows.
  static std::size_t ByteCount(int width, int height);

 private:
  Buffer buffer_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace sw
