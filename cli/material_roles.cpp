/*
 * Works out what part a file plays in a material from its name alone, and gathers files into sets,
 * all from one table of words. MapNameOf cuts a path to its base name, splits that at separators
 * and tries the words from the last to the first; GroupMaterials calls it for each path and joins
 * the files whose folder, stem and tail agree. RoleName, RoleList and RoleFromWord read the same
 * table, so messages and matching stay in step. The table is the only shared state and no file is
 * opened.
 */
#include "cli/material_roles.h"

#include <array>
#include <cctype>
#include <stdexcept>

namespace sw::cli {
namespace {

// The words must be written in lower case: RoleFromWord lowers the word it is given, not these.
struct RoleWords {
  MaterialRole role;
  std::string_view name;
  std::vector<std::string_view> words;
};

// The row order is the order RoleList prints. Being a local static, the table is built on the
// first call, so it is ready whenever a caller needs it.
const std::array<RoleWords, 10>& Roles() {
  static const std::array<RoleWords, 10> roles = {{
      {MaterialRole::kBaseColor, "basecolor", {"basecolor", "albedo", "diffuse", "color", "col"}},
      {MaterialRole::kNormal, "normal", {"normal", "nor", "nrm", "nm", "norm"}},
      {MaterialRole::kRoughness, "roughness", {"roughness"}},
      {MaterialRole::kGloss, "gloss", {"gloss", "glossiness"}},
      {MaterialRole::kMetallic, "metallic", {"metallic"}},
      {MaterialRole::kHeight, "height", {"height", "disp", "displacement"}},
      {MaterialRole::kAmbientOcclusion, "ao", {"ao", "occlusion"}},
      {MaterialRole::kOpacity, "opacity", {"opacity", "alpha"}},
      {MaterialRole::kSpecular, "specular", {"specular"}},
      {MaterialRole::kEmissive, "emissive", {"emissive"}},
  }};
  return roles;
}

bool IsSeparator(char c) {
  return c == '_' || c == '-' || c == '.' || c == ' ';
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed: tolower is undefined for a negative char, which a byte
  // outside ASCII can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

NormalGreen GreenWord(std::string_view lower) {
  if (lower == "gl") return NormalGreen::kUp;
  if (lower == "dx") return NormalGreen::kDown;
  return NormalGreen::kUnknown;
}

// A word's role, with a normal word's glued convention (normalgl, nrmdx).
std::optional<MapName> WordRole(std::string_view word) {
  const std::string lower = Lower(word);
  if (const auto role = RoleFromWord(lower)) return MapName{*role, NormalGreen::kUnknown, {}, {}};
  // "nordx" is cut into "nor" and "dx" and gives a normal map with green down; "colorgl" gets no
  // role, as only a normal word may carry a convention.
  if (lower.size() > 2) {
    const NormalGreen green = GreenWord(std::string_view(lower).substr(lower.size() - 2));
    const auto role = RoleFromWord(std::string_view(lower).substr(0, lower.size() - 2));
    if (green != NormalGreen::kUnknown && role == MaterialRole::kNormal) {
      return MapName{MaterialRole::kNormal, green, {}, {}};
    }
  }
  return std::nullopt;
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot does not start an extension, so ".png" stays whole; "wood.v2_nor.png" loses only
  // ".png".
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

std::string_view Folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSeparator(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSeparator(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view RoleName(MaterialRole role) {
  for (const RoleWords& r : Roles())
    if (r.role == role) return r.name;
  return "?";
}

std::string RoleList() {
  std::string out;
  for (const RoleWords& r : Roles()) out += (out.empty() ? "" : ", ") + std::string(r.name);
  return out;
}

std::optional<MaterialRole> RoleFromWord(std::string_view word) {
  const std::string lower = Lower(word);
  for (const RoleWords& r : Roles())
    for (std::string_view w : r.words)
      if (w == lower) return r.role;
  return std::nullopt;
}

std::optional<MapName> MapNameOf(std::string_view path) {
  const std::string_view name = BaseName(path);
  // The words, as [begin, end) spans of the name.
  std::vector<std::pair<std::size_t, std::size_t>> words;
  for (std::size_t i = 0; i < name.size();) {
    if (IsSeparator(name[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < name.size() && !IsSeparator(name[j])) ++j;
    words.emplace_back(i, j);
    i = j;
  }
  // From the last word back, so "color_wood_nor" is a normal map with the stem "color_wood". In
  // "wood_normal_gl_4k", "4k" and "gl" name no role, "normal" does, and the word after it sets
  // green up.
  for (std::size_t k = words.size(); k-- > 0;) {
    const auto [b, e] = words[k];
    std::optional<MapName> found = WordRole(name.substr(b, e - b));
    if (!found) continue;
    std::size_t tailFrom = e;
    if (found->role == MaterialRole::kNormal && found->green == NormalGreen::kUnknown &&
        k + 1 < words.size()) {
      const auto [nb, ne] = words[k + 1];
      const NormalGreen green = GreenWord(Lower(name.substr(nb, ne - nb)));
      if (green != NormalGreen::kUnknown) {
        found->green = green;
        // The convention's word is left out of the tail; otherwise "wood_normal_gl" and
        // "wood_albedo" would not share a set.
        tailFrom = ne;
      }
    }
    found->stem = std::string(Trim(name.substr(0, b)));
    found->tail = std::string(Trim(name.substr(tailFrom)));
    return found;
  }
  return std::nullopt;
}

std::string NoRoleMessage(std::string_view path) {
  return std::string(path) + ": its name names no role (the roles: " + RoleList() + ")";
}

std::vector<MaterialSet> GroupMaterials(const std::vector<std::string>& paths,
                                        std::vector<std::string>* unnamed) {
  std::vector<MaterialSet> sets;
  std::vector<std::string> keys;
  for (const std::string& path : paths) {
    std::optional<MapName> name = MapNameOf(path);
    if (!name) {
      if (unnamed != nullptr) unnamed->push_back(path);
      continue;
    }
    // Separators inside the key keep "a_b" + "" apart from "a" + "b".
    const std::string key =
        std::string(Folder(path)) + '\0' + Lower(name->stem) + '\0' + Lower(name->tail);
    // keys[i] belongs to sets[i], so both grow together; the linear search keeps the sets in the
    // order of their first file.
    std::size_t at = 0;
    while (at < keys.size() && keys[at] != key) ++at;
    if (at == keys.size()) {
      keys.push_back(key);
      sets.push_back({name->stem, {}});
    }
    // Green is not part of the key, so "wood_normal_gl" and "wood_normal_dx" meet here and are
    // refused, as are an albedo and a diffuse of one stem.
    for (const MaterialMap& m : sets[at].maps) {
      if (m.name.role == name->role) {
        throw std::invalid_argument(m.path + " and " + path + " are both the " +
                                    std::string(RoleName(name->role)) + " map of one material");
      }
    }
    sets[at].maps.push_back({path, std::move(*name)});
  }
  return sets;
}

MapKind KindOf(MaterialRole role) {
  switch (role) {
    case MaterialRole::kBaseColor:
    case MaterialRole::kSpecular:
    case MaterialRole::kEmissive:
      return MapKind::kColour;
    case MaterialRole::kNormal:
      return MapKind::kNormal;
    // Roughness, gloss, metallic, height, ao and opacity land here, and so would a new role
    // without a case of its own.
    default:
      return MapKind::kData;
  }
}

}  // namespace sw::cli
