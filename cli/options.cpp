#include "cli/options.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "cli/texts.h"
#include "engine/settings.h"

namespace sw::cli {
namespace {

using text::Fill;

[[noreturn]] void Malformed(std::string message) {
  throw UsageError(message, true);
}

[[noreturn]] void OutOfBounds(std::string_view option, std::string_view setting, long long value,
                              const std::string& bounds) {
  throw UsageError(Fill(text::kOutOfBounds, {option, setting, std::to_string(value), bounds}),
                   false);
}

std::string Range(long long low, long long high) {
  return std::to_string(low) + ".." + std::to_string(high);
}

// A whole decimal number that fits the settings' 32 bits: an optional minus
// and digits, nothing else.
bool ParseInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// `count` whole numbers separated by `separators` (any one of them).
bool ParseList(std::string_view text, std::string_view separators, int* values, int count) {
  for (int i = 0; i < count; ++i) {
    const std::size_t at = i + 1 < count ? text.find_first_of(separators) : text.size();
    if (at == std::string_view::npos) return false;
    if (!ParseInt(text.substr(0, at), values[i])) return false;
    text.remove_prefix(i + 1 < count ? at + 1 : at);
  }
  return text.empty();
}

// An optional value is given as --name=VALUE, or as the next argument when
// that names a .json file (anything else there is left for what follows, such
// as SOURCE). An inline value is optional and given only as --name=VALUE.
enum class Kind { Flag, Value, OptionalValue, InlineValue };

struct OptionSpec {
  std::string_view name;
  Kind kind;
};

constexpr OptionSpec kOptions[] = {
    {"-o", Kind::Value},
    {"--output", Kind::Value},
    {"--region", Kind::Value},
    {"--tile", Kind::Value},
    {"--tile-range", Kind::Value},
    {"--origin", Kind::Value},
    {"--shift", Kind::Value},
    {"--flatten-lighting", Kind::InlineValue},
    {"--equalize", Kind::InlineValue},
    {"--method", Kind::Value},
    {"--pile-right", Kind::Flag},
    {"--no-pile-right", Kind::Flag},
    {"--pile-lower", Kind::Flag},
    {"--no-pile-lower", Kind::Flag},
    {"--mask-smooth", Kind::Value},
    {"--mask-output", Kind::Value},
    {"--preview-output", Kind::Value},
    {"--preview-grid", Kind::Value},
    {"--max-pixels", Kind::Value},
    {"--threads", Kind::Value},
    {"--quality", Kind::Value},
    {"--lossy", Kind::Flag},
    {"--polish", Kind::Flag},
    {"--report", Kind::OptionalValue},
    {"--help", Kind::Flag},
    {"-h", Kind::Flag},
    {"--version", Kind::Flag},
};

bool IsJsonName(std::string_view arg) {
  if (arg.size() < 6 || arg[0] == '-') return false;
  std::string tail(arg.substr(arg.size() - 5));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".json";
}

const OptionSpec* FindOption(std::string_view name) {
  for (const OptionSpec& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// "A,B" with each a length (pixels or a share), or one share for both.
LengthPair ParseLengths(std::string_view option, std::string_view text, std::string_view what) {
  LengthPair p;
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    if (ParseLength(text, p.x) && p.x.IsShare()) return {p.x, p.x};
  } else if (ParseLength(text.substr(0, comma), p.x) && ParseLength(text.substr(comma + 1), p.y)) {
    return p;
  }
  Malformed(Fill(text::kBadValue, {option, text, what}));
}

// Parses a whole number of at least 1 that fits 64 bits.
bool ParseCount(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= 1;
}

bool NamesAFile(std::string_view name) {
  return name == "-o" || name == "--output" || name == "--mask-output" ||
         name == "--preview-output";
}

void Apply(Options& o, std::string_view name, std::string_view value) {
  // An empty name is a slip (an unset variable, say), never "no file".
  if (NamesAFile(name) && value.empty()) Malformed(Fill(text::kEmptyFileName, {name}));
  if (name == "-o" || name == "--output") {
    o.tileFile = value;
  } else if (name == "--region") {
    int v[4];
    if (!ParseList(value, ",", v, 4)) {
      Malformed(Fill(text::kBadValue, {name, value, "four whole numbers OX,OY,SX,SY"}));
    }
    o.region = Region{v[0], v[1], v[2], v[3]};
  } else if (name == "--tile") {
    o.tileAuto = value == "auto";
    if (o.tileAuto) {
      o.tileSize.reset();
    } else {
      o.tileSize = ParseLengths(name, value, "DX,DY (whole numbers or shares such as 75%) or auto");
    }
  } else if (name == "--tile-range") {
    // MIN-MAX; the '-' that divides them is not a leading one.
    const std::size_t dash = value.find('-', 1);
    Length low, high;
    if (dash == std::string_view::npos || !ParseLength(value.substr(0, dash), low) ||
        !ParseLength(value.substr(dash + 1), high) || (!low.IsShare() && low.pixels < 1) ||
        (!high.IsShare() && high.pixels < 1)) {
      Malformed(Fill(text::kBadValue, {name, value, "MIN-MAX (sizes such as 300 or 60%)"}));
    }
    if (low.IsShare() == high.IsShare() &&
        (low.IsShare() ? low.milliPercent > high.milliPercent : low.pixels > high.pixels)) {
      Malformed(Fill(text::kRangeOrder, {value.substr(0, dash), value.substr(dash + 1)}));
    }
    o.tileRangeMin = low;
    o.tileRangeMax = high;
    o.tileRangeGiven = true;
  } else if (name == "--origin") {
    if (value != "auto") Malformed(Fill(text::kBadValue, {name, value, "auto"}));
    o.originAuto = true;
  } else if (name == "--flatten-lighting") {
    int radius = 0;
    if (!value.empty() && (!ParseInt(value, radius) || radius < 1)) {
      Malformed(Fill(text::kBadValue, {name, value, "a radius in whole pixels, at least 1"}));
    }
    o.flattenRadius = radius;
  } else if (name == "--equalize") {
    int radius = 0;
    if (!value.empty() && (!ParseInt(value, radius) || radius < 1)) {
      Malformed(Fill(text::kBadValue, {name, value, "a radius in whole pixels, at least 1"}));
    }
    o.equalizeRadius = radius;
  } else if (name == "--shift") {
    o.shift = ParseLengths(name, value, "MX,MY (whole numbers or shares such as 50%)");
  } else if (name == "--method") {
    if (value == "paste") {
      o.method = MethodPaste;
    } else if (value == "fade-mix") {
      o.method = MethodFadeMix;
    } else if (value == "mask-edge-color") {
      o.method = MethodMaskEdgeColor;
    } else if (value == "balanced-blend") {
      o.method = MethodBalancedBlend;
    } else {
      Malformed(Fill(text::kBadValue,
                     {name, value, "paste, fade-mix, mask-edge-color or balanced-blend"}));
    }
  } else if (name == "--polish") {
    o.polish = true;
  } else if (name == "--report") {
    o.report = true;
    o.reportFile = value;
  } else if (name == "--pile-right" || name == "--no-pile-right") {
    o.pileToRight = name == "--pile-right";
  } else if (name == "--pile-lower" || name == "--no-pile-lower") {
    o.pileToLower = name == "--pile-lower";
  } else if (name == "--mask-smooth") {
    if (!ParseInt(value, o.maskSmooth)) {
      Malformed(Fill(text::kBadValue, {name, value, "a whole number"}));
    }
    if (o.maskSmooth < 0 || o.maskSmooth > 255) {
      OutOfBounds(name, "MaskSmooth", o.maskSmooth, Range(0, 255));
    }
  } else if (name == "--mask-output") {
    o.maskFile = value;
  } else if (name == "--preview-output") {
    o.previewFile = value;
  } else if (name == "--preview-grid") {
    int v[2];
    if (!ParseList(value, "xX", v, 2)) {
      Malformed(Fill(text::kBadValue, {name, value, "COLSxROWS (two whole numbers)"}));
    }
    if (v[0] < 1) OutOfBounds(name, "columns", v[0], "at least 1");
    if (v[1] < 1) OutOfBounds(name, "rows", v[1], "at least 1");
    o.grid = {v[0], v[1]};
    o.gridGiven = true;
  } else if (name == "--max-pixels") {
    if (!ParseCount(value, o.maxPixels)) {
      Malformed(Fill(text::kBadValue, {name, value, "a whole number of at least 1"}));
    }
  } else if (name == "--threads") {
    std::uint64_t threads = 0;
    if (!ParseCount(value, threads) || threads > 4096) {
      Malformed(Fill(text::kBadValue, {name, value, "a whole number from 1 to 4096"}));
    }
    o.threads = static_cast<int>(threads);
  } else if (name == "--quality") {
    int quality = 0;
    if (!ParseInt(value, quality)) {
      Malformed(Fill(text::kBadValue, {name, value, "a whole number"}));
    }
    if (quality < 1 || quality > 100) OutOfBounds(name, "quality", quality, Range(1, 100));
    o.quality = quality;
  } else if (name == "--lossy") {
    o.lossy = true;
  } else if (name == "--help" || name == "-h") {
    o.help = true;
  } else if (name == "--version") {
    o.version = true;
  }
}

}  // namespace

Options ParseArguments(const std::vector<std::string>& args) {
  Options o;
  bool sourceGiven = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      // A lone "-" is standard input.
      if (sourceGiven) Malformed(Fill(text::kExtraArgument, {arg}));
      if (arg.empty()) Malformed(Fill(text::kEmptyFileName, {"SOURCE"}));
      o.source = arg;
      sourceGiven = true;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg;
    std::string_view inlineValue;
    bool hasInlineValue = false;
    if (arg.starts_with("--")) {
      if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
        hasInlineValue = true;
      }
    }
    const OptionSpec* known = FindOption(name);
    if (known == nullptr) Malformed(Fill(text::kUnknownOption, {arg}));
    if (known->kind == Kind::Flag) {
      if (hasInlineValue) Malformed(Fill(text::kNoValue, {name}));
      Apply(o, name, {});
      if (o.help || o.version) return o;
      continue;
    }
    if (known->kind == Kind::InlineValue) {
      if (hasInlineValue && inlineValue.empty()) Malformed(Fill(text::kMissingValue, {name}));
      Apply(o, name, inlineValue);
      continue;
    }
    if (known->kind == Kind::OptionalValue) {
      if (hasInlineValue && inlineValue.empty()) Malformed(Fill(text::kEmptyFileName, {name}));
      if (!hasInlineValue && i + 1 < args.size() && IsJsonName(args[i + 1])) {
        inlineValue = args[++i];
      }
      Apply(o, name, inlineValue);
      continue;
    }
    if (!hasInlineValue) {
      if (i + 1 >= args.size()) Malformed(Fill(text::kMissingValue, {name}));
      inlineValue = args[++i];
    }
    Apply(o, name, inlineValue);
  }
  if (!sourceGiven) Malformed(std::string(text::kNoSource));
  if (o.tileFile.empty()) Malformed(std::string(text::kNoTile));
  const int toStandardOutput = (o.tileFile == "-") + (o.maskFile == "-") + (o.previewFile == "-");
  if (toStandardOutput > 1) Malformed(std::string(text::kTwoStandardOutputs));
  if (o.report && (o.reportFile.empty() || o.reportFile == "-") && toStandardOutput > 0)
    Malformed(std::string(text::kReportToStandardOutput));
  if (o.gridGiven && o.previewFile.empty()) Malformed(std::string(text::kGridWithoutPreview));
  if (o.tileRangeGiven && !o.tileAuto) Malformed(std::string(text::kRangeWithoutAuto));
  return o;
}

CompositionParams ResolveSettings(const Options& o, int W, int H, const Findings* found) {
  CompositionParams p;
  Region r = o.region.value_or(Region{0, 0, W, H});
  Pair d{r.sx, r.sy};
  if (o.tileSize) d = {o.tileSize->x.Of(r.sx), o.tileSize->y.Of(r.sy)};
  if (found != nullptr) {
    d.x = found->tileWidth.value_or(d.x);
    d.y = found->tileHeight.value_or(d.y);
    r.ox = found->originX.value_or(r.ox);
    r.oy = found->originY.value_or(r.oy);
  }
  Pair m{0, 0};
  if (o.shift) m = {o.shift->x.Of(d.x), o.shift->y.Of(d.y)};
  p.Ox = r.ox;
  p.Oy = r.oy;
  p.Sx = r.sx;
  p.Sy = r.sy;
  p.Mx = m.x;
  p.My = m.y;
  p.Dx = d.x;
  p.Dy = d.y;
  p.Method = o.method;
  p.PileToRight = o.pileToRight;
  p.PileToLower = o.pileToLower;
  p.MaskSmooth = o.maskSmooth;
  // The engine's own contract decides; the option and the reason come from
  // the setting it names.
  if (const auto bad = CheckSettings(p, W, H)) {
    const std::string range = Range(bad->min, bad->max);
    const std::string_view n = bad->name;
    const std::string picture =
        ", inside the " + std::to_string(W) + " x " + std::to_string(H) + " picture";
    std::string option = "--region", why;
    if (n == "Ox" || n == "Oy") {
      why = picture;
    } else if (n == "Sx") {
      why = ", as Ox + Sx <= " + std::to_string(W);
    } else if (n == "Sy") {
      why = ", as Oy + Sy <= " + std::to_string(H);
    } else if (n == "Dx" || n == "Dy") {
      option = "--tile";
      why = n == "Dx" ? ", the region width Sx" : ", the region height Sy";
    } else if (n == "Mx" || n == "My") {
      option = "--shift";
      why = n == "Mx" ? ", the tile width Dx" : ", the tile height Dy";
    } else if (n == "MaskSmooth") {
      option = "--mask-smooth";
    } else {
      option = "--method";
    }
    OutOfBounds(option, n, bad->value, range + why);
  }
  return p;
}

std::string UsageText() {
  return R"(Usage: seamwright-cli SOURCE -o TILE [options]
       seamwright-cli batch INPUT... -o OUTDIR [options]   (see batch --help)

Makes a seamless tile from a region of a picture (BMP, PNG, JPEG, WebP, TIFF
or TGA, found from its content), with the same results as the window's
Execute command. Unset values are the window's state right after it loads
SOURCE (W x H pixels).

  -o, --output TILE        write the tile (Dx x Dy) to this file
  --region OX,OY,SX,SY     region of SOURCE to fold into the tile
                           (default 0,0,W,H; 0 <= OX < W, 1 <= SX, OX+SX <= W)
  --tile DX,DY             tile size, 1..SX by 1..SY (default: the region's size,
                           also when only --region is given); each side may be
                           a share of the region's (75%, or 75% alone for both)
  --tile auto              the tile found in the texture: a multiple of its own
                           repeat period where it has one, else the size whose
                           fold blends the most alike stretches
  --tile-range MIN-MAX     the sizes --tile auto chooses from, pixels or shares
                           of the region's sides (default 60%-90%)
  --origin auto            move the region's origin, by less than one period
                           (one tile where there is none) and inside SOURCE, to
                           where the tile's wrap seam is least
  --flatten-lighting[=RADIUS]
                           divide out the lighting (gradients, hot spots) before
                           the fold: a blur of RADIUS pixels (default a 14th
                           of the region's larger side)
  --shift MX,MY            wrap-around shift of the finished tile, 0..DX by 0..DY
                           (default 0,0); each may be a share of the tile's side
                           (50%); shares are rounded down, and at least 1 unless 0%
  --method METHOD          paste, fade-mix, mask-edge-color or balanced-blend
                           (default fade-mix); balanced-blend keeps the detail
                           where blocks overlap and leaves no seam at the wrap
  --pile-right, --no-pile-right
                           pile from the region's right edge (default on)
  --pile-lower, --no-pile-lower
                           pile from the region's bottom edge (default on)
  --mask-smooth N          softness of the mask-edge-color mask, 0..255 (default 30)
  --mask-output FILE       also write the blend mask as a grey W x H picture
                           (with any method)
  --preview-output FILE    also write the tile repeated COLS x ROWS times
  --preview-grid COLSxROWS copies across and down for the preview, each at least 1
                           (default 2x2)
  --polish                 Seam Polish after the method: takes what is left of
                           the wrap seam away
  --equalize[=RADIUS]      after the method (and polish), take out the tile's own
                           large-scale light and dark pattern, which repeated reads
                           as a grid: by default the luminance's shapes of a quarter
                           of the tile and larger, with RADIUS a wrap-around blur of
                           RADIUS pixels; the mean, detail and seams stay
  --report[=FILE]          a JSON record of the run (settings, seam scores per
                           axis with verdicts and a hint, detail kept, seconds)
                           on standard output, or in FILE (also given as the
                           next argument when it ends in .json); an infinite
                           score is the string "inf"
  --threads N              threads the engine uses (default: every core)
  --max-pixels N           largest picture, in pixels, that compressed data may
                           describe (default 268435456, 16384 x 16384)
  --quality N              JPEG and lossy WebP quality, 1..100 (default 92 for
                           JPEG, 90 for WebP)
  --lossy                  write WebP outputs lossy (default lossless)
  -h, --help               show this help and exit
  --version                show the version and exit

Each output's format comes from its name's extension (.bmp, .png, .jpg,
.webp, .tif, .tga); standard output and other names get BMP. The picture
keeps its depth (8 or 16 bits a channel) and alpha where the format holds
them; what a format cannot hold is said on standard error.

Files are written only after the whole run succeeded, each to a temporary file
first; they replace the files named only once all were written, so a failure
leaves every output as it was. SOURCE '-' reads standard input; one output
'-' writes standard output. On a terminal a progress bar is shown on standard
error.

Exit status: 0 success; 1 a file could not be read or written (or memory ran
out); 2 malformed arguments or a setting out of bounds (nothing is written).

Example:
  seamwright-cli photo.bmp -o tile.bmp --region 0,0,512,512 --tile 384,384 --shift 192,192
)";
}

}  // namespace sw::cli
