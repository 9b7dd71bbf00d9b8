// A material open in the window: the maps of one material (base colour,
// normal, roughness, ...) opened together, each map's role read from its
// file name by the command line's rules (cli/material_roles.h). The guide
// map (the base colour, else the first) is the window's source: the fields,
// Find Tile Size and Live Update work on it alone; Execute folds every map
// with the guide's geometry through the material run (job/material.h), and
// Save Material As writes every tile at once. A map whose name gives no
// role takes the one the user gives it, as the command line's --role gives
// one. Float maps (OpenEXR, float TIFF) stay float, as the command line
// reads them; the window's source and views take them at 16 bits.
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
  MapPicture source;  // at its file's depth: 8 or 16 bits, or float
  std::vector<std::uint8_t> profile;
  ChannelLayout layout;  // its tile is saved grey while grey, as the map came
  // Its tile from the last Execute of the set, at the source's depth; empty
  // until then, and again once the guide's shown tile no longer came from
  // that Execute.
  MapPicture tile;
  std::optional<TileVerdict> verdict;
};

// A map's picture as the window's source and its single-picture steps take
// it: an integer map as it is, a float one at 16 bits, clamped to 0..1.
AnyPicture SourceCopy(const MapPicture& picture);

struct MaterialSet {
  std::vector<WindowMap> maps;
  std::size_t guide = 0;
  // A float picture opened alone: its one map is folded at float through
  // the material run (FoldsAtFloat), while the window shows it as the single
  // picture it is: no selector, no Save Material As.
  bool single = false;

  // Every map holds the tile of one Execute of the set.
  bool HasTiles() const;
  void DropTiles();
  // "basecolor: rock_albedo.png", as the map selector lists it.
  std::string Label(std::size_t map) const;
};

// A float picture opened alone, as a set of one colour map.
MaterialSet SingleFloatSet(const std::string& path, PictureF&& picture,
                           std::vector<std::uint8_t> profile);

// Whether a single float picture's Execute folds it at float: where the
// method has a float form and its mask picture can be drawn at float (Mask
// Edge Color's, a method's own such as Seam Cut's cut, or none). Another
// method runs on the 16-bit source, as for a picture of 16 bits.
bool FoldsAtFloat(const TileRequest& request);

// Roles given for some of the maps, by their index among the paths; a role
// given stands whatever the name says (the command line's --role).
using GivenRoles = std::vector<std::optional<cli::MaterialRole>>;

// The indices of the paths whose names give no role.
std::vector<std::size_t> UnnamedMaps(const std::vector<std::string>& paths);
// The green convention of the map at `path`: the one its name gives where
// its name calls it a normal map, else up (as the command line takes it).
GreenAxis NamedGreen(const std::string& path);
// "A and B are both ROLE maps": two maps refused one role.
std::string SameRoleMessage(const std::string& a, const std::string& b, cli::MaterialRole role);

// Refuses two maps whose names give them one role, as ReadMaterial does;
// the maps whose names give none are left out.
void CheckNamedRoles(const std::vector<std::string>& paths);

// Reads the maps named by `paths` (two or more) with `options` (float files
// kept float), each map's role the one `given` gives it, else its name's.
// Refused, before any is read: a map with no role (with the list of roles),
// two maps of one role. Refused once read: maps of different sizes; and
// whatever reading a picture throws.
MaterialSet ReadMaterial(const std::vector<std::string>& paths, const ReadOptions& options,
                         const GivenRoles& given = {});

// The tile job the window's request stands for, in pixels, as the command
// line's material command would be given it.
TileJob MaterialJob(const TileRequest& request);

// Execute for a material: every map folded by RunMaterial with the job of
// `request`; each map's tile in `set`, and the guide's results (tile, its
// repeated preview, the mask picture for Mask Edge Color, the verdict when
// asked) in `guideResults`, as a single picture's run fills them (a float
// guide's tile at 16 bits, as its source is). The maps are left as they were
// (a flattened fold works on copies).
void RunMaterialRequest(MaterialSet& set, const TileRequest& request, ProgressBar& bar,
                        TileResults& guideResults);

// The paths Save Material As writes: each map's file name in `folder`.
std::vector<std::string> MaterialSavePaths(const MaterialSet& set, const std::string& folder);

// Writes every tile of `set` into `folder` under its map's file name, with
// its map's colour profile, all or nothing (io/pictureset.h). Refused with
// nothing written: no tiles, an output that would replace one of the maps.
void SaveMaterial(const MaterialSet& set, const std::string& folder, const ReplaceOptions& replace);

}  // namespace sw
