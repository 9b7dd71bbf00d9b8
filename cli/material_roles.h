// The maps of a material: which role a file plays, read from its name, and
// which files of a folder make one set. Plain text work, no pictures: the
// material run and `batch --material` decide from it before reading a pixel.
//
// A name's words are split at '_', '-', '.' and spaces, and compared without
// case. The last word that names a role gives it:
//   basecolor   basecolor, albedo, diffuse, color, col
//   normal      normal, nor, nrm, nm, norm; followed by the word gl or dx (or
//               glued: normalgl, nordx, ...) for the green convention
//   roughness   roughness        gloss      gloss, glossiness (kept as gloss)
//   metallic    metallic         height     height, disp, displacement
//   ao          ao, occlusion    opacity    opacity, alpha
//   specular    specular         emissive   emissive
// The words before it are the set's stem, the words after it (a size such as
// "4k") its tail; maps of one set share both. A name with no such word has no
// role: it is refused with the list of roles, never guessed. So are the game
// engines' one- and two-letter suffixes that mean other things elsewhere
// (_n, _s, _z, _sm: "small"), and bump, a height in some tools and a normal
// map in others.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/material.h"

namespace sw::cli {

enum class MaterialRole {
  kBaseColor,
  kNormal,
  kRoughness,
  kGloss,
  kMetallic,
  kHeight,
  kAmbientOcclusion,
  kOpacity,
  kSpecular,
  kEmissive,
};

// Which way a normal map's green channel points: up (OpenGL) or down
// (DirectX); unknown when the name does not say.
enum class NormalGreen { kUnknown, kUp, kDown };

// "basecolor", "normal", "roughness", "gloss", "metallic", "height", "ao",
// "opacity", "specular", "emissive": what --role takes and reports print.
std::string_view RoleName(MaterialRole role);
// Every role's name, in the order above, comma-separated.
std::string RoleList();
// The role a word names (any of its words above, any case); nullopt else.
std::optional<MaterialRole> RoleFromWord(std::string_view word);
// How a map of the role is folded: base colour, specular and emissive as
// colour, normal as vectors, the rest as data.
MapKind KindOf(MaterialRole role);

struct MapName {
  MaterialRole role;
  NormalGreen green = NormalGreen::kUnknown;
  // The name's text before and after the role's word (separators at the
  // joins dropped); the extension and folder are not part of either.
  std::string stem;
  std::string tail;
};

// The role of a file by its name (a path's last part, its extension
// dropped); nullopt when no word of it names a role.
std::optional<MapName> MapNameOf(std::string_view path);

// "FILE: its name names no role (the roles: basecolor, normal, ...)".
std::string NoRoleMessage(std::string_view path);

struct MaterialMap {
  std::string path;
  MapName name;
};
struct MaterialSet {
  std::string stem;               // as in the first map's name
  std::vector<MaterialMap> maps;  // in the order given
};

// The files grouped into sets by their folder, stem and tail (the stem and
// tail compared without case), sets in the order of their first file. Files
// whose names name no role go to `unnamed` (when not null) and into no set; a
// set with two maps of one role is refused with std::invalid_argument naming
// both files.
std::vector<MaterialSet> GroupMaterials(const std::vector<std::string>& paths,
                                        std::vector<std::string>* unnamed);

}  // namespace sw::cli
