// The one contract of the settings: the bounds within which the engine may be
// called for a W x H source (see CompositionParams), checked in one place so
// that the window, the command-line tool and the engine's own checks agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/composition.h"

namespace sw {

// A setting outside its bounds: its name as CompositionParams spells it, its
// value, and the closed range [min, max] it must lie in given the settings
// checked before it. For a source without pixels the range of Ox (or Oy) is
// empty (min > max).
struct SettingOutOfBounds {
  std::string_view name;
  std::int64_t value = 0;
  std::int64_t min = 0;
  std::int64_t max = 0;
  friend bool operator==(const SettingOutOfBounds&, const SettingOutOfBounds&) = default;
};

// The first setting out of bounds for a W x H source, or none. Checked in this
// order, each against the ones before it:
//   Ox 0..W-1, Oy 0..H-1, Sx 1..W-Ox, Sy 1..H-Oy, Dx 1..Sx, Dy 1..Sy,
//   Mx 0..Dx, My 0..Dy, MaskSmooth 0..255, Method 0..(methods in the table) - 1.
// The pile flags take any value.
std::optional<SettingOutOfBounds> CheckSettings(const CompositionParams& params, int W, int H);

}  // namespace sw
