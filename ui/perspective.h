// The tile as a game shows it: repeated across a floor seen at a grazing
// angle, where a repeat or a band that head-on hides in the texture lines up
// into rows and stripes toward the horizon. Software rendering, one pass per
// page pixel: each screen row is one line of the floor, sampled from the
// reduced copy whose texels are about a pixel there, and fogged toward the
// horizon where even those would flicker. Qt-free, so a benchmark times it
// alone.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/picture.h"

namespace sw {

// The reduced copies of a picture a floor samples from: level 0 the picture,
// each next one half as large (box-filtered, a period kept whole by
// wrapping), down to 1 x 1.
class FloorTexture {
 public:
  FloorTexture() = default;
  // From the top-left `periodWidth` x `periodHeight` pixels of `picture`
  // (0: the whole picture), one period of the pattern.
  explicit FloorTexture(const Picture& picture, int periodWidth = 0, int periodHeight = 0);

  bool IsEmpty() const { return levels_.empty(); }
  // The picture's size (level 0 may be smaller, for a large one).
  int PictureWidth() const { return pictureWidth_; }
  int PictureHeight() const { return pictureHeight_; }

  struct Level {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row after row
  };
  const std::vector<Level>& Levels() const { return levels_; }

 private:
  std::vector<Level> levels_;
  int pictureWidth_ = 0, pictureHeight_ = 0;
};

struct FloorView {
  // Picture pixels per floor unit at the nearest row (the page's zoom: at 1
  // the floor's front edge shows the tile at about 100 %).
  double zoom = 1.0;
  // Lines over the floor at picture column offsetX + k * periodX and row
  // offsetY + k * periodY (0: none along that axis), as the flat page draws
  // its seam lines.
  int periodX = 0, offsetX = 0, periodY = 0, offsetY = 0;
  // The picture point at the middle of the floor's front edge (a pan
  // moves it).
  double panX = 0, panY = 0;
};

// Renders the floor into `out`, `width` x `height` pixels of 0xFFRRGGBB with
// `stride` pixels a row. The horizon lies near the top; above it, the sky.
void RenderFloor(const FloorTexture& texture, const FloorView& view, int width, int height,
                 std::uint32_t* out, int stride);

}  // namespace sw
