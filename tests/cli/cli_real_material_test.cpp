// The real photographed materials of tests/data/material through the command
// line's other ways in: batch --material on the set's folder, and the maps
// under the names their game package gives them, each with --role. Both must
// write the bytes `material` writes with the same settings, which the window
// and Python tests compare their own with.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_cli.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

using cli_test::ReadText;
using cli_test::RunCli;

const fs::path kSets = fs::path(SEAMWRIGHT_SOURCE_DIR) / "tests/data/material";

std::vector<fs::path> MapsOf(const std::string& set) {
  std::vector<fs::path> maps;
  for (const auto& f : fs::directory_iterator(kSets / set))
    if (f.path().extension() == ".png") maps.push_back(f.path());
  std::sort(maps.begin(), maps.end());
  return maps;
}

// The role word the test data's names end in (SET_ROLE.png).
std::string RoleOf(const fs::path& map) {
  const std::string stem = map.stem();
  return stem.substr(stem.rfind('_') + 1);
}

// The settings the front-end checks use: a region an eighth in from each side
// of the 192-pixel crops, the tile and origin found, Seam Cut with Polish.
std::vector<std::string> Settings() {
  return {"--region", "24,24,144,144", "--tile",   "auto",    "--origin",
          "auto",     "--method",      "seam-cut", "--polish"};
}

class CliRealMaterial : public ::testing::TestWithParam<const char*> {
 protected:
  // `material` on the set as kept; its output folder.
  fs::path Reference() {
    const fs::path out = scratch_.Path() / "material";
    std::vector<std::string> args = {"material"};
    for (const fs::path& m : MapsOf(GetParam())) args.push_back(m.string());
    args.insert(args.end(), {"-o", out.string()});
    for (const std::string& s : Settings()) args.push_back(s);
    const auto r = RunCli(scratch_.Path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }
  swtest::ScratchFolder scratch_{"seamwright-cli-real-material"};
};

TEST_P(CliRealMaterial, BatchWritesTheBytesOfTheMaterialCommand) {
  const fs::path want = Reference();
  const fs::path out = scratch_.Path() / "batch";
  std::vector<std::string> args = {"batch", "--material", (kSets / GetParam()).string(), "-o",
                                   out.string()};
  for (const std::string& s : Settings()) args.push_back(s);
  const auto r = RunCli(scratch_.Path(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const fs::path& m : MapsOf(GetParam())) {
    SCOPED_TRACE(m.filename());
    const std::string bytes = ReadText(want / m.filename());
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(ReadText(out / m.filename()) == bytes);
  }
}

// As the packages name them: asphalt_01.jpg, asphalt_01_n.jpg, ...,
// trak4_brick1_sm.png (here the crops, as PNG; the brick's height, its normal
// map's alpha, named _hm), names that mostly name no role; --role gives each
// its own.
TEST_P(CliRealMaterial, ThePackagesNamesWithRolesGivenWriteTheSameBytes) {
  const fs::path want = Reference();
  const fs::path in = scratch_.Path() / "as-packaged";
  fs::create_directories(in);
  const bool asphalt = GetParam() == std::string("asphalt");
  const std::string base = asphalt ? "asphalt_01" : "trak4_brick1";
  const std::string suffix[][2] = {{"basecolor", ""},
                                   {"normal", asphalt ? "_n" : "_nm"},
                                   {"specular", asphalt ? "_s" : "_sm"},
                                   {"height", asphalt ? "_z" : "_hm"}};
  const fs::path out = scratch_.Path() / "roles";
  std::vector<std::string> args = {"material"};
  std::vector<std::string> roles;
  std::vector<std::pair<fs::path, fs::path>> renamed;
  for (const fs::path& m : MapsOf(GetParam())) {
    const std::string role = RoleOf(m);
    std::string name;
    for (const auto& s : suffix)
      if (s[0] == role) name = base + s[1] + ".png";
    ASSERT_FALSE(name.empty()) << role;
    fs::copy_file(m, in / name);
    args.push_back((in / name).string());
    roles.insert(roles.end(), {"--role", (in / name).string() + "=" + role});
    renamed.emplace_back(m.filename(), name);
  }
  // Without the roles, the first map with no role word is refused.
  std::vector<std::string> bare = args;
  bare.insert(bare.end(), {"-o", out.string()});
  const auto refused = RunCli(scratch_.Path(), bare);
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("names no role"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(out));

  args.insert(args.end(), roles.begin(), roles.end());
  args.insert(args.end(), {"-o", out.string()});
  for (const std::string& s : Settings()) args.push_back(s);
  const auto r = RunCli(scratch_.Path(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [kept, packaged] : renamed) {
    SCOPED_TRACE(packaged);
    const std::string bytes = ReadText(want / kept);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(ReadText(out / packaged) == bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, CliRealMaterial, ::testing::Values("asphalt", "trakbrick"));

}  // namespace
