#include "cli/batch.h"

#include <malloc.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>

#include "cli/options.h"
#include "cli/texts.h"
#include "engine/error.h"
#include "engine/execute.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "engine/seams.h"
#include "io/picturefile.h"

namespace fs = std::filesystem;

namespace sw::cli {
namespace {

using text::Fill;

// Where a tile records the settings it was made with, so that a later batch
// with the same settings skips it. A file system without user attributes
// simply never skips.
constexpr const char* kStampAttribute = "user.seamwright.settings";

struct BatchOptions {
  bool help = false;
  std::vector<std::string> inputs;
  std::string outDir;
  bool recursive = false;
  int jobs = 0;              // 0: every core
  std::uint64_t memory = 0;  // bytes; 0: no bound but the jobs
  bool force = false;
  std::string report;
  std::string format;                 // an extension; empty: each input's own
  std::vector<std::string> settings;  // as a single file's arguments
};

[[noreturn]] void Malformed(const std::string& message) {
  throw UsageError(message, true);
}

// The single-file settings a batch passes on to each file.
constexpr std::string_view kSettingValues[] = {
    "--region", "--tile", "--shift", "--method", "--mask-smooth", "--max-pixels", "--threads"};
constexpr std::string_view kSettingFlags[] = {"--pile-right", "--no-pile-right", "--pile-lower",
                                              "--no-pile-lower", "--polish"};

BatchOptions ParseBatch(const std::vector<std::string>& args) {
  BatchOptions o;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      o.inputs.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (arg.starts_with("--")) {
      if (const auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
    }
    auto needValue = [&]() -> std::string {
      if (value) return std::string(*value);
      if (i + 1 >= args.size()) Malformed(Fill(text::kMissingValue, {name}));
      return args[++i];
    };
    auto noValue = [&] {
      if (value) Malformed(Fill(text::kNoValue, {name}));
    };
    if (name == "-h" || name == "--help") {
      noValue();
      o.help = true;
      return o;
    } else if (name == "-o" || name == "--output") {
      o.outDir = needValue();
      if (o.outDir.empty()) Malformed(Fill(text::kEmptyFileName, {name}));
    } else if (name == "-r" || name == "--recursive") {
      noValue();
      o.recursive = true;
    } else if (name == "--force") {
      noValue();
      o.force = true;
    } else if (name == "--jobs") {
      const std::string v = needValue();
      int n = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size() || n < 1) {
        Malformed(Fill(text::kBadValue, {name, v, "a whole number of at least 1"}));
      }
      o.jobs = n;
    } else if (name == "--memory") {
      const std::string v = needValue();
      double amount = 0;
      const char* end = v.data() + v.size();
      const auto [stop, ec] = std::from_chars(v.data(), end, amount);
      std::string_view unit(stop, static_cast<std::size_t>(end - stop));
      double scale = 0;
      if (unit.empty() || unit == "B") scale = 1;
      if (unit == "K" || unit == "KiB") scale = 1024.0;
      if (unit == "M" || unit == "MiB") scale = 1024.0 * 1024;
      if (unit == "G" || unit == "GiB") scale = 1024.0 * 1024 * 1024;
      if (unit == "T" || unit == "TiB") scale = 1024.0 * 1024 * 1024 * 1024;
      if (ec != std::errc() || scale == 0 || !(amount * scale >= 1 << 20) ||
          !(amount * scale < 1e18)) {
        Malformed(
            Fill(text::kBadValue, {name, v, "an amount of memory of at least 1M (512M, 4G)"}));
      }
      o.memory = static_cast<std::uint64_t>(amount * scale);
    } else if (name == "--report") {
      o.report = needValue();
      if (o.report.empty()) Malformed(Fill(text::kEmptyFileName, {name}));
    } else if (name == "--format") {
      o.format = needValue();
      if (!o.format.empty() && o.format[0] == '.') o.format.erase(0, 1);
      if (o.format.empty() || !FormatFromExtension("x." + o.format)) {
        Malformed(
            Fill(text::kBadValue,
                 {name, o.format, "a picture format's extension (bmp, png, jpg, webp, tif, tga)"}));
      }
    } else if (name == "--equalize") {
      o.settings.push_back(value ? "--equalize=" + std::string(*value) : std::string(name));
    } else if (std::find(std::begin(kSettingValues), std::end(kSettingValues), name) !=
               std::end(kSettingValues)) {
      o.settings.push_back(std::string(name) + "=" + needValue());
    } else if (std::find(std::begin(kSettingFlags), std::end(kSettingFlags), name) !=
               std::end(kSettingFlags)) {
      noValue();
      o.settings.emplace_back(name);
    } else {
      Malformed(Fill(text::kUnknownOption, {arg}));
    }
  }
  if (o.inputs.empty()) Malformed("no INPUT file or folder given");
  if (o.outDir.empty()) Malformed("no output folder given (-o OUTDIR)");
  return o;
}

// The pixels a picture file holds, from its header alone (width, height);
// nullopt where the header does not say it plainly (TIFF, a JPEG without an
// early frame header), and such a file runs alone.
std::optional<std::pair<std::uint64_t, std::uint64_t>> HeaderSize(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  unsigned char h[64 * 1024];
  const std::size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  auto be16 = [&](std::size_t i) { return std::uint64_t{h[i]} << 8 | h[i + 1]; };
  auto le16 = [&](std::size_t i) { return std::uint64_t{h[i]} | std::uint64_t{h[i + 1]} << 8; };
  auto be32 = [&](std::size_t i) { return be16(i) << 16 | be16(i + 2); };
  auto le32 = [&](std::size_t i) { return le16(i) | le16(i + 2) << 16; };
  const auto format = FormatFromContent(h, n);
  if (!format) return std::nullopt;
  switch (*format) {
    case PictureFormat::kPng:
      if (n >= 24) return std::pair{be32(16), be32(20)};
      break;
    case PictureFormat::kBmp:
      if (n >= 26) {
        const std::int64_t height = static_cast<std::int32_t>(le32(22));
        return std::pair{le32(18), static_cast<std::uint64_t>(height < 0 ? -height : height)};
      }
      break;
    case PictureFormat::kTga:
      if (n >= 16) return std::pair{le16(12), le16(14)};
      break;
    case PictureFormat::kWebp:
      if (n >= 31 && std::memcmp(h + 12, "VP8X", 4) == 0) {
        return std::pair{(le32(24) & 0xFFFFFF) + 1, (le32(27) & 0xFFFFFF) + 1};
      }
      if (n >= 30 && std::memcmp(h + 12, "VP8 ", 4) == 0) {
        return std::pair{le16(26) & 0x3FFF, le16(28) & 0x3FFF};
      }
      if (n >= 25 && std::memcmp(h + 12, "VP8L", 4) == 0) {
        const std::uint64_t bits = le32(21);
        return std::pair{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
      }
      break;
    case PictureFormat::kJpeg:
      for (std::size_t i = 2; i + 9 < n;) {
        if (h[i] != 0xFF) break;
        const unsigned marker = h[i + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
          return std::pair{be16(i + 7), be16(i + 5)};
        }
        i += 2 + static_cast<std::size_t>(be16(i + 2));
      }
      break;
    case PictureFormat::kTiff:
      break;
  }
  return std::nullopt;
}

// What one file's run holds at its peak: the source at 16 bits a channel
// (the most a file can ask for), the mask, a tile as large as the source, and
// the file's own bytes for the codecs. Unknown: more than any budget.
std::uint64_t WorkingSet(const fs::path& path) {
  const auto size = HeaderSize(path);
  std::error_code ec;
  const std::uint64_t file = fs::file_size(path, ec);
  if (!size || ec) return UINT64_MAX;
  const std::uint64_t pixels = size->first * size->second;
  if (size->first != 0 && pixels / size->first != size->second) return UINT64_MAX;
  return pixels * (8 + 1 + 8) + file + (std::uint64_t{16} << 20);
}

// The memory budget: a run waits until its working set fits beside the
// others'; one larger than the whole budget runs once it is alone.
class Budget {
 public:
  explicit Budget(std::uint64_t limit) : limit_(limit) {}
  std::uint64_t Take(std::uint64_t bytes) {
    if (limit_ == 0) return 0;
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard,
                  [&] { return used_ == 0 || (bytes <= limit_ && used_ + bytes <= limit_); });
    const std::uint64_t taken = bytes > limit_ ? limit_ : bytes;
    used_ += taken;
    return taken;
  }
  void Give(std::uint64_t taken) {
    if (limit_ == 0) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      used_ -= taken;
    }
    changed_.notify_all();
  }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
};

// One file of the batch.
struct Item {
  fs::path input;
  fs::path output;
};

bool Inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  const fs::path f = fs::weakly_canonical(folder, ec);
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // the trailing separator's empty name
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// The pictures of the inputs, each with its output path: a folder's pictures
// (found by extension) keep their path below the folder, a file its name.
// What cannot be listed goes to `missing`. Files already inside the output
// folder are left out, so a batch whose output lies inside its input does not
// take its own tiles for sources the next time.
std::vector<Item> Collect(const BatchOptions& o, std::vector<std::string>& missing) {
  std::vector<Item> items;
  const fs::path out(o.outDir);
  auto add = [&](const fs::path& input, const fs::path& relative) {
    fs::path target = out / relative;
    if (!o.format.empty()) target.replace_extension("." + o.format);
    items.push_back({input, target});
  };
  for (const std::string& name : o.inputs) {
    const fs::path input(name);
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (fs::is_directory(status)) {
      std::vector<fs::path> found;
      auto visit = [&](const fs::directory_entry& e) {
        std::error_code fileError;
        if (e.is_regular_file(fileError) && FormatFromExtension(e.path().string()) &&
            !Inside(e.path(), out)) {
          found.push_back(e.path());
        }
      };
      const auto opts = fs::directory_options::skip_permission_denied;
      if (o.recursive) {
        for (const auto& e : fs::recursive_directory_iterator(input, opts, ec)) visit(e);
      } else {
        for (const auto& e : fs::directory_iterator(input, opts, ec)) visit(e);
      }
      std::sort(found.begin(), found.end());
      for (const fs::path& p : found) add(p, p.lexically_relative(input));
    } else if (fs::is_regular_file(status)) {
      add(input, input.filename());
    } else {
      missing.push_back(name);
    }
  }
  return items;
}

// The settings a tile is made with, as one line: what decides its pixels and
// its format, as given (sizes in percent included), never the thread count or
// the pixel limit.
std::string SettingsKey(const std::vector<std::string>& settings, const std::string& format) {
  std::string key = std::string(kVersionText) + ";format=" + format;
  for (const std::string& a : settings) {
    if (a.starts_with("--threads=") || a.starts_with("--max-pixels=")) continue;
    key += ";" + a;
  }
  return key;
}

std::optional<std::string> Stamp(const fs::path& path) {
  char buffer[512];
  const ssize_t n = getxattr(path.c_str(), kStampAttribute, buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Whether `output` is newer than `input` and was made with `key`.
bool UpToDate(const Item& item, const std::string& key) {
  struct stat in {
  }, out{};
  if (stat(item.input.c_str(), &in) != 0 || stat(item.output.c_str(), &out) != 0) return false;
  const auto newer =
      out.st_mtim.tv_sec > in.st_mtim.tv_sec ||
      (out.st_mtim.tv_sec == in.st_mtim.tv_sec && out.st_mtim.tv_nsec >= in.st_mtim.tv_nsec);
  return newer && Stamp(item.output) == key;
}

std::string Json(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string Number(double v) {
  if (!(v < 1e300)) return "null";  // infinity: a seam where there is no line but the wrap
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

const char* MethodName(int method) {
  switch (method) {
    case MethodPaste:
      return "paste";
    case MethodFadeMix:
      return "fade-mix";
    case MethodMaskEdgeColor:
      return "mask-edge-color";
    default:
      return "balanced-blend";
  }
}

// Sizes in percent ("--tile 75%,75%"): each term "N%" or "N.N%" becomes
// whole pixels of its base, rounded down (at least 1 for a size), for each
// picture. Region terms are of the picture's width and height, tile terms of
// the region's, shift terms of the tile's. Whole numbers stay as they are,
// and so does anything malformed, for the single-file parser to refuse in
// its own words.
std::string Resolve(std::string_view list, const int* bases, const bool* sizes, int count,
                    int* values) {
  const std::string original(list);
  std::string out;
  for (int i = 0; i < count; ++i) {
    const std::size_t comma = list.find(',');
    std::string_view term = list.substr(0, comma);
    std::string piece(term);
    if (term.size() > 1 && term.back() == '%') {
      double percent = 0;
      const auto [end, ec] = std::from_chars(term.data(), term.data() + term.size() - 1, percent);
      if (ec == std::errc() && end == term.data() + term.size() - 1 && percent >= 0 &&
          percent <= 1000) {
        long long v = static_cast<long long>(percent * bases[i] / 100.0 + 1e-9);
        if (sizes[i] && v < 1) v = 1;
        piece = std::to_string(v);
      }
    }
    int n = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // Anything malformed: the list as given, so the message shows it.
    if (ec != std::errc() || end != piece.data() + piece.size()) return original;
    values[i] = n;
    if (i > 0) out += ',';
    out += piece;
    if (comma == std::string_view::npos) {
      if (i + 1 < count) return original;
      list = {};
    } else {
      list.remove_prefix(comma + 1);
    }
  }
  return list.empty() ? out : original;
}

// The single-file arguments for a width x height picture.
std::vector<std::string> SingleArguments(const std::vector<std::string>& settings, int width,
                                         int height) {
  auto find = [&](std::string_view name) -> std::string_view {
    std::string_view found;
    for (const std::string& a : settings) {
      if (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=') {
        found = std::string_view(a).substr(name.size() + 1);
      }
    }
    return found;
  };
  std::vector<std::string> args = {"SOURCE", "-o", "TILE"};
  int region[4] = {0, 0, width, height};
  const bool regionSizes[4] = {false, false, true, true};
  int bases[4] = {width, height, width, height};
  std::string resolvedRegion, resolvedTile, resolvedShift;
  if (const auto r = find("--region"); !r.empty()) {
    resolvedRegion = Resolve(r, bases, regionSizes, 4, region);
  }
  int tile[2] = {region[2], region[3]};
  const bool tileSizes[2] = {true, true};
  int tileBases[2] = {region[2], region[3]};
  if (const auto t = find("--tile"); !t.empty())
    resolvedTile = Resolve(t, tileBases, tileSizes, 2, tile);
  int shift[2] = {0, 0};
  const bool shiftSizes[2] = {false, false};
  if (const auto m = find("--shift"); !m.empty())
    resolvedShift = Resolve(m, tile, shiftSizes, 2, shift);
  for (const std::string& a : settings) {
    if (a.starts_with("--region=")) {
      args.push_back("--region=" + resolvedRegion);
    } else if (a.starts_with("--tile=")) {
      args.push_back("--tile=" + resolvedTile);
    } else if (a.starts_with("--shift=")) {
      args.push_back("--shift=" + resolvedShift);
    } else {
      args.push_back(a);
    }
  }
  return args;
}

struct Outcome {
  enum Kind { Made, Skipped, Failed } kind = Failed;
  std::string error;
  std::string reason;
  CompositionParams settings;
  std::optional<SeamScores> seams;
  double seconds = 0;
  std::string note;  // what the format could not hold
  bool polish = false;
};

Outcome Process(const Item& item, const std::vector<std::string>& raw, const Options& settings,
                const std::string& key, int threads, bool scores) {
  Outcome r;
  try {
    ReadOptions readOptions;
    readOptions.maxPixels = settings.maxPixels;
    readOptions.regularFilesOnly = true;
    // Reading, the engine and the encoder all run on this job's share of the
    // threads, so the jobs side by side never ask for more than every core.
    RunWithThreads(threads, [&] {
      PictureFile file = ReadPicture(item.input.string(), readOptions);
      std::visit(
          [&](auto& picture) {
            using Px = typename std::decay_t<decltype(picture)>::Pixel;
            const Options resolved =
                ParseArguments(SingleArguments(raw, picture.Width(), picture.Height()));
            r.settings = ResolveSettings(resolved, picture.Width(), picture.Height());
            const CompositionParams& p = r.settings;
            BasicPicture<Px> tile;
            BasicExecuteTargets<Px> targets;
            targets.destination = &tile;
            targets.skipUnreadMask = true;
            targets.polish = resolved.polish;
            if (resolved.equalizeRadius) targets.equalize = *resolved.equalizeRadius;
            r.polish = resolved.polish;
            PlainProgressBar bar;
            ExecuteComposition(picture, p, bar, targets);
            if (scores) {
              r.seams = MeasureSeams(tile, picture, Rect{p.Ox, p.Oy, p.Ox + p.Sx, p.Oy + p.Sy},
                                     p.Mx, p.My);
            }
            picture.Release();  // its memory back before the encoder's
            std::error_code ec;
            fs::create_directories(item.output.parent_path(), ec);
            WriteOptions writeOptions;
            writeOptions.iccProfile = file.iccProfile;
            const WriteResult written = WritePicture(item.output.string(), tile, writeOptions);
            r.note = written.Describe(item.output.string());
          },
          file.picture);
    });
    // After the tile is in place: a batch stopped in between finds no stamp
    // and makes the tile again.
    setxattr(item.output.c_str(), kStampAttribute, key.data(), key.size(), 0);
    r.kind = Outcome::Made;
  } catch (const UsageError& e) {
    r.error = e.what();
  } catch (const Error& e) {
    r.error = e.what();
    r.reason = e.Reason();
  } catch (const std::bad_alloc&) {
    r.error = msg::kOutOfMemory;
  }
  return r;
}

std::string ReportLine(const Item& item, const Outcome& r) {
  std::string line = "{\"input\":" + Json(item.input.string()) +
                     ",\"output\":" + Json(item.output.string()) + ",\"status\":\"" +
                     (r.kind == Outcome::Made      ? "made"
                      : r.kind == Outcome::Skipped ? "skipped"
                                                   : "failed") +
                     "\"";
  if (r.kind == Outcome::Made) {
    const CompositionParams& p = r.settings;
    line += ",\"settings\":{\"region\":[" + std::to_string(p.Ox) + "," + std::to_string(p.Oy) +
            "," + std::to_string(p.Sx) + "," + std::to_string(p.Sy) + "],\"tile\":[" +
            std::to_string(p.Dx) + "," + std::to_string(p.Dy) + "],\"shift\":[" +
            std::to_string(p.Mx) + "," + std::to_string(p.My) + "],\"method\":\"" +
            MethodName(p.Method) + "\",\"pile\":[" + (p.PileToRight ? "true" : "false") + "," +
            (p.PileToLower ? "true" : "false") +
            "],\"mask_smooth\":" + std::to_string(p.MaskSmooth) +
            ",\"polish\":" + (r.polish ? "true" : "false") + "}";
    if (r.seams) {
      line += ",\"seams\":{\"score_x\":" + Number(r.seams->scoreX) +
              ",\"score_y\":" + Number(r.seams->scoreY) +
              ",\"worst_x\":" + Number(r.seams->worstX) +
              ",\"worst_y\":" + Number(r.seams->worstY) + ",\"detail\":" + Number(r.seams->detail) +
              "}";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    line += std::string(",\"seconds\":") + seconds;
  }
  if (r.kind == Outcome::Failed) {
    line += ",\"error\":" + Json(r.error);
    if (!r.reason.empty()) line += ",\"reason\":" + Json(r.reason);
  }
  return line + "}\n";
}

// The batch's one bar: "[#########           ]  45% 9/20".
std::string BarLine(std::size_t done, std::size_t total) {
  constexpr std::size_t kWidth = 30;
  const std::size_t filled = total == 0 ? kWidth : done * kWidth / total;
  const std::size_t percent = total == 0 ? 100 : done * 100 / total;
  char tail[48];
  std::snprintf(tail, sizeof tail, "] %3zu%% %zu/%zu", percent, done, total);
  return "[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + tail;
}

void Print(std::FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

}  // namespace

int RunBatch(const std::vector<std::string>& args) {
  BatchOptions o;
  Options settings;
  try {
    o = ParseBatch(args);
    if (o.help) {
      std::fputs(BatchUsageText().c_str(), stdout);
      return kExitOk;
    }
    // The settings are read once, as for one file, so a malformed one stops
    // the batch before any file is touched.
    settings = ParseArguments(SingleArguments(o.settings, 1000, 1000));
  } catch (const UsageError& e) {
    Print(stderr, std::string("seamwright-cli: ") + e.what() + "\n");
    if (e.Hint()) Print(stderr, std::string(text::kUsageHint) + "\n");
    return kExitUsage;
  }

  std::vector<std::string> missing;
  const std::vector<Item> items = Collect(o, missing);
  int failed = 0;
  for (const std::string& name : missing) {
    Print(stderr, "seamwright-cli: " + msg::Format(msg::kCannotOpenFile, name) + "\n");
    ++failed;
  }

  std::FILE* report = nullptr;
  if (!o.report.empty()) {
    report = std::fopen(o.report.c_str(), "w");
    if (report == nullptr) {
      Print(stderr, "seamwright-cli: " + msg::Format(msg::kCannotCreateFile, o.report) + "\n");
      return kExitFailure;
    }
  }

  const int cores = DefaultThreadCount();
  const int jobs =
      std::max(1, std::min<int>(o.jobs > 0 ? o.jobs : cores,
                                static_cast<int>(std::max<std::size_t>(items.size(), 1))));
  // Each job gets its share of the cores, so the jobs together use every core
  // once: --threads, when given, is the share.
  const int threads = settings.threads > 0 ? settings.threads : std::max(1, cores / jobs);
  const std::string format = o.format;
  const bool terminal = isatty(STDERR_FILENO);

  Budget budget(o.memory);
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::size_t done = 0;
  int made = 0, skipped = 0;
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= items.size()) return;
      const Item& item = items[i];
      const std::string key = SettingsKey(o.settings, format);
      const auto start = std::chrono::steady_clock::now();
      Outcome r;
      if (!o.force && UpToDate(item, key)) {
        r.kind = Outcome::Skipped;
      } else {
        const std::uint64_t taken = budget.Take(o.memory ? WorkingSet(item.input) : 0);
        r = Process(item, o.settings, settings, key, threads, report != nullptr);
        // Blocks below malloc's mapping threshold stay in this thread's arena
        // when freed; under a budget they go back before the next file starts.
        if (o.memory) malloc_trim(0);
        budget.Give(taken);
      }
      r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::lock_guard<std::mutex> guard(lock);
      ++done;
      if (r.kind == Outcome::Made) ++made;
      if (r.kind == Outcome::Skipped) ++skipped;
      if (terminal) Print(stderr, "\r\x1b[K");
      if (r.kind == Outcome::Failed) {
        ++failed;
        Print(stderr, "seamwright-cli: " + item.input.string() + ": " + r.error +
                          (r.reason.empty() ? "" : " (" + r.reason + ")") + "\n");
      } else if (!r.note.empty()) {
        Print(stderr, "seamwright-cli: " + r.note + "\n");
      }
      if (report != nullptr) Print(report, ReportLine(item, r));
      if (terminal) Print(stderr, BarLine(done, items.size()));
    }
  };
  std::vector<std::thread> pool;
  for (int j = 1; j < jobs; ++j) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (terminal) Print(stderr, "\r\x1b[K");
  if (report != nullptr) std::fclose(report);
  Print(stdout, std::to_string(made) + " made, " + std::to_string(skipped) + " skipped, " +
                    std::to_string(failed) + " failed\n");
  return failed > 0 ? kExitFailure : kExitOk;
}

void PrepareBatch() {
  // The blocks are few and large, so sharing one arena costs nothing.
  mallopt(M_ARENA_MAX, 1);
  // Each file asks for the same block sizes as the last: below the engine's
  // own mapping size they stay in the heap for the next file instead of
  // coming back as fresh, faulting pages (glibc would otherwise map the first
  // of each size and hand the top of the heap back whenever it grew). Under
  // --memory the jobs trim explicitly after each file.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

std::string BatchUsageText() {
  return R"(Usage: seamwright-cli batch INPUT... -o OUTDIR [options] [settings]

Makes a tile of every picture given: INPUTs are picture files or folders (their
pictures, found by extension; with -r also those of every folder below). Each
tile goes to OUTDIR under the input's path below its folder (a file given by
itself: under its name), in the input's format unless --format names another.

  -o, --output OUTDIR      folder for the tiles (made where missing)
  -r, --recursive          also the pictures of every folder below each INPUT
  --format EXT             the tiles' format: bmp, png, jpg, webp, tif or tga
  --jobs N                 files at once (default: every core); the engine's
                           threads are shared out among them
  --memory LIMIT           bound the files' working sets together (512M, 4G):
                           a file waits until its share fits, and one larger
                           than LIMIT runs alone
  --force                  make every tile, also one that is up to date
  --report FILE            one JSON record a line per file: input, output,
                           status (made, skipped, failed), settings, seam scores,
                           seconds, or the error
  settings                 as for one file: --region, --tile, --shift, --method,
                           --[no-]pile-right, --[no-]pile-lower, --mask-smooth,
                           --polish, --equalize[=RADIUS], --max-pixels, --threads
                           (each job's threads). Sizes
                           may be given in percent: --region of the picture,
                           --tile of the region, --shift of the tile
                           (--tile 75%,75% --shift 50%,50%)

A tile newer than its input and made with the same settings is skipped. A file
that fails is reported and the batch goes on. Every tile is written to a
temporary file first, so an interrupted batch (Ctrl-C) leaves each finished
tile complete and no partial one.

Exit status: 0 every file made or skipped; 1 any failed; 2 bad arguments.
)";
}

}  // namespace sw::cli
