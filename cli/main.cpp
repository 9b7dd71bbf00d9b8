// seamwright-cli: the window's Execute and Save from the command line.
//
// Order of work: parse the arguments, read the source, check the settings
// against its size, run the engine, and only then write the outputs: each to
// a temporary file first, and the files are replaced only once all were
// written, so any failure leaves every output file as it was.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/automatic.h"
#include "cli/batch.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/texts.h"
#include "engine/error.h"
#include "engine/execute.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "engine/seams.h"
#include "io/picturefile.h"
#include "io/safereplace.h"
#include "platform/sysmemory.h"

namespace {

void PrintLine(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fputc('\n', to);
}

void PrintError(std::string_view text) {
  std::string line = "seamwright-cli: ";
  line += text;
  PrintLine(stderr, line);
}

// One line for a failure: the message, then the English reason when the
// failing code gave one ("ｽﾄﾘｰﾑからの読み込みｴﾗｰ: PNG: CRC error in chunk IDAT").
void PrintFailure(const sw::Error& e) {
  std::string text = e.what();
  if (!e.Reason().empty()) text += ": " + e.Reason();
  PrintError(text);
}

// An output's format: its name's extension, and BMP for standard output or a
// name that names no format (as every output was written before).
sw::PictureFormat OutputFormat(const std::string& name) {
  if (name == "-") return sw::PictureFormat::kBmp;
  return sw::FormatFromExtension(name).value_or(sw::PictureFormat::kBmp);
}

// All of `text`, or sw::Error with the write error.
void WriteText(int fd, const std::string& text) {
  const char* from = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t put = write(fd, from, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw sw::Error(sw::msg::kStreamWrite);
    from += put;
    left -= static_cast<std::size_t>(put);
  }
}

// Every output goes to its temporary file first; the files are replaced only
// once all were written. A pipe or device (or "-", standard output) cannot
// wait in a temporary: it is written once every file is ready. `report`, when
// not null, is the --report record, written with the pictures (to standard
// output last, after every picture file is in place). What a format could not
// hold is told, one line each, once everything was written.
template <class Px>
void WriteOutputs(const sw::cli::Options& options, const sw::BasicPicture<Px>& tile,
                  const sw::Picture& mask, const sw::BasicPicture<Px>& preview,
                  const std::vector<std::uint8_t>& iccProfile, const std::string* report) {
  using namespace sw;
  enum class Kind { kPicture, kMask, kReport };
  struct Output {
    const std::string& name;
    Kind kind;
    const BasicPicture<Px>* picture;        // for kPicture
    std::unique_ptr<FileReplacement> file;  // null: standard output
    WriteResult result;
  };
  const std::string standardOutput = "-";
  std::vector<Output> outputs;
  outputs.push_back({options.tileFile, Kind::kPicture, &tile, nullptr, {}});
  if (!options.maskFile.empty()) {
    outputs.push_back({options.maskFile, Kind::kMask, nullptr, nullptr, {}});
  }
  if (!options.previewFile.empty()) {
    outputs.push_back({options.previewFile, Kind::kPicture, &preview, nullptr, {}});
  }
  if (report != nullptr) {
    outputs.push_back({options.reportFile.empty() ? standardOutput : options.reportFile,
                       Kind::kReport,
                       nullptr,
                       nullptr,
                       {}});
  }
  WriteOptions writeOptions;
  if (options.quality) writeOptions.jpegQuality = writeOptions.webpQuality = *options.quality;
  writeOptions.webpLossless = !options.lossy;
  const auto encode = [&](Output& o, int fd) {
    if (o.kind == Kind::kReport) {
      WriteText(fd, *report);
      return;
    }
    const PictureFormat format = OutputFormat(o.name);
    if (o.kind == Kind::kMask) {
      WriteOptions maskOptions = writeOptions;  // the mask is no colour picture
      maskOptions.iccProfile.clear();
      o.result = EncodePictureToFd(fd, format, mask, maskOptions);
    } else {
      writeOptions.iccProfile = iccProfile;
      o.result = EncodePictureToFd(fd, format, *o.picture, writeOptions);
      writeOptions.iccProfile.clear();
    }
  };
  // Every target is checked before anything is written.
  for (Output& o : outputs) {
    if (o.name != "-") o.file = std::make_unique<FileReplacement>(o.name);
  }
  for (Output& o : outputs) {
    if (o.file && !o.file->Direct()) {
      encode(o, o.file->Fd());
      o.file->Finish();
    }
  }
  for (Output& o : outputs) {
    if (!o.file && o.kind != Kind::kReport) {
      encode(o, STDOUT_FILENO);
    } else if (o.file && o.file->Direct()) {
      encode(o, o.file->Fd());
      o.file->Finish();
    }
  }
  for (Output& o : outputs) {
    if (o.file) o.file->Commit();
  }
  for (Output& o : outputs) {
    if (!o.file && o.kind == Kind::kReport) encode(o, STDOUT_FILENO);
  }
  for (const Output& o : outputs) {
    const std::string note = o.result.Describe(o.name == "-" ? "standard output" : o.name);
    if (!note.empty()) PrintError(note);
  }
}

// Settings, the engine and the outputs, at the source's own depth.
template <class Px>
int RunAtDepth(const sw::cli::Options& options, sw::BasicPicture<Px>& source,
               const std::vector<std::uint8_t>& iccProfile) {
  using namespace sw;
  using namespace sw::cli;

  CompositionParams settings;
  try {
    settings = ResolveSettings(options, source.Width(), source.Height());
  } catch (const UsageError& e) {
    PrintError(e.what());
    return kExitUsage;
  }

  // What the picture decides: its lighting flattened before the fold, then
  // the tile and origin found in it (on the flattened picture, as folded).
  std::optional<Findings> found;
  try {
    if (options.flattenRadius) {
      const int radius = *options.flattenRadius;
      FlattenLighting(source,
                      radius > 0 ? radius : DefaultLightingRadius(settings.Sx, settings.Sy));
    }
    if (options.tileAuto || options.originAuto) {
      found = FindInPicture(source, settings, options.tileAuto, options.tileRangeMin,
                            options.tileRangeMax, options.originAuto, options.polish);
      settings = ResolveSettings(options, source.Width(), source.Height(), &*found);
    }
  } catch (const UsageError& e) {
    PrintError(e.what());
    return kExitUsage;
  } catch (const Error& e) {
    PrintFailure(e);
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    PrintError(msg::kOutOfMemory);
    return kExitFailure;
  }

  // Pictures nobody asked for are not made (a 2 x 2 preview alone would be
  // four times the source), nor a mask that nothing reads.
  Picture mask;
  BasicPicture<Px> tile, preview;
  BasicExecuteTargets<Px> targets;
  targets.mask = options.maskFile.empty() ? nullptr : &mask;
  targets.destination = &tile;
  targets.preview = options.previewFile.empty() ? nullptr : &preview;
  targets.maskForEveryMethod = true;
  targets.skipUnreadMask = true;
  targets.polish = options.polish;
  if (options.equalizeRadius) targets.equalize = *options.equalizeRadius;
  const Pair grid = options.grid;
  targets.previewCounts = [grid](const BasicPicture<Px>&) { return PreviewCounts{grid.x, grid.y}; };

  std::unique_ptr<TerminalProgressBar> terminalBar;
  PlainProgressBar quietBar;
  ProgressBar* bar = &quietBar;
  if (isatty(STDERR_FILENO)) {
    terminalBar = std::make_unique<TerminalProgressBar>([](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    });
    bar = terminalBar.get();
  }
  auto finishBar = [&] {
    if (terminalBar) terminalBar->Finish();
  };

  std::string report;
  try {
    const auto started = std::chrono::steady_clock::now();
    RunWithThreads(options.threads, [&] { ExecuteComposition(source, settings, *bar, targets); });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (options.report) {
      const Rect region{settings.Ox, settings.Oy, settings.Ox + settings.Sx,
                        settings.Oy + settings.Sy};
      // Ghosting is the fold's (blend or copy): measured on the tile before
      // Equalize, whose large-scale change reshades every patch.
      std::optional<double> ghosting;
      if (targets.equalize) {
        ghosting =
            JudgeSettings(source, settings, options.polish, AffordableGhosting<Px>()).ghosting;
      } else {
        ghosting = AffordableGhosting<Px>()(tile, source, region);
      }
      const TileVerdict verdict = JudgeTile(tile, source, region, settings.Mx, settings.My,
                                            settings.Method, options.polish, ghosting);
      report = ReportJson(settings, options.polish, verdict, seconds, found ? &*found : nullptr);
    }
  } catch (const Error& e) {
    finishBar();
    PrintFailure(e);
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    finishBar();
    PrintError(msg::kOutOfMemory);
    return kExitFailure;
  }
  finishBar();
  // The source is not needed any more: its memory goes back (Release, not
  // Clear, which keeps it for reuse) before the outputs are encoded.
  source.Release();

  try {
    RunWithThreads(options.threads, [&] {
      WriteOutputs(options, tile, mask, preview, iccProfile, options.report ? &report : nullptr);
    });
  } catch (const Error& e) {
    PrintFailure(e);
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    PrintError(msg::kOutOfMemory);
    return kExitFailure;
  }
  return kExitOk;
}

int Run(const std::vector<std::string>& args) {
  using namespace sw;
  using namespace sw::cli;

  Options options;
  try {
    options = ParseArguments(args);
  } catch (const UsageError& e) {
    PrintError(e.what());
    if (e.Hint()) PrintLine(stderr, text::kUsageHint);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitOk;
  }
  if (options.version) {
    PrintLine(stdout, kVersionText);
    return kExitOk;
  }

  for (const std::string* file : {&options.tileFile, &options.maskFile, &options.previewFile}) {
    if (*file == "-" && isatty(STDOUT_FILENO)) {
      const char* option = file == &options.tileFile   ? "-o"
                           : file == &options.maskFile ? "--mask-output"
                                                       : "--preview-output";
      PrintError(msg::Format(text::kTerminalOutput, option));
      PrintLine(stderr, text::kUsageHint);
      return kExitUsage;
    }
  }

  PictureFile source;
  try {
    ReadOptions readOptions;
    readOptions.maxPixels = options.maxPixels;
    source = ReadPicture(options.source == "-" ? "/dev/stdin" : options.source, readOptions);
  } catch (const Error& e) {
    PrintFailure(e);
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    PrintError(msg::kSystemResources);
    return kExitFailure;
  }

  return std::visit([&](auto& picture) { return RunAtDepth(options, picture, source.iccProfile); },
                    source.picture);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file size limit then fails with EFBIG and the write
  // error, instead of the signal ending the program mid-save.
  signal(SIGXFSZ, SIG_IGN);
  sw::RemoveTemporariesOnSignals();
  sw::InstallSystemMemoryProvider();
  const bool batch = argc >= 2 && std::string_view(argv[1]) == "batch";
  if (batch) sw::cli::PrepareBatch();
  sw::StartThreads();
  try {
    if (batch) {
      return sw::cli::RunBatch(std::vector<std::string>(argv + 2, argv + argc));
    }
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    // Not expected; still one line and a failure status rather than abort().
    PrintError(e.what());
    return sw::cli::kExitFailure;
  }
}
