#include "engine/settings.h"

#include "engine/methods.h"

namespace sw {

std::optional<SettingOutOfBounds> CheckSettings(const CompositionParams& p, int W, int H) {
  // 64-bit bounds: W - 1 and W - Ox cannot wrap whatever the ints hold.
  const struct {
    std::string_view name;
    std::int64_t value, min, max;
  } checks[] = {
      {"Ox", p.Ox, 0, std::int64_t{W} - 1},
      {"Oy", p.Oy, 0, std::int64_t{H} - 1},
      {"Sx", p.Sx, 1, std::int64_t{W} - p.Ox},
      {"Sy", p.Sy, 1, std::int64_t{H} - p.Oy},
      {"Dx", p.Dx, 1, p.Sx},
      {"Dy", p.Dy, 1, p.Sy},
      {"Mx", p.Mx, 0, p.Dx},
      {"My", p.My, 0, p.Dy},
      {"MaskSmooth", p.MaskSmooth, 0, 255},
      {"Method", p.Method, 0, static_cast<std::int64_t>(Methods().size()) - 1},
  };
  // Each range uses only settings already found in bounds, so the first
  // failure is reported against sound bounds.
  for (const auto& c : checks) {
    if (c.value < c.min || c.value > c.max)
      return SettingOutOfBounds{c.name, c.value, c.min, c.max};
  }
  return std::nullopt;
}

}  // namespace sw
