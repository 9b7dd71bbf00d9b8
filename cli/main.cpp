// seamwright-cli: the window's Execute and Save from the command line.
//
// Order of work: parse the arguments, read the source, check the settings
// against its size, run the engine, and only then write the outputs: each to
// a temporary file first, and the files are replaced only once all were
// written, so any failure leaves every output file as it was.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

#include "cli/batch.h"
#include "cli/material.h"
#include "cli/options.h"
#include "cli/outputcheck.h"
#include "cli/progress.h"
#include "cli/run.h"
#include "cli/texts.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "io/picturefile.h"
#include "io/safereplace.h"
#include "system/sysmemory.h"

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
// name that names no format.
sw::PictureFormat OutputFormat(const std::string& name) {
  return sw::FormatForWriting(name);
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
                  const std::vector<std::uint8_t>& iccProfile, const sw::ChannelLayout& layout,
                  const std::string* report) {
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
  WriteOptions writeOptions = cli::OutputWriteOptions(options, {}, {});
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
      // The tile and the preview keep the source's profile and, while they
      // are grey, its grey.
      writeOptions.iccProfile = iccProfile;
      writeOptions.layout = layout;
      o.result = EncodePictureToFd(fd, format, *o.picture, writeOptions);
      writeOptions.iccProfile.clear();
      writeOptions.layout = {};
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

// The tile job and the outputs, at the source's own depth.
template <class Px>
int RunAtDepth(const sw::cli::Options& options, sw::BasicPicture<Px>& source,
               const std::vector<std::uint8_t>& iccProfile, const sw::ChannelLayout& layout) {
  using namespace sw;
  using namespace sw::cli;

  CommandProgress progress;
  ProgressBar* bar = &progress.Bar();
  auto finishBar = [&] { progress.Finish(); };

  // Pictures nobody asked for are not made (a 2 x 2 preview alone would be
  // four times the source), nor a mask that nothing reads.
  std::optional<Made<Px>> made;
  try {
    RunWithThreads(options.threads, [&] { made = MakeTile(options, source, *bar); });
  } catch (const UsageError& e) {
    finishBar();
    PrintError(e.what());
    return kExitUsage;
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

  const std::string report = made->report ? ReportLine(*made->report) : std::string();
  try {
    RunWithThreads(options.threads, [&] {
      WriteOutputs(options, made->outputs.tile, made->outputs.mask, made->outputs.preview,
                   iccProfile, layout, made->report ? &report : nullptr);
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

  if (const std::string clash = SingleRunClash(options); !clash.empty()) {
    PrintError(clash);
    return kExitUsage;
  }

  PictureFile source;
  try {
    ReadOptions readOptions;
    readOptions.maxPixels = options.maxPixels;
    readOptions.keepFloat = true;
    source = ReadPicture(options.source == "-" ? "/dev/stdin" : options.source, readOptions);
  } catch (const Error& e) {
    PrintFailure(e);
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    PrintError(msg::kSystemResources);
    return kExitFailure;
  }

  if (source.floatPicture) {
    return RunAtDepth(options, *source.floatPicture, source.iccProfile, source.layout);
  }
  return std::visit(
      [&](auto& picture) { return RunAtDepth(options, picture, source.iccProfile, source.layout); },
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
    if (argc >= 2 && std::string_view(argv[1]) == "material") {
      return sw::cli::RunMaterialCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    // Not expected; still one line and a failure status rather than abort().
    PrintError(e.what());
    return sw::cli::kExitFailure;
  }
}
