/*
 * Reads lengths given in pixels or percent, and settles the tile size and origin from the texture.
 * A parsed Length stays relative until Of gets the side it is a share of, as FindInPicture does
 * with its range limits. The tile size is chosen before the origin, because the origin search uses
 * that tile and its period.
 */
#include "cli/automatic.h"

#include <algorithm>
#include <charconv>

#include "engine/verdict.h"

namespace sw::cli {

int Length::Of(int whole) const {
  if (!IsShare()) return pixels;
  if (milliPercent == 0) return 0;
  // 75% of 1000 is 1000 * 75000 / 100000 = 750. For 0.1% of 640 the division gives 0, which the
  // clamp raises to 1.
  const std::int64_t v = static_cast<std::int64_t>(whole) * milliPercent / 100000;
  return static_cast<int>(std::clamp<std::int64_t>(v, 1, 1 << 30));
}

bool ParseLength(std::string_view text, Length& length) {
  if (text.empty()) return false;
  if (text.back() != '%') {
    const char* end = text.data() + text.size();
    int v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // Trailing characters, as in "12px", and numbers too large for an int are refused; `length` is
    // written on success only.
    if (ec != std::errc() || ptr != end) return false;
    length = Length{v, -1};
    return true;
  }
  text.remove_suffix(1);
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // digits() accepts an empty string, so ".5%" and "5.%" need the separate emptiness checks.
  if (whole.empty() || whole.size() > 7 || !digits(whole) || !digits(fraction) ||
      fraction.size() > 3 || (dot != std::string_view::npos && fraction.empty())) {
    return false;
  }
  std::int64_t milli = 0;
  for (char c : whole) milli = milli * 10 + (c - '0');
  milli *= 1000;
  std::int64_t place = 100;
  // "12.5%" gives 12000 from the whole part, then 5 * 100, so 12500.
  for (char c : fraction) milli += (c - '0') * place, place /= 10;
  length = Length{0, milli};
  return true;
}

template <class Px>
Findings FindInPicture(const BasicPicture<Px>& source, const CompositionParams& settings, bool tile,
                       Length rangeMin, Length rangeMax, bool origin, bool polish) {
  const Rect region{settings.Ox, settings.Oy, settings.Ox + settings.Sx, settings.Oy + settings.Sy};
  int tileWidth = settings.Dx, tileHeight = settings.Dy;
  Findings f;
  if (tile) {
    const SizeRange w{rangeMin.Of(region.Width()), rangeMax.Of(region.Width())};
    const SizeRange h{rangeMin.Of(region.Height()), rangeMax.Of(region.Height())};
    const TileSizeChoice c = ChooseTileSize(source, region, w, h);
    f.period = c.period;
    f.tileWidth = tileWidth = c.width;
    f.tileHeight = tileHeight = c.height;
  } else if (origin) {
    f.period = FindPeriod(source, region);
  }
  if (origin) {
    // Every phase of the texture once: one period, or one tile without one.
    const OriginChoice o = FindOrigin(source, region, tileWidth, tileHeight, f.period.x, f.period.y,
                                      settings.PileToRight, settings.PileToLower);
    // The trial copy keeps the method and pile flags, but its tile must fit the region and its
    // shift the tile, which may be smaller than the settings' own.
    CompositionParams tried = settings;
    tried.Dx = std::clamp(tileWidth, 1, settings.Sx);
    tried.Dy = std::clamp(tileHeight, 1, settings.Sy);
    tried.Mx = std::min(tried.Mx, tried.Dx);
    tried.My = std::min(tried.My, tried.Dy);
    const OriginPick pick =
        PickOrigin(source, tried, polish, {{o.x, o.y}, {o.x, settings.Oy}, {settings.Ox, o.y}},
                   AffordableGhosting<Px>());
    f.originX = pick.x;
    f.originY = pick.y;
  }
  return f;
}

// The template's body is in this source file, so each pixel type used elsewhere needs its
// instantiation here to link.
template Findings FindInPicture(const Picture&, const CompositionParams&, bool, Length, Length,
                                bool, bool);
template Findings FindInPicture(const Picture16&, const CompositionParams&, bool, Length, Length,
                                bool, bool);

}  // namespace sw::cli
