// seamwright-cli's settings that depend on the picture itself: the tile size
// and origin found in the texture (--tile auto, --origin auto), the lighting
// flattened before the fold (--flatten-lighting), and lengths given as a
// share of another (--tile 75%: of the region, --shift 50%: of the tile).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/composition.h"
#include "engine/period.h"
#include "engine/picture.h"

namespace sw::cli {

// A length in pixels, or a share of another length.
struct Length {
  int pixels = 0;
  // The share in thousandths of a percent (75% is 75000); -1: pixels.
  std::int64_t milliPercent = -1;
  bool IsShare() const { return milliPercent >= 0; }
  // The pixels; a share of `whole` rounded down, and at least 1 unless the
  // share is 0 %.
  int Of(int whole) const;
};

struct LengthPair {
  Length x;
  Length y;
};

// "N" (whole pixels, a sign allowed so that the bounds can name it) or "P%"
// (P a decimal number with at most three decimals, below 10 000 000).
bool ParseLength(std::string_view text, Length& length);

// What the picture said: the tile size and origin to use, and what was found.
struct Findings {
  std::optional<int> tileWidth;
  std::optional<int> tileHeight;
  std::optional<int> originX;
  std::optional<int> originY;
  PeriodEstimate period;
};

// For `region` of `source`: the tile size (when `tile`) from rangeMin to
// rangeMax of the region's sides (ChooseTileSize), and the region's origin
// (when `origin`) within one period of where it is (one tile without a
// period; FindOrigin, for a fold with the pile flags of `settings`) for the
// tile found or else the settings' tile.
//
// The origin FindOrigin gives (and each of its two moves alone) is only a
// candidate: it is taken only where it gives a better tile by the full
// verdict for the method of `settings` and `polish` (PickOrigin), so the
// origin never makes the tile worse.
template <class Px>
Findings FindInPicture(const BasicPicture<Px>& source, const CompositionParams& settings, bool tile,
                       Length rangeMin, Length rangeMax, bool origin, bool polish = false);

}  // namespace sw::cli
