/*
 * Turns a set of maps of one material into seamless tiles, all cut by one shared run.
 * RunMaterialCommand parses the arguments, has PlanMaterial settle every input, output, role and
 * the guide, and then runs MakeMaterial inside RunWithThreads. MakeMaterial reads the pictures,
 * runs the engine, writes the tiles as one set and returns the report if one was asked for. The
 * plan's file order is the shared index: read pictures, their profiles, the made tiles and the
 * write results all line up with plan.files by position. Bad arguments and impossible settings
 * travel as UsageError and end in the usage status, other failures in the failure status.
 */
#include "cli/material.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <set>
#include <stdexcept>
#include <variant>

#include "cli/outputcheck.h"
#include "cli/progress.h"
#include "cli/run.h"
#include "cli/texts.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "io/picturefile.h"
#include "io/pictureset.h"
#include "io/safereplace.h"
#include "job/material.h"

namespace fs = std::filesystem;

namespace sw::cli {
namespace {

// The file a name reaches, for comparing names given on the command line.
std::string Same(const std::string& name) {
  // An empty identity falls back to the name as spelled, so such names match only when written
  // alike.
  const std::string id = FileIdentity(name);
  return id.empty() ? name : id;
}

void Print(std::FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

// The profile and channel layout of a map as read, for its tile.
struct MapFileNotes {
  // Kept apart from the picture, because the pictures are dropped before the tiles are encoded and
  // the encoder still needs these.
  std::vector<std::uint8_t> profile;
  ChannelLayout layout;
};

// Every tile written, all or nothing (as the window saves a material); what a
// format could not hold goes to `notes`.
void WriteTiles(const Options& o, const MaterialPlan& plan, const MaterialOutputs& made,
                const std::vector<MapFileNotes>& read, std::vector<std::string>& notes) {
  std::vector<PictureOutput> outputs;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    PictureOutput out;
    out.path = plan.files[i].output;
    // The reference points into `made`, so `made` has to outlive the WritePictureSet call below.
    out.picture =
        std::visit([](const auto& tile) { return PictureRef(&tile); }, made.tiles[i].tile);
    out.options = OutputWriteOptions(o, read[i].profile, read[i].layout);
    outputs.push_back(std::move(out));
  }
  const std::vector<WriteResult> results = WritePictureSet(outputs);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::string note = results[i].Describe(plan.files[i].output);
    if (!note.empty()) notes.push_back(note);
  }
}

}  // namespace

// Works from names alone and reads no picture, so a bad combination is refused before any costly
// work. Throws UsageError on the first conflict; a returned plan has distinct inputs, distinct
// roles, distinct outputs and a valid guide index.
MaterialPlan PlanMaterial(const Options& o, const std::vector<std::string>& maps,
                          const std::string& outDir) {
  MaterialPlan plan;
  std::vector<std::string> ids;
  for (const std::string& m : maps) ids.push_back(Same(m));
  // Stays empty for a map without a role option; its role then has to come from its file name. If
  // the same map is named twice, the later role wins.
  std::vector<std::optional<MaterialRole>> given(maps.size());
  for (const auto& [file, role] : o.roles) {
    const std::string id = Same(file);
    bool found = false;
    for (std::size_t i = 0; i < maps.size(); ++i) {
      if (ids[i] == id) given[i] = RoleFromWord(role), found = true;
    }
    if (!found) throw UsageError("--role: " + file + " is not one of the maps", false);
  }
  std::set<std::string> seen;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    // Compares identities, not spellings, so one file reached by two names is caught when both
    // have the same identity.
    if (!seen.insert(ids[i]).second) throw UsageError(maps[i] + " is given twice", false);
    MaterialFile f;
    f.input = maps[i];
    const std::optional<MapName> name = MapNameOf(maps[i]);
    if (given[i]) {
      f.role = *given[i];
    } else if (name) {
      f.role = name->role;
    } else {
      throw UsageError(NoRoleMessage(maps[i]), false);
    }
    // The name's green direction counts only if the name itself says normal map. An explicit
    // normalY overrides it, and a direction still unknown ends as up. For example, a name that
    // says down with normalY "up" gives up.
    NormalGreen green =
        name && name->role == MaterialRole::kNormal ? name->green : NormalGreen::kUnknown;
    if (o.normalY == "up") green = NormalGreen::kUp;
    if (o.normalY == "down") green = NormalGreen::kDown;
    f.green = green == NormalGreen::kDown ? NormalGreen::kDown : NormalGreen::kUp;
    // Only the file name is kept, so a/x.png and b/x.png both land on x.png in outDir; the output
    // check further down refuses that pair.
    fs::path out = fs::path(outDir) / fs::path(maps[i]).filename();
    if (!o.suffix.empty()) {
      // The suffix goes before the extension: wall.png with the suffix _tile becomes
      // wall_tile.png.
      out.replace_filename(out.stem().string() + o.suffix + out.extension().string());
    }
    f.output = out.string();
    plan.files.push_back(std::move(f));
  }
  for (std::size_t i = 0; i < plan.files.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      if (plan.files[i].role == plan.files[j].role) {
        throw UsageError(plan.files[j].input + " and " + plan.files[i].input + " are both " +
                             std::string(RoleName(plan.files[i].role)) +
                             " maps (--role gives a map another role)",
                         false);
      }
    }
  // No output on an input, no two on one file.
  std::set<std::string> outputs;
  for (const MaterialFile& f : plan.files) {
    // Checked against every input, not just the map this output comes from, since one map's tile
    // could land on another map.
    const std::string id = Same(f.output);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id) {
        throw UsageError(
            f.output + " would replace the map " + maps[i] + " (another -o folder, or --suffix)",
            false);
      }
    }
    if (!outputs.insert(id).second) {
      throw UsageError("two maps would make " + f.output + " (maps of one name)", false);
    }
  }
  // One past the last index stands for "no guide found yet".
  plan.guide = plan.files.size();
  if (!o.guide.empty()) {
    const std::string id = Same(o.guide);
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) plan.guide = i;
    if (plan.guide == plan.files.size()) {
      throw UsageError("--guide: " + o.guide + " is not one of the maps", false);
    }
  } else {
    // Without a named guide the base colour map leads, and if there is none, the first map given
    // does.
    for (std::size_t i = plan.files.size(); i-- > 0;)
      if (plan.files[i].role == MaterialRole::kBaseColor) plan.guide = i;
    if (plan.guide == plan.files.size()) plan.guide = 0;
  }
  return plan;
}

std::optional<Json> MakeMaterial(const Options& o, const MaterialPlan& plan, ProgressBar& bar,
                                 std::vector<std::string>& notes) {
  std::vector<sw::MaterialMap> maps;
  std::vector<MapFileNotes> read;
  for (const MaterialFile& f : plan.files) {
    ReadOptions readOptions;
    // The limit holds for each picture by itself, not for the sum of the set.
    readOptions.maxPixels = o.maxPixels;
    readOptions.keepFloat = true;
    PictureFile file = ReadPicture(f.input, readOptions);
    sw::MaterialMap m;
    m.name = f.input;
    m.kind = KindOf(f.role);
    m.green = f.green == NormalGreen::kDown ? GreenAxis::kDown : GreenAxis::kUp;
    if (file.floatPicture) {
      m.picture = std::move(*file.floatPicture);
    } else {
      std::visit([&](auto& p) { m.picture = std::move(p); }, file.picture);
    }
    maps.push_back(std::move(m));
    read.push_back({std::move(file.iccProfile), std::move(file.layout)});
  }
  MaterialOutputs made;
  try {
    made = RunMaterial(maps, o.job, plan.guide, bar);
  } catch (const MaterialError& e) {
    // Both kinds of engine refusal become UsageError, so the command ends with the usage status
    // rather than the failure status.
    throw UsageError(e.what(), false);
  } catch (const SettingError& e) {
    throw UsageError(SettingMessage(e), false);
  }
  // Lets go of the source pictures before encoding starts, to keep the peak memory down.
  maps.clear();

  // Every tile to its temporary file, then all of them in place. The
  // folders made for them go again when that fails.
  std::vector<fs::path> madeFolders;  // deepest first, for each output
  for (const MaterialFile& f : plan.files) {
    std::error_code ec;
    // Collects the missing folders from the inside out, before they are created. With a/b/x.png
    // and neither folder there, it notes a/b and then a, the order in which they can be removed
    // again.
    for (fs::path p = fs::path(f.output).parent_path(); !p.empty() && !fs::exists(p, ec);
         p = p.parent_path()) {
      madeFolders.push_back(p);
      // A root path is its own parent, so without this stop the loop could run forever.
      if (p == p.parent_path()) break;
    }
    fs::create_directories(fs::path(f.output).parent_path(), ec);
  }
  try {
    WriteTiles(o, plan, made, read, notes);
  } catch (...) {
    for (const fs::path& folder : madeFolders) {
      std::error_code ec;
      // A folder that meanwhile holds something else stays, and the error code keeps a failed
      // removal from hiding the original exception.
      fs::remove(folder, ec);  // only when empty
    }
    throw;
  }
  if (!o.report) return std::nullopt;
  Json list = Json::array();
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const MaterialFile& f = plan.files[i];
    Json record = {
        {"input", f.input}, {"output", f.output}, {"role", std::string(RoleName(f.role))}};
    // A tile without a verdict is still listed, with just its input, output and role.
    if (made.tiles[i].verdict) {
      const Json r =
          ReportRecord(made.tiles[i].resolved, *made.tiles[i].verdict, made.tiles[i].seconds);
      for (const auto& [key, value] : r.items()) record[key] = value;
    }
    list.push_back(std::move(record));
  }
  return Json{{"guide", plan.files[plan.guide].input}, {"maps", std::move(list)}};
}

int RunMaterialCommand(const std::vector<std::string>& args) {
  auto error = [](const std::string& text) { Print(stderr, "seamwright-cli: " + text + "\n"); };
  Options o;
  try {
    o = ParseMaterialArguments(args);
  } catch (const UsageError& e) {
    error(e.what());
    if (e.Hint()) Print(stderr, std::string(text::kUsageHint) + "\n");
    return kExitUsage;
  }
  if (o.help) {
    std::fputs(MaterialUsageText().c_str(), stdout);
    return kExitOk;
  }
  if (o.version) {
    Print(stdout, std::string(kVersionText) + "\n");
    return kExitOk;
  }
  MaterialPlan plan;
  try {
    plan = PlanMaterial(o, o.inputs, o.outDir);
    // Checked here, before the run, because the report is written last and would otherwise replace
    // a map or a finished tile.
    if (o.report && !o.reportFile.empty() && o.reportFile != "-") {
      const std::string id = Same(o.reportFile);
      for (const MaterialFile& f : plan.files) {
        if (Same(f.input) == id || Same(f.output) == id) {
          throw UsageError("--report: " + o.reportFile + " is one of the maps or tiles", false);
        }
      }
    }
  } catch (const UsageError& e) {
    error(e.what());
    return kExitUsage;
  }
  CommandProgress progress;
  ProgressBar* bar = &progress.Bar();
  auto finishBar = [&] { progress.Finish(); };
  std::optional<Json> report;
  std::vector<std::string> notes;
  try {
    RunWithThreads(o.threads, [&] { report = MakeMaterial(o, plan, *bar, notes); });
  } catch (const UsageError& e) {
    // The bar is finished before anything is printed, on every path out of the run, so messages
    // don't land in the middle of it.
    finishBar();
    error(e.what());
    return kExitUsage;
  } catch (const Error& e) {
    finishBar();
    error(e.Reason().empty() ? std::string(e.what()) : std::string(e.what()) + ": " + e.Reason());
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    finishBar();
    error(std::string(msg::kOutOfMemory));
    return kExitFailure;
  }
  finishBar();
  // These are remarks on tiles already in place; they go to standard error and leave the exit
  // status as it is.
  for (const std::string& n : notes) error(n);
  if (report) {
    const std::string line = ReportLine(*report);
    if (o.reportFile.empty() || o.reportFile == "-") {
      Print(stdout, line);
    } else {
      try {
        // Opened only after the tiles were saved, so a report that fails gives the failure status
        // but leaves the new tiles standing.
        FileReplacement file(o.reportFile);
        const char* from = line.data();
        std::size_t left = line.size();
        while (left > 0) {
          const ssize_t put = write(file.Fd(), from, left);
          if (put <= 0) throw Error(msg::kStreamWrite);
          from += put, left -= static_cast<std::size_t>(put);
        }
        file.Finish();
        file.Commit();
      } catch (const Error& e) {
        error(e.what());
        return kExitFailure;
      }
    }
  }
  return kExitOk;
}

}  // namespace sw::cli
