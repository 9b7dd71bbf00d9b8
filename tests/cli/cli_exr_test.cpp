// seamwright-cli with OpenEXR and float TIFF: a float source runs through the
// float engine (values outside 0..1 kept), .exr outputs hold floats or halves
// and .tif ones floats, other formats get 16 bits with a line saying so, and
// every method runs at float (Seam Cut too). A real process, real files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/execute.h"
#include "engine/lighting.h"
#include "io/picturefile.h"
#include "run_cli.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

using cli_test::ReadText;
using cli_test::Result;
using cli_test::RunCli;

// Light up to 40 times white, negative blue, alpha across.
sw::PictureF HdrFixture() {
  // At this size red climbs to 0.5 + 28 * 1.37 = 38.86, blue falls to -0.25 * 18 = -4.5 and alpha
  // ends at 1 - 28 / 40 = 0.3. The brightness and darkness bounds in the tests rely on these
  // extremes.
  constexpr int w = 29, h = 19;
  sw::PictureF p(w, h);
  p.SetHasAlpha(true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.WritePixel(
          x, y,
          {0.5f + x * 1.37f, std::sin(x * 0.7f + y) * 0.5f + 0.5f, -0.25f * y, 1.0f - x / 40.0f});
  return p;
}

// Reads a picture that must come back as floats. If it does not, the expectation fails and a
// default picture is returned, so the caller's own checks still run and nothing reads an empty
// floatPicture.
sw::PictureF ReadFloat(const std::string& path) {
  sw::ReadOptions o;
  o.keepFloat = true;
  sw::PictureFile f = sw::ReadPicture(path, o);
  EXPECT_TRUE(f.floatPicture) << path;
  return f.floatPicture ? std::move(*f.floatPicture) : sw::PictureF();
}

// Bit-for-bit equality with no tolerance: 0.0 and -0.0 count as different. The sizes are compared
// first, which keeps memcmp within both pixel arrays.
bool Equal(const sw::PictureF& a, const sw::PictureF& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.HasAlpha() == b.HasAlpha() &&
         std::memcmp(a.Pixels(), b.Pixels(), a.PixelCount() * sizeof(sw::ColourF)) == 0;
}

// GoogleTest builds a new fixture object for each test, so each has its own scratch_ member. dir_
// is initialised from scratch_ and must stay declared after it.
class CliExr : public ::testing::Test {
 protected:
  swtest::ScratchFolder scratch_{"seamwright-cli-exr"};
  const fs::path& dir_ = scratch_.Path();
};

TEST_F(CliExr, FloatSourceRunsAtFloatAndKeepsHdr) {
  const sw::PictureF source = HdrFixture();
  const std::string in = scratch_.File("source.exr");
  sw::WritePicture(in, source);
  const Result r =
      RunCli(dir_, {in, "-o", scratch_.File("tile.exr"), "--tile", "21,13", "--shift", "5,4",
                    "--method", "mask-edge-color", "--mask-output", scratch_.File("mask.png"),
                    "--preview-output", scratch_.File("preview.exr"), "--report",
                    scratch_.File("report.json"), "--threads", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  sw::Picture mask;
  sw::PictureF tile, preview;
  // The expected pictures come from calling the engine in this process with the settings the
  // command line gave, so the test compares the program with the engine and needs no stored
  // reference files.
  sw::ExecuteTargetsF targets;
  targets.mask = &mask;
  targets.destination = &tile;
  targets.preview = &preview;
  targets.maskForEveryMethod = true;
  // Fixes the expected preview at counts of 2 and 2, which preview.exr has to match exactly
  // although the command names no count.
  targets.previewCounts = [](const sw::PictureF&) { return sw::PreviewCounts{2, 2}; };
  sw::PlainProgressBar bar;
  // The whole 29 by 19 source, then the shift 5,4 and the tile 21,13 as on the command line. The
  // closing true, true, 30 are settings the command leaves out, so they must agree with what the
  // program uses by default.
  sw::CompositionParams params{0, 0, 29, 19, 5, 4, 21, 13, sw::MethodMaskEdgeColor, true, true, 30};
  sw::ExecuteComposition(source, params, bar, targets);

  const sw::PictureF written = ReadFloat(scratch_.File("tile.exr"));
  EXPECT_TRUE(Equal(written, tile));
  EXPECT_TRUE(Equal(ReadFloat(scratch_.File("preview.exr")), preview));
  // Both start at 0, so a tile clamped to 0..1 would end with brightest at most 1 and darkest at 0
  // and fail both bounds below.
  float brightest = 0, darkest = 0;
  for (std::size_t i = 0; i < written.PixelCount(); ++i) {
    brightest = std::max(brightest, written.Pixels()[i].r);
    darkest = std::min(darkest, written.Pixels()[i].b);
  }
  EXPECT_GT(brightest, 20.0f);
  EXPECT_LT(darkest, -1.0f);
  // Only the presence of the key is checked, as plain text; on failure the whole report is
  // printed.
  EXPECT_NE(ReadText(scratch_.File("report.json")).find("\"seams\""), std::string::npos)
      << ReadText(scratch_.File("report.json"));
}

TEST_F(CliExr, HalfOutputsAndOtherFormats) {
  const std::string in = scratch_.File("source.exr");
  sw::WritePicture(in, HdrFixture());
  // The same command without --exr-half gives the reference for both the file size and the pixel
  // values.
  ASSERT_EQ(RunCli(dir_, {in, "-o", scratch_.File("full.exr"), "--tile", "20,12"}).status, 0);
  const Result half =
      RunCli(dir_, {in, "-o", scratch_.File("half.exr"), "--tile", "20,12", "--exr-half"});
  ASSERT_EQ(half.status, 0) << half.err;
  EXPECT_LT(fs::file_size(scratch_.File("half.exr")), fs::file_size(scratch_.File("full.exr")));
  const sw::PictureF f = ReadFloat(scratch_.File("full.exr"));
  const sw::PictureF h = ReadFloat(scratch_.File("half.exr"));
  ASSERT_EQ(h.Width(), 20);
  for (std::size_t i = 0; i < f.PixelCount(); ++i) {
    // A half keeps 10 fraction bits, so the tolerance is relative: for a red of 20 it is 20 / 1024
    // + 0.0001, about 0.0196, while halves near 20 lie 1/64 apart and round by at most 0.0078. The
    // small constant covers values close to zero.
    ASSERT_NEAR(h.Pixels()[i].r, f.Pixels()[i].r, std::abs(f.Pixels()[i].r) / 1024 + 1e-4);
  }

  const std::string png = scratch_.File("tile.png");
  const Result r = RunCli(dir_, {in, "-o", png, "--tile", "20,12"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole of standard error is compared, so a second line would fail too. The run still ends
  // with status 0, since the loss is a notice and not a failure.
  EXPECT_EQ(r.err, "seamwright-cli: " + png +
                       ": written as PNG at 16 bits a channel, clamped to 0..1 (all the format "
                       "holds)\n");
  EXPECT_TRUE(std::holds_alternative<sw::Picture16>(sw::ReadPicture(png).picture));

  // An 8-bit source to .exr: floats of v / 255.
  sw::Picture eight(4, 4);
  // Every pixel is the same, so blending has no differing colours to mix. Red is the low byte,
  // 0x99 = 153, which is 0.6 after dividing by 255.
  for (std::size_t i = 0; i < eight.PixelCount(); ++i) eight.Pixels()[i] = 0x00336699u;
  sw::WritePicture(scratch_.File("eight.png"), eight);
  ASSERT_EQ(
      RunCli(dir_, {scratch_.File("eight.png"), "-o", scratch_.File("eight.exr"), "--tile", "2,2"})
          .status,
      0);
  // Compared exactly: the division is done in double and rounded once to float, and the program
  // has to arrive at that same float.
  EXPECT_EQ(ReadFloat(scratch_.File("eight.exr")).ReadPixel(1, 1).r,
            static_cast<float>(0x99 / 255.0));
}

// A batch over a folder takes its EXR files as floats too.
// 32-bit float TIFF is read and written as floats as OpenEXR is: a float
// TIFF source runs at float, a .tif output of a float run holds the floats,
// and nothing is said about it.
TEST_F(CliExr, FloatTiffInAndOut) {
  const sw::PictureF source = HdrFixture();
  const std::string tif = scratch_.File("source.tif");
  // The writer reports what a format could not hold; for float pixels with alpha in a TIFF that
  // must be nothing.
  ASSERT_FALSE(sw::WritePicture(tif, source).DroppedAnything());
  sw::PictureF tile;
  sw::ExecuteTargetsF targets;
  targets.destination = &tile;
  sw::PlainProgressBar bar;
  // The commands below name neither a method nor a shift, so the expected tile uses MethodFadeMix
  // with a shift of 0,0.
  const sw::CompositionParams params{0, 0, 29, 19, 0, 0, 20, 12, sw::MethodFadeMix, true, true, 30};
  sw::ExecuteComposition(source, params, bar, targets);
  // Both sources hold the same pixels, so one expected tile serves both passes, and the second
  // pass writes over the first one's tile.tiff.
  for (const std::string& in : {tif, scratch_.File("source.exr")}) {
    SCOPED_TRACE(in);
    // Written before the run in each pass, so the file is there when the second pass reads it.
    sw::WritePicture(scratch_.File("source.exr"), source);
    const std::string out = scratch_.File("tile.tiff");
    const Result r = RunCli(dir_, {in, "-o", out, "--tile", "20,12"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Equal(ReadFloat(out), tile));
  }
}

TEST_F(CliExr, BatchKeepsFloats) {
  fs::create_directories(dir_ / "in");
  const sw::PictureF source = HdrFixture();
  sw::WritePicture((dir_ / "in" / "light.exr").string(), source);
  // The batch gets folders rather than files; the tile is looked for in the output folder under
  // its source's name, light.exr.
  const Result r = RunCli(dir_, {"batch", (dir_ / "in").string(), "-o", (dir_ / "out").string(),
                                 "--tile", "20,12", "--shift", "3,2"});
  ASSERT_EQ(r.status, 0) << r.err;
  sw::PictureF tile;
  sw::ExecuteTargetsF targets;
  targets.destination = &tile;
  sw::PlainProgressBar bar;
  sw::CompositionParams params{0, 0, 29, 19, 3, 2, 20, 12, sw::MethodFadeMix, true, true, 30};
  sw::ExecuteComposition(source, params, bar, targets);
  EXPECT_TRUE(Equal(ReadFloat((dir_ / "out" / "light.exr").string()), tile));

  // --exr-half is a setting of the batch too; Seam Cut runs at float.
  const Result half = RunCli(dir_, {"batch", (dir_ / "in").string(), "-o", (dir_ / "half").string(),
                                    "--tile", "20,12", "--exr-half"});
  ASSERT_EQ(half.status, 0) << half.err;
  // Only the sizes are compared. The earlier run used a shift of 3,2 and this one none, so the two
  // tiles need not hold the same pixels.
  EXPECT_LT(fs::file_size(dir_ / "half" / "light.exr"), fs::file_size(dir_ / "out" / "light.exr"));
  const Result cut = RunCli(dir_, {"batch", (dir_ / "in").string(), "-o", (dir_ / "cut").string(),
                                   "--tile", "20,12", "--method", "seam-cut"});
  ASSERT_EQ(cut.status, 0) << cut.err;
  sw::PictureF cutTile;
  // The targets hold a pointer, so it is moved to a fresh picture before the second composition.
  targets.destination = &cutTile;
  params.Method = sw::MethodSeamCut;
  // The seam-cut command gives no --shift, so the 3,2 left from the first run has to be cleared or
  // the expected tile would be made with the wrong offset.
  params.Mx = params.My = 0;
  sw::ExecuteComposition(source, params, bar, targets);
  EXPECT_TRUE(Equal(ReadFloat((dir_ / "cut" / "light.exr").string()), cutTile));
}

// Seam Cut at float: the engine's float tile, its light above 1 and its
// negative blue kept.
TEST_F(CliExr, SeamCutRunsAtFloat) {
  const std::string in = scratch_.File("source.exr");
  const sw::PictureF source = HdrFixture();
  sw::WritePicture(in, source);
  const std::string out = scratch_.File("tile.exr");
  {
    const Result r = RunCli(dir_, {in, "-o", out, "--tile", "20,12", "--method", "seam-cut"});
    ASSERT_EQ(r.status, 0) << r.err;
    sw::PictureF tile;
    sw::ExecuteTargetsF targets;
    targets.destination = &tile;
    sw::PlainProgressBar bar;
    // Matches the command: no shift, a 20 by 12 tile and the seam-cut method over the full source.
    const sw::CompositionParams params{0,    0,    29, 19, 0, 0, 20, 12, sw::MethodSeamCut,
                                       true, true, 30};
    sw::ExecuteComposition(source, params, bar, targets);
    const sw::PictureF written = ReadFloat(out);
    EXPECT_TRUE(Equal(written, tile));
    // Equality with the engine's tile alone would also hold if both had clamped their light, so
    // the range is checked separately.
    float hi = 0, lo = 0;
    for (std::size_t i = 0; i < written.PixelCount(); ++i) {
      hi = std::max(hi, written.Pixels()[i].r);
      lo = std::min(lo, written.Pixels()[i].b);
    }
    EXPECT_GT(hi, 20.0f);
    EXPECT_LT(lo, -2.0f);
  }
  // The automatic tile reads a 16-bit copy: it runs.
  const Result automatic = RunCli(dir_, {in, "-o", out, "--tile", "auto"});
  // The program chooses the tile size itself here, so there is no fixed tile to compare and only
  // success is checked.
  EXPECT_EQ(automatic.status, 0) << automatic.err;
}

// The passes with a float form run at float, and the tile is the engine's.
TEST_F(CliExr, PolishBalancedEqualizeAndFlatteningRunAtFloat) {
  const std::string in = scratch_.File("source.exr");
  sw::PictureF source = HdrFixture();
  sw::WritePicture(in, source);
  const std::string out = scratch_.File("tile.exr");
  // One row pairs command-line flags with the engine settings that must give the same tile; the
  // two halves have to be changed together.
  struct Case {
    std::vector<std::string> extra;
    int method;
    bool polish;
    std::optional<double> equalize;
    std::optional<int> flatten;
  };
  // In the third row --equalize without a value stands for 0.0, which differs from an empty
  // optional, where the pass is not asked for. Each row turns on one feature, so a mismatch points
  // at it.
  for (const Case& c :
       {Case{{"--polish"}, sw::MethodFadeMix, true, {}, {}},
        Case{{"--method", "balanced-blend"}, sw::MethodBalancedBlend, false, {}, {}},
        Case{{"--equalize"}, sw::MethodFadeMix, false, 0.0, {}},
        Case{{"--flatten-lighting=9"}, sw::MethodFadeMix, false, {}, 9}}) {
    SCOPED_TRACE(c.extra[0]);
    std::vector<std::string> args{in, "-o", out, "--tile", "20,12"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = RunCli(dir_, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Flattening changes the picture in place, so it works on a copy and the shared source stays
    // as written to the file for every row. It runs before the composition, whose input it is.
    sw::PictureF from = source.Clone();
    if (c.flatten) sw::FlattenLighting(from, *c.flatten);
    sw::PictureF tile;
    sw::ExecuteTargetsF targets;
    targets.destination = &tile;
    targets.polish = c.polish;
    targets.equalize = c.equalize;
    sw::PlainProgressBar bar;
    const sw::CompositionParams params{0,  0,  from.Width(), from.Height(), 0,    0,
                                       20, 12, c.method,     true,          true, 30};
    sw::ExecuteComposition(from, params, bar, targets);
    EXPECT_TRUE(Equal(ReadFloat(out), tile));
  }
}

}  // namespace
