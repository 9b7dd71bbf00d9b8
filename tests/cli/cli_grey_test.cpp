// seamwright-cli keeps a grey source grey: the one-file run, batch, the
// material command and batch --material write a grey file's tile as grey
// where the output's format holds grey, with the values the same picture
// stored as RGB gives, and as RGB where the tile is no longer grey or the
// format holds no grey. A real process, real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "io/picturefile.h"
#include "run_cli.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

using cli_test::ReadText;
using cli_test::RunCli;

constexpr int kW = 64, kH = 48;

// Grey with texture, and alpha of its own where asked.
template <class P>
P GreyPicture(bool alpha, unsigned seed = 1) {
  P p(kW, kH);
  p.SetHasAlpha(alpha);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      seed = seed * 1103515245u + 12345u;
      const unsigned v = (x * 3 + y * 2 + (seed >> 16 & 0x1F)) % 256;
      const unsigned a = alpha ? 128 + (x * 5 + y) % 128 : 0;
      if constexpr (P::kFloat) {
        const float g = v / 64.0f - 1.0f;  // -1..3: height in its own units
        p.Row(y)[x] = {g, g, g, a / 255.0f};
      } else if constexpr (P::kChannelBits == 16) {
        const sw::Colour16 g = v * 257 ^ (seed >> 20 & 0xFF);
        p.Row(y)[x] = g | g << 16 | g << 32 | sw::Colour16{a * 257u} << 48;
      } else {
        p.Row(y)[x] = v | v << 8 | v << 16 | a << 24;
      }
    }
  }
  return p;
}

// A picture written grey (as a grey file) or as RGB, in the format of its name.
template <class P>
void WriteAs(const std::string& path, const P& picture, bool grey, const char* channel = "") {
  sw::WriteOptions o;
  o.layout.grey = grey;
  o.layout.channel = channel;
  sw::WritePicture(path, picture, o);
}

sw::PictureFile Read(const std::string& path) {
  sw::ReadOptions o;
  o.keepFloat = true;
  return sw::ReadPicture(path, o);
}

// The same pixels, of the same type.
bool SamePixels(const sw::PictureFile& a, const sw::PictureFile& b) {
  if (a.floatPicture || b.floatPicture) {
    return a.floatPicture && b.floatPicture &&
           a.floatPicture->HasAlpha() == b.floatPicture->HasAlpha() &&
           a.floatPicture->PixelCount() == b.floatPicture->PixelCount() &&
           std::memcmp(a.floatPicture->Pixels(), b.floatPicture->Pixels(),
                       a.floatPicture->PixelCount() * sizeof(sw::ColourF)) == 0;
  }
  if (a.picture.index() != b.picture.index()) return false;
  return std::visit(
      [&](const auto& p) {
        const auto& q = std::get<std::decay_t<decltype(p)>>(b.picture);
        return p.Width() == q.Width() && p.Height() == q.Height() && p.HasAlpha() == q.HasAlpha() &&
               std::memcmp(p.Pixels(), q.Pixels(), p.PixelCount() * sizeof(*p.Pixels())) == 0;
      },
      a.picture);
}

// Whether every pixel has R = G = B.
bool AllGrey(const sw::PictureFile& f) {
  if (f.floatPicture) {
    for (std::size_t i = 0; i < f.floatPicture->PixelCount(); ++i) {
      const sw::ColourF c = f.floatPicture->Pixels()[i];
      if (c.r != c.g || c.r != c.b) return false;
    }
    return true;
  }
  return std::visit(
      [](const auto& p) {
        constexpr int kBits = std::decay_t<decltype(p)>::kChannelBits;
        constexpr std::uint64_t kOne = (std::uint64_t{1} << kBits) - 1;
        for (std::size_t i = 0; i < p.PixelCount(); ++i) {
          const std::uint64_t c = p.Pixels()[i];
          if ((c & kOne) != (c >> kBits & kOne) || (c & kOne) != (c >> 2 * kBits & kOne)) {
            return false;
          }
        }
        return true;
      },
      f.picture);
}

// A PNG's colour type from its IHDR: 0 grey, 2 RGB, 4 grey and alpha, 6 RGBA.
int PngColourType(const std::string& path) {
  const std::string bytes = ReadText(path);
  return bytes.size() > 25 ? static_cast<unsigned char>(bytes[25]) : -1;
}

class CliGrey : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return scratch_.File(name); }
  swtest::ScratchFolder scratch_{"seamwright-cli-grey"};
  const fs::path& dir_ = scratch_.Path();
};

// ---------------------------------------------------------------------------
// The one-file run: in -> tile -> out, by format, depth and alpha.

struct RunCase {
  const char* name;
  const char* in;
  int bits;  // 8, 16, 32 (float)
  bool alpha;
  const char* out;
  std::vector<std::string> settings;
  bool grey;  // the format holds grey: the tile comes out grey while it is grey
};

class CliGreyRun : public CliGrey, public ::testing::WithParamInterface<RunCase> {
 protected:
  template <class P>
  void Check(const RunCase& c) {
    const P picture = GreyPicture<P>(c.alpha);
    const std::string greyIn = File(std::string("grey-") + c.in);
    const std::string colourIn = File(std::string("colour-") + c.in);
    WriteAs(greyIn, picture, true);
    WriteAs(colourIn, picture, false);
    ASSERT_TRUE(Read(greyIn).layout.grey);
    ASSERT_FALSE(Read(colourIn).layout.grey);
    const std::string greyOut = File(std::string("grey-") + c.out);
    const std::string colourOut = File(std::string("colour-") + c.out);
    for (const auto& [in, out] : {std::pair{greyIn, greyOut}, std::pair{colourIn, colourOut}}) {
      std::vector<std::string> args = {in, "-o", out, "--tile", "75%"};
      args.insert(args.end(), c.settings.begin(), c.settings.end());
      const auto r = RunCli(dir_, args);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const sw::PictureFile greyTile = Read(greyOut);
    const sw::PictureFile colourTile = Read(colourOut);
    // A setting may leave a grey picture's channels apart (Seam Polish at 16
    // bits does by a step here and there): such a tile is colour.
    const sw::PictureFormat format = sw::FormatForWriting(c.out);
    const bool grey = c.grey && (format == sw::PictureFormat::kJpeg || AllGrey(colourTile));
    EXPECT_EQ(greyTile.layout.grey, grey);
    EXPECT_FALSE(colourTile.layout.grey);
    if (format == sw::PictureFormat::kPng) {
      EXPECT_EQ(PngColourType(greyOut), (grey ? 0 : 2) + (c.alpha ? 4 : 0));
    }
    if (format == sw::PictureFormat::kJpeg) return;  // lossy: grey and RGB round apart
    if (!grey) {
      // Written as colour: the very bytes of the RGB source's tile.
      EXPECT_EQ(ReadText(greyOut), ReadText(colourOut));
    }
    EXPECT_TRUE(SamePixels(greyTile, colourTile));
  }
};

TEST_P(CliGreyRun, StaysGreyWithTheRgbPathsValues) {
  const RunCase& c = GetParam();
  if (c.bits == 32) {
    Check<sw::PictureF>(c);
  } else if (c.bits == 16) {
    Check<sw::Picture16>(c);
  } else {
    Check<sw::Picture>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliGreyRun,
    testing::Values(
        RunCase{"Png8", "a.png", 8, false, "t.png", {"--method", "seam-cut"}, true},
        RunCase{"Png8Alpha", "a.png", 8, true, "t.png", {"--method", "balanced-blend"}, true},
        RunCase{"Png16", "a.png", 16, false, "t.png", {"--equalize"}, true},
        RunCase{"Png16Polished", "a.png", 16, false, "t.png", {"--polish"}, true},
        RunCase{"Png16Alpha", "a.png", 16, true, "t.png", {"--method", "mask-edge-color"}, true},
        RunCase{"Png8FlattenedShifted",
                "a.png",
                8,
                false,
                "t.png",
                {"--flatten-lighting", "--shift", "50%", "--origin", "auto"},
                true},
        RunCase{"Tiff8Alpha", "a.tif", 8, true, "t.tif", {}, true},
        RunCase{"Tiff16", "a.tif", 16, false, "t.tif", {"--method", "seam-cut"}, true},
        RunCase{"TiffFloat", "a.tif", 32, false, "t.tif", {}, true},
        RunCase{"ExrFloatAlpha", "a.exr", 32, true, "t.exr", {"--method", "paste"}, true},
        RunCase{"ExrToPng16", "a.exr", 32, false, "t.png", {}, true},
        RunCase{"PngToTiff", "a.png", 16, true, "t.tif", {}, true},
        RunCase{"PngToExr", "a.png", 8, false, "t.exr", {}, true},
        RunCase{"PngToJpeg", "a.png", 8, false, "t.jpg", {}, true},
        RunCase{"JpegToPng", "a.jpg", 8, false, "t.png", {}, true},
        RunCase{"PngToBmp", "a.png", 8, false, "t.bmp", {}, false},
        RunCase{"PngToWebp", "a.png", 8, true, "t.webp", {}, false},
        RunCase{"PngToTga", "a.png", 8, false, "t.tga", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The preview is the tile repeated: grey too; an EXR height keeps its name.
TEST_F(CliGrey, PreviewAndChannelNameFollowTheSource) {
  const sw::PictureF height = GreyPicture<sw::PictureF>(false);
  WriteAs(File("disp.exr"), height, true, "height");
  const auto r = RunCli(dir_, {File("disp.exr"), "-o", File("t.exr"), "--preview-output",
                               File("p.exr"), "--mask-output", File("m.png"), "--tile", "80%"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* out : {"t.exr", "p.exr"}) {
    SCOPED_TRACE(out);
    const sw::PictureFile f = Read(File(out));
    EXPECT_TRUE(f.layout.grey);
    EXPECT_EQ(f.layout.channel, "height");
  }
  // The mask is no picture of the source's: written as it always was.
  EXPECT_EQ(PngColourType(File("m.png")), 2);
}

// batch: each file as the one-file run writes it.
TEST_F(CliGrey, BatchKeepsEachFilesGrey) {
  const fs::path in = dir_ / "in";
  fs::create_directories(in);
  WriteAs((in / "grey.png").string(), GreyPicture<sw::Picture16>(true), true);
  WriteAs((in / "rgb.png").string(), GreyPicture<sw::Picture16>(true), false);
  const auto r =
      RunCli(dir_, {"batch", in.string(), "-o", File("out"), "--tile", "70%", "--polish"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(PngColourType(File("out/grey.png")), 4);
  EXPECT_EQ(PngColourType(File("out/rgb.png")), 6);
  EXPECT_TRUE(SamePixels(Read(File("out/grey.png")), Read(File("out/rgb.png"))));
}

// ---------------------------------------------------------------------------
// Materials: data maps stay one channel at their depth.

TEST_F(CliGrey, MaterialDataMapsStayGrey) {
  sw::Picture albedo(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) albedo.Row(y)[x] = 0x102030u * ((x + y) % 7) + 0x030201u * x;
  const fs::path greyDir = dir_ / "g", rgbDir = dir_ / "c";
  for (const fs::path& d : {greyDir, rgbDir}) {
    fs::create_directories(d);
    const bool grey = d == greyDir;
    sw::WritePicture((d / "oak_albedo.png").string(), albedo);
    WriteAs((d / "oak_roughness.png").string(), GreyPicture<sw::Picture>(false, 2), grey);
    WriteAs((d / "oak_ao.png").string(), GreyPicture<sw::Picture16>(true, 3), grey);
    WriteAs((d / "oak_height.exr").string(), GreyPicture<sw::PictureF>(false, 4), grey, "height");
    WriteAs((d / "oak_metallic.tif").string(), GreyPicture<sw::Picture16>(false, 5), grey);
  }
  const std::vector<std::string> names = {"oak_albedo.png", "oak_roughness.png", "oak_ao.png",
                                          "oak_height.exr", "oak_metallic.tif"};
  for (const fs::path& d : {greyDir, rgbDir}) {
    std::vector<std::string> args = {"material"};
    for (const std::string& n : names) args.push_back((d / n).string());
    for (const char* a : {"--tile", "auto", "--method", "seam-cut", "-o"}) args.emplace_back(a);
    args.push_back((d / "out").string());
    const auto r = RunCli(dir_, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const sw::PictureFile grey = Read((greyDir / "out" / n).string());
    const sw::PictureFile rgb = Read((rgbDir / "out" / n).string());
    EXPECT_EQ(grey.layout.grey, n != "oak_albedo.png");
    EXPECT_FALSE(rgb.layout.grey);
    EXPECT_TRUE(SamePixels(grey, rgb));
  }
  EXPECT_EQ(PngColourType((greyDir / "out/oak_ao.png").string()), 4);
  EXPECT_EQ(Read((greyDir / "out/oak_height.exr").string()).layout.channel, "height");

  // batch --material: the same tiles.
  const fs::path in = dir_ / "bin";
  fs::create_directories(in);
  for (const std::string& n : names) fs::copy_file(greyDir / n, in / n);
  const auto b = RunCli(dir_, {"batch", "--material", in.string(), "-o", File("bout"), "--tile",
                               "auto", "--method", "seam-cut"});
  ASSERT_EQ(b.status, 0) << b.err;
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ReadText(File("bout/" + n)), ReadText((greyDir / "out" / n).string()));
  }
}

}  // namespace
