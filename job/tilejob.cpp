/*
 * Resolves a tile job against one picture and runs it. Lengths given as pixels or shares become
 * integer settings in ResolveSettings, which checks them before anything is folded. Resolve calls
 * it once to learn the region, flattens the lighting in the source itself, searches that flattened
 * picture if asked, and resolves again with the findings. Run must then get the same, already
 * flattened source; it composes the tile and, when scores are wanted, judges it against that
 * source.
 */
#include "job/tilejob.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "engine/error.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "engine/methods.h"
#include "engine/parallel.h"

namespace sw {

// With 75% of 37, 37 * 75000 / 100000 gives 27; 1% of 37 gives 0 and is raised to 1, since a size
// of 0 is meant only by an explicit 0%. The product is taken in 64 bits because 40000 * 75000
// already exceeds an int, and the cap keeps the cast back in range. Pixel lengths pass through
// unchanged, negative ones too.
int Length::Of(int whole) const {
  if (!IsShare()) return pixels;
  if (milliPercent == 0) return 0;
  const std::int64_t v = static_cast<std::int64_t>(whole) * milliPercent / 100000;
  return static_cast<int>(std::clamp<std::int64_t>(v, 1, 1 << 30));
}

// Unlike Of, a share that rounds down to 0 stays 0, as 0 is a valid position: 1% of 37 is 0 here
// and 1 there.
int Length::At(int whole) const {
  if (!IsShare()) return pixels;
  const std::int64_t v = static_cast<std::int64_t>(whole) * milliPercent / 100000;
  return static_cast<int>(std::min<std::int64_t>(v, 1 << 30));
}

// `length` is written only on success, so a caller's default survives a refused text. For pixels
// from_chars must consume the whole text: "12px", "+5" and a number too large for int are refused,
// "-5" is accepted and left to the bounds check.
bool ParseLength(std::string_view text, Length& length) {
  if (text.empty()) return false;
  if (text.back() != '%') {
    const char* end = text.data() + text.size();
    int v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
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
  // Digits are needed on both sides of a point, so "%", ".5%" and "12.%" are refused, as is any
  // sign. Seven whole digits and three decimals keep the sum below at 9,999,999,999 or less, which
  // needs the 64-bit type.
  if (whole.empty() || whole.size() > 7 || !digits(whole) || !digits(fraction) ||
      fraction.size() > 3 || (dot != std::string_view::npos && fraction.empty())) {
    return false;
  }
  std::int64_t milli = 0;
  for (char c : whole) milli = milli * 10 + (c - '0');
  milli *= 1000;
  // The first decimal is worth 100 thousandths, the next 10, the last 1: "12.5" gives 12000 + 5 *
  // 100 = 12500.
  std::int64_t place = 100;
  for (char c : fraction) milli += (c - '0') * place, place /= 10;
  length = Length{0, milli};
  return true;
}

// The order follows the dependencies: region from the picture, tile from the region, shift from
// the tile.
CompositionParams ResolveSettings(const TileJob& job, int W, int H, const Findings* found) {
  int ox = 0, oy = 0, sx = W, sy = H;
  if (job.region) {
    ox = job.region->ox.At(W);
    oy = job.region->oy.At(H);
    sx = job.region->sx.Of(W);
    sy = job.region->sy.Of(H);
  }
  int dx = sx, dy = sy;
  if (job.tile) dx = job.tile->x.Of(sx), dy = job.tile->y.Of(sy);
  // Findings replace the job's values before the shift is worked out, so a 50% shift on a found
  // tile 64 wide is 32, whatever the region's width. A value that was not searched for is empty
  // and leaves the job's own in place.
  if (found != nullptr) {
    dx = found->tileWidth.value_or(dx);
    dy = found->tileHeight.value_or(dy);
    ox = found->originX.value_or(ox);
    oy = found->originY.value_or(oy);
  }
  int mx = 0, my = 0;
  if (job.shift) mx = job.shift->x.Of(dx), my = job.shift->y.Of(dy);
  CompositionParams p;
  p.Ox = ox;
  p.Oy = oy;
  p.Sx = sx;
  p.Sy = sy;
  p.Mx = mx;
  p.My = my;
  p.Dx = dx;
  p.Dy = dy;
  p.Method = job.method;
  p.PileToRight = job.pileToRight;
  p.PileToLower = job.pileToLower;
  p.MaskSmooth = job.maskSmooth;
  // Pixel values arrive here unchecked, and a found origin has moved the region, so the check has
  // to run on the final set each time.
  if (const auto bad = CheckSettings(p, W, H)) throw SettingError(*bad, W, H);
  return p;
}

// A setting with no branch here gets its bare range, without a reason.
std::string BoundsText(const SettingError& error) {
  const SettingOutOfBounds& bad = error.Bad();
  const std::string_view n = bad.name;
  std::string text = std::to_string(bad.min) + ".." + std::to_string(bad.max);
  if (n == "Ox" || n == "Oy") {
    text += ", inside the " + std::to_string(error.Width()) + " x " +
            std::to_string(error.Height()) + " picture";
  } else if (n == "Sx") {
    text += ", as Ox + Sx <= " + std::to_string(error.Width());
  } else if (n == "Sy") {
    text += ", as Oy + Sy <= " + std::to_string(error.Height());
  } else if (n == "Dx" || n == "Dy") {
    text += n == "Dx" ? ", the region width Sx" : ", the region height Sy";
  } else if (n == "Mx" || n == "My") {
    text += n == "Mx" ? ", the tile width Dx" : ", the tile height Dy";
  }
  return text;
}

namespace {

// What the analyses (the tile and origin search, the seam figures) read: the
// picture itself at 8 and 16 bits; a float picture at 16 bits, clamped to
// 0..1, as they have no float form yet.
template <class Px>
const BasicPicture<Px>& AnalysisCopy(const BasicPicture<Px>& picture) {
  return picture;
}
// Being no template, this overload wins for PictureF. It returns a new picture by value where the
// other returns a reference, so a caller that keeps the result must bind it to a const reference
// or copy it.
Picture16 AnalysisCopy(const PictureF& picture) {
  return FloatTo16(picture);
}

}  // namespace

// Changes `source` when the job flattens, so calling it twice on one picture would flatten it
// twice.
template <class Px>
ResolvedJob Resolve(const TileJob& job, BasicPicture<Px>& source) {
  ResolvedJob r;
  r.polish = job.polish;
  if (job.equalizeRadius) r.equalize = *job.equalizeRadius;
  r.settings = ResolveSettings(job, source.Width(), source.Height());
  if (job.flattenRadius) {
    const int radius = *job.flattenRadius;
    // The default radius depends on the region's size, which is why the settings are resolved
    // before the flattening.
    r.lightingRadius = radius > 0 ? radius : DefaultLightingRadius(r.settings.Sx, r.settings.Sy);
    FlattenLighting(source, r.lightingRadius);
  }
  if (job.tileAuto || job.originAuto) {
    r.found = FindInPicture(AnalysisCopy(source), r.settings, job.tileAuto, job.tileRangeMin,
                            job.tileRangeMax, job.originAuto, job.polish);
    // Resolved afresh rather than patched, so that a shift given as a share follows the found tile
    // and the bounds are checked again.
    r.settings = ResolveSettings(job, source.Width(), source.Height(), &*r.found);
  }
  return r;
}

template <class Px>
void Run(const BasicPicture<Px>& source, const ResolvedJob& job, ProgressBar& bar,
         BasicExecuteTargets<Px>& targets) {
  targets.polish = job.polish;
  targets.equalize = job.equalize;
  ExecuteComposition(source, job.settings, bar, targets);
}

template <class Px>
TileOutputs<Px> Run(const BasicPicture<Px>& source, const TileJob& job, const ResolvedJob& resolved,
                    ProgressBar& bar) {
  TileOutputs<Px> out;
  BasicExecuteTargets<Px> targets;
  targets.destination = &out.tile;
  targets.mask = job.maskPicture ? &out.mask : nullptr;
  targets.preview = job.preview ? &out.preview : nullptr;
  targets.maskForEveryMethod = true;
  targets.skipUnreadMask = true;
  const PreviewCounts grid{job.previewCols, job.previewRows};
  targets.previewCounts = [grid](const BasicPicture<Px>&) { return grid; };
  const auto started = std::chrono::steady_clock::now();
  // The clock stops before the judging below, so `seconds` leaves the scores out.
  Run(source, resolved, bar, targets);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (job.scores) {
    const CompositionParams& s = resolved.settings;
    const Rect region{s.Ox, s.Oy, s.Ox + s.Sx, s.Oy + s.Sy};
    // At float the judge reads 16-bit copies.
    const auto& tile = AnalysisCopy(out.tile);
    // At float this is a temporary kept alive by the const reference, and Ax becomes its 16-bit
    // pixel; otherwise it is the source itself.
    const auto& from = AnalysisCopy(source);
    using Ax = typename std::decay_t<decltype(from)>::Pixel;
    // Ghosting is the fold's (blend or copy): measured on the tile before
    // Equalize, whose large-scale change reshades every patch.
    std::optional<double> ghosting;
    if (resolved.equalize) {
      // out.tile already has Equalize applied, so the ghosting is taken from the source and
      // settings instead.
      ghosting = JudgeSettings(from, s, resolved.polish, AffordableGhosting<Ax>()).ghosting;
    } else {
      ghosting = AffordableGhosting<Ax>()(tile, from, region);
    }
    out.verdict = JudgeTile(tile, from, region, s.Mx, s.My, s.Method, resolved.polish, ghosting);
    out.seams = out.verdict->seams;
  }
  return out;
}

template <class Px>
Findings FindInPicture(const BasicPicture<Px>& source, const CompositionParams& settings, bool tile,
                       Length rangeMin, Length rangeMax, bool origin, bool polish) {
  const Rect region{settings.Ox, settings.Oy, settings.Ox + settings.Sx, settings.Oy + settings.Sy};
  // These start as the settings' tile and are overwritten by the tile search, so the origin search
  // below works with the tile that will be used.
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
    // The origin search needs the period even when the tile is fixed; with a tile search it has
    // already come with the choice.
    f.period = FindPeriod(source, region);
  }
  if (origin) {
    // Every phase of the texture once: one period, or one tile without one.
    const OriginChoice o = FindOrigin(source, region, tileWidth, tileHeight, f.period.x, f.period.y,
                                      settings.PileToRight, settings.PileToLower);
    CompositionParams tried = settings;
    // The settings being tried must be consistent in themselves: the tile is held within the
    // region and the shift within that tile.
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

// The templates are defined in this source file, so each pixel type used elsewhere must be
// instantiated here or it fails to link. FindInPicture has no float instance, since Resolve passes
// it the 16-bit copy.
#define SW_TILEJOB_AT(Px)                                                                   \
  template ResolvedJob Resolve(const TileJob&, BasicPicture<Px>&);                          \
  template void Run(const BasicPicture<Px>&, const ResolvedJob&, ProgressBar&,              \
                    BasicExecuteTargets<Px>&);                                              \
  template TileOutputs<Px> Run(const BasicPicture<Px>&, const TileJob&, const ResolvedJob&, \
                               ProgressBar&);
SW_TILEJOB_AT(Colour)
SW_TILEJOB_AT(Colour16)
SW_TILEJOB_AT(ColourF)
#undef SW_TILEJOB_AT
template Findings FindInPicture(const Picture&, const CompositionParams&, bool, Length, Length,
                                bool, bool);
template Findings FindInPicture(const Picture16&, const CompositionParams&, bool, Length, Length,
                                bool, bool);

}  // namespace sw
