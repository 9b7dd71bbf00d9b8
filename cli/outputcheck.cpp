/*
 * Turns every file name of a run into an identity string, so that finding clashes comes down to
 * comparing strings. The one-file check returns the first clash it meets, while the batch check
 * gathers its clashes as lines over several passes, sharing one table of input identities and one
 * of tile identities. An empty identity stands for a character device and has to be passed over
 * before each comparison, or unrelated devices would match each other. The folder walk is
 * separate: it collects pictures and adds what it could not read to the caller's list.
 */
#include "cli/outputcheck.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <unordered_map>

#include "cli/texts.h"
#include "engine/messages.h"
#include "io/picturefile.h"

namespace fs = std::filesystem;

namespace sw::cli {
namespace {

using text::Fill;

constexpr std::string_view kSameOutput = "%s and %s name the same file %s (give each its own file)";
constexpr std::string_view kOutputIsSource =
    "%s %s is the source %s: it would be replaced (give another file)";
constexpr std::string_view kFolderIsOutput =
    "the input folder %s is the output folder: its pictures would be replaced (give another "
    "output folder)";
constexpr std::string_view kSameTile =
    "%s would all make the tile %s: one would be lost (give them different names or folders)";
constexpr std::string_view kGivenTwice = "%s: the same picture is given more than once (%s)";
constexpr std::string_view kTileIsInput = "the tile of %s would replace the input %s";
constexpr std::string_view kReportIsInput = "--report %s is the input %s: it would be replaced";
constexpr std::string_view kReportIsTile = "--report %s is also the tile of %s";
constexpr std::string_view kMore = "... and %s more such clashes";
// Counts the closing "and more" line too.
constexpr std::size_t kMostLines = 20;

// The name that writing `name` reaches: links of its last name followed (a
// dangling one too, as a save creates the file it names). A loop gives the
// name where it was found, which no save can create anyway.
std::string FollowLinks(std::string name) {
  // The cap ends a loop of links, which would otherwise be followed for ever.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A name that does not exist stops here as well: it is the file a save would create.
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string to(PATH_MAX, '\0');
    const ssize_t n = readlink(name.c_str(), to.data(), to.size());
    // readlink cuts a long target without an error, so a completely filled buffer may hold only
    // part of it and the link is left unfollowed.
    if (n <= 0 || static_cast<std::size_t>(n) >= to.size()) break;
    to.resize(static_cast<std::size_t>(n));
    if (to[0] == '/') {
      name = to;
    } else {
      const std::size_t slash = name.rfind('/');
      // A relative target counts from the link's own folder: "out/a.png" linking to "b.png"
      // becomes "out/b.png".
      name = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + to;
    }
  }
  return name;
}

// Device and inode together, as inode numbers repeat across file systems: device 5, inode 77 gives
// "i5:77".
std::string Inode(const struct stat& st) {
  std::string key = "i";
  key += std::to_string(st.st_dev);
  key += ':';
  key += std::to_string(st.st_ino);
  return key;
}

bool IsFolder(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// A file is keyed by its folder's inode plus its last name, not by its own inode, so the key is
// the same before and after the file is created. With folder "out" at device 5, inode 77,
// "out/x.png" and "./out/x.png" both give "i5:77/x.png". The leading "i" or "p" keeps inode keys
// and path keys from ever being equal.
std::string FileIdentity(const std::string& given) {
  const std::string name = FollowLinks(given);
  struct stat st {};
  if (stat(name.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISDIR(st.st_mode))) {
    // A device replaces nothing; a folder is compared as the folder itself.
    if (S_ISCHR(st.st_mode)) return {};
    return Inode(st);
  }
  const fs::path path(name);
  std::string leaf = path.filename().string();
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  struct stat folder {};
  // A trailing slash leaves the leaf empty, and "." and ".." are no entry names of their own, so
  // these go on to the path form.
  if (!leaf.empty() && leaf != "." && leaf != ".." && stat(parent.c_str(), &folder) == 0) {
    return Inode(folder) + "/" + leaf;
  }
  // A folder still to be made: the path, resolved as far as it exists.
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  const fs::path resolved = fs::weakly_canonical(absolute, ec);
  std::string key = "p";
  // If resolving fails, dots are removed from the absolute path by its text alone.
  key += (ec ? absolute.lexically_normal() : resolved).string();
  return key;
}

std::string SingleRunClash(const Options& options) {
  struct Named {
    const char* option;
    const std::string* name;
  };
  std::vector<Named> outputs = {{"-o", &options.tileFile},
                                {"--mask-output", &options.maskFile},
                                {"--preview-output", &options.previewFile}};
  if (options.report) outputs.push_back({"--report", &options.reportFile});
  // Holds pointers into `outputs`, which must not grow from here on.
  std::vector<std::pair<const Named*, std::string>> known;
  for (const Named& o : outputs) {
    // An output not asked for, or one sent to standard output, replaces no file.
    if (o.name->empty() || *o.name == "-") continue;
    const std::string id = FileIdentity(*o.name);
    if (id.empty()) continue;
    for (const auto& [other, otherId] : known) {
      if (otherId == id) return Fill(kSameOutput, {other->option, o.option, *o.name});
    }
    known.emplace_back(&o, id);
  }
  if (options.source != "-" && !options.source.empty()) {
    const std::string id = FileIdentity(options.source);
    for (const auto& [o, otherId] : known) {
      if (!id.empty() && otherId == id) {
        return Fill(kOutputIsSource, {o->option, *o->name, options.source});
      }
    }
  }
  return {};
}

std::vector<std::string> BatchClashes(const std::vector<std::string>& inputs,
                                      const std::string& outDir,
                                      const std::vector<std::pair<fs::path, fs::path>>& pairs,
                                      const std::string& report) {
  std::vector<std::string> lines;
  // Folders first: every tile would fall among the pictures it is made of.
  const std::string outId = FileIdentity(outDir);
  for (const std::string& input : inputs) {
    if (IsFolder(input) && FileIdentity(input) == outId) {
      lines.push_back(Fill(kFolderIsOutput, {input}));
    }
  }

  // emplace keeps the first pair for an identity given twice, so messages name the input met
  // first.
  std::unordered_map<std::string, std::size_t> inputIds;  // identity -> first pair
  std::vector<std::string> tileIds(pairs.size());
  // Tiles in the order first met, each with the pairs making it.
  std::map<std::string, std::vector<std::size_t>> makers;
  // The map sorts by identity; this list keeps the clashes in the order of the pairs.
  std::vector<std::string> order;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    inputIds.emplace(FileIdentity(pairs[i].first.string()), i);
    tileIds[i] = FileIdentity(pairs[i].second.string());
    auto& list = makers[tileIds[i]];
    if (list.empty()) order.push_back(tileIds[i]);
    list.push_back(i);
  }
  for (const std::string& id : order) {
    const std::vector<std::size_t>& list = makers[id];
    // Several tiles written to a device share the empty identity and are no clash.
    if (list.size() < 2 || id.empty()) continue;
    // One picture reached by several names is no loss, but still a mistake.
    std::vector<std::string> distinct;
    std::string names;
    for (std::size_t i : list) {
      const std::string inputId = FileIdentity(pairs[i].first.string());
      if (std::find(distinct.begin(), distinct.end(), inputId) == distinct.end()) {
        distinct.push_back(inputId);
      }
      if (!names.empty()) names += ", ";
      names += pairs[i].first.string();
    }
    // "a.png" and "./a.png" are one picture given twice; "a/x.png" and "b/x.png" both making
    // "out/x.png" are two pictures, one of which would be lost.
    if (distinct.size() == 1) {
      lines.push_back(Fill(kGivenTwice, {pairs[list[0]].first.string(), names}));
    } else {
      lines.push_back(Fill(kSameTile, {names, pairs[list[0]].second.string()}));
    }
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (tileIds[i].empty()) continue;
    const auto hit = inputIds.find(tileIds[i]);
    // The input hit may be the tile's own or that of another pair.
    if (hit != inputIds.end()) {
      lines.push_back(
          Fill(kTileIsInput, {pairs[i].first.string(), pairs[hit->second].first.string()}));
    }
  }
  if (!report.empty()) {
    const std::string id = FileIdentity(report);
    if (!id.empty()) {
      // Inputs are looked up first, so a report that is both an input and a tile gets one line.
      if (const auto hit = inputIds.find(id); hit != inputIds.end()) {
        lines.push_back(Fill(kReportIsInput, {report, pairs[hit->second].first.string()}));
      } else if (const auto made = makers.find(id); made != makers.end()) {
        lines.push_back(Fill(kReportIsTile, {report, pairs[made->second[0]].first.string()}));
      }
    }
  }
  if (lines.size() > kMostLines) {
    // The last line takes a place itself: of 25 clashes, 19 are kept and the twentieth line counts
    // the other 6.
    const std::size_t more = lines.size() - (kMostLines - 1);
    lines.resize(kMostLines - 1);
    lines.push_back(Fill(kMore, {std::to_string(more)}));
  }
  return lines;
}

std::vector<fs::path> PicturesInFolder(const fs::path& folder, bool recursive,
                                       const std::function<bool(const fs::path&)>& keep,
                                       std::vector<std::string>& problems) {
  std::vector<fs::path> found;
  std::vector<fs::path> folders = {folder};
  // Lines the caller already had stay in front, unsorted.
  const std::size_t known = problems.size();
  auto problem = [&](const fs::path& path, const std::string& reason) {
    problems.push_back(msg::Format(msg::kCannotOpenFile, path.string()) + " (" + reason + ")");
  };
  // Folders wait on a stack instead of in recursive calls; the order of the walk does not matter,
  // as the results are sorted at the end.
  while (!folders.empty()) {
    const fs::path here = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(here, ec);
    if (ec) {
      problem(here, "a folder that cannot be entered: " + ec.message());
      continue;
    }
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& e = *it;
      // Kept apart from `ec`, so that one unreadable entry does not end the loop over its folder.
      std::error_code typeError;
      // The entry's own type, links not followed: a link to a folder is not entered, so links
      // cannot make the walk circle.
      const fs::file_status own = e.symlink_status(typeError);
      if (recursive && fs::is_directory(own)) {
        folders.push_back(e.path());
        continue;
      }
      if (!FormatFromExtension(e.path().string())) continue;
      const fs::file_status status = e.status(typeError);
      if (fs::is_symlink(own) && !fs::exists(status)) {
        struct stat st {};
        // The file is asked for again because errno tells a loop from a missing target.
        const bool loop = stat(e.path().c_str(), &st) != 0 && errno == ELOOP;
        problem(e.path(), loop ? "a loop of links" : "a link to nothing");
        continue;
      }
      // Drops folders with a picture's extension; `keep` is asked last, about regular files only.
      if (fs::is_regular_file(status) && keep(e.path())) found.push_back(e.path());
    }
    // A failed increment ends the loop with `ec` set; the pictures found until then stay in the
    // result.
    if (ec) problem(here, "the folder could not be read to its end: " + ec.message());
  }
  std::sort(found.begin(), found.end());
  std::sort(problems.begin() + static_cast<std::ptrdiff_t>(known), problems.end());
  return found;
}

}  // namespace sw::cli
