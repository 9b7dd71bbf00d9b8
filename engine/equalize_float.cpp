// Equalize at float: the integer depths' steps (engine/equalize.cpp), with
// the softening at 0 and 1 kept only for values inside them.
#include <algorithm>
#include <cmath>

#include "engine/equalize.h"
#include "engine/parallel.h"

namespace sw {
namespace {

// The integer depths' knee: a change whole up to kKnee of the room left
// towards the end it heads for, beyond that heading for the end without
// reaching it. A value already past that end (or outside 0..1 altogether)
// has no end there: the change is whole.
constexpr float kKnee = 0.8f;
float SoftenF(float v, float c) {
  const bool inside = v >= 0.0f && v <= 1.0f;
  if (!inside) return v + c;
  const float room = c < 0 ? v : 1.0f - v;
  const float h = room * kKnee, rest = room - h;
  const float m = std::abs(c);
  const float e = m - h;
  const float kept = e > 0 ? h + rest * e / (e + rest) : m;
  return v + (c < 0 ? -kept : kept);
}

}  // namespace

void Equalize(PictureF& tile, double radius, int periodX, int periodY) {
  const int W = tile.Width(), H = tile.Height();
  if (W < 2 || H < 2) return;
  Plane low;
  float mean = 0;
  if (radius > 0) {
    low = LargeScaleLuminance(tile, radius, radius);
    double total = 0;
    for (float v : low.values) total += v;
    mean = static_cast<float>(total / (static_cast<double>(W) * H));
  } else {
    low = LowHarmonics(LargeScaleLuminance(tile, 0, 0), kEqualizeHarmonics, periodX,
                       periodY);  // mean 0
  }
  ParallelRows(0, H, 16, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      ColourF* row = tile.Row(y);
      const float* l = low.Row(y);
      for (int x = 0; x < W; ++x) {
        const float c = -(l[x] - mean) / 255.0f;
        ColourF& p = row[x];
        p.r = SoftenF(p.r, c);
        p.g = SoftenF(p.g, c);
        p.b = SoftenF(p.b, c);
      }
    }
  });
}

}  // namespace sw
