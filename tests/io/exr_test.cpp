// OpenEXR: files the library itself writes (half and float, scanline and
// tiled, RGB(A), Y and one named channel) read as their values; our own files
// round trip bit for bit; hostile files (NaN, infinity, a huge data window,
// cut files) are refused with a reason and nothing thrown past the reader.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <gtest/gtest.h>
#include <half.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "io/codec.h"
#include "io/picturefile.h"
#include "support/scratch.h"

namespace sw {
namespace {

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value a file holds at (x, y) of channel k: exact in half too.
float Value(int x, int y, int k) {
  return static_cast<float>((x * 7 + y * 13 + k * 5) % 64) / 8.0f - 2.0f;  // -2 .. 5.875
}

struct FixtureCase {
  const char* name;
  bool tiled;
  Imf::PixelType type;
  std::vector<const char*> channels;
};

// Writes a 13 x 9 file with its data window away from the origin (so that
// the reader's offsets show), one value per channel from Value.
std::string WriteFixture(const swtest::ScratchFolder& dir, const FixtureCase& c) {
  constexpr int w = 13, h = 9;
  const Imath::Box2i window({-3, 5}, {-3 + w - 1, 5 + h - 1});
  Imf::Header header(window, window);
  header.compression() = Imf::PIZ_COMPRESSION;
  for (const char* name : c.channels) header.channels().insert(name, Imf::Channel(c.type));
  const std::size_t n = c.channels.size();
  std::vector<float> floats(w * h * n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (std::size_t k = 0; k < n; ++k)
        floats[(y * w + x) * n + k] = Value(x, y, static_cast<int>(k));
  // The library converts between a slice's type and the file's on reading
  // only: half channels are written from halves.
  std::vector<half> halves(floats.begin(), floats.end());
  const bool isHalf = c.type == Imf::HALF;
  const std::size_t size = isHalf ? sizeof(half) : sizeof(float);
  char* base =
      isHalf ? reinterpret_cast<char*>(halves.data()) : reinterpret_cast<char*>(floats.data());
  Imf::FrameBuffer frame;
  for (std::size_t k = 0; k < n; ++k) {
    frame.insert(c.channels[k],
                 Imf::Slice::Make(c.type, base + k * size, window, n * size, n * size * w));
  }
  const std::string path = dir.File(std::string(c.name) + ".exr");
  if (c.tiled) {
    header.setTileDescription(Imf::TileDescription(4, 4, Imf::ONE_LEVEL));
    Imf::TiledOutputFile file(path.c_str(), header, 0);
    file.setFrameBuffer(frame);
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  } else {
    Imf::OutputFile file(path.c_str(), header, 0);
    file.setFrameBuffer(frame);
    file.writePixels(h);
  }
  return path;
}

ReadOptions Float() {
  ReadOptions o;
  o.keepFloat = true;
  return o;
}

class ExrFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ExrFixtures, ReadAsTheirValues) {
  const FixtureCase c = GetParam();
  swtest::ScratchFolder dir;
  const std::string path = WriteFixture(dir, c);
  const PictureFile file = ReadPicture(path, Float());
  EXPECT_EQ(file.format, PictureFormat::kExr);
  ASSERT_TRUE(file.floatPicture);
  const PictureF& p = *file.floatPicture;
  ASSERT_EQ(p.Width(), 13);
  ASSERT_EQ(p.Height(), 9);
  // Channel order of the file: the reader finds R, G, B, A by name.
  auto index = [&](const char* name) {
    for (std::size_t k = 0; k < c.channels.size(); ++k)
      if (std::strcmp(c.channels[k], name) == 0) return static_cast<int>(k);
    return -1;
  };
  const bool colour = index("R") >= 0;
  EXPECT_EQ(p.HasAlpha(), index("A") >= 0);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 13; ++x) {
      const ColourF v = p.ReadPixel(x, y);
      if (colour) {
        ASSERT_EQ(v.r, Value(x, y, index("R"))) << x << "," << y;
        ASSERT_EQ(v.g, Value(x, y, index("G")));
        ASSERT_EQ(v.b, Value(x, y, index("B")));
      } else {
        // Grey: the one channel (Y, or a named one) in all three.
        const int k = index("Y") >= 0 ? index("Y") : 0;
        ASSERT_EQ(v.r, Value(x, y, k)) << x << "," << y;
        ASSERT_EQ(v.g, v.r);
        ASSERT_EQ(v.b, v.r);
      }
      ASSERT_EQ(v.a, p.HasAlpha() ? Value(x, y, index("A")) : 0.0f);
    }
  }
  // Without keepFloat: the same file at 16 bits, clamped to 0..1.
  const PictureFile wide = ReadPicture(path);
  EXPECT_FALSE(wide.floatPicture);
  const Picture16& p16 = std::get<Picture16>(wide.picture);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 13; ++x) {
      const float r = p.ReadPixel(x, y).r;
      const auto want = static_cast<Colour16>(std::lround(std::clamp(r, 0.0f, 1.0f) * 65535.0f));
      ASSERT_EQ(p16.ReadPixel(x, y) & 0xFFFF, want) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ExrFixtures,
    ::testing::Values(FixtureCase{"ScanlineHalfRgb", false, Imf::HALF, {"R", "G", "B"}},
                      FixtureCase{"ScanlineFloatRgba", false, Imf::FLOAT, {"A", "B", "G", "R"}},
                      FixtureCase{"TiledHalfRgba", true, Imf::HALF, {"R", "G", "B", "A"}},
                      FixtureCase{"TiledFloatRgb", true, Imf::FLOAT, {"R", "G", "B"}},
                      FixtureCase{"ScanlineHalfY", false, Imf::HALF, {"Y"}},
                      FixtureCase{"TiledFloatYA", true, Imf::FLOAT, {"A", "Y"}},
                      FixtureCase{"ScanlineFloatHeight", false, Imf::FLOAT, {"height"}},
                      FixtureCase{"TiledHalfZ", true, Imf::HALF, {"Z"}}),
    [](const auto& info) { return std::string(info.param.name); });

PictureF Hdr(int w, int h, bool alpha) {
  PictureF p(w, h);
  p.SetHasAlpha(alpha);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.WritePixel(x, y,
                   {x * 0.37f - 3.0f, y * 1e3f + 0.1f, 1.0f / (x + y + 1), alpha ? 0.5f * x : 0});
  return p;
}

bool Equal(const PictureF& a, const PictureF& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.HasAlpha() == b.HasAlpha() &&
         std::memcmp(a.Pixels(), b.Pixels(), a.PixelCount() * sizeof(ColourF)) == 0;
}

TEST(ExrRoundTrip, FloatsComeBackBitForBitAndHalvesAsHalves) {
  swtest::ScratchFolder dir;
  for (bool alpha : {false, true}) {
    const PictureF p = Hdr(37, 21, alpha);
    const std::string path = dir.File(alpha ? "a.exr" : "b.exr");
    const WriteResult written = WritePicture(path, p);
    EXPECT_EQ(written.format, PictureFormat::kExr);
    EXPECT_FALSE(written.DroppedAnything());
    const PictureFile back = ReadPicture(path, Float());
    ASSERT_TRUE(back.floatPicture);
    EXPECT_TRUE(Equal(*back.floatPicture, p)) << "alpha " << alpha;
    // The bytes depend on the picture alone.
    EXPECT_EQ(ReadBytes(path),
              ReadBytes((WritePicture(dir.File("again.exr"), p), dir.File("again.exr"))));
  }
  // Half: values a half holds exactly come back exactly; the file is smaller.
  // Tall enough that the halves are made in several bands of rows.
  PictureF halves(3, 200);
  for (int i = 0; i < 600; ++i) halves.Pixels()[i] = {i / 64.0f, -i / 4.0f, 1000.0f + i, 0};
  WriteOptions half;
  half.exrHalf = true;
  WritePicture(dir.File("half.exr"), halves, half);
  WritePicture(dir.File("full.exr"), halves);
  EXPECT_LT(ReadBytes(dir.File("half.exr")).size(), ReadBytes(dir.File("full.exr")).size());
  const PictureFile back = ReadPicture(dir.File("half.exr"), Float());
  EXPECT_TRUE(Equal(*back.floatPicture, halves));
  // A value past the largest half is refused, and the old file kept.
  halves.WritePixel(3, 3, {70000.0f, 0, 0, 0});
  try {
    WritePicture(dir.File("half.exr"), halves, half);
    ADD_FAILURE() << "written";
  } catch (const Error& e) {
    EXPECT_NE(e.Reason().find("half"), std::string::npos) << e.Reason();
  }
  EXPECT_TRUE(Equal(*ReadPicture(dir.File("half.exr"), Float()).floatPicture, *back.floatPicture));
}

TEST(ExrRoundTrip, IntegerPicturesToExrAndFloatToOtherFormats) {
  swtest::ScratchFolder dir;
  Picture16 p16(3, 1);
  p16.SetHasAlpha(true);
  p16.WritePixel(0, 0, 0xFFFF000000000001ull);
  p16.WritePixel(1, 0, 0x0000800040002000ull);
  p16.WritePixel(2, 0, 0x0000FFFFFFFFFFFFull);
  WritePicture(dir.File("p16.exr"), p16);
  const PictureF f = *ReadPicture(dir.File("p16.exr"), Float()).floatPicture;
  EXPECT_EQ(f.ReadPixel(1, 0).r, static_cast<float>(0x2000 / 65535.0));
  EXPECT_EQ(f.ReadPixel(1, 0).b, static_cast<float>(0x8000 / 65535.0));
  EXPECT_EQ(f.ReadPixel(2, 0).g, 1.0f);
  // Back at 16 bits: the same values.
  const Picture16 again = std::get<Picture16>(ReadPicture(dir.File("p16.exr")).picture);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(again.ReadPixel(x, 0), p16.ReadPixel(x, 0)) << x;

  // A float picture to PNG: 16 bits, clamped, and said so.
  const WriteResult png = WritePicture(dir.File("f.png"), Hdr(4, 4, false));
  EXPECT_TRUE(png.droppedFloat);
  EXPECT_NE(png.Describe("f.png").find("clamped to 0..1"), std::string::npos);
  const Picture16 clamped = std::get<Picture16>(ReadPicture(dir.File("f.png")).picture);
  EXPECT_EQ(clamped.ReadPixel(0, 0) & 0xFFFF, 0u);              // -3 -> 0
  EXPECT_EQ((clamped.ReadPixel(0, 1) >> 16) & 0xFFFF, 65535u);  // 1000.1 -> 1
}

TEST(ExrRead, FoundByContentWhateverTheName) {
  swtest::ScratchFolder dir;
  WritePicture(dir.File("real.exr"), Hdr(5, 3, false));
  const std::vector<std::uint8_t> bytes = ReadBytes(dir.File("real.exr"));
  ASSERT_EQ(FormatFromContent(bytes.data(), bytes.size()), PictureFormat::kExr);
  const std::string misnamed = dir.Write("misnamed.png", bytes);
  EXPECT_EQ(ReadPicture(misnamed, Float()).format, PictureFormat::kExr);
  EXPECT_EQ(FormatFromExtension("a/b/Height.EXR"), PictureFormat::kExr);
  const PictureFile memory = DecodePicture(bytes.data(), bytes.size(), Float());
  EXPECT_TRUE(Equal(*memory.floatPicture, Hdr(5, 3, false)));
}

// Refusals: each with the message and a reason that says why.
void ExpectRefused(const std::vector<std::uint8_t>& bytes, std::string_view message,
                   std::string_view reasonPart, const ReadOptions& options = Float()) {
  try {
    DecodePicture(bytes.data(), bytes.size(), options);
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), std::string(message)) << e.Reason();
    EXPECT_EQ(e.Reason().rfind("OpenEXR: ", 0), 0u) << e.Reason();
    EXPECT_NE(e.Reason().find(reasonPart), std::string::npos) << e.Reason();
  }
}

TEST(ExrRead, NanAndInfinityAreRefusedWithWhereTheyAre) {
  swtest::ScratchFolder dir;
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    PictureF p = Hdr(6, 4, true);
    p.WritePixel(4, 2, {0, 0, 0, bad});
    // Our writer does not check: the reader must.
    const std::string path = dir.File("bad.exr");
    WritePicture(path, p);
    ExpectRefused(
        ReadBytes(path), msg::kInvalidBitmap,
        std::string(std::isnan(bad) ? "a NaN" : "an infinite value") + " in channel A at (4, 2)");
  }
}

// The data window's four numbers in a file our writer made.
std::size_t DataWindowAt(const std::vector<std::uint8_t>& bytes) {
  const std::string key("dataWindow\0box2i\0", 17);
  const auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
  EXPECT_NE(at, bytes.end());
  return static_cast<std::size_t>(at - bytes.begin()) + key.size() + 4;
}

TEST(ExrRead, AHugeDataWindowIsRefusedBeforeAnyAllocation) {
  swtest::ScratchFolder dir;
  WritePicture(dir.File("small.exr"), Hdr(8, 8, false));
  std::vector<std::uint8_t> bytes = ReadBytes(dir.File("small.exr"));
  // Past the limit: refused as too large.
  ReadOptions limited = Float();
  limited.maxPixels = 63;
  ExpectRefused(bytes, msg::kSystemResources, "8 x 8 pixels", limited);
  // A window of 65536 x 65536 pixels a small file claims: too large, not a
  // 64 GiB picture.
  std::vector<std::uint8_t> huge = bytes;
  const std::int32_t big = 65535;
  std::memcpy(huge.data() + DataWindowAt(huge) + 8, &big, 4);   // max.x
  std::memcpy(huge.data() + DataWindowAt(huge) + 12, &big, 4);  // max.y
  ExpectRefused(huge, msg::kSystemResources, "65536 x 65536 pixels, more than the");
  // One past what the library's own header check takes: refused by it.
  const std::int32_t past = std::numeric_limits<std::int32_t>::max() - 1;
  std::memcpy(huge.data() + DataWindowAt(huge) + 12, &past, 4);
  ExpectRefused(huge, msg::kInvalidBitmap, "header");
  // Within the limit but with more chunks than the file has bytes for: cut.
  std::vector<std::uint8_t> tall = bytes;
  const std::int32_t rows = 1 << 20;
  std::memcpy(tall.data() + DataWindowAt(tall) + 12, &rows, 4);
  ExpectRefused(tall, msg::kStreamRead, "cut short");
}

TEST(ExrRead, ATileFarLargerThanThePictureIsRefused) {
  swtest::ScratchFolder dir;
  const std::string path =
      WriteFixture(dir, FixtureCase{"Tiled", true, Imf::HALF, {"R", "G", "B"}});
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  const std::string key("tiles\0tiledesc\0", 15);
  const auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
  ASSERT_NE(at, bytes.end());
  const std::size_t sizes = static_cast<std::size_t>(at - bytes.begin()) + key.size() + 4;
  const std::uint32_t side = 1u << 16;
  std::memcpy(bytes.data() + sizes, &side, 4);
  std::memcpy(bytes.data() + sizes + 4, &side, 4);
  ExpectRefused(bytes, msg::kSystemResources, "tiles of 65536 x 65536 pixels");
}

// Claims past the file's end are refused before the library allocates for
// them: an attribute of a type it does not know (read whole, at the size
// claimed), and a chunk the chunk table places outside the file.
TEST(ExrRead, ClaimsPastTheFileAreRefusedBeforeAnyAllocation) {
  swtest::ScratchFolder dir;
  WritePicture(dir.File("small.exr"), Hdr(8, 8, false));
  const std::vector<std::uint8_t> bytes = ReadBytes(dir.File("small.exr"));
  std::vector<std::uint8_t> junk = bytes;
  const std::string attribute("junk\0mystery\0\xff\xff\xff\x3f", 17);
  junk.insert(junk.begin() + 8, attribute.begin(), attribute.end());
  ExpectRefused(junk, msg::kStreamRead, "attribute junk claims 1073741823 bytes");

  // One chunk of 16 lines: its offset is the 8 bytes before it.
  std::vector<std::uint8_t> far = bytes;
  bool found = false;
  for (std::size_t i = 8; i + 8 <= far.size() && !found; ++i) {
    std::uint64_t v;
    std::memcpy(&v, far.data() + i, 8);
    if (v == i + 8) {
      const std::uint64_t past = far.size() + 1000;
      std::memcpy(far.data() + i, &past, 8);
      found = true;
    }
  }
  ASSERT_TRUE(found);
  ExpectRefused(far, msg::kStreamRead, "the chunk of line 0 is not within the file");
}

TEST(ExrRead, EveryCutFileIsRefused) {
  swtest::ScratchFolder dir;
  WritePicture(dir.File("whole.exr"), Hdr(40, 30, true));
  const std::vector<std::uint8_t> bytes = ReadBytes(dir.File("whole.exr"));
  for (std::size_t keep = 0; keep < bytes.size();
       keep += std::max<std::size_t>(1, bytes.size() / 97)) {
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + keep);
    try {
      DecodePicture(cut.data(), cut.size(), Float());
      ADD_FAILURE() << "a file cut to " << keep << " of " << bytes.size() << " bytes was read";
    } catch (const Error& e) {
      EXPECT_FALSE(e.Reason().empty()) << keep;
    }
  }
}

TEST(ExrRead, ChannelsThatMakeNoPictureAreNamed) {
  swtest::ScratchFolder dir;
  const std::string path = WriteFixture(dir, FixtureCase{"Uv", false, Imf::FLOAT, {"U", "V"}});
  ExpectRefused(ReadBytes(path), msg::kInvalidBitmap, "channels U, V");
}

}  // namespace
}  // namespace sw
