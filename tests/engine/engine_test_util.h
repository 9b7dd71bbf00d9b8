// Small helpers shared by the engine tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engine/composition.h"
#include "engine/picture.h"
#include "support/recording_bar.h"

namespace sw::test {

using swtest::RecordingBar;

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
