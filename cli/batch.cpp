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

#include "cli/material.h"
#include "cli/material_roles.h"
#include "cli/options.h"
#include "cli/outputcheck.h"
#include "cli/run.h"
#include "cli/texts.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "io/picturefile.h"
#include "job/report.h"

namespace fs = std::filesystem;

namespace sw::cli {
namespace {

using text::Fill;

// Where a tile records the settings it was made with, so that a later batch
// with the same settings skips it. A file system without user attributes
// simply never skips.
constexpr const char* kStampAttribute = "user.seamwright.settings";

// What one file's run holds at its peak, from its header alone: the source
// at its depth (8 bytes a pixel at 8 or 16 bits, the most such a file asks
// for; 16 at float), the mask, a tile as large as the source, and the file's
// own bytes for the codecs. A header that does not say plainly (a JPEG
// without a frame header before its scan, a file of no format): more than any
// budget, and such a file runs alone.
std::uint64_t WorkingSet(const fs::path& path) {
  const auto header = ProbePictureFile(path.string());
  std::error_code ec;
  const std::uint64_t file = fs::file_size(path, ec);
  if (!header || ec) return UINT64_MAX;
  const std::uint64_t pixels = header->width * header->height;
  if (header->width != 0 && pixels / header->width != header->height) return UINT64_MAX;
  const std::uint64_t pixel = header->bitsPerChannel > 16 ? sizeof(ColourF) : sizeof(Colour16);
  const std::uint64_t rest = file + (std::uint64_t{16} << 20);
  // A claim too large to count counts as larger than any budget.
  if (rest < file || pixels > (UINT64_MAX - rest) / (pixel + 1 + pixel)) return UINT64_MAX;
  return pixels * (pixel + 1 + pixel) + rest;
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
// What cannot be listed or read goes to `missing`, a line each. Files already
// inside the output folder are left out, so a batch whose output lies inside
// its input does not take its own tiles for sources the next time.
std::vector<Item> Collect(const Options& o, std::vector<std::string>& missing) {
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
      // A folder inside OUTDIR has no earlier tiles among its pictures to leave out.
      const bool below = Inside(input, out);
      const auto found = PicturesInFolder(
          input, o.recursive, [&](const fs::path& p) { return below || !Inside(p, out); }, missing);
      for (const fs::path& p : found) add(p, p.lexically_relative(input));
    } else if (fs::is_regular_file(status)) {
      add(input, input.filename());
    } else {
      missing.push_back(msg::Format(msg::kCannotOpenFile, name));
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

struct Outcome {
  enum Kind { Made, Skipped, Failed } kind = Failed;
  std::string error;
  std::string reason;
  std::optional<Json> report;  // the one-file report, with --report
  std::string note;            // what the format could not hold
};

// One file: read, the tile job (as for one file), write the tile.
Outcome Process(const Item& item, const Options& settings, const std::string& key, int threads) {
  Outcome r;
  try {
    ReadOptions readOptions;
    readOptions.maxPixels = settings.maxPixels;
    readOptions.regularFilesOnly = true;
    readOptions.keepFloat = true;
    // Reading, the engine and the encoder all run on this job's share of the
    // threads, so the jobs side by side never ask for more than every core.
    RunWithThreads(threads, [&] {
      PictureFile file = ReadPicture(item.input.string(), readOptions);
      const auto run = [&](auto& picture) {
        PlainProgressBar bar;
        auto made = MakeTile(settings, picture, bar);
        r.report = std::move(made.report);
        picture.Release();  // its memory back before the encoder's
        std::error_code ec;
        fs::create_directories(item.output.parent_path(), ec);
        const WriteResult written =
            WritePicture(item.output.string(), made.outputs.tile,
                         OutputWriteOptions(settings, file.iccProfile, file.layout));
        r.note = written.Describe(item.output.string());
      };
      // A float file (OpenEXR, float TIFF) runs at float.
      if (file.floatPicture) {
        run(*file.floatPicture);
      } else {
        std::visit(run, file.picture);
      }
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

// A batch line: the input, the output and the status, then the one-file
// report (made) or the error (failed).
std::string ReportLine(const Item& item, const Outcome& r) {
  Json line = {{"input", item.input.string()},
               {"output", item.output.string()},
               {"status", r.kind == Outcome::Made      ? "made"
                          : r.kind == Outcome::Skipped ? "skipped"
                                                       : "failed"}};
  if (r.report) {
    for (const auto& [key, value] : r.report->items()) line[key] = value;
  }
  if (r.kind == Outcome::Failed) {
    line["error"] = r.error;
    if (!r.reason.empty()) line["reason"] = r.reason;
  }
  return sw::ReportLine(line);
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

// batch --material: the files grouped into sets by their names, each set
// tiled as one material on every core, one set after another. The report has
// a line for each map, as for single files.
int RunMaterialSets(const Options& o, const std::vector<Item>& items, int failed,
                    std::FILE* report) {
  std::vector<std::string> paths;
  for (const Item& item : items) paths.push_back(item.input.string());
  std::vector<std::string> unnamed;
  std::vector<MaterialSet> sets;
  try {
    sets = GroupMaterials(paths, &unnamed);
  } catch (const std::invalid_argument& e) {
    Print(stderr, std::string("seamwright-cli: ") + e.what() + "\n");
    return kExitUsage;
  }
  for (const std::string& name : unnamed) {
    Print(stderr, "seamwright-cli: " + NoRoleMessage(name) + "\n");
    ++failed;
  }
  auto outputOf = [&](const std::string& input) {
    for (const Item& item : items)
      if (item.input.string() == input) return item.output.string();
    return std::string();
  };
  int made = 0;
  for (const MaterialSet& set : sets) {
    std::vector<std::string> maps;
    for (const MaterialMap& m : set.maps) maps.push_back(m.path);
    Outcome r;
    MaterialPlan plan;
    std::optional<Json> record;
    std::vector<std::string> notes;
    try {
      plan = PlanMaterial(o, maps, o.outDir);
      for (MaterialFile& f : plan.files) f.output = outputOf(f.input);
      PlainProgressBar bar;
      RunWithThreads(o.threads, [&] { record = MakeMaterial(o, plan, bar, notes); });
      r.kind = Outcome::Made;
    } catch (const UsageError& e) {
      r.error = e.what();
    } catch (const Error& e) {
      r.error = e.what();
      r.reason = e.Reason();
    } catch (const std::bad_alloc&) {
      r.error = msg::kOutOfMemory;
    }
    if (r.kind == Outcome::Made) {
      ++made;
      for (const std::string& n : notes) Print(stderr, "seamwright-cli: " + n + "\n");
    } else {
      ++failed;
      Print(stderr, "seamwright-cli: " + set.maps[0].path + " (" + set.stem + "): " + r.error +
                        (r.reason.empty() ? "" : " (" + r.reason + ")") + "\n");
    }
    if (report == nullptr) continue;
    for (std::size_t i = 0; i < set.maps.size(); ++i) {
      Outcome line = r;
      if (record) line.report = Json((*record)["maps"][i]);
      if (line.report) {
        line.report->erase("input");
        line.report->erase("output");
        line.report->erase("role");
      }
      Print(report, ReportLine(Item{set.maps[i].path, outputOf(set.maps[i].path)}, line));
    }
  }
  if (report != nullptr) std::fclose(report);
  Print(stdout, std::to_string(made) + (made == 1 ? " material made, " : " materials made, ") +
                    std::to_string(failed) + " failed\n");
  return failed > 0 ? kExitFailure : kExitOk;
}

}  // namespace

int RunBatch(const std::vector<std::string>& args) {
  Options o;
  try {
    // Every setting is read once, before any file is touched, so a malformed
    // one stops the batch.
    o = ParseBatchArguments(args);
  } catch (const UsageError& e) {
    Print(stderr, std::string("seamwright-cli: ") + e.what() + "\n");
    if (e.Hint()) Print(stderr, std::string(text::kUsageHint) + "\n");
    return kExitUsage;
  }
  if (o.help) {
    std::fputs(BatchUsageText().c_str(), stdout);
    return kExitOk;
  }
  if (o.version) {
    Print(stdout, std::string(kVersionText) + "\n");
    return kExitOk;
  }

  std::vector<std::string> missing;
  const std::vector<Item> items = Collect(o, missing);
  int failed = 0;
  if (const auto clashes =
          BatchClashes(o.inputs, o.outDir, items, o.report ? o.reportFile : std::string());
      !clashes.empty()) {
    for (const std::string& line : clashes) Print(stderr, "seamwright-cli: " + line + "\n");
    return kExitUsage;
  }
  for (const std::string& line : missing) {
    Print(stderr, "seamwright-cli: " + line + "\n");
    ++failed;
  }

  std::FILE* report = nullptr;
  if (o.report) {
    report = std::fopen(o.reportFile.c_str(), "w");
    if (report == nullptr) {
      Print(stderr, "seamwright-cli: " + msg::Format(msg::kCannotCreateFile, o.reportFile) + "\n");
      return kExitFailure;
    }
  }

  if (o.material) return RunMaterialSets(o, items, failed, report);

  const int cores = DefaultThreadCount();
  const int jobs =
      std::max(1, std::min<int>(o.jobs > 0 ? o.jobs : cores,
                                static_cast<int>(std::max<std::size_t>(items.size(), 1))));
  // Each job gets its share of the cores, so the jobs together use every core
  // once: --threads, when given, is the share.
  const int threads = o.threads > 0 ? o.threads : std::max(1, cores / jobs);
  const std::string key = SettingsKey(o.settingArgs, o.format);
  const bool terminal = isatty(STDERR_FILENO);

  Budget budget(o.memory);
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::size_t done = 0;
  int made = 0, skipped = 0;
  // The report's lines in the order of the inputs: a line waits until every
  // line before it is written.
  std::vector<std::optional<std::string>> lines(report != nullptr ? items.size() : 0);
  std::size_t nextLine = 0;
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= items.size()) return;
      const Item& item = items[i];
      Outcome r;
      if (!o.force && UpToDate(item, key)) {
        r.kind = Outcome::Skipped;
      } else {
        const std::uint64_t taken = budget.Take(o.memory ? WorkingSet(item.input) : 0);
        r = Process(item, o, key, threads);
        // Blocks below malloc's mapping threshold stay in this thread's arena
        // when freed; under a budget they go back before the next file starts.
        if (o.memory) malloc_trim(0);
        budget.Give(taken);
      }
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
      if (report != nullptr) {
        lines[i] = ReportLine(item, r);
        for (; nextLine < lines.size() && lines[nextLine]; ++nextLine) {
          Print(report, *lines[nextLine]);
          lines[nextLine].reset();
        }
      }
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

}  // namespace sw::cli
