// seamwright-cli: the window's Execute and Save from the command line.
//
// Order of work: parse the arguments, read the source, check the settings
// against its size, run the engine, and only then write the tile, the mask
// and the preview, in that order. A failure before the writes leaves every
// output file as it was; each write replaces its file only when complete.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/progress.h"
#include "engine/error.h"
#include "engine/execute.h"
#include "engine/messages.h"
#include "io/bmpfile.h"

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

int Run(const std::vector<std::string>& args) {
  using namespace sw;
  using namespace sw::cli;

  Options options;
  try {
    options = ParseArguments(args);
  } catch (const UsageError& e) {
    PrintError(e.what());
    if (e.Hint()) PrintLine(stderr, msg::kCliUsageHint);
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

  Picture source;
  try {
    ReadBmpFile(options.source, source);
  } catch (const Error& e) {
    PrintError(e.what());
    return kExitFailure;
  }

  CompositionParams settings;
  try {
    settings = ResolveSettings(options, source.Width(), source.Height());
  } catch (const UsageError& e) {
    PrintError(e.what());
    return kExitUsage;
  }

  // Pictures nobody asked for are not made (a 2 x 2 preview alone would be
  // four times the source), nor a mask that nothing reads.
  Picture mask, tile, preview;
  ExecuteTargets targets;
  targets.mask = options.maskFile.empty() ? nullptr : &mask;
  targets.destination = &tile;
  targets.preview = options.previewFile.empty() ? nullptr : &preview;
  targets.maskForEveryMethod = true;
  targets.skipUnreadMask = true;
  const Pair grid = options.grid;
  targets.previewCounts = [grid](const Picture&) { return PreviewCounts{grid.x, grid.y}; };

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

  try {
    ExecuteComposition(source, settings, *bar, targets);
  } catch (const Error& e) {
    finishBar();
    PrintError(e.what());
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    finishBar();
    PrintError(msg::kOutOfMemory);
    return kExitFailure;
  }
  finishBar();
  // The source is not needed any more; giving it back before the writes
  // keeps the peak memory down.
  source.Clear();

  try {
    WriteBmpFile(options.tileFile, tile);
    if (!options.maskFile.empty()) WriteBmpFile(options.maskFile, mask);
    if (!options.previewFile.empty()) WriteBmpFile(options.previewFile, preview);
  } catch (const Error& e) {
    PrintError(e.what());
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    PrintError(msg::kOutOfMemory);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    // Not expected; still one line and a failure status rather than abort().
    PrintError(e.what());
    return sw::cli::kExitFailure;
  }
}
