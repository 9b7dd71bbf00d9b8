// A map's role from its file name, and the grouping of a folder's files into
// material sets.
#include "cli/material_roles.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace sw::cli {
namespace {

// One row of the table below: a path, and the role, green direction, stem and tail that MapNameOf
// must read from it.
struct NameCase {
  const char* path;
  MaterialRole role;
  // Set only when gl or dx follows a normal word, joined to it or as a word of its own: gl gives
  // kUp, dx gives kDown.
  NormalGreen green;
  // The file name before the role word, without folder or joining separator, its case and inner
  // separators kept: "dir/old wall diffuse.jpg" gives "old wall".
  const char* stem;
  // What follows the role word and its convention: "rock_nor_gl_4k.exr" splits into rock, nor, gl
  // and 4k, so only "4k" is left here.
  const char* tail;
};

TEST(MaterialRoles, RoleFromTheName) {
  using R = MaterialRole;
  using G = NormalGreen;
  // The rows mix underscore, hyphen, space and dot as separators, and upper with lower case, since
  // none of these may change the role.
  const NameCase cases[] = {
      {"brick_basecolor.png", R::kBaseColor, G::kUnknown, "brick", ""},
      {"Brick-Albedo.PNG", R::kBaseColor, G::kUnknown, "Brick", ""},
      {"dir/old wall diffuse.jpg", R::kBaseColor, G::kUnknown, "old wall", ""},
      {"Bricks076C_1K-JPG_Color.jpg", R::kBaseColor, G::kUnknown, "Bricks076C_1K-JPG", ""},
      {"rock.col.tif", R::kBaseColor, G::kUnknown, "rock", ""},
      {"rock_normal.png", R::kNormal, G::kUnknown, "rock", ""},
      {"rock_nor_gl_4k.exr", R::kNormal, G::kUp, "rock", "4k"},
      {"rock_NRM-DX.png", R::kNormal, G::kDown, "rock", ""},
      {"Bricks076C_1K-JPG_NormalGL.jpg", R::kNormal, G::kUp, "Bricks076C_1K-JPG", ""},
      {"rock_normaldx.png", R::kNormal, G::kDown, "rock", ""},
      // The games' normal maps: trak4_brick1_nm (the Quake and Cube engines), _norm.
      {"trak4_brick1_nm.png", R::kNormal, G::kUnknown, "trak4_brick1", ""},
      {"rock_NM_dx.tga", R::kNormal, G::kDown, "rock", ""},
      {"rock_normgl.png", R::kNormal, G::kUp, "rock", ""},
      {"metal-Norm.png", R::kNormal, G::kUnknown, "metal", ""},
      {"rock_roughness.png", R::kRoughness, G::kUnknown, "rock", ""},
      {"rock_Gloss.png", R::kGloss, G::kUnknown, "rock", ""},
      {"rock_Glossiness_2k.png", R::kGloss, G::kUnknown, "rock", "2k"},
      {"rock_metallic.png", R::kMetallic, G::kUnknown, "rock", ""},
      {"rock_height.exr", R::kHeight, G::kUnknown, "rock", ""},
      {"rock_disp_2k.exr", R::kHeight, G::kUnknown, "rock", "2k"},
      {"rock_Displacement.tif", R::kHeight, G::kUnknown, "rock", ""},
      {"rock_AO.png", R::kAmbientOcclusion, G::kUnknown, "rock", ""},
      {"rock_occlusion.png", R::kAmbientOcclusion, G::kUnknown, "rock", ""},
      {"rock_opacity.png", R::kOpacity, G::kUnknown, "rock", ""},
      {"rock alpha.png", R::kOpacity, G::kUnknown, "rock", ""},
      {"rock_specular.png", R::kSpecular, G::kUnknown, "rock", ""},
      {"rock_emissive.png", R::kEmissive, G::kUnknown, "rock", ""},
      // The last role word decides: a stem may hold another one.
      {"color_chart_normal.png", R::kNormal, G::kUnknown, "color_chart", ""},
      // A lone role word: no stem.
      {"height.png", R::kHeight, G::kUnknown, "", ""},
      // gl after a word that is no normal word is no convention.
      {"rock_ao_gl.png", R::kAmbientOcclusion, G::kUnknown, "rock", "gl"},
  };
  for (const NameCase& c : cases) {
    const auto name = MapNameOf(c.path);
    // An assertion that ends the test, because the lines below dereference the result.
    ASSERT_TRUE(name) << c.path;
    EXPECT_EQ(name->role, c.role) << c.path;
    EXPECT_EQ(name->green, c.green) << c.path;
    EXPECT_EQ(name->stem, c.stem) << c.path;
    EXPECT_EQ(name->tail, c.tail) << c.path;
  }
}

TEST(MaterialRoles, NamesWithoutARoleAreNotGuessed) {
  // A role word counts only as a separate word of the file name itself: "rocknormal" has no
  // separator, and in "dir.normal/rock.png" the word belongs to the folder.
  for (const char* path :
       {"rock.png", "rock_colour.png", "rock_diff_4k.jpg", "rocknormal.png", "gl.png",
        "dir.normal/rock.png", "rock_rough.png",
        // Suffixes of game data that mean other things
        // elsewhere: _sm is "small" as often as specular.
        "asphalt_01_n.jpg", "asphalt_01_s.jpg", "asphalt_01_z.jpg", "trak4_brick1_sm.png",
        "image_tab1_sm.png", "rock_bump.png", "rock_nmap.png"}) {
    EXPECT_FALSE(MapNameOf(path)) << path;
  }
  EXPECT_EQ(NoRoleMessage("x/rock.png"),
            "x/rock.png: its name names no role (the roles: basecolor, normal, roughness, gloss, "
            "metallic, height, ao, opacity, specular, emissive)");
  EXPECT_EQ(RoleFromWord("DISP"), MaterialRole::kHeight);
  EXPECT_FALSE(RoleFromWord("normalgl"));  // --role takes role words, not conventions
  // Each role's own name must read back as that role. The loop relies on the enumerators running
  // from 0 without gaps and on kEmissive being the last; a role added after it would go untested.
  for (int r = 0; r <= static_cast<int>(MaterialRole::kEmissive); ++r) {
    const auto role = static_cast<MaterialRole>(r);
    EXPECT_EQ(RoleFromWord(RoleName(role)), role) << RoleName(role);
  }
}

// Eight paths give sets of 3, 1, 2 and 1 maps and one unnamed file. Sets stand in the order their
// first map appears, and maps keep the input order, which the indices below depend on.
TEST(MaterialRoles, GroupedByFolderStemAndTail) {
  std::vector<std::string> unnamed;
  const std::vector<MaterialSet> sets = GroupMaterials(
      {"a/rock_basecolor.png", "a/rock_nor_gl.png", "a/Rock_Height.exr", "b/rock_basecolor.png",
       "a/rock_basecolor_4k.png", "a/readme.png", "a/rock_ao_4k.png", "a/moss_albedo.jpg"},
      &unnamed);
  // Stops here on a wrong count, so that the indexing below stays in range.
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[0].stem, "rock");
  ASSERT_EQ(sets[0].maps.size(), 3u);
  EXPECT_EQ(sets[0].maps[2].path, "a/Rock_Height.exr");  // stems compared without case
  EXPECT_EQ(sets[1].maps.size(), 1u);                    // another folder
  // The tail keeps these apart from the first set, so a second base colour of rock in folder a is
  // no clash.
  ASSERT_EQ(sets[2].maps.size(), 2u);                    // the 4k tail
  EXPECT_EQ(sets[2].maps[1].name.role, MaterialRole::kAmbientOcclusion);
  EXPECT_EQ(sets[3].stem, "moss");
  EXPECT_EQ(unnamed, std::vector<std::string>{"a/readme.png"});

  try {
    // Different words, color and albedo, but the same role, folder, stem and tail, so the two
    // collide.
    GroupMaterials({"a/rock_color.png", "a/rock_albedo.jpg"}, nullptr);
    // Reached only if nothing was thrown.
    ADD_FAILURE() << "two base colours grouped";
  } catch (const std::invalid_argument& e) {
    // The message names both paths in input order, and the role by its role word rather than the
    // words in the file names.
    EXPECT_EQ(std::string(e.what()),
              "a/rock_color.png and a/rock_albedo.jpg are both the basecolor map of one material");
  }
}

}  // namespace
}  // namespace sw::cli
