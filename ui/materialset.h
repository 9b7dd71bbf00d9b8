// A material open in the window: the maps of one material (base colour,
// normal, roughness, ...) opened together, each map's role read from its
// file name by the command line's rules (cli/material_roles.h). The guide
// map (the base colour, else the first) is the window's source: the fields,
// Find Tile Size and Live Update work on it alone; Execute folds every map
// with the guide's geometry through the material run (job/material.h), and
// Save Material As writes every tile at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/material_roles.h"
#include "engine/picture.h"
#include "engine/tile_engine.h"
#include "engine/verdict.h"
#include "io/picturefile.h"
#include "io/readoptions.h"
#include "io/safereplace.h"
#include "job/material.h"
#include "job/tilejob.h"
#include "ui/tilecontroller.h"

namespace sw {

struct WindowMap {
  std::string path;  // as opened, in full
  cli::MaterialRole role = cli::MaterialRole::kBaseColor;
  GreenAxis green = GreenAxis::kUp;
  AnyPicture source;
  std::vector<std::uint8_t> profile;
  ChannelLayout layout;  // its tile is saved grey while grey, as the map came
  // Its tile from the last Execute of the set; empty until then, and again
  // once the guide's shown tile no longer came from that Execute.
  AnyPicture tile;
  std::optional<TileVerdict> verdict;
};

struct MaterialSet {
  std::vector<WindowMap> maps;
  std::size_t guide = 0;

  // Every map holds the tile of one Execute of the set.
  bool HasTiles() const;
  void DropTiles();
  // "basecolor: rock_albedo.png", as the map selector lists it.
  std::string Label(std::size_t map) const;
};

MapKind KindOf(cli::MaterialRole role);

// Reads the maps named by `paths` (two or more) with `options`. Refused,
// before any is read: a name that names no role (with the list of roles),
// two maps of one role. Refused once read: maps of different sizes; and
// whatever reading a picture throws.
MaterialSet ReadMaterial(const std::vector<std::string>& paths, const ReadOptions& options);

// The tile job the window's request stands for, in pixels, as the command
// line's material command would be given it.
TileJob MaterialJob(const TileRequest& request);

// Execute for a material: every map folded by RunMaterial with the job of
// `request`; each map's tile in `set`, and the guide's results (tile, its
// repeated preview, the mask picture for Mask Edge Color, the verdict when
// asked) in `guideResults`, as a single picture's run fills them. The maps
// are left as they were (a flattened fold works on copies).
void RunMaterialRequest(MaterialSet& set, const TileRequest& request, ProgressBar& bar,
                        TileResults& guideResults);

// The paths Save Material As writes: each map's file name in `folder`.
std::vector<std::string> MaterialSavePaths(const MaterialSet& set, const std::string& folder);

// Writes every tile of `set` into `folder` under its map's file name, with
// its map's colour profile, all or nothing (io/pictureset.h). Refused with
// nothing written: no tiles, an output that would replace one of the maps.
void SaveMaterial(const MaterialSet& set, const std::string& folder, const ReplaceOptions& replace);

}  // namespace sw
