#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/error.h"
#include "engine/messages.h"
#include "io/bmp_fixtures.h"
#include "io/bmpdecode.h"
#include "io/bmpfile.h"
#include "support/messages.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using bmptest::BmpSpec;
using bmptest::Bytes;
using bmptest::Cut;
using bmptest::Patch16;
using bmptest::Patch32;
using bmptest::SmallBmp;
using sw::Colour;
using sw::Picture;
using swtest::MessageOf;

using TempFolder = swtest::ScratchFolder;

void ExpectPixels(const Picture& p, int w, int h, const std::vector<Colour>& expected) {
  ASSERT_EQ(p.Width(), w);
  ASSERT_EQ(p.Height(), h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(p.ReadPixel(x, y), expected[static_cast<std::size_t>(y) * w + x])
          << "at (" << x << ", " << y << ")";
    }
  }
}

// A picture the caller already holds; a failed read must leave it so.
Picture Held() {
  Picture p(2, 1);
  p.WritePixel(0, 0, 0x123456);
  p.WritePixel(1, 0, 0x654321);
  return p;
}
void ExpectHeld(const Picture& p) {
  ExpectPixels(p, 2, 1, {0x123456, 0x654321});
}

// ---- Every form and depth, pixel for pixel. ----

class BmpReadForms : public testing::TestWithParam<bmptest::Fixture> {};

TEST_P(BmpReadForms, DecodesEveryPixel) {
  const auto& f = GetParam();
  TempFolder dir;
  Picture p = Held();
  sw::ReadBmpFile(dir.Write(f.name + ".bmp", f.file), p);
  ExpectPixels(p, f.width, f.height, f.expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BmpReadForms, testing::ValuesIn(bmptest::AllFixtures()),
                         [](const auto& info) { return info.param.name; });

// Rows long enough for the decoders' wide steps (16 pixels at 24 bits, 4 at
// 32), with every remainder after them.
TEST(BmpRead, WideRowsDecodeEveryPixel) {
  using bmptest::PatternColour;
  using bmptest::StoredBgr;
  auto colour = [](int x, int y) { return PatternColour(x, y) & 0xFFFFFF; };
  auto bgr = [&](int x, int y) { return StoredBgr(colour(x, y)); };
  for (int w = 15; w <= 49; ++w) {
    for (const bmptest::Fixture& f :
         {bmptest::Direct("Wide24", 40, 24, w, 3, false, bmptest::kRgb, {}, bgr, colour),
          bmptest::Direct("Wide32", 40, 32, w, 2, true, bmptest::kRgb, {}, bgr, colour)}) {
      Picture p;
      sw::bmp::DecodeBmp(f.file.data(), f.file.size(), p);
      SCOPED_TRACE(f.name + " " + std::to_string(w));
      ExpectPixels(p, f.width, f.height, f.expected);
    }
  }
}

// Bit-field channels round to the nearest 8-bit value, (v * 255 + max / 2) / max;
// the values picked here are those where bit replication would differ by one.
TEST(BmpRead, BitFieldChannelsRoundToNearest) {
  struct Case {
    std::uint32_t r5, g6, b5;
    Colour expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0x000000},
      {31, 63, 31, 0xFFFFFF},
      {3, 11, 24, 197u << 16 | 45 << 8 | 25},
      {24, 48, 7, 58u << 16 | 194 << 8 | 197},
      {1, 1, 1, 8u << 16 | 4 << 8 | 8},
  };
  BmpSpec s;
  s.width = static_cast<int>(std::size(cases));
  s.height = 1;
  s.bits = 16;
  s.compression = bmptest::kBitFields;
  s.masks = {0xF800, 0x07E0, 0x001F};
  s.pixels = bmptest::PackRows(s.width, 1, 16, true, [&](int x, int) {
    return cases[x].r5 << 11 | cases[x].g6 << 5 | cases[x].b5;
  });
  const Bytes file = bmptest::BuildBmp(s);
  Picture p;
  sw::bmp::DecodeBmp(file.data(), file.size(), p);
  std::vector<Colour> expected;
  for (const Case& c : cases) expected.push_back(c.expected);
  ExpectPixels(p, s.width, 1, expected);
}

// Indices the palette does not cover read as black, whatever the depth.
TEST(BmpRead, IndexBeyondPaletteIsBlack) {
  for (int bits : {1, 4, 8}) {
    SCOPED_TRACE(bits);
    const int maxIndex = (1 << bits) - 1;
    BmpSpec s;
    s.width = 3;
    s.height = 1;
    s.bits = static_cast<std::uint16_t>(bits);
    s.palette = bmptest::MakePalette(1);
    s.clrUsed = 1;
    s.pixels = bmptest::PackRows(3, 1, bits, true, [&](int x, int) {
      return x == 1 ? 0u : static_cast<std::uint32_t>(maxIndex);
    });
    const Bytes file = bmptest::BuildBmp(s);
    Picture p;
    sw::bmp::DecodeBmp(file.data(), file.size(), p);
    ExpectPixels(p, 3, 1, {0, bmptest::PaletteColour(0), 0});
  }
}

// Mask bits beyond a 16-bit pixel select nothing: that channel reads 0.
TEST(BmpRead, MaskBitsBeyondThePixelSelectNothing) {
  BmpSpec s;
  s.width = 3;
  s.height = 1;
  s.bits = 16;
  s.compression = bmptest::kBitFields;
  s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
  s.pixels = bmptest::PackRows(3, 1, 16, true, [](int x, int) { return 0x1234u * (x + 1); });
  const Bytes file = bmptest::BuildBmp(s);
  Picture p;
  sw::bmp::DecodeBmp(file.data(), file.size(), p);
  ExpectPixels(p, 3, 1, {0x341200u, 0x682400u, 0x9C3600u});
}

// ---- The failure table: each message exact, the caller's picture kept. ----

struct FailureCase {
  std::string name;
  Bytes file;
  std::string_view message;
};

// Offsets of the header fields.
constexpr std::size_t kOffBits = 10, kHeaderSize = 14, kWidth = 18, kHeight = 22, kBits = 28,
                      kCompression = 30;

std::vector<FailureCase> FailureCases() {
  using namespace sw::msg;
  const Bytes rgb = SmallBmp(5, 3, 24, bmptest::kRgb, Bytes(16 * 3, 0x40));  // 54 + 48 bytes
  const Bytes indexed = SmallBmp(5, 3, 8, bmptest::kRgb, Bytes(8 * 3, 1), 10);
  BmpSpec coreSpec;
  coreSpec.headerSize = 12;
  coreSpec.width = 3;
  coreSpec.height = 2;
  coreSpec.pixels = Bytes(12 * 2, 0x11);
  const Bytes core = bmptest::BuildBmp(coreSpec);
  const Bytes rle = SmallBmp(3, 2, 8, bmptest::kRle8, {3, 1, 0, 0, 3, 2, 0, 1}, 4);
  const std::size_t rleStart = rle.size() - 8;
  Bytes notBm = rgb;
  notBm[1] = 'A';
  return {
      {"EmptyFile", {}, kInvalidBitmap},
      {"OneByte", Cut(rgb, 1), kStreamRead},
      {"ThirteenBytes", Cut(rgb, 13), kStreamRead},
      {"NotBM", notBm, kInvalidBitmap},
      {"TextFile", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!'},
       kInvalidBitmap},
      {"InfoHeaderSizeMissing", Cut(rgb, 16), kStreamRead},
      {"InfoHeaderSize64", Patch32(rgb, kHeaderSize, 64), kInvalidBitmap},
      {"InfoHeaderSize0", Patch32(rgb, kHeaderSize, 0), kInvalidBitmap},
      {"InfoHeaderCut", Cut(rgb, 14 + 30), kStreamRead},
      {"CoreHeaderCut", Cut(core, 14 + 10), kStreamRead},
      {"WidthZero", Patch32(rgb, kWidth, 0), kInvalidBitmap},
      {"HeightZero", Patch32(rgb, kHeight, 0), kInvalidBitmap},
      {"CoreWidthZero", Patch16(core, kWidth, 0), kInvalidBitmap},
      {"NegativeWidth", Patch32(rgb, kWidth, static_cast<std::uint32_t>(-5)), kInvalidBitmap},
      {"HeightMinInt", Patch32(rgb, kHeight, 0x80000000u), kInvalidBitmap},
      {"Depth2", Patch16(indexed, kBits, 2), kInvalidBitmap},
      {"Depth0", Patch16(rgb, kBits, 0), kInvalidBitmap},
      {"Core16Bit", Patch16(core, 14 + 10, 16), kInvalidBitmap},
      {"Rle8With24Bits", Patch32(rgb, kCompression, bmptest::kRle8), kInvalidBitmap},
      {"Rle4With8Bits", Patch32(indexed, kCompression, bmptest::kRle4), kInvalidBitmap},
      {"BitFieldsWith24Bits", Patch32(rgb, kCompression, bmptest::kBitFields), kInvalidBitmap},
      {"JpegCompression", Patch32(rgb, kCompression, 4), kInvalidBitmap},
      {"PngCompression", Patch32(rgb, kCompression, 5), kInvalidBitmap},
      {"UnknownCompression", Patch32(rgb, kCompression, 99), kInvalidBitmap},
      {"TopDownRle", Patch32(rle, kHeight, static_cast<std::uint32_t>(-2)), kInvalidBitmap},
      {"PixelsCutByOneByte", Cut(rgb, rgb.size() - 1), kStreamRead},
      {"CorePixelsCut", Cut(core, core.size() - 1), kStreamRead},
      {"PixelOffsetPastEnd", Patch32(rgb, kOffBits, 4000), kStreamRead},
      {"PaletteCut", Cut(indexed, 54 + 4 * 5 + 2), kStreamRead},
      {"BitFieldMasksCut",
       Cut(SmallBmp(3, 1, 16, bmptest::kBitFields, Bytes(8, 0), 0, {0xF800, 0x7E0, 0x1F}), 54 + 6),
       kStreamRead},
      // A header claiming 100000 x 100000 pixels in a 60-byte file.
      {"Huge24BitIn60Bytes", SmallBmp(100000, 100000, 24, bmptest::kRgb, Bytes(6, 0)), kStreamRead},
      {"Huge1BitIn60Bytes", SmallBmp(100000, 100000, 1, bmptest::kRgb, Bytes(6, 0)), kStreamRead},
      {"HugeRle8In60Bytes", SmallBmp(100000, 100000, 8, bmptest::kRle8, {0, 0, 0, 0, 0, 1}),
       kStreamRead},
      {"HugeRle4In60Bytes", SmallBmp(100000, 100000, 4, bmptest::kRle4, {0, 0, 0, 0, 0, 1}),
       kStreamRead},
      {"WideRleIn60Bytes", SmallBmp(2000000000, 1, 8, bmptest::kRle8, {0, 0, 0, 0, 0, 1}),
       kStreamRead},
      // Truncated RLE streams: inside a code, or before the last row.
      {"RleAbsoluteRunCut", SmallBmp(5, 1, 8, bmptest::kRle8, {0, 5, 1, 2}, 4), kStreamRead},
      {"Rle4AbsoluteRunCut", SmallBmp(5, 1, 4, bmptest::kRle4, {0, 5, 0x12, 0x34}, 4), kStreamRead},
      {"RleDeltaCut", SmallBmp(5, 2, 8, bmptest::kRle8, {1, 1, 0, 2, 1}, 4), kStreamRead},
      {"RleOddByteLeft", SmallBmp(5, 2, 8, bmptest::kRle8, {1, 1, 0, 0, 1}, 4), kStreamRead},
      {"RleEndsBeforeLastRow", Cut(rle, rleStart + 4), kStreamRead},
      {"RleEndsInsideLastRow", SmallBmp(3, 2, 8, bmptest::kRle8, {3, 1, 0, 0, 2, 2}, 4),
       kStreamRead},
      {"RleNoStream", SmallBmp(3, 2, 8, bmptest::kRle8, {}, 4), kStreamRead},
  };
}

class BmpReadFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(BmpReadFailures, GiveTheMessageAndKeepThePicture) {
  const auto& c = GetParam();
  TempFolder dir;
  const std::string file = dir.Write("bad.bmp", c.file);
  Picture p = Held();
  EXPECT_EQ(MessageOf([&] { sw::ReadBmpFile(file, p); }), c.message);
  ExpectHeld(p);
}

INSTANTIATE_TEST_SUITE_P(Table, BmpReadFailures, testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return info.param.name; });

// Every fixture cut short anywhere fails cleanly: never a crash, never a
// read past the end (ASan builds check that), never a changed picture.
TEST(BmpRead, EveryTruncationFailsCleanly) {
  for (const auto& f : bmptest::AllFixtures()) {
    SCOPED_TRACE(f.name);
    for (std::size_t size = 0; size < f.file.size(); ++size) {
      // An exact-size heap copy so that ASan sees any read past its end.
      std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size == 0 ? 1 : size]);
      std::copy_n(f.file.data(), size, copy.get());
      Picture p = Held();
      try {
        sw::bmp::DecodeBmp(copy.get(), size, p);
        // An RLE stream may be whole before its last bytes (those after an
        // end code, or the padding of the last absolute run).
        EXPECT_EQ(p.Width(), f.width) << "size " << size;
      } catch (const sw::Error& e) {
        const std::string m = e.what();
        EXPECT_TRUE(m == sw::msg::kStreamRead || m == sw::msg::kInvalidBitmap) << m;
        ExpectHeld(p);
      }
    }
  }
}

// ---- Opening. ----

TEST(BmpRead, MissingFileNamesItsFullPath) {
  TempFolder dir;
  const std::string missing = (dir.Path() / "no-such.bmp").string();
  Picture p = Held();
  EXPECT_EQ(MessageOf([&] { sw::ReadBmpFile(missing, p); }),
            sw::msg::Format(sw::msg::kCannotOpenFile, missing));
  ExpectHeld(p);
}

TEST(BmpRead, RelativeNameIsShownAsFullPath) {
  Picture p = Held();
  const std::string name = "surely-no-such-file-here.bmp";
  EXPECT_EQ(MessageOf([&] { sw::ReadBmpFile(name, p); }),
            sw::msg::Format(sw::msg::kCannotOpenFile, (fs::current_path() / name).string()));
  ExpectHeld(p);
}

TEST(BmpRead, FolderCannotBeOpened) {
  TempFolder dir;
  Picture p = Held();
  EXPECT_EQ(MessageOf([&] { sw::ReadBmpFile(dir.Path().string(), p); }),
            sw::msg::Format(sw::msg::kCannotOpenFile, dir.Path().string()));
  ExpectHeld(p);
}

TEST(BmpRead, UnreadableFileCannotBeOpened) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempFolder dir;
  const std::string file = dir.Write("locked.bmp", bmptest::AllFixtures()[0].file);
  chmod(file.c_str(), 0);
  Picture p = Held();
  EXPECT_EQ(MessageOf([&] { sw::ReadBmpFile(file, p); }),
            sw::msg::Format(sw::msg::kCannotOpenFile, file));
  ExpectHeld(p);
}

// A pipe has no size to ask for: it is read to its end.
TEST(BmpRead, ReadsFromAPipe) {
  TempFolder dir;
  const std::string fifo = (dir.Path() / "pipe.bmp").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Larger than one pipe buffer and than the first read block.
  const bmptest::Fixture big = bmptest::Direct(
      "Big", 40, 24, 1001, 700, false, bmptest::kRgb, {},
      [](int x, int y) { return static_cast<std::uint32_t>(x * 7919 + y * 104729) & 0xFFFFFF; },
      [](int x, int y) {
        return bmptest::StoredBgr(static_cast<std::uint32_t>(x * 7919 + y * 104729) & 0xFFFFFF);
      });
  std::thread writer([&] {
    std::ofstream(fifo, std::ios::binary)
        .write(reinterpret_cast<const char*>(big.file.data()),
               static_cast<std::streamsize>(big.file.size()));
  });
  Picture p;
  sw::ReadBmpFile(fifo, p);
  writer.join();
  ExpectPixels(p, big.width, big.height, big.expected);
}

}  // namespace

// ---- Large files: decoded from the file a band of rows at a time. ----

// Files past the size whose headers are read on their own, in every
// uncompressed depth and both row orders, read exactly as from memory; cut
// anywhere in their pixels they fail as read errors and keep the picture.
TEST(BmpReadLarge, BandedReadingMatchesTheWholeFileAndFailsCleanlyWhenCut) {
  using bmptest::Direct;
  using bmptest::Indexed;
  using bmptest::PatternColour;
  using bmptest::StoredBgr;
  auto bgr = [](int x, int y) { return StoredBgr(PatternColour(x, y)); };
  auto rgb565 = [](int x, int y) {
    const Colour c = PatternColour(x, y);
    return ((c & 0xFF) >> 3) << 11 | (((c >> 8) & 0xFF) >> 2) << 5 | ((c >> 16) & 0xFF) >> 3;
  };
  // The small fixtures prove the decoding from memory; here the banded path
  // must give the very same pixels.
  const std::vector<bmptest::Fixture> big = {
      Indexed("Large1Bit", 40, 1, 1201, 700, false, 2, 0),
      Indexed("Large4BitTopDown", 40, 4, 401, 400, true, 16, 0),
      Indexed("Large8Bit", 12, 8, 301, 300, false, 256, 0),
      Direct("Large24Bit", 40, 24, 301, 257, false, bmptest::kRgb, {}, bgr, PatternColour),
      Direct("Large24BitTopDown", 124, 24, 299, 255, true, bmptest::kRgb, {}, bgr, PatternColour),
      Direct("Large32Bit", 40, 32, 203, 101, false, bmptest::kRgb, {}, bgr, PatternColour),
      Direct("Large16Bit565", 40, 16, 301, 200, false, bmptest::kBitFields, {0xF800, 0x7E0, 0x1F},
             rgb565, PatternColour),
  };
  TempFolder dir;
  for (const auto& f : big) {
    ASSERT_GT(f.file.size(), std::size_t{64} << 10) << f.name << " must pass the header read";
    Picture fromMemory;
    sw::bmp::DecodeBmp(f.file.data(), f.file.size(), fromMemory);
    Picture fromFile = Held();
    sw::ReadBmpFile(dir.Write(f.name + ".bmp", f.file), fromFile);
    ASSERT_EQ(fromFile.Width(), f.width) << f.name;
    ASSERT_EQ(fromFile.Height(), f.height) << f.name;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        ASSERT_EQ(fromFile.ReadPixel(x, y), fromMemory.ReadPixel(x, y))
            << f.name << " " << x << "," << y;
    for (std::size_t keep : {f.file.size() - 1, f.file.size() / 2, (std::size_t{64} << 10) + 1}) {
      const bmptest::Bytes cut(f.file.begin(), f.file.begin() + static_cast<long>(keep));
      Picture p = Held();
      EXPECT_EQ(MessageOf([&] { sw::ReadBmpFile(dir.Write("cut.bmp", cut), p); }),
                std::string(sw::msg::kStreamRead))
          << f.name << " cut to " << keep;
      ExpectHeld(p);
    }
  }
}
