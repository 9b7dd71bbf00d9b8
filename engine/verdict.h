// What a viewer of the repeated tile sees, judged on five counts, each with a
// rule, a figure, a place where there is one, and a hint:
//  - wrap seam: scoreX / scoreY (engine/seams.h) above 1.3 (faint up to 2,
//    visible above); where the texture has strong lines of its own (its
//    hardest column change, over the tile's median, kOwnLines or more), only
//    when the wrap is also harder than that line by kOwnLineMargin (the
//    variance gain of a blend sharpens a mortar edge by some 5 %): a wrap on
//    a mortar line is no seam;
//  - interior seam: innerX = the hardest change between neighbouring columns
//    inside the tile (every column but the wrap) over the hardest one between
//    neighbouring columns of the source region (its last column, which has no
//    neighbour inside, left out); innerY over rows. A line the texture has
//    itself (a plank gap, a mortar line) is matched by the region's own and
//    gives about 1; a block edge of unrelated stretches stands above it. Above
//    kInnerSeamLimit it is a seam. Where: the column (row) right of (below)
//    the line;
//  - blurred: detail (engine/seams.h) below 0.9;
//  - ghosting: the share of see-through patches (engine/ghosting.h), when the
//    caller measured it, above kGhostingLimit;
//  - banding: what the repeat adds to the texture's own large-scale light
//    and dark pattern. The tile's figure (MeasureBanding) is its luminance
//    (0.299 R + 0.587 G + 0.114 B) at scales of a quarter of the tile and
//    above: its Fourier harmonics of at most kBandingHarmonics cycles across
//    and down (the mean left out), as the root mean square of the field they
//    make over the mean luminance (the mean taken as at least 8, so a black
//    tile is not all contrast), less the harmonics of the texture's own
//    period where it has one (bricks a third of the tile wide repeat as
//    bricks, not as a grid). The region's figure (MeasureRegionBanding) is
//    the same contrast of the region itself at the same scales. Banding is
//    the tile's figure less the region's (at least 0): a tile that carries
//    the texture's own swells as the region has them adds nothing; what a
//    fold adds (broad shapes larger than the tile folded into tile-sized
//    patches, a fade's light and dark bands, lighting) stands above it.
//    The tile's figure wanders round the region's by some 5 to 15 % of it
//    (a tile holds a few dozen such harmonics, a sample of the region's),
//    which the limit must leave alone. A viewer sees a repeated pattern from
//    about 2 % contrast on; kBandingLimit is set so that a pattern of 2 %
//    root mean square contrast (a sine swell of 2.8 % amplitude) added to a
//    texture without large shapes of its own is named and one of 1 % is
//    not, and natural textures' own large shapes (up to 70 % contrast in
//    skies) are not: a problem above it. Over a texture with large shapes
//    of its own the added pattern must lift the total that much, which
//    takes more (the texture's own light and dark patches hide a grid of
//    their size, as they do for the eye).
// The verdict is clean when no count fails. Problems come worst first: seams
// (wrap and interior: a line is seen before anything else), then ghosting,
// blur and banding; within a kind the one furthest over its limit (figure /
// limit, or limit / figure for detail).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/composition.h"
#include "engine/picture.h"
#include "engine/seams.h"

namespace sw {

inline constexpr double kWrapSeamLimit = 1.3;
inline constexpr double kInnerSeamLimit = 1.5;
inline constexpr double kOwnLines = 2.0;
inline constexpr double kOwnLineMargin = 1.15;
inline constexpr double kBlurLimit = 0.9;
inline constexpr double kGhostingLimit = 0.12;
inline constexpr double kBandingLimit = 0.015;
inline constexpr int kBandingHarmonics = 4;

enum class ProblemKind { WrapSeam, InteriorSeam, Blurred, Ghosting, Banding };

// "wrap seam", "interior seam", "blurred", "ghosting", "banding".
std::string_view ProblemName(ProblemKind kind);

struct TileProblem {
  ProblemKind kind = ProblemKind::WrapSeam;
  char axis = 0;        // 'x' or 'y' for the seams, else 0
  double figure = 0;    // the measure the rule reads
  int at = -1;          // the column (axis x) or row (axis y), -1 for none
  double severity = 0;  // how far over the limit: > 1
  std::string text;     // e.g. "interior seam at column 448 (3.20 x the texture's hardest line)"
  std::string hint;     // what to try
};

struct TileVerdict {
  SeamScores seams;
  double innerX = 1, innerY = 1;
  int innerXAt = -1, innerYAt = -1;  // the column / row of the hardest interior line
  std::optional<double> ghosting;    // when measured
  double banding = 0;        // what the repeat adds: tileBanding - regionBanding, at least 0
  double tileBanding = 0;    // MeasureBanding of the tile
  double regionBanding = 0;  // MeasureRegionBanding of the region
  std::vector<TileProblem> problems;  // worst first (see above)
  bool Clean() const { return problems.empty(); }
  // "clean", else the worst problem's name.
  std::string_view Name() const;
  // Every count's figure over its limit (limit over figure for detail),
  // summed: how near the tile is to failing, all counts together.
  double Load() const;
  // Fewer problems, or as many and a lesser Load: a trade of one count for
  // another (a little less banding for a much harder wrap) is not better.
  bool BetterThan(const TileVerdict& other) const;
};

// The tile's banding figure above (its low band's contrast, before the
// region's is taken off); with the texture's period (FindPeriod of the
// region), the harmonics of its own repeat are left out.
template <class Px>
double MeasureBanding(const BasicPicture<Px>& tile, int periodX = 0, int periodY = 0);

// The same contrast of `region` of `source` itself at the scales a tile of
// width x height holds: the region mirrored to twice its size (so it wraps
// without a jump), its harmonics grouped by the tile harmonic nearest their
// frequency, the band's root mean square over the region's mean.
template <class Px>
double MeasureRegionBanding(const BasicPicture<Px>& source, const Rect& region, int width,
                            int height, int periodX = 0, int periodY = 0);

// The full verdict for `tile`, shifted by (shiftX, shiftY) as MeasureSeams
// takes it, made from `region` of `source` by `method` (with Seam Polish
// when `polished`: the hints name only what is left to try). `ghosting` is
// the measured share, or none.
template <class Px>
TileVerdict JudgeTile(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                      const Rect& region, int shiftX, int shiftY, int method, bool polished,
                      std::optional<double> ghosting = std::nullopt);

// The ghosting share of a tile of `region` of `source` (engine/ghosting.h),
// or none where it is not measured.
template <class Px>
using GhostingMeasure = std::function<std::optional<double>(
    const BasicPicture<Px>& tile, const BasicPicture<Px>& source, const Rect& region)>;

// Ghosting's search costs about tile pixels x region pixels / 64
// multiply-adds: a second or two at this bound (a 512 x 512 tile of a
// 1024 x 1024 region is an eighth of it); beyond it a report leaves
// ghosting out rather than keep the user waiting for minutes.
inline constexpr double kGhostingWorkLimit = 16e9;

// MeasureGhosting where the work is within kGhostingWorkLimit, else none;
// stopped with Cancelled once `cancelled` says so (engine/ghosting.h).
template <class Px>
GhostingMeasure<Px> AffordableGhosting(std::function<bool()> cancelled = {});

// The tile `settings` (with Seam Polish when `polish`) make from `source`,
// and its verdict.
template <class Px>
TileVerdict JudgeSettings(const BasicPicture<Px>& source, const CompositionParams& settings,
                          bool polish, const GhostingMeasure<Px>& ghosting = {},
                          BasicPicture<Px>* tile = nullptr);

struct OriginPick {
  int x = 0, y = 0;    // the origin to use
  bool moved = false;  // whether it is not the given one
  TileVerdict given;   // the given origin's verdict
  TileVerdict chosen;  // the chosen one's (the given one's when not moved)
};

// Keeps the origin of `settings` unless one of `candidates` (new region
// origins; the region keeps its size and must stay inside the source) makes a
// better tile by the full verdict for the method and polish that will run
// (TileVerdict::BetterThan): never a worse one. Each candidate costs one
// composition and one verdict.
template <class Px>
OriginPick PickOrigin(const BasicPicture<Px>& source, const CompositionParams& settings,
                      bool polish, const std::vector<std::pair<int, int>>& candidates,
                      const GhostingMeasure<Px>& ghosting = {});

}  // namespace sw
