// Equalize at float: the integer depths' steps (engine/equalize_steps.h),
// with the range's ends 0 and 1 only for values inside them and nothing
// rounded or clamped.
#include "engine/equalize.h"
#include "engine/equalize_steps.h"

namespace sw {
namespace {

struct FloatDepth {
  static float Get(const ColourF& p, int k) { return k == 0 ? p.r : k == 1 ? p.g : p.b; }
  static ColourF Add(ColourF p, int k, float c) {
    (k == 0 ? p.r : k == 1 ? p.g : p.b) += c;
    return p;
  }
  // A value past an end (HDR, a height) has no end on either side: it takes
  // the change whole.
  static bool Inside(float v) { return v >= 0.0f && v <= 1.0f; }
  static float Below(float v) { return Inside(v) ? v : equalize_steps::kNoEnd; }
  static float Above(float v) { return Inside(v) ? 1.0f - v : equalize_steps::kNoEnd; }
};

}  // namespace

void Equalize(PictureF& tile, double radius, int periodX, int periodY, int shiftX, int shiftY) {
  const int W = tile.Width(), H = tile.Height();
  if (W < 2 || H < 2) return;
  Plane change = EqualizeChange(tile, radius, periodX, periodY);
  for (float& v : change.values) v /= 255.0f;
  auto left = [&](const PictureF& t) {
    Plane p = EqualizeChange(t, radius, periodX, periodY);
    for (float& v : p.values) v /= 255.0f;
    return p;
  };
  equalize_steps::TakeOff<FloatDepth>(tile, change, shiftX, shiftY, left);
}

}  // namespace sw
