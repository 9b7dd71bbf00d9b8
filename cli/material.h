// seamwright-cli material, and each set of batch --material: the maps of one
// material read, tiled with one geometry (job/material.h) and written all or
// nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/material_roles.h"
#include "cli/options.h"
#include "engine/composition.h"
#include "job/report.h"

namespace sw::cli {

struct MaterialFile {
  std::string input;
  std::string output;
  MaterialRole role = MaterialRole::kBaseColor;
  NormalGreen green = NormalGreen::kUp;  // for a normal map
};

struct MaterialPlan {
  std::vector<MaterialFile> files;
  std::size_t guide = 0;
};

// The files of `maps` with their roles (--role, else their names), green
// conventions (--normal-y, else the name, else up), the guide (--guide, else
// the first base colour map, else the first map) and their outputs (in
// `outDir` under each map's name, --suffix before the extension). Throws
// UsageError for a map without a role, a --role or --guide naming no map,
// two maps of one role, and outputs that clash (two on one file, one on a
// map).
MaterialPlan PlanMaterial(const Options& options, const std::vector<std::string>& maps,
                          const std::string& outDir);

// Reads the maps, runs the material and writes every tile: to temporary
// files first, replacing the files named only once all were written. Returns
// the set's report with --report ({"guide": ..., "maps": [...]}); `notes`
// gets what a format could not hold. Throws UsageError (maps of different
// sizes, what a map's kind cannot take, a setting out of bounds), sw::Error
// and bad_alloc; nothing is written then.
std::optional<Json> MakeMaterial(const Options& options, const MaterialPlan& plan, ProgressBar& bar,
                                 std::vector<std::string>& notes);

// `seamwright-cli material ARGS...` (ARGS without "material"): the exit status.
int RunMaterialCommand(const std::vector<std::string>& args);

}  // namespace sw::cli
