// The material run: the maps of one material (base colour, normal, roughness,
// height, ...) tiled with one geometry so that they stay in register. The
// geometry (the region, the tile size or the one found, the origin or the
// one found, the shift, the method's settings and, for Seam Cut, the cut) is
// decided once on the guide map and applied to every map: with Paste and
// Seam Cut each tile pixel of every map comes from the same source pixel
// (Seam Cut's fine band; its lower bands are each map's own, faded with the
// same weights), and the blend methods weigh every map alike.
//
// Each map is folded as what it holds:
//  - colour: as a single run folds it; the lighting flattening and Equalize
//    act on colour maps only;
//  - normal: decoded to vectors (v / max * 2 - 1, green turned up when the
//    map's convention is down), folded at float (Paste, Fade Mix, Mask Edge
//    Color, Seam Cut through the guide's cut), renormalised and encoded back
//    at the map's depth and convention; a float normal map is read as
//    encoded 0..1 values like the others;
//  - data (roughness, metallic, height, ao, opacity, ...): linear values,
//    folded at the map's own depth (a float height map at float, its values
//    kept whatever their range); every channel alike, so a grey map stays
//    grey.
// What has no form for a kind is refused before anything is folded: Balanced
// Blend at float (normal and float maps), Seam Polish on normal and float
// maps.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "job/tilejob.h"

namespace sw {

enum class MapKind { kColour, kNormal, kData };
// Which way a normal map's green channel points: up (OpenGL) or down
// (DirectX).
enum class GreenAxis { kUp, kDown };

using MapPicture = std::variant<Picture, Picture16, PictureF>;

struct MaterialMap {
  std::string name;  // for messages: the file name, or the role
  MapKind kind = MapKind::kColour;
  GreenAxis green = GreenAxis::kUp;
  MapPicture picture;
};

// A set the run cannot fold (maps of different sizes, a method or pass
// without a form for a map's kind), in words for the user.
class MaterialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MapTile {
  MapPicture tile;  // of the map's own depth
  // The guide's settings as this map took them: the lighting radius, polish
  // and Equalize only where they acted on it (for its report).
  ResolvedJob resolved;
  // With TileJob::scores: the verdict of the tile against its source (a
  // normal map's on its encoded picture; a float map's on 16-bit copies of
  // both, scaled by the source's range).
  std::optional<TileVerdict> verdict;
  double seconds = 0;  // its fold (composition, polish, Equalize)
};

struct MaterialOutputs {
  ResolvedJob resolved;        // the guide's: the geometry every map took
  std::vector<MapTile> tiles;  // in the order of the maps
  double seconds = 0;          // the folds (composition, polish, Equalize)
};

// Pixels of every map the run holds at once besides the maps themselves: for
// the callers' memory checks (a float copy of a normal map, the tiles).
std::size_t MaterialWorkingBytes(const std::vector<MaterialMap>& maps, const TileJob& job);

// Folds every map of `maps` with the geometry `job` resolves on maps[guide].
// Colour maps are flattened in place when the job flattens. The job's mask
// picture and preview are not made. Throws MaterialError, SettingError (from
// the guide's settings), sw::Error, Cancelled (through `bar`) and bad_alloc;
// nothing is returned half made.
MaterialOutputs RunMaterial(std::vector<MaterialMap>& maps, const TileJob& job, std::size_t guide,
                            ProgressBar& bar);

// A normal map's vectors (unit length or near it) from its encoded picture,
// and back: the decoded picture holds x, y, z in r, g, b (y up) and alpha as
// it was; Encode renormalises (a zero vector becomes straight up) and rounds
// to the depth.
template <class Px>
PictureF DecodeNormals(const BasicPicture<Px>& encoded, GreenAxis green);
template <class Px>
void EncodeNormals(const PictureF& vectors, GreenAxis green, BasicPicture<Px>& encoded);

}  // namespace sw
