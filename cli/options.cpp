/*
 * Turns command lines into an Options value and builds the help texts, both from the one table
 * kTable. Parse walks the arguments, finds each option's row within the command's scope, collects
 * a value as the row's kind says and lets the row's apply function check and store it. The three
 * Parse...Arguments functions supply the scope and a taker for positional arguments, then check
 * what must hold between options. Bounds that depend on the picture wait for ResolveSettings,
 * which needs its width and height. Bad input leaves as UsageError, and the usage texts print the
 * same rows through Help.
 */
#include "cli/options.h"

#include <cctype>
#include <charconv>
#include <cstdint>

#include "cli/material_roles.h"
#include "cli/texts.h"
#include "engine/methods.h"
#include "io/formats.h"
#include "io/picturefile.h"

namespace sw::cli {
namespace {

using text::Fill;

// The true marks a malformed command line, where OutOfBounds passes false for a well-formed value
// that is too small or too large. Since this never returns, callers need no return or else after
// it.
[[noreturn]] void Malformed(std::string message) {
  throw UsageError(message, true);
}

// For limits that are known without a picture, such as 0..255. SettingMessage fills the same text
// for those that are found only against a picture's size.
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
  // Both tests are needed: "12x" reads as 12 but stops at the x, while a number past 32 bits is
  // read to its end and reports an error. In the first case value has already been changed, so
  // callers must not use it after false.
  return ec == std::errc() && ptr == end;
}

// `count` whole numbers separated by `separators` (any one of them).
bool ParseList(std::string_view text, std::string_view separators, int* values, int count) {
  for (int i = 0; i < count; ++i) {
    // The last item takes all the text that is left, so a surplus separator reaches ParseInt and
    // fails there: "2x3x4" for two numbers gives "2" and then "3x4", which is refused. A missing
    // separator is caught by the next line.
    const std::size_t at = i + 1 < count ? text.find_first_of(separators) : text.size();
    if (at == std::string_view::npos) return false;
    if (!ParseInt(text.substr(0, at), values[i])) return false;
    text.remove_prefix(i + 1 < count ? at + 1 : at);
  }
  return text.empty();
}

// `count` lengths separated by commas.
bool ParseLengthList(std::string_view text, Length* values, int count) {
  for (int i = 0; i < count; ++i) {
    // The same walk as in ParseList, but each item may be pixels or a share, so "0,0,50%,50%" is a
    // valid list of four.
    const std::size_t at = i + 1 < count ? text.find(',') : text.size();
    if (at == std::string_view::npos) return false;
    if (!ParseLength(text.substr(0, at), values[i])) return false;
    text.remove_prefix(i + 1 < count ? at + 1 : at);
  }
  return text.empty();
}

bool IsJsonName(std::string_view arg) {
  // Something must stand before ".json", hence at least six characters, and an argument that
  // starts with '-' stays an option whatever it ends in.
  if (arg.size() < 6 || arg[0] == '-') return false;
  std::string tail(arg.substr(arg.size() - 5));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".json";
}

// "A,B" with each a length (pixels or a share), or one share for both.
LengthPair ParseLengths(std::string_view option, std::string_view text, std::string_view what) {
  LengthPair p;
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    // One value alone counts for both sides only as a share: "75%" gives 75% by 75%, while "300"
    // falls through to the error below.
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
  // For an unsigned type from_chars takes no minus sign, so "-1" is refused and does not wrap to a
  // huge count; the last test refuses "0".
  return ec == std::errc() && ptr == end && value >= 1;
}

// A file name: an empty one is a slip (an unset variable, say), never "no
// file".
std::string FileName(std::string_view name, std::string_view value) {
  if (value.empty()) Malformed(Fill(text::kEmptyFileName, {name}));
  return std::string(value);
}

using N = std::string_view;

// The options, in the order the help texts list them. Each help block is as
// the help shows it: two spaces, the option, its text from column 28.
const OptionRow kTable[] = {
    {"--output", "-o", Kind::Value, kOneFile, "@file",
     "  -o, --output TILE        write the tile (Dx x Dy) to this file\n",
     [](Options& o, N n, N v) { o.tileFile = FileName(n, v); }},
    {"--output", "-o", Kind::Value, kBatch | kMaterial, "@dir",
     "  -o, --output OUTDIR      folder for the tiles (made where missing)\n",
     [](Options& o, N n, N v) { o.outDir = FileName(n, v); }},
    {"--recursive", "-r", Kind::Flag, kBatch, "",
     "  -r, --recursive          also the pictures of every folder below each INPUT\n",
     [](Options& o, N, N) { o.recursive = true; }},
    {"--format", "", Kind::Value, kBatch, "bmp png jpg webp tif exr tga",
     "  --format EXT             the tiles' format: bmp, png, jpg, webp, tif, exr or\n"
     "                           tga\n",
     [](Options& o, N n, N v) {
       std::string f(v);
       // One leading dot is dropped, so ".png" and "png" are stored alike.
       if (!f.empty() && f[0] == '.') f.erase(0, 1);
       if (f.empty() || !FormatFromExtension("x." + f)) {
         Malformed(Fill(text::kBadValue,
                        {n, f, "a picture format's extension (" + UsualExtensions() + ")"}));
       }
       o.format = f;
     }},
    {"--jobs", "", Kind::Value, kBatch, "",
     "  --jobs N                 files at once (default: every core); the engine's\n"
     "                           threads are shared out among them\n",
     [](Options& o, N n, N v) {
       int jobs = 0;
       // 0 is refused as well; the default number of jobs is had by leaving the option out.
       if (!ParseInt(v, jobs) || jobs < 1) {
         Malformed(Fill(text::kBadValue, {n, v, "a whole number of at least 1"}));
       }
       o.jobs = jobs;
     }},
    {"--memory", "", Kind::Value, kBatch, "",
     "  --memory LIMIT           bound the files' working sets together (512M, 4G):\n"
     "                           a file waits until its share fits, and one larger\n"
     "                           than LIMIT runs alone\n",
     [](Options& o, N n, N v) {
       // The amount may have a fraction: "1.5G" reads as 1.5 with the unit "G" and becomes
       // 1610612736 bytes.
       double amount = 0;
       const char* end = v.data() + v.size();
       const auto [stop, ec] = std::from_chars(v.data(), end, amount);
       const std::string_view unit(stop, static_cast<std::size_t>(end - stop));
       // Stays 0 for a unit that matches none of the lines below, and the check after them refuses
       // that. The units are powers of 1024 and compared with case, so "512m" is an error.
       double scale = 0;
       if (unit.empty() || unit == "B") scale = 1;
       if (unit == "K" || unit == "KiB") scale = 1024.0;
       if (unit == "M" || unit == "MiB") scale = 1024.0 * 1024;
       if (unit == "G" || unit == "GiB") scale = 1024.0 * 1024 * 1024;
       if (unit == "T" || unit == "TiB") scale = 1024.0 * 1024 * 1024 * 1024;
       // The comparisons are written negated so that a NaN, which from_chars can read, fails them
       // too. The lower bound is 1048576 bytes, and the upper one keeps the cast to 64 bits below
       // within range.
       if (ec != std::errc() || scale == 0 || !(amount * scale >= 1 << 20) ||
           !(amount * scale < 1e18)) {
         Malformed(Fill(text::kBadValue, {n, v, "an amount of memory of at least 1M (512M, 4G)"}));
       }
       o.memory = static_cast<std::uint64_t>(amount * scale);
     }},
    {"--force", "", Kind::Flag, kBatch, "",
     "  --force                  make every tile, also one that is up to date\n",
     [](Options& o, N, N) { o.force = true; }},
    {"--report", "", Kind::Value, kBatch, "@file",
     "  --report FILE            one JSON record a line per file, in the order of the\n"
     "                           inputs: input, output, status (made, skipped,\n"
     "                           failed), then the one-file report, or the error\n",
     [](Options& o, N n, N v) {
       // In a batch the file name is required, as the records go one to a line into that file; the
       // other commands have their own --report row, where the name may be left out.
       o.report = true;
       o.reportFile = FileName(n, v);
     }},
    {"--material", "", Kind::Flag, kBatch, "",
     "  --material               the inputs as materials: files grouped into sets by\n"
     "                           their names' common stem (wood_albedo.png,\n"
     "                           wood_normal.png, ...), each set tiled as one, as the\n"
     "                           material command does (every set made again)\n",
     [](Options& o, N, N) { o.material = true; }},
    {"--guide", "", Kind::Value, kMaterial, "@file",
     "  --guide MAP              the map that decides the geometry (default: the base\n"
     "                           colour map, else the first)\n",
     [](Options& o, N n, N v) { o.guide = FileName(n, v); }},
    {"--role", "", Kind::Value, kMaterial, "",
     "  --role MAP=ROLE          MAP's role whatever its name says; ROLE one of\n"
     "                           %roles%\n",
     [](Options& o, N n, N v) {
       // The last '=' divides, so a map's own name may contain one: "a=b.png=normal" gives the map
       // "a=b.png" and the role "normal". Parse splits "--role=MAP=ROLE" at the first '=', so both
       // spellings arrive here alike.
       const std::size_t eq = v.rfind('=');
       if (eq == std::string_view::npos || eq == 0) {
         Malformed(Fill(text::kBadValue, {n, v, "MAP=ROLE"}));
       }
       const std::string_view role = v.substr(eq + 1);
       // Only the role's word can be checked here. Whether MAP is one of the maps given is settled
       // in PlanMaterial, since the maps may follow this option on the command line.
       if (!RoleFromWord(role)) {
         Malformed(Fill(text::kBadValue, {n, role, "a role (" + RoleList() + ")"}));
       }
       o.roles.emplace_back(v.substr(0, eq), role);
     }},
    {"--normal-y", "", Kind::Value, kBatch | kMaterial, "up down",
     "  --normal-y up|down       which way the normal maps' green points: up (OpenGL)\n"
     "                           or down (DirectX); default: as the name says (_gl,\n"
     "                           _dx), else up\n",
     [](Options& o, N n, N v) {
       if (v != "up" && v != "down") Malformed(Fill(text::kBadValue, {n, v, "up or down"}));
       o.normalY = v;
     }},
    {"--suffix", "", Kind::Value, kMaterial, "",
     "  --suffix S               each tile named as its map with S before the\n"
     "                           extension (default: the map's own name)\n",
     [](Options& o, N, N v) { o.suffix = v; }},
    {"--region", "", Kind::Value, kSetting, "",
     "  --region OX,OY,SX,SY     region of SOURCE to fold into the tile\n"
     "                           (default 0,0,W,H; 0 <= OX < W, 1 <= SX, OX+SX <= W);\n"
     "                           each may be a share of the picture's side (25%)\n",
     [](Options& o, N n, N v) {
       Length l[4];
       if (!ParseLengthList(v, l, 4)) {
         Malformed(Fill(text::kBadValue,
                        {n, v, "four whole numbers OX,OY,SX,SY (or shares such as 25%)"}));
       }
       // Kept as lengths, not pixels: a share such as 25% has no size until the picture's sides
       // are known, and in a batch it comes out differently for each picture. The bounds are
       // checked at that point too.
       o.job.region = RegionLengths{l[0], l[1], l[2], l[3]};
     }},
    {"--tile", "", Kind::Value, kSetting, "auto",
     "  --tile DX,DY             tile size, 1..SX by 1..SY (default: the region's size,\n"
     "                           also when only --region is given); each side may be\n"
     "                           a share of the region's (75%, or 75% alone for both)\n"
     "  --tile auto              the tile found in the texture: a multiple of its own\n"
     "                           repeat period where it has one, else the size whose\n"
     "                           fold blends the most alike stretches\n",
     [](Options& o, N n, N v) {
       // Assigned on each use, so the last --tile wins: sizes after "auto" turn the search off
       // again, and "auto" after sizes clears them below.
       o.job.tileAuto = v == "auto";
       if (o.job.tileAuto) {
         o.job.tile.reset();
       } else {
         o.job.tile = ParseLengths(n, v, "DX,DY (whole numbers or shares such as 75%) or auto");
       }
     }},
    {"--tile-range", "", Kind::Value, kSetting, "",
     "  --tile-range MIN-MAX     the sizes --tile auto chooses from, pixels or shares\n"
     "                           of the region's sides (default 60%-90%)\n",
     [](Options& o, N n, N v) {
       // MIN-MAX; the '-' that divides them is not a leading one.
       const std::size_t dash = v.find('-', 1);
       // Each end has its own unit: "60%-90%" splits at the dash into two shares, and "300-90%" is
       // accepted as well. A pixel size below 1 is refused at either end.
       Length low, high;
       if (dash == std::string_view::npos || !ParseLength(v.substr(0, dash), low) ||
           !ParseLength(v.substr(dash + 1), high) || (!low.IsShare() && low.pixels < 1) ||
           (!high.IsShare() && high.pixels < 1)) {
         Malformed(Fill(text::kBadValue, {n, v, "MIN-MAX (sizes such as 300 or 60%)"}));
       }
       // The order can be judged only between two ends of the same unit: "90%-60%" is refused
       // here, but whether 300 pixels exceed 90% depends on the region. Equal ends pass.
       if (low.IsShare() == high.IsShare() &&
           (low.IsShare() ? low.milliPercent > high.milliPercent : low.pixels > high.pixels)) {
         Malformed(Fill(text::kRangeOrder, {v.substr(0, dash), v.substr(dash + 1)}));
       }
       o.job.tileRangeMin = low;
       o.job.tileRangeMax = high;
       // Remembered so that Parse can refuse a range without --tile auto after the last argument;
       // checking here would make the order of the two options matter.
       o.tileRangeGiven = true;
     }},
    {"--origin", "", Kind::Value, kSetting, "auto",
     "  --origin auto            move the region's origin, by less than one period\n"
     "                           (one tile where there is none) and inside SOURCE, to\n"
     "                           where the tile's wrap seam is least; kept unless that\n"
     "                           gives a better tile by the full verdict (--report)\n",
     [](Options& o, N n, N v) {
       if (v != "auto") Malformed(Fill(text::kBadValue, {n, v, "auto"}));
       o.job.originAuto = true;
     }},
    {"--flatten-lighting", "", Kind::InlineValue, kSetting, "",
     "  --flatten-lighting[=RADIUS]\n"
     "                           divide out the lighting (gradients, hot spots) before\n"
     "                           the fold: a blur of RADIUS pixels (default a 14th\n"
     "                           of the region's larger side)\n",
     [](Options& o, N n, N v) {
       int radius = 0;
       // Without a value the radius stays 0, which stands for the default. A typed 0 is refused,
       // so the two cannot be confused; "--flatten-lighting=" never gets here, as Parse rejects
       // it.
       if (!v.empty() && (!ParseInt(v, radius) || radius < 1)) {
         Malformed(Fill(text::kBadValue, {n, v, "a radius in whole pixels, at least 1"}));
       }
       o.job.flattenRadius = radius;
     }},
    {"--shift", "", Kind::Value, kSetting, "",
     "  --shift MX,MY            wrap-around shift of the finished tile, 0..DX by 0..DY\n"
     "                           (default 0,0); each may be a share of the tile's side\n"
     "                           (50%); shares are rounded down, and at least 1 unless 0%\n",
     [](Options& o, N n, N v) {
       // The upper bounds are the tile's sides, which may themselves be shares or still have to be
       // found, so only the form is checked here.
       o.job.shift = ParseLengths(n, v, "MX,MY (whole numbers or shares such as 50%)");
     }},
    {"--method", "", Kind::Value, kSetting, "@methods", "  --method METHOD          %methods%\n",
     [](Options& o, N n, N v) {
       // The name is turned into the method's id at once, so the job carries no spelling, and the
       // error lists the names the methods table holds.
       const MethodRow* m = FindMethod(v);
       if (m == nullptr) Malformed(Fill(text::kBadValue, {n, v, MethodNameList()}));
       o.job.method = m->id;
     }},
    {"--pile-right", "", Kind::Flag, kSetting, "",
     "  --pile-right, --no-pile-right\n"
     "                           pile from the region's right edge (default on)\n",
     [](Options& o, N, N) { o.job.pileToRight = true; }},
    {"--no-pile-right", "", Kind::Flag, kSetting, "", "",
     [](Options& o, N, N) { o.job.pileToRight = false; }},
    {"--pile-lower", "", Kind::Flag, kSetting, "",
     "  --pile-lower, --no-pile-lower\n"
     "                           pile from the region's bottom edge (default on)\n",
     [](Options& o, N, N) { o.job.pileToLower = true; }},
    {"--no-pile-lower", "", Kind::Flag, kSetting, "", "",
     [](Options& o, N, N) { o.job.pileToLower = false; }},
    {"--mask-smooth", "", Kind::Value, kSetting, "",
     "  --mask-smooth N          softness of the mask-edge-color mask, 0..255 (default 30)\n",
     [](Options& o, N n, N v) {
       // Read straight into the job, with the bounds checked afterwards. A bad value may be stored
       // for a moment, but the throw means Parse never returns these options.
       if (!ParseInt(v, o.job.maskSmooth)) {
         Malformed(Fill(text::kBadValue, {n, v, "a whole number"}));
       }
       if (o.job.maskSmooth < 0 || o.job.maskSmooth > 255) {
         OutOfBounds(n, "MaskSmooth", o.job.maskSmooth, Range(0, 255));
       }
     }},
    {"--mask-output", "", Kind::Value, kOneFile, "@file",
     "  --mask-output FILE       also write the blend mask as a grey W x H picture\n"
     "                           (with any method; with seam-cut, the cut: white\n"
     "                           where the tile takes the pixel)\n",
     [](Options& o, N n, N v) { o.maskFile = FileName(n, v); }},
    {"--preview-output", "", Kind::Value, kOneFile, "@file",
     "  --preview-output FILE    also write the tile repeated COLS x ROWS times\n",
     [](Options& o, N n, N v) { o.previewFile = FileName(n, v); }},
    {"--preview-grid", "", Kind::Value, kOneFile, "",
     "  --preview-grid COLSxROWS copies across and down for the preview, each at least 1\n"
     "                           (default 2x2)\n",
     [](Options& o, N n, N v) {
       int g[2];
       // Either case of the letter divides: "3x2" and "3X2" both mean three columns and two rows.
       if (!ParseList(v, "xX", g, 2)) {
         Malformed(Fill(text::kBadValue, {n, v, "COLSxROWS (two whole numbers)"}));
       }
       if (g[0] < 1) OutOfBounds(n, "columns", g[0], "at least 1");
       if (g[1] < 1) OutOfBounds(n, "rows", g[1], "at least 1");
       o.job.previewCols = g[0];
       o.job.previewRows = g[1];
       // The values alone cannot show whether the grid was asked for, since 2x2 is also the
       // default. ParseArguments uses this to refuse a grid without a preview file.
       o.gridGiven = true;
     }},
    {"--polish", "", Kind::Flag, kSetting, "",
     "  --polish                 Seam Polish after the method: takes what is left of\n"
     "                           the wrap seam away\n",
     [](Options& o, N, N) { o.job.polish = true; }},
    {"--equalize", "", Kind::InlineValue, kSetting, "",
     "  --equalize[=RADIUS]      after the method (and polish), take out the tile's own\n"
     "                           large-scale light and dark pattern, which repeated reads\n"
     "                           as a grid: by default the luminance's shapes of a quarter\n"
     "                           of the tile and larger, with RADIUS a wrap-around blur of\n"
     "                           RADIUS pixels; the mean, detail and seams stay\n",
     [](Options& o, N n, N v) {
       int radius = 0;
       // As for --flatten-lighting, a radius of 0 means that no value was given: the default works
       // on the tile's large shapes, a positive radius on a wrap-around blur of that many pixels.
       if (!v.empty() && (!ParseInt(v, radius) || radius < 1)) {
         Malformed(Fill(text::kBadValue, {n, v, "a radius in whole pixels, at least 1"}));
       }
       o.job.equalizeRadius = radius;
     }},
    {"--report", "", Kind::OptionalValue, kOneFile | kMaterial, "@file",
     "  --report[=FILE]          a JSON record of the run (settings, seam scores per\n"
     "                           axis with verdicts and a hint, detail kept, the full\n"
     "                           verdict with its problems, seconds)\n"
     "                           on standard output, or in FILE (also given as the\n"
     "                           next argument when it ends in .json); an infinite\n"
     "                           score is the string \"inf\"\n",
     [](Options& o, N, N v) {
       o.report = true;
       // An empty name is valid here and means standard output, so FileName is not used; Parse has
       // already refused "--report=". A plain --report after "--report=a.json" clears the file
       // again.
       o.reportFile = v;
     }},
    {"--threads", "", Kind::Value, kSetting, "",
     "  --threads N              threads the engine uses (default: every core; in a\n"
     "                           batch, each file's share of them)\n",
     [](Options& o, N n, N v) {
       std::uint64_t threads = 0;
       // The limit is tested on the 64-bit number, before the cast to int, so a huge count cannot
       // be cut down to one that looks valid.
       if (!ParseCount(v, threads) || threads > 4096) {
         Malformed(Fill(text::kBadValue, {n, v, "a whole number from 1 to 4096"}));
       }
       o.threads = static_cast<int>(threads);
     }},
    {"--max-pixels", "", Kind::Value, kSetting, "",
     "  --max-pixels N           largest picture, in pixels, that compressed data may\n"
     "                           describe (default 268435456, 16384 x 16384)\n",
     [](Options& o, N n, N v) {
       if (!ParseCount(v, o.maxPixels)) {
         Malformed(Fill(text::kBadValue, {n, v, "a whole number of at least 1"}));
       }
     }},
    {"--quality", "", Kind::Value, kSetting, "",
     "  --quality N              JPEG and lossy WebP quality, 1..100 (default 92 for\n"
     "                           JPEG, 90 for WebP)\n",
     [](Options& o, N n, N v) {
       int quality = 0;
       // Two different failures: "high" is malformed, while 101 is a proper number out of bounds,
       // and the message names the range.
       if (!ParseInt(v, quality)) Malformed(Fill(text::kBadValue, {n, v, "a whole number"}));
       if (quality < 1 || quality > 100) OutOfBounds(n, "quality", quality, Range(1, 100));
       o.quality = quality;
     }},
    {"--lossy", "", Kind::Flag, kSetting, "",
     "  --lossy                  write WebP outputs lossy (default lossless)\n",
     [](Options& o, N, N) { o.lossy = true; }},
    {"--exr-half", "", Kind::Flag, kSetting, "",
     "  --exr-half               write OpenEXR outputs as half floats (default 32-bit\n"
     "                           floats; a value past 65504 fails)\n",
     [](Options& o, N, N) { o.exrHalf = true; }},
    {"--help", "-h", Kind::Flag, kSetting, "",
     "  -h, --help               show this help and exit\n",
     [](Options& o, N, N) { o.help = true; }},
    {"--version", "", Kind::Flag, kSetting, "",
     "  --version                show the version and exit\n",
     [](Options& o, N, N) { o.version = true; }},
};

const OptionRow* FindOption(std::string_view name, unsigned scope) {
  for (const OptionRow& row : kTable) {
    // The scope picks between rows that share a name: --output is a file for one picture and a
    // folder for a batch or a material. Two rows of one name must therefore not overlap in scope,
    // or the later one would never be found.
    if ((row.scope & scope) != 0 && (row.name == name || (!row.alias.empty() && row.alias == name)))
      return &row;
  }
  return nullptr;
}

// The options of `scope`: positional arguments go to `positional`.
template <class Positional>
Options Parse(const std::vector<std::string>& args, unsigned scope, Positional&& positional) {
  Options o;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // An empty argument and a lone "-" count as positional, as does everything after "--"; it is
    // for the caller's function to accept or refuse them.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional(o, arg);  // a lone "-" is standard input
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg;
    std::string_view inlineValue;
    bool hasInlineValue = false;
    // Only long options take a value after '='. "-o=tile.png" is looked up as a whole and refused
    // as unknown.
    if (arg.starts_with("--")) {
      if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
        hasInlineValue = true;
      }
    }
    const OptionRow* known = FindOption(name, scope);
    if (known == nullptr) Malformed(Fill(text::kUnknownOption, {arg}));
    switch (known->kind) {
      case Kind::Flag:
        if (hasInlineValue) Malformed(Fill(text::kNoValue, {name}));
        break;
      // The value comes only after '=', never from the next argument: in "--equalize 20" the 20 is
      // a positional argument.
      case Kind::InlineValue:
        if (hasInlineValue && inlineValue.empty()) Malformed(Fill(text::kMissingValue, {name}));
        break;
      case Kind::OptionalValue:
        if (hasInlineValue && inlineValue.empty()) Malformed(Fill(text::kEmptyFileName, {name}));
        // Takes the next argument only when it looks like a report's name, so "--report out.json"
        // names the file while "--report photo.png" leaves the picture to be read as a positional
        // argument.
        if (!hasInlineValue && i + 1 < args.size() && IsJsonName(args[i + 1])) {
          inlineValue = args[++i];
        }
        break;
      case Kind::Value:
        if (!hasInlineValue) {
          if (i + 1 >= args.size()) Malformed(Fill(text::kMissingValue, {name}));
          // The next argument is taken whatever it looks like, so "-o -" can name standard output.
          // An empty value from "--output=" is passed on too, and the row's own check decides on
          // it: FileName refuses it, --suffix accepts it.
          inlineValue = args[++i];
        }
        break;
    }
    known->apply(o, name, inlineValue);
    if (known->scope == kSetting && known->apply != nullptr && !o.help && !o.version) {
      // Settings are kept in the order given and in one spelling, with the row's full name:
      // "--tile 384,384" and "--tile=384,384" are both recorded as "--tile=384,384". Options that
      // are not plain settings, such as --jobs, are left out.
      const std::string spelt(known->name);
      o.settingArgs.push_back(known->kind == Kind::Flag ? spelt
                                                        : spelt + "=" + std::string(inlineValue));
    }
    // Nothing after --help or --version is read, so later mistakes do not hide the help. The
    // options are then incomplete, which is why each caller tests these two before it looks for
    // missing arguments.
    if (o.help || o.version) return o;
  }
  // Checked after the loop, so --tile-range may stand before or after --tile auto, and a later
  // --tile with sizes makes the range an error.
  if (o.tileRangeGiven && !o.job.tileAuto) Malformed(std::string(text::kRangeWithoutAuto));
  return o;
}

// The methods' part of --method's help, from the methods table: the names,
// the default, and what each method that keeps the detail does, wrapped at
// 80 columns from the help's second column.
std::string MethodsHelp() {
  std::string text =
      MethodNameList() + " (default " + std::string(MethodOf(MethodFadeMix).name) + ")";
  for (const MethodRow& m : Methods()) {
    if (m.keepsDetail) text += "; " + std::string(m.name) + " " + std::string(m.hint);
  }
  // 27 spaces put the text at column 28, as in the table's blocks, which leaves 53 columns for
  // words.
  constexpr std::size_t kIndent = 27, kWidth = 80 - kIndent;
  std::string out, line;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string word = text.substr(from, to - from);
    // The 1 is the space before the word. A word longer than the width still gets a line of its
    // own, as an empty line is never broken. The first line gets no indent because it continues
    // the row's text after the option.
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n" + std::string(kIndent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    // Steps over the space; after the last word this is past the end, which ends the loop.
    from = to + 1;
  }
  return out + line;
}

std::string Help(const OptionRow& row) {
  std::string help(row.help);
  if (const std::size_t at = help.find("%methods%"); at != std::string::npos) {
    // 9 is the length of "%methods%" and the 7 below that of "%roles%"; a renamed placeholder
    // needs its number changed with it. The first occurrence in a block is replaced.
    help.replace(at, 9, MethodsHelp());
  }
  if (const std::size_t at = help.find("%roles%"); at != std::string::npos) {
    help.replace(at, 7, RoleList());
  }
  return help;
}

std::string HelpBlocks(unsigned scope) {
  std::string out;
  for (const OptionRow& row : kTable) {
    // An option explained in another's block, such as --no-pile-right, has an empty help text and
    // adds nothing.
    if ((row.scope & scope) != 0) out += Help(row);
  }
  return out;
}

}  // namespace

// The rows are given as they stand in the table, with the %methods% and %roles% placeholders not
// yet filled in.
std::span<const OptionRow> OptionTable() {
  return kTable;
}

Options ParseArguments(const std::vector<std::string>& args) {
  bool sourceGiven = false;
  // The function's own o is the value Parse is filling; the outer o is not initialised until Parse
  // returns, so it must not be captured and used here. sourceGiven can be, as it is declared
  // before.
  Options o = Parse(args, kOneFile, [&](Options& o, std::string_view arg) {
    if (sourceGiven) Malformed(Fill(text::kExtraArgument, {arg}));
    if (arg.empty()) Malformed(Fill(text::kEmptyFileName, {"SOURCE"}));
    o.source = arg;
    sourceGiven = true;
  });
  if (o.help || o.version) return o;
  if (!sourceGiven) Malformed(std::string(text::kNoSource));
  if (o.tileFile.empty()) Malformed(std::string(text::kNoTile));
  // Each comparison counts as 0 or 1, so a tile and a mask both sent to "-" make 2. Two pictures
  // on one stream could not be told apart, and the line below refuses them.
  const int toStandardOutput = (o.tileFile == "-") + (o.maskFile == "-") + (o.previewFile == "-");
  if (toStandardOutput > 1) Malformed(std::string(text::kTwoStandardOutputs));
  // A report without a file, or with "-", also goes to standard output and would be mixed into the
  // picture's bytes there.
  if (o.report && (o.reportFile.empty() || o.reportFile == "-") && toStandardOutput > 0)
    Malformed(std::string(text::kReportToStandardOutput));
  if (o.gridGiven && o.previewFile.empty()) Malformed(std::string(text::kGridWithoutPreview));
  // The job makes the mask, the preview and the scores only on request, so these flags are derived
  // from the outputs asked for, once the arguments have passed their checks.
  o.job.maskPicture = !o.maskFile.empty();
  o.job.preview = !o.previewFile.empty();
  o.job.scores = o.report;
  return o;
}

Options ParseBatchArguments(const std::vector<std::string>& args) {
  Options o =
      Parse(args, kBatch, [](Options& o, std::string_view arg) { o.inputs.emplace_back(arg); });
  if (o.help || o.version) return o;
  if (o.inputs.empty()) Malformed("no INPUT file or folder given");
  // An output folder is required: a batch has no default place for its tiles.
  if (o.outDir.empty()) Malformed("no output folder given (-o OUTDIR)");
  o.job.scores = o.report;
  return o;
}

Options ParseMaterialArguments(const std::vector<std::string>& args) {
  // The maps keep the order given, which matters later: without --guide and without a base colour
  // map, the first one decides the geometry.
  Options o = Parse(args, kMaterial, [](Options& o, std::string_view arg) {
    if (arg.empty()) Malformed(Fill(text::kEmptyFileName, {"MAP"}));
    o.inputs.emplace_back(arg);
  });
  if (o.help || o.version) return o;
  if (o.inputs.empty()) Malformed("no MAP given");
  if (o.outDir.empty()) Malformed("no output folder given (-o OUTDIR)");
  o.job.scores = o.report;
  return o;
}

std::string SettingMessage(const SettingError& e) {
  const std::string_view n = e.Bad().name;
  // Maps the engine's name for a setting to the option that sets it, so a bad Dx is reported under
  // --tile. Names not listed fall to --region; a new setting with an option of its own needs a
  // line here, or its errors would point to the wrong option.
  const char* option = n == "Dx" || n == "Dy"   ? "--tile"
                       : n == "Mx" || n == "My" ? "--shift"
                       : n == "MaskSmooth"      ? "--mask-smooth"
                       : n == "Method"          ? "--method"
                                                : "--region";
  return Fill(text::kOutOfBounds, {option, n, std::to_string(e.Bad().value), BoundsText(e)});
}

// Run once the picture's size is known. A SettingError becomes a UsageError worded in terms of the
// command's options; other exceptions pass through unchanged.
CompositionParams ResolveSettings(const Options& o, int W, int H) {
  try {
    return sw::ResolveSettings(o.job, W, H);
  } catch (const SettingError& e) {
    throw UsageError(SettingMessage(e), false);
  }
}

// Only the option blocks follow the table. The list of formats and the exit statuses around them
// are written out by hand and must be kept in step with the code.
std::string UsageText() {
  return R"(Usage: seamwright-cli SOURCE -o TILE [options]
       seamwright-cli batch INPUT... -o OUTDIR [options]   (see batch --help)
       seamwright-cli material MAP... -o OUTDIR [options]  (see material --help)

Makes a seamless tile from a region of a picture (BMP, PNG, JPEG, WebP, TIFF,
OpenEXR or TGA, found from its content), with the same results as the window's
Execute command. Unset values are the window's state right after it loads
SOURCE (W x H pixels).

)" + HelpBlocks(kOneFile) +
         R"(
Each output's format comes from its name's extension (.bmp, .png, .jpg,
.webp, .tif, .exr, .tga); standard output and other names get BMP. The
picture keeps its depth (8 or 16 bits a channel, or float from OpenEXR or
float TIFF, with values outside 0..1 kept), alpha, and a grey source's one
channel while the tile is grey (PNG, TIFF, JPEG, OpenEXR), where the format
holds them; what a format cannot hold is said on standard error.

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

// The role words in this text are a copy of those in the roles table, whereas the --role block
// gets its list from RoleList; a word added there has to be added here as well.
std::string MaterialUsageText() {
  return R"(Usage: seamwright-cli material MAP... -o OUTDIR [options] [settings]

Tiles the maps of one material (base colour, normal, roughness, height, ...)
with one geometry, so that they stay in register: the region, the tile (or the
one found with --tile auto), the origin (or --origin auto's), the shift, and
Seam Cut's cut are decided once on the guide map and applied to every map.
Each map's role comes from its name (its words split at _ - . and spaces:
basecolor, albedo, diffuse, color, col; normal, nor, nrm, nm, norm with gl
or dx; roughness; gloss, glossiness; metallic; height, disp, displacement; ao,
occlusion; opacity, alpha; specular; emissive) or from --role. The lighting flattening
and Equalize act on the colour maps only (base colour, specular, emissive).
Normal maps are folded as vectors and renormalised, at their own depth and
green convention; data maps as linear values at their own depth (a float
OpenEXR height stays float); --polish works on the normal maps' vectors too.
All maps must be of one size.

)" + HelpBlocks(kMaterial) +
         R"(
Each tile is written to OUTDIR under its map's name (with --suffix before the
extension), in its map's format. The tiles are written all or nothing: each
to a temporary file first, and they replace the files named only once all
were written. --report writes one JSON record for the set: {"guide": MAP,
"maps": [...]}, each map's record its input, output and role followed by the
one-file report of its tile (a normal map judged on its encoded picture).

Exit status: 0 success; 1 a file could not be read or written; 2 malformed
arguments, a map without a role, maps of different sizes or a setting out of
bounds (nothing is written).
)";
}

std::string BatchUsageText() {
  std::string batchOnly, settings;
  for (const OptionRow& row : kTable) {
    // A row whose scope is exactly kSetting goes under the settings heading, and other rows that a
    // batch accepts, --normal-y among them, go above it. The first test leaves out those meant
    // only for the other commands, such as --guide.
    if ((row.scope & kBatch) != 0 && row.scope != kSetting) batchOnly += Help(row);
    if (row.scope == kSetting) settings += Help(row);
  }
  return R"(Usage: seamwright-cli batch INPUT... -o OUTDIR [options] [settings]

Makes a tile of every picture given: INPUTs are picture files or folders (their
pictures, found by extension; with -r also those of every folder below). Each
tile goes to OUTDIR under the input's path below its folder (a file given by
itself: under its name), in the input's format unless --format names another.

)" + batchOnly +
         R"(
Settings, the same as for one file and with the same meaning (sizes given as
shares are of each picture's own sides):

)" + settings +
         R"(
A tile newer than its input and made with the same settings is skipped. A file
that fails is reported and the batch goes on, as is a folder or link that
cannot be read. A batch that would lose a file (two inputs making one tile, a
tile or the report replacing an input) is refused before anything is written.
Every tile is written to a temporary file first, so an interrupted batch
(Ctrl-C) leaves each finished tile complete and no partial one.

Exit status: 0 every file made or skipped; 1 any failed; 2 bad arguments or a
batch that would lose a file.
)";
}

}  // namespace sw::cli
