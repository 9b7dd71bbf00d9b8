/*
 * Takes a material from file paths to saved tiles, refusing bad input by throwing. Roles are
 * settled from given roles and file names first, then the pictures are read and checked for one
 * size, then a request is turned into a tile job and run over the maps together, and last the
 * tiles are written out. The set's maps, the run's maps, its tiles and the save paths run in
 * parallel, matched by index, so their order must not change in between. Tiles are dropped when a
 * set is made and when a run starts, and saving is refused while one is absent.
 */
#include "ui/materialset.h"

#include <cmath>
#include <filesystem>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/error.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "engine/methods.h"
#include "io/pictureset.h"

namespace fs = std::filesystem;

namespace sw {
namespace {

template <class P>
bool IsEmpty(const P& picture) {
  return std::visit([](const auto& p) { return p.IsEmpty(); }, picture);
}
int Width(const MapPicture& picture) {
  return std::visit([](const auto& p) { return p.Width(); }, picture);
}
int Height(const MapPicture& picture) {
  return std::visit([](const auto& p) { return p.Height(); }, picture);
}
std::string Size(const MapPicture& picture) {
  return std::to_string(Width(picture)) + " x " + std::to_string(Height(picture));
}
std::string FileName(const std::string& path) {
  return fs::path(path).filename().string();
}

}  // namespace

// The branch is chosen at compile time for each picture type, so a float picture goes through
// Narrow16 and any other is cloned at its own depth. The caller's picture stays as it was.
AnyPicture SourceCopy(const MapPicture& picture) {
  return std::visit(
      [](const auto& p) -> AnyPicture {
        if constexpr (std::decay_t<decltype(p)>::kFloat) {
          return Narrow16(p);
        } else {
          return p.Clone();
        }
      },
      picture);
}

bool MaterialSet::HasTiles() const {
  // Without this test the loop would find no empty tile in a set of no maps and report tiles.
  if (maps.empty()) return false;
  for (const WindowMap& m : maps)
    if (IsEmpty(m.tile)) return false;
  return true;
}

void MaterialSet::DropTiles() {
  for (WindowMap& m : maps) {
    // The empty tile takes the picture type its source holds, so the source has to be in place
    // before this is called.
    std::visit([&](const auto& source) { m.tile = std::decay_t<decltype(source)>(); }, m.source);
    m.verdict.reset();
  }
}

// The index is not checked: it must be below the number of maps.
std::string MaterialSet::Label(std::size_t map) const {
  return std::string(cli::RoleName(maps[map].role)) + ": " + FileName(maps[map].path);
}

MaterialSet SingleFloatSet(const std::string& path, PictureF&& picture,
                           std::vector<std::uint8_t> profile) {
  MaterialSet set;
  set.single = true;
  WindowMap m;
  m.path = path;
  m.role = cli::MaterialRole::kBaseColor;  // folded as colour, as a single run folds it
  m.source = std::move(picture);
  m.profile = std::move(profile);
  set.maps.push_back(std::move(m));
  // Comes after the source is stored, so that the empty tile is a float picture too. The guide
  // keeps its default of 0, the one map here.
  set.DropTiles();
  return set;
}

bool FoldsAtFloat(const TileRequest& request) {
  const MethodRow& method = MethodOf(request.settings.Method);
  // The mask condition is there because RunMaterialRequest draws a float guide's own mask through
  // ownMaskF. A method with no mask of its own passes on composeF alone.
  return method.composeF != nullptr && (method.ownMask == nullptr || method.ownMaskF != nullptr);
}

std::vector<std::size_t> UnnamedMaps(const std::vector<std::string>& paths) {
  std::vector<std::size_t> unnamed;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (!cli::MapNameOf(paths[i])) unnamed.push_back(i);
  return unnamed;
}

GreenAxis NamedGreen(const std::string& path) {
  const std::optional<cli::MapName> name = cli::MapNameOf(path);
  const bool namedNormal = name && name->role == cli::MaterialRole::kNormal;
  return namedNormal && name->green == cli::NormalGreen::kDown ? GreenAxis::kDown : GreenAxis::kUp;
}

std::string SameRoleMessage(const std::string& a, const std::string& b, cli::MaterialRole role) {
  return a + " and " + b + " are both " + std::string(cli::RoleName(role)) + " maps";
}

namespace {

// The maps' roles and conventions from `given` and their names; those whose
// names give none left out when `skipUnnamed`, else refused.
std::vector<WindowMap> NameMaps(const std::vector<std::string>& paths, const GivenRoles& given,
                                bool skipUnnamed) {
  std::vector<WindowMap> maps;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const std::optional<cli::MapName> name = cli::MapNameOf(path);
    std::optional<cli::MaterialRole> role;
    // The given list may be shorter than the paths, or empty: a map beyond its end counts as given
    // nothing and falls back to its name.
    if (i < given.size() && given[i]) {
      role = given[i];
    } else if (name) {
      role = name->role;
    }
    if (!role) {
      if (skipUnnamed) continue;
      throw MaterialError(cli::NoRoleMessage(path));
    }
    // Each new map is compared with those already kept, so the message names the earlier path
    // first. Maps skipped for want of a role never clash.
    for (const WindowMap& m : maps)
      if (m.role == *role) throw MaterialError(SameRoleMessage(m.path, path, *role));
    WindowMap m;
    m.path = path;
    m.role = *role;
    m.green = NamedGreen(path);
    maps.push_back(std::move(m));
  }
  return maps;
}

}  // namespace

void CheckNamedRoles(const std::vector<std::string>& paths) {
  // The list built is thrown away; what counts is whether building it throws.
  NameMaps(paths, {}, true);
}

MaterialSet ReadMaterial(const std::vector<std::string>& paths, const ReadOptions& options,
                         const GivenRoles& given) {
  MaterialSet set;
  // The names first: a set refused for its names reads no picture.
  set.maps = NameMaps(paths, given, false);
  set.guide = 0;
  // Counts down so that the lowest index with a base colour is the one left standing: with three
  // maps it visits 2, 1, 0. Without a base colour the guide stays 0.
  for (std::size_t i = set.maps.size(); i-- > 0;)
    if (set.maps[i].role == cli::MaterialRole::kBaseColor) set.guide = i;
  // A copy, so the caller's options keep their own float setting.
  ReadOptions floats = options;
  floats.keepFloat = true;
  for (WindowMap& m : set.maps) {
    PictureFile file = ReadPicture(m.path, floats);
    if (file.floatPicture) {
      m.source = std::move(*file.floatPicture);
    } else {
      std::visit([&](auto& p) { m.source = std::move(p); }, file.picture);
    }
    m.profile = std::move(file.iccProfile);
    m.layout = std::move(file.layout);
    if (IsEmpty(m.source)) throw Error(msg::kInvalidBitmap);
  }
  const WindowMap& g = set.maps[set.guide];
  // Sizes are compared only once every map is read, since the guide may come after the others in
  // the list.
  for (const WindowMap& m : set.maps) {
    if (Width(m.source) != Width(g.source) || Height(m.source) != Height(g.source)) {
      throw MaterialError(m.path + " is " + Size(m.source) + " pixels, the guide " + g.path + " " +
                          Size(g.source) + ": the maps of a material are of one size");
    }
  }
  set.DropTiles();
  return set;
}

TileJob MaterialJob(const TileRequest& request) {
  const CompositionParams& s = request.settings;
  TileJob job;
  job.region = RegionLengths{Length::Pixels(s.Ox), Length::Pixels(s.Oy), Length::Pixels(s.Sx),
                             Length::Pixels(s.Sy)};
  job.tile = LengthPair{Length::Pixels(s.Dx), Length::Pixels(s.Dy)};
  job.shift = LengthPair{Length::Pixels(s.Mx), Length::Pixels(s.My)};
  job.method = s.Method;
  job.pileToRight = s.PileToRight;
  job.pileToLower = s.PileToLower;
  job.maskSmooth = s.MaskSmooth;
  // Left unset, the radius means no flattening, which RunMaterialRequest reads through has_value;
  // 0 is therefore still a request to flatten. A radius of 12.6 that is not the default becomes
  // 13.
  if (request.flatten) {
    // The job's 0 is the default for the region, which the request names
    // as a number.
    job.flattenRadius = request.lightingRadius == DefaultLightingRadius(s.Sx, s.Sy)
                            ? 0
                            : static_cast<int>(std::lround(request.lightingRadius));
  }
  job.polish = request.polish;
  if (request.equalize) job.equalizeRadius = static_cast<int>(std::lround(*request.equalize));
  job.scores = request.measureSeams;
  return job;
}

void RunMaterialRequest(MaterialSet& set, const TileRequest& request, ProgressBar& bar,
                        TileResults& guideResults) {
  // Cleared before any work, so a run that throws leaves no scores, verdict or tiles of an earlier
  // one to be taken for its own.
  guideResults.scores.reset();
  guideResults.verdict.reset();
  guideResults.previewMade = false;
  set.DropTiles();
  const TileJob job = MaterialJob(request);
  // The run flattens colour maps in place: a flattened fold gets copies,
  // any other borrows the maps and gives them back however it ends.
  const bool copies = job.flattenRadius.has_value();
  std::vector<MaterialMap> maps;
  maps.reserve(set.maps.size());
  struct GiveBack {
    MaterialSet& set;
    std::vector<MaterialMap>& maps;
    bool copies;
    // Runs on return and on a throw alike, moving each picture back by index, so neither list may
    // be reordered or resized during the run.
    ~GiveBack() {
      if (copies) return;
      for (std::size_t i = 0; i < maps.size(); ++i) set.maps[i].source = std::move(maps[i].picture);
    }
  };
  for (WindowMap& m : set.maps) {
    MaterialMap map;
    map.name = m.path;
    map.kind = cli::KindOf(m.role);
    map.green = m.green;
    if (copies) {
      map.picture = std::visit([](const auto& p) { return MapPicture(p.Clone()); }, m.source);
    } else {
      map.picture = std::move(m.source);
    }
    maps.push_back(std::move(map));
  }
  // From here until the function ends, borrowed sources are moved out of the set: read the
  // pictures through maps, not through set.maps. Declared after maps, this is destroyed before it,
  // while the pictures still exist.
  const GiveBack giveBack{set, maps, copies};
  MaterialOutputs made = RunMaterial(maps, job, set.guide, bar);

  // The settings as the run resolved them, not those of the request, so the mask is drawn with
  // what the fold used.
  const CompositionParams& s = made.resolved.settings;
  // The guide's mask picture as a single run draws it: Mask Edge Color's,
  // or the method's own (Seam Cut's cut), on the picture folded.
  guideResults.mask = Picture();
  const MethodRow& method = MethodOf(s.Method);
  if (s.Method == MethodMaskEdgeColor || method.ownMask != nullptr) {
    std::visit(
        [&](const auto& guide) {
          using P = std::decay_t<decltype(guide)>;
          BlendMask mask;
          mask.Allocate(guide.Width(), guide.Height());
          // With no mask function of its own the method can only be Mask Edge Color here, by the
          // test above. Otherwise the guide's depth picks the function.
          if (method.ownMask == nullptr) {
            BuildMask(mask, guide, s, bar);
          } else if constexpr (std::is_same_v<P, PictureF>) {
            method.ownMaskF(mask, guide, s);
          } else if constexpr (std::is_same_v<P, Picture16>) {
            method.ownMask16(mask, guide, s);
          } else {
            method.ownMask(mask, guide, s);
          }
          MaskToPicture(guideResults.mask, mask, guide.Width(), guide.Height(), bar);
        },
        maps[set.guide].picture);
  }
  for (std::size_t i = 0; i < set.maps.size(); ++i) {
    set.maps[i].tile = std::move(made.tiles[i].tile);
    set.maps[i].verdict = made.tiles[i].verdict;
  }
  const WindowMap& g = set.maps[set.guide];
  // The set keeps its tile at full depth for saving, while the window gets a separate picture, at
  // 16 bits for a float guide.
  guideResults.destination = SourceCopy(g.tile);
  std::visit(
      [&](const auto& tile) {
        using P = std::decay_t<decltype(tile)>;
        // Puts the tile's picture type into the preview first; std::get would throw if the preview
        // still held another depth from an earlier run.
        guideResults.preview = P();
        TileRepeat(std::get<P>(guideResults.preview), tile, request.counts.cols,
                   request.counts.rows);
      },
      guideResults.destination);
  // Set only once the preview is built, so a throw before this point leaves it false.
  guideResults.previewMade = true;
  if (g.verdict) {
    guideResults.verdict = g.verdict;
    guideResults.scores = g.verdict->seams;
  }
}

std::vector<std::string> MaterialSavePaths(const MaterialSet& set, const std::string& folder) {
  std::vector<std::string> paths;
  for (const WindowMap& m : set.maps)
    paths.push_back((fs::path(folder) / FileName(m.path)).string());
  return paths;
}

void SaveMaterial(const MaterialSet& set, const std::string& folder,
                  const ReplaceOptions& replace) {
  if (!set.HasTiles()) throw MaterialError("the material has no tiles: Execute makes them");
  const std::vector<std::string> paths = MaterialSavePaths(set, folder);
  // Every output is held against every map, not just its own, and before anything is written. The
  // comparison is of files rather than spelling, so another route to the same file is caught too.
  // An output that does not exist yet makes equivalent return false through the error code instead
  // of throwing, and passes.
  for (const std::string& path : paths) {
    for (const WindowMap& m : set.maps) {
      std::error_code ec;
      if (fs::equivalent(path, m.path, ec)) {
        throw MaterialError(path + " would replace the map " + m.path +
                            ": the tiles go into another folder");
      }
    }
  }
  std::vector<PictureOutput> outputs;
  for (std::size_t i = 0; i < set.maps.size(); ++i) {
    PictureOutput o;
    o.path = paths[i];
    // Only a pointer to the tile is handed over, so the set must stay alive and unchanged until
    // WritePictureSet returns.
    o.picture = std::visit([](const auto& p) { return PictureRef(&p); }, set.maps[i].tile);
    o.options.replace = replace;
    o.options.iccProfile = set.maps[i].profile;
    o.options.layout = set.maps[i].layout;
    outputs.push_back(std::move(o));
  }
  WritePictureSet(outputs);
}

}  // namespace sw
