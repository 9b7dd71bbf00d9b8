// Which files a run reads and writes, checked before anything is written: no
// two outputs may be the same file, and no output may replace an input of the
// same run. Files are compared as the writers will meet them: the links of the
// last name followed (a dangling link names the file a save would create), the
// folder resolved (so "./x.png", "dir/../x.png" and a link to the folder are
// the same file), and an existing folder compared by its device and inode.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"

namespace sw::cli {

// The file writing or reading `name` reaches, as one string: equal strings,
// the same file. Empty for a name that reaches a device (writing /dev/null
// twice replaces nothing).
std::string FileIdentity(const std::string& name);

// The one-file command's clashes: two of -o, --mask-output, --preview-output
// and the --report file naming the same file, or any of them the source.
// Empty: none; else the line to print (exit status 2).
std::string SingleRunClash(const Options& options);

// The batch's clashes, each a line to print (exit status 2): an input folder
// that is the output folder, two inputs making the same
// tile, one input given twice, a tile that would replace an input, and a
// --report file that is an input or a tile. `pairs` holds each input with
// its tile. At most a screenful of lines: the rest are counted on the last.
std::vector<std::string> BatchClashes(
    const std::vector<std::string>& inputs, const std::string& outDir,
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& pairs,
    const std::string& report);

template <class Items>
std::vector<std::string> BatchClashes(const std::vector<std::string>& inputs,
                                      const std::string& outDir, const Items& items,
                                      const std::string& report) {
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pairs;
  pairs.reserve(items.size());
  for (const auto& item : items) pairs.emplace_back(item.input, item.output);
  return BatchClashes(inputs, outDir, pairs, report);
}

// The pictures of `folder` (found by extension; with `recursive`, also those
// of every folder below, links to folders not followed), sorted, each kept
// when `keep` says so. What is skipped is told: a folder that cannot be
// entered, and an entry with a picture's name that cannot be read as a file
// (a link to nothing, a loop of links), each a line added to `problems` (a
// failure of the batch).
std::vector<std::filesystem::path> PicturesInFolder(
    const std::filesystem::path& folder, bool recursive,
    const std::function<bool(const std::filesystem::path&)>& keep,
    std::vector<std::string>& problems);

}  // namespace sw::cli
