// seamwright-cli material and batch --material, as a real process on real
// files: every map tiled as the material run tiles it, written all or
// nothing, and what cannot be run refused before anything is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "io/picturefile.h"
#include "job/material.h"
#include "run_cli.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

using cli_test::ReadText;
using cli_test::RunCli;

// Shared by the picture makers here. RefusalsWriteNothing departs from this size on purpose, with
// one map a row shorter.
constexpr int kW = 72, kH = 60;

// The gradient keeps the top byte clear. At the far corner x + y is 130, so the third byte gets at
// most 0x3F + 130 plus a small carry from below, under 256. The lower bytes do overflow into their
// neighbours, which only adds texture. The same seed gives the same picture, so a test can make
// its input again instead of reading it back.
sw::Picture Colour(unsigned seed) {
  std::mt19937 rng(seed);
  sw::Picture p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      p.WritePixel(x, y, (rng() & 0x3F3F3F) + static_cast<sw::Colour>(x + y) * 0x010203);
  return p;
}
// The largest value is 0x3FFF + 71 * 500 = 51883, which fits 16 bits, so the three shifted copies
// never run into each other and the pixel stays grey. A height other than kH makes a map that
// cannot join the others in one material.
sw::Picture16 Grey16(unsigned seed, int h = kH) {
  std::mt19937 rng(seed);
  sw::Picture16 p(kW, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < kW; ++x) {
      const sw::Colour16 g = (rng() & 0x3FFF) + static_cast<sw::Colour16>(x * 500);
      p.WritePixel(x, y, g | g << 16 | g << 32);
    }
  return p;
}
// The same directions whichever way green points: only the encoding differs, so the axis passed
// here must agree with the convention the file name states.
sw::Picture Normals(bool down) {
  sw::PictureF v(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // a stays within 0.6 and b within 0.3, so 1 - a * a - b * b is at least 0.55: the root is
      // real, and the vector has length one and points out of the surface.
      const float a = std::sin(x * 0.3f) * 0.6f, b = std::cos(y * 0.2f) * 0.3f;
      v.WritePixel(x, y, {a, b, std::sqrt(1 - a * a - b * b), 0});
    }
  sw::Picture p;
  sw::EncodeNormals(v, down ? sw::GreenAxis::kDown : sw::GreenAxis::kUp, p);
  return p;
}
// Values run from -5.5 to 2.5, outside 0..1 on both sides, so a tile that was clamped or passed
// through whole numbers would not match.
sw::PictureF Height() {
  sw::PictureF p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float h = 4.0f * std::sin(x * 0.21f + y * 0.05f) - 1.5f;
      p.WritePixel(x, y, {h, h, h, 0});
    }
  return p;
}

// Hands back the picture in the type it was read as. The float picture is looked at first, and
// keepFloat asks for it to be kept; otherwise the visit moves the stored picture into the
// alternative of its own type. The variant's index therefore tells the depth, which Same relies
// on.
sw::MapPicture Read(const std::string& path) {
  sw::ReadOptions o;
  o.keepFloat = true;
  sw::PictureFile f = sw::ReadPicture(path, o);
  if (f.floatPicture) return std::move(*f.floatPicture);
  sw::MapPicture out;
  std::visit([&](auto& p) { out = std::move(p); }, f.picture);
  return out;
}

// The index is compared first, so the std::get inside cannot throw, and the sizes before the
// memcmp, so it never runs past the smaller picture. Pixels are compared as bytes, with no
// tolerance even for floats. The alpha flag is not looked at.
bool Same(const sw::MapPicture& a, const sw::MapPicture& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& p) {
        const auto& q = std::get<std::decay_t<decltype(p)>>(b);
        return p.Width() == q.Width() && p.Height() == q.Height() &&
               std::memcmp(p.Pixels(), q.Pixels(), p.PixelCount() * sizeof(*p.Pixels())) == 0;
      },
      a);
}

// Each test gets a fixture of its own and so writes the four oak maps anew; a test may add files
// beside them without disturbing another.
class CliMaterial : public ::testing::Test {
 protected:
  void SetUp() override {
    sw::WritePicture(File("oak_albedo.png"), Colour(1));
    sw::WritePicture(File("oak_normal_dx.png"), Normals(true));
    sw::WritePicture(File("oak_roughness.png"), Grey16(2));
    sw::WritePicture(File("oak_height.exr"), Height());
  }
  std::string File(const std::string& name) const { return scratch_.File(name); }
  // The order is relied on: the kinds, names and roles arrays of the first test are indexed by it,
  // and the albedo at the front is the map its report names as the guide.
  std::vector<std::string> Maps() const {
    return {File("oak_albedo.png"), File("oak_normal_dx.png"), File("oak_roughness.png"),
            File("oak_height.exr")};
  }
  // Must stay declared before dir_, which binds to this object's path: members are initialised in
  // the order they are declared.
  swtest::ScratchFolder scratch_{"seamwright-cli-material"};
  const fs::path& dir_ = scratch_.Path();
};

// The tiles are the material run's, each at its map's depth; the report has
// a record per map.
TEST_F(CliMaterial, TilesEveryMapAsTheMaterialRun) {
  const std::string out = File("out");
  std::vector<std::string> args = {"material"};
  for (const std::string& m : Maps()) args.push_back(m);
  for (const char* a : {"-o", "", "--tile", "auto", "--origin", "auto", "--method", "seam-cut",
                        "--shift", "50%", "--report", ""}) {
    args.emplace_back(a);
  }
  // Fills the empty word after -o. The command, four maps and twelve words make 17 arguments, so
  // this is index 6, right behind -o at index 5. Adding or removing a word after it in the list
  // above means changing the 11.
  args[args.size() - 11] = out;
  args.back() = "--report=" + File("report.json");
  const auto r = RunCli(dir_, args);
  ASSERT_EQ(r.status, 0) << r.err;

  // The same run made in this process, from the same files. Kind and green axis are given by hand
  // here, while the command has to work them out from the file names, so a wrong reading of a name
  // shows as a differing tile.
  std::vector<sw::MaterialMap> maps;
  const sw::MapKind kinds[] = {sw::MapKind::kColour, sw::MapKind::kNormal, sw::MapKind::kData,
                               sw::MapKind::kData};
  for (std::size_t i = 0; i < Maps().size(); ++i) {
    maps.push_back(
        {Maps()[i], kinds[i], i == 1 ? sw::GreenAxis::kDown : sw::GreenAxis::kUp, Read(Maps()[i])});
  }
  sw::TileJob job;
  job.tileAuto = job.originAuto = true;
  job.method = sw::MethodSeamCut;
  // Shares are in thousandths of a percent: 50% is 50000. The single value on the command line
  // stands for both axes, hence the pair.
  job.shift = sw::LengthPair{sw::Length::Share(50000), sw::Length::Share(50000)};
  sw::PlainProgressBar bar;
  const sw::MaterialOutputs want = sw::RunMaterial(maps, job, 0, bar);
  const char* names[] = {"oak_albedo.png", "oak_normal_dx.png", "oak_roughness.png",
                         "oak_height.exr"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(Same(Read(out + "/" + names[i]), want.tiles[i].tile));
  }
  // Same alone would not catch a depth lost in reading, since the expected tiles start from the
  // same Read. These two lines pin the types themselves.
  EXPECT_TRUE(std::holds_alternative<sw::PictureF>(Read(out + "/oak_height.exr")));
  EXPECT_TRUE(std::holds_alternative<sw::Picture16>(Read(out + "/oak_roughness.png")));

  const auto report = nlohmann::json::parse(ReadText(File("report.json")));
  EXPECT_EQ(report["guide"], File("oak_albedo.png"));
  // Has to stop the test on failure, because the loop below indexes four records.
  ASSERT_EQ(report["maps"].size(), 4u);
  const char* roles[] = {"basecolor", "normal", "roughness", "height"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(report["maps"][i]["role"], roles[i]);
    // The tile was asked for as auto, so this compares the size that was found, and every map's
    // record must carry the same one.
    EXPECT_EQ(report["maps"][i]["settings"]["tile"][0], want.resolved.settings.Dx);
    EXPECT_TRUE(report["maps"][i]["seams"].contains("verdict"));
  }
}

// What cannot be run is refused with exit status 2 before anything is
// written: the old tiles stay, no new one appears.
TEST_F(CliMaterial, RefusalsWriteNothing) {
  const std::string out = File("out");
  fs::create_directories(out);
  // A seed other than the source albedo's, so that a tile written over this one would change the
  // bytes.
  sw::WritePicture(out + "/oak_albedo.png", Colour(9));
  const std::string old = ReadText(out + "/oak_albedo.png");
  // 59 rows against the albedo's 60: one row is enough to be refused.
  sw::WritePicture(File("oak_metallic.png"), Grey16(3, kH - 1));
  sw::WritePicture(File("oak_thing.png"), Colour(4));
  sw::WritePicture(File("oak_diffuse.png"), Colour(5));
  // A folder where a tile would go: found before any tile is written.
  fs::create_directories(out + "/oak_roughness.png");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::string albedo = File("oak_albedo.png"), rough = File("oak_roughness.png");
  // Each case pairs its arguments with a piece of the message expected on the error stream, so
  // that a refusal for some other reason does not pass. The tile of 500 is wider than the 72-pixel
  // maps.
  const std::vector<Case> cases = {
      {{albedo, File("oak_thing.png")}, "names no role (the roles: basecolor, normal"},
      {{albedo, File("oak_thing.png"), "--role", File("oak_thing.png") + "=shiny"},
       "'shiny' is not a role (basecolor, normal"},
      {{albedo, File("oak_metallic.png")}, "of one size"},
      {{albedo, File("oak_diffuse.png")}, "are both basecolor maps"},
      {{albedo, rough, "--guide", File("oak_thing.png")}, "--guide"},
      {{albedo, File("oak_normal_dx.png"), "--method", "balanced-blend"}, "normal map"},
      {{albedo, File("oak_normal_dx.png"), "--polish"}, "Seam Polish"},
      {{albedo, "--tile", "500,10"}, "--tile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"material", "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunCli(dir_, args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(out + "/oak_albedo.png"), old);
    EXPECT_FALSE(fs::exists(out + "/oak_normal_dx.png"));
    EXPECT_FALSE(fs::exists(out + "/oak_metallic.png"));
  }
  // A tile replacing its map.
  const auto onInput = RunCli(dir_, {"material", albedo, "-o", dir_.string()});
  // The output folder is the maps' own and no suffix is given, so the tile's path is that of the
  // albedo itself.
  EXPECT_EQ(onInput.status, 2);
  EXPECT_NE(onInput.err.find("would replace the map"), std::string::npos) << onInput.err;
  // A target that cannot be written: nothing is replaced, no temporary stays.
  const auto r = RunCli(dir_, {"material", albedo, rough, "-o", out});
  // Status 1, not the 2 of the refusals above: the arguments are sound and the writing fails. The
  // albedo comes first and its own target could be written, so its old bytes survive only if no
  // tile is put in place before all can be.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ReadText(out + "/oak_albedo.png"), old);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++entries;
  EXPECT_EQ(entries, 2u);  // the old tile and the folder
}

// --suffix and the green convention: a _dx map read as down, and
// --normal-y overriding the name.
TEST_F(CliMaterial, SuffixAndGreenConvention) {
  const std::string out = File("out");
  // The word serves twice, as the end of the suffix and as the value of --normal-y. The runs write
  // _t and _tup into one folder, so neither replaces the other's tiles.
  for (const char* y : {"", "up"}) {
    std::vector<std::string> args = {"material",
                                     File("oak_albedo.png"),
                                     File("oak_normal_dx.png"),
                                     "-o",
                                     out,
                                     "--suffix",
                                     std::string("_t") + y,
                                     "--method",
                                     "fade-mix",
                                     "--tile",
                                     "80%"};
    // The empty word leaves the option out, and the _dx in the name decides.
    if (*y) args.insert(args.end(), {"--normal-y", y});
    const auto r = RunCli(dir_, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The fold of a map is the same either way round: only the decoding's
  // green sign differs, and that cancels in the encoding.
  const sw::MapPicture a = Read(out + "/oak_normal_dx_t.png");
  const sw::MapPicture b = Read(out + "/oak_normal_dx_tup.png");
  EXPECT_TRUE(Same(a, b));
  EXPECT_TRUE(fs::exists(out + "/oak_albedo_t.png"));
}

// batch --material: a folder's files grouped into sets by their stem, each
// set tiled as one material; a report line for each map.
TEST_F(CliMaterial, BatchGroupsAFolderIntoMaterials) {
  const fs::path in = dir_ / "in";
  fs::create_directories(in);
  // The two sets differ in how they join stem and role, by underscore or hyphen, and in the case
  // of the role word; both spellings must be grouped.
  sw::WritePicture((in / "oak_albedo.png").string(), Colour(1));
  sw::WritePicture((in / "oak_roughness.png").string(), Grey16(2));
  sw::WritePicture((in / "elm-Color.png").string(), Colour(7));
  sw::WritePicture((in / "elm-AO.png").string(), Grey16(8));
  const std::string out = File("bout");
  const auto r = RunCli(dir_, {"batch", "--material", in.string(), "-o", out, "--tile", "75%",
                               "--method", "seam-cut", "--report", File("lines.json")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* n : {"oak_albedo.png", "oak_roughness.png", "elm-Color.png", "elm-AO.png"}) {
    EXPECT_TRUE(fs::exists(out + "/" + n)) << n;
  }
  // The oak set's roughness is the material run's with the oak albedo guide.
  std::vector<sw::MaterialMap> maps;
  // Made from the seeds used for the files above. PNG loses nothing, so these equal what the
  // command reads.
  maps.push_back({"a", sw::MapKind::kColour, sw::GreenAxis::kUp, Colour(1)});
  maps.push_back({"r", sw::MapKind::kData, sw::GreenAxis::kUp, Grey16(2)});
  sw::TileJob job;
  job.tile = sw::LengthPair{sw::Length::Share(75000), sw::Length::Share(75000)};
  job.method = sw::MethodSeamCut;
  sw::PlainProgressBar bar;
  const sw::MaterialOutputs want = sw::RunMaterial(maps, job, 0, bar);
  // tiles follows the order of maps, so index 1 is the roughness.
  EXPECT_TRUE(Same(Read(out + "/oak_roughness.png"), want.tiles[1].tile));
  const std::string lines = ReadText(File("lines.json"));
  std::size_t count = 0;
  // The step past each newline found keeps the search from finding the same one for ever. Two sets
  // of two maps give four lines.
  for (std::size_t at = 0; (at = lines.find('\n', at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 4u);
  EXPECT_NE(lines.find("\"status\": \"made\""), std::string::npos);
}

}  // namespace
