// seamwright-cli's arguments: parsing the command line, and turning what was
// given into the engine's settings once the source's size is known.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/automatic.h"
#include "engine/composition.h"
#include "io/readoptions.h"

namespace sw::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a file could not be read or written, memory, ...
inline constexpr int kExitUsage = 2;    // malformed arguments or a setting out of bounds

// A command line that cannot be run. `hint` asks the caller to add the usage
// hint (malformed arguments); a setting out of bounds is explained by its
// own line.
class UsageError : public std::runtime_error {
 public:
  UsageError(const std::string& message, bool hint) : std::runtime_error(message), hint_(hint) {}
  bool Hint() const { return hint_; }

 private:
  bool hint_;
};

struct Pair {
  int x = 0;
  int y = 0;
};

struct Region {
  int ox = 0;
  int oy = 0;
  int sx = 0;
  int sy = 0;
};

struct Options {
  bool help = false;
  bool version = false;
  std::string source;       // "-": standard input
  std::string tileFile;     // "-": standard output (for one output at most)
  std::string maskFile;     // empty: no mask picture (an empty name given is refused)
  std::string previewFile;  // empty: no preview
  // Unset values take the window's state right after loading the source.
  std::optional<Region> region;  // --region
  // --tile and --shift, in pixels or as shares (of the region, of the tile).
  std::optional<LengthPair> tileSize;
  std::optional<LengthPair> shift;
  // --tile auto, and the sizes it may choose from (--tile-range).
  bool tileAuto = false;
  bool tileRangeGiven = false;
  Length tileRangeMin{0, 60000};  // 60 %
  Length tileRangeMax{0, 90000};  // 90 %
  bool originAuto = false;        // --origin auto
  // --flatten-lighting[=RADIUS]; 0: the default radius (DefaultLightingRadius
  // of the region's sides).
  std::optional<int> flattenRadius;
  // --equalize[=RADIUS]; 0: the default radius (engine/equalize.h).
  std::optional<int> equalizeRadius;
  int method = MethodFadeMix;
  bool pileToRight = true;
  bool pileToLower = true;
  int maskSmooth = 30;
  bool gridGiven = false;
  Pair grid{2, 2};
  std::uint64_t maxPixels = kDefaultMaxPixels;  // --max-pixels
  int threads = 0;                              // --threads; 0: every core
  // --quality: JPEG's, and lossy WebP's (--lossy); unset, each format's default.
  std::optional<int> quality;
  bool lossy = false;      // --lossy: WebP outputs lossy rather than lossless
  bool polish = false;     // --polish: Seam Polish after the method
  bool report = false;     // --report: a JSON record of the run
  std::string reportFile;  // empty or "-": standard output
};

// Reads the arguments (without the program name). Throws UsageError for
// malformed ones and for the settings whose bounds do not depend on the source
// (mask smooth, preview grid). --help and --version end the parse where they
// stand.
Options ParseArguments(const std::vector<std::string>& args);

// The settings for a source of width x height, checked against the window's
// bounds in the window's order (region, tile, shift); throws UsageError naming
// the first setting out of bounds. When --region is given without --tile the
// tile is the region's size, as the window resets the tile when the region
// changes; so is it with --tile auto until `found` brings the tile found (and
// with --origin auto, the region's new origin). Shares are rounded down, and
// are at least 1 pixel unless 0 %.
CompositionParams ResolveSettings(const Options& options, int width, int height,
                                  const Findings* found = nullptr);

// The --help text.
std::string UsageText();

inline constexpr const char* kVersionText = "seamwright-cli 1.0";

}  // namespace sw::cli
