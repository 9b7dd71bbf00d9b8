// seamwright-cli's arguments: one table of options from which both parsers
// (one file, batch) and both help texts are made, and the wording of a
// setting out of bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/readoptions.h"
#include "job/tilejob.h"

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

// Everything a command line says: the tile job and how to run and write it,
// for one file or for a batch.
struct Options {
  bool help = false;
  bool version = false;
  TileJob job;
  std::uint64_t maxPixels = kDefaultMaxPixels;  // --max-pixels
  int threads = 0;                              // --threads; 0: every core
  // --quality: JPEG's, and lossy WebP's (--lossy); unset, each format's default.
  std::optional<int> quality;
  bool lossy = false;    // --lossy: WebP outputs lossy rather than lossless
  bool exrHalf = false;  // --exr-half: OpenEXR outputs as half floats
  bool tileRangeGiven = false;
  bool gridGiven = false;

  // One file.
  std::string source;       // "-": standard input
  std::string tileFile;     // "-": standard output (for one output at most)
  std::string maskFile;     // empty: no mask picture (an empty name given is refused)
  std::string previewFile;  // empty: no preview
  bool report = false;      // --report: a JSON record of the run
  std::string reportFile;   // empty or "-": standard output

  // A batch.
  std::vector<std::string> inputs;
  std::string outDir;
  bool recursive = false;
  int jobs = 0;              // 0: every core
  std::uint64_t memory = 0;  // bytes; 0: no bound but the jobs
  bool force = false;
  std::string format;     // an extension; empty: each input's own
  bool material = false;  // batch --material: the inputs grouped into materials

  // A material (its maps are `inputs`, its folder `outDir`).
  std::string guide;                                       // --guide: empty, the base colour
  std::vector<std::pair<std::string, std::string>> roles;  // --role FILE=ROLE, in order
  std::string normalY;                                     // --normal-y up|down; empty: by name
  std::string suffix;                                      // --suffix: before each extension

  // The settings as given ("--tile=75%", "--polish"), in order: what a tile's
  // stamp records.
  std::vector<std::string> settingArgs;
};

// How an option takes its value. An optional value is given as --name=VALUE,
// or as the next argument when that names a .json file (anything else there
// is left for what follows, such as SOURCE). An inline value is optional and
// given only as --name=VALUE.
enum class Kind { Flag, Value, OptionalValue, InlineValue };

// Where an option is taken: a setting of the tile (both), or an option of
// one of the two commands.
// A material (`seamwright-cli material`) takes every setting too.
enum Scope : unsigned {
  kOneFile = 1,
  kBatch = 2,
  kMaterial = 4,
  kSetting = kOneFile | kBatch | kMaterial
};

struct OptionRow {
  std::string_view name;   // "--tile"
  std::string_view alias;  // "-o", or empty
  Kind kind;
  unsigned scope;
  // What bash completion offers for the value: words, or "@file", "@dir".
  std::string_view completion;
  // The help text's lines for it (empty for an option a row before explains).
  std::string_view help;
  void (*apply)(Options& options, std::string_view name, std::string_view value);
};

// Every option, in the order the help texts list them.
std::span<const OptionRow> OptionTable();

// Reads one file's arguments (without the program name), or a batch's
// (without "batch"). Throws UsageError for malformed ones and for the
// settings whose bounds do not depend on the source (mask smooth, preview
// grid). --help and --version end the parse where they stand.
Options ParseArguments(const std::vector<std::string>& args);
Options ParseBatchArguments(const std::vector<std::string>& args);
// A material's (without "material"): the maps, -o OUTDIR and its options.
Options ParseMaterialArguments(const std::vector<std::string>& args);

// The job's settings for a width x height source; throws UsageError naming
// the first setting out of bounds with its option.
CompositionParams ResolveSettings(const Options& options, int width, int height);

// The message for a setting out of bounds: "--tile: Dx = 600 is out of
// bounds (1..512, the region width Sx)".
std::string SettingMessage(const SettingError& error);

// The --help texts.
std::string UsageText();
std::string BatchUsageText();
std::string MaterialUsageText();

inline constexpr const char* kVersionText = "seamwright-cli 1.0";

}  // namespace sw::cli
