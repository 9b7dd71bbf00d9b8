// The tile job: everything one run needs, in one record, for every front end
// (the command-line tool, each batch file, the Python module, the window).
// Resolve turns it into the engine's settings for one picture (shares, the
// lighting, the tile and origin found in the texture, the bounds checked by
// CheckSettings); Run makes the tile, and what else the job asks for.
//
// A new setting is a field here, its part in ResolveSettings or Run, a row of
// the command line's option table and a keyword of the Python module.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/composition.h"
#include "engine/execute.h"
#include "engine/period.h"
#include "engine/picture.h"
#include "engine/seams.h"
#include "engine/settings.h"
#include "engine/verdict.h"

namespace sw {

// A length in pixels, or a share of another length.
struct Length {
  int pixels = 0;
  // The share in thousandths of a percent (75% is 75000); -1: pixels.
  std::int64_t milliPercent = -1;
  bool IsShare() const { return milliPercent >= 0; }
  // The pixels of a size: a share of `whole` rounded down, and at least 1
  // unless the share is 0 %.
  int Of(int whole) const;
  // The pixels of a position: a share of `whole` rounded down.
  int At(int whole) const;
  static Length Pixels(int n) { return {n, -1}; }
  static Length Share(std::int64_t milliPercent) { return {0, milliPercent}; }
  friend bool operator==(const Length&, const Length&) = default;
};

struct LengthPair {
  Length x;
  Length y;
  friend bool operator==(const LengthPair&, const LengthPair&) = default;
};

// "N" (whole pixels, a sign allowed so that the bounds can name it) or "P%"
// (P a decimal number with at most three decimals, below 10 000 000).
bool ParseLength(std::string_view text, Length& length);

// The region: its origin as shares of the picture's sides or pixels, its size
// likewise.
struct RegionLengths {
  Length ox, oy, sx, sy;
  friend bool operator==(const RegionLengths&, const RegionLengths&) = default;
};

struct TileJob {
  // The composition settings. Unset ones take the window's state right after
  // it loads the picture: the whole picture, a tile of the region's size, no
  // shift. A tile share is of the region's sides, a shift share of the tile's.
  std::optional<RegionLengths> region;
  std::optional<LengthPair> tile;
  std::optional<LengthPair> shift;
  int method = MethodFadeMix;
  bool pileToRight = true;
  bool pileToLower = true;
  int maskSmooth = 30;
  // The tile found in the texture, from the sizes tileRangeMin..tileRangeMax
  // (of the region's sides); and the region's origin moved to where the wrap
  // seam is least.
  bool tileAuto = false;
  Length tileRangeMin = Length::Share(60000);
  Length tileRangeMax = Length::Share(90000);
  bool originAuto = false;
  // The lighting divided out before the fold: a blur of this radius, 0 for
  // the default (DefaultLightingRadius of the region's sides); unset: not at
  // all.
  std::optional<int> flattenRadius;
  // Seam Polish after the method.
  bool polish = false;
  // Equalize after the method and polish: a wrap-around blur of this radius,
  // 0 for the default (engine/equalize.h); unset: not at all.
  std::optional<int> equalizeRadius;

  // What the run makes besides the tile. The mask picture is rendered for
  // every method; the preview is the tile repeated previewCols x previewRows.
  bool maskPicture = false;
  bool preview = false;
  int previewCols = 2;
  int previewRows = 2;
  // The seam scores and the full verdict of the tile, for the report.
  bool scores = false;
  friend bool operator==(const TileJob&, const TileJob&) = default;
};

// What the picture said: the tile size and origin to use, and what was found.
struct Findings {
  std::optional<int> tileWidth;
  std::optional<int> tileHeight;
  std::optional<int> originX;
  std::optional<int> originY;
  PeriodEstimate period;
};

// A setting out of its bounds for a width x height picture. Each front end
// words it with its own name for the setting.
class SettingError : public std::runtime_error {
 public:
  SettingError(const SettingOutOfBounds& bad, int width, int height)
      : std::runtime_error(std::string(bad.name) + " is out of bounds"),
        bad_(bad),
        width_(width),
        height_(height) {}
  const SettingOutOfBounds& Bad() const { return bad_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  SettingOutOfBounds bad_;
  int width_, height_;
};

// The bounds a SettingError broke, with why: "1..37, the region width Sx".
std::string BoundsText(const SettingError& error);

// The job's settings for one picture.
struct ResolvedJob {
  CompositionParams settings;
  std::optional<Findings> found;  // with tileAuto or originAuto
  double lightingRadius = 0;      // the blur's radius; 0: not flattened
  bool polish = false;
  std::optional<double> equalize;  // Equalize's radius (0: its default); none: off
};

// The settings for a width x height picture, checked by CheckSettings; throws
// SettingError. When the region is given without a tile the tile is the
// region's size, as the window resets the tile when the region changes; so
// is it with tileAuto until `found` brings the tile found (and with
// originAuto, the region's new origin).
CompositionParams ResolveSettings(const TileJob& job, int width, int height,
                                  const Findings* found = nullptr);

// Resolves `job` against `source`: the settings, then the lighting flattened
// (in `source` itself), then the tile and origin found in it (on the
// flattened picture, as folded). Throws SettingError, sw::Error, bad_alloc.
template <class Px>
ResolvedJob Resolve(const TileJob& job, BasicPicture<Px>& source);

// At float (PictureF) the job runs at float, every method and pass; the tile
// and origin search and the seam scores read a 16-bit copy, clamped to 0..1,
// and Seam Cut's paths one of the picture's range (MakeSeamCutAtFloat).
// What a run made.
template <class Px>
struct TileOutputs {
  BasicPicture<Px> tile;
  Picture mask;                     // with maskPicture
  BasicPicture<Px> preview;         // with preview
  std::optional<SeamScores> seams;  // with scores
  // With scores: the full verdict (engine/verdict.h), its seams the same as
  // `seams`. With Equalize its ghosting is the fold's, measured on the tile
  // made without Equalize, whose large-scale change reshades every patch.
  std::optional<TileVerdict> verdict;
  double seconds = 0;  // the engine's run (composition and polish)
};

// Runs the resolved job on `source` into `targets` (any of whose pictures
// but the destination may be null), with the window's progress and cancel
// rules (ExecuteComposition): the job's polish and Equalize are set in
// `targets`, the rest of what is made is the caller's.
template <class Px>
void Run(const BasicPicture<Px>& source, const ResolvedJob& job, ProgressBar& bar,
         BasicExecuteTargets<Px>& targets);

// Runs the resolved job and makes what `job` asks for: the tile, and the mask
// picture, the preview and the seam scores when asked. Nothing nobody asked
// for is made (no mask picture, no preview, no mask a method does not read).
template <class Px>
TileOutputs<Px> Run(const BasicPicture<Px>& source, const TileJob& job, const ResolvedJob& resolved,
                    ProgressBar& bar);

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

}  // namespace sw
