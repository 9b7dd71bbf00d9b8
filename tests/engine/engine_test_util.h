// Small helpers shared by the engine tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engine/composition.h"
#include "engine/picture.h"

namespace sw::test {

// A bar that records every position written, in order.
class RecordingBar : public ProgressBar {
 public:
  std::int32_t Max() const override { return max_; }
  void SetMax(std::int32_t v) override { max_ = v; }
  std::int32_t Position() const override { return position_; }
  void SetPosition(std::int32_t v) override {
    position_ = v;
    positions.push_back(v);
  }
  std::int32_t StepSize() const override { return step_; }
  void SetStepSize(std::int32_t v) override { step_ = v; }
  std::vector<std::int32_t> positions;

 private:
  std::int32_t max_ = 100, position_ = 0, step_ = 10;
};

// A picture whose every pixel is a distinct colour made from its position,
// so misplaced, flipped or channel-swapped pixels show.
inline Picture Coordinates(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.WritePixel(x, y, Colour(x & 0xFF) | Colour(y & 0xFF) << 8 | 0x5A0000u);
  return p;
}

inline Picture Random(int w, int h, std::mt19937& rng) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.WritePixel(x, y, rng() & 0x00FFFFFFu);
  return p;
}

inline CompositionParams Settings(int ox, int oy, int sx, int sy, int dx, int dy, int mx, int my,
                                  int method, bool right, bool lower, int smooth = 30) {
  CompositionParams p;
  p.Ox = ox;
  p.Oy = oy;
  p.Sx = sx;
  p.Sy = sy;
  p.Mx = mx;
  p.My = my;
  p.Dx = dx;
  p.Dy = dy;
  p.Method = method;
  p.PileToRight = right;
  p.PileToLower = lower;
  p.MaskSmooth = smooth;
  return p;
}

}  // namespace sw::test
