// Every BMP failure carries a plain English reason beside the program's
// message: the table gives both, for a file read from disk and from memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/error.h"
#include "engine/messages.h"
#include "io/bmp_fixtures.h"
#include "io/bmpdecode.h"
#include "io/bmpfile.h"
#include "io/picturefile.h"
#include "support/scratch.h"

namespace {

using bmptest::BmpSpec;
using bmptest::Bytes;
using bmptest::Cut;
using bmptest::Patch16;
using bmptest::Patch32;
using bmptest::SmallBmp;
using sw::Picture;

// Holds message and reason together, so that one EXPECT_EQ checks both; the defaulted comparison
// wants an exact match of each string.
struct Failure {
  std::string message;
  std::string reason;
  bool operator==(const Failure&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Failure& f) {
  return os << "\"" << f.message << "\" / \"" << f.reason << "\"";
}

// Turns the outcome of a call into a value that can be compared. Only sw::Error is caught, so
// another exception leaves the helper and fails the test. A call that returns normally gives "(no
// error)" with an empty reason, which no expected pair here equals.
template <class F>
Failure FailureOf(F&& f) {
  try {
    f();
  } catch (const sw::Error& e) {
    return {e.what(), e.Reason()};
  }
  return {"(no error)", ""};
}

// An RLE8 picture of w x h whose stream reaches that far but sets one run.
Bytes RleBomb(int w, int h) {
  // In RLE8 the pair 200, 1 is a run of 200 pixels of index 1. It comes first because a stream
  // that sets nothing is refused for another reason, as the RleSetsNoPixel case shows.
  Bytes stream = {200, 1};
  // Pads with end-of-bitmap codes (0, 1) in step with the longer side, since one run covers at
  // most 255 pixels. For 20000 x 20000 that is 20000 / 255 = 78, so 78 * 2 + 4 = 160 bytes; for 11
  // x 10 it is 4. Far too short a stream is reported as cut short instead, as in
  // HugeRle8In60Bytes.
  while (stream.size() < static_cast<std::size_t>(std::max(w, h)) / 255 * 2 + 4) {
    stream.push_back(0);
    stream.push_back(1);
  }
  return SmallBmp(w, h, 8, bmptest::kRle8, stream, 2);
}

// Counted from the start of the file, whose own header takes 14 bytes. The core header has its
// width at the same place but in 16 bits, and its depth at 14 + 10, so the core cases use Patch16
// and not kBits.
constexpr std::size_t kOffBits = 10, kHeaderSize = 14, kWidth = 18, kHeight = 22, kBits = 28,
                      kCompression = 30;

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct Case {
  std::string name;
  Bytes file;
  std::string_view message;
  std::string reason;
};

std::vector<Case> Cases() {
  using namespace sw::msg;
  // A row of five 24-bit pixels takes 15 bytes and is padded to 16, so the whole file is 54 + 48 =
  // 102 bytes.
  const Bytes rgb = SmallBmp(5, 3, 24, bmptest::kRgb, Bytes(16 * 3, 0x40));
  const Bytes indexed = SmallBmp(5, 3, 8, bmptest::kRgb, Bytes(8 * 3, 1), 10);
  BmpSpec coreSpec;
  coreSpec.headerSize = 12;
  coreSpec.width = 3;
  coreSpec.height = 2;
  coreSpec.pixels = Bytes(12 * 2, 0x11);
  const Bytes core = bmptest::BuildBmp(coreSpec);
  // A run of three pixels of index 1, end of line, a run of three of index 2, end of bitmap.
  // Dropping the last 4 bytes leaves the bottom row whole and nothing for row 0.
  const Bytes rle = SmallBmp(3, 2, 8, bmptest::kRle8, {3, 1, 0, 0, 3, 2, 0, 1}, 4);
  // More than the 64 KiB the reader takes first: its rows are read in bands.
  const Bytes large = SmallBmp(300, 100, 24, bmptest::kRgb, Bytes(900 * 100, 0x20));
  Bytes notBm = rgb;
  notBm[1] = 'A';
  // Several cuts fall inside a field: 13 bytes is one short of the file header, 16 leaves two
  // bytes of the info header's size, 54 + 22 stops in the sixth palette entry and 54 + 6 in the
  // second mask. In RleDeltaCut the delta code has one of its two operands; the bottom row is
  // stored first, so of two rows it is row 1 that is cut. The last case asks for 400000000 pixels.
  return {
      {"EmptyFile", {}, kInvalidBitmap, "BMP: an empty file"},
      {"ThirteenBytes", Cut(rgb, 13), kStreamRead, "BMP: file header cut short"},
      {"NotBM", notBm, kInvalidBitmap, "BMP: not a BMP file (no 'BM' signature)"},
      {"InfoHeaderSizeMissing", Cut(rgb, 16), kStreamRead, "BMP: info header cut short"},
      {"InfoHeaderSize64", Patch32(rgb, kHeaderSize, 64), kInvalidBitmap,
       "BMP: info header of 64 bytes"},
      {"InfoHeaderCut", Cut(rgb, 14 + 30), kStreamRead, "BMP: info header cut short"},
      {"WidthZero", Patch32(rgb, kWidth, 0), kInvalidBitmap, "BMP: 0 x 3 pixels"},
      {"HeightZero", Patch32(rgb, kHeight, 0), kInvalidBitmap, "BMP: 5 x 0 pixels"},
      {"CoreWidthZero", Patch16(core, kWidth, 0), kInvalidBitmap, "BMP: 0 x 2 pixels"},
      {"NegativeWidth", Patch32(rgb, kWidth, static_cast<std::uint32_t>(-5)), kInvalidBitmap,
       "BMP: -5 x 3 pixels"},
      {"HeightMinInt", Patch32(rgb, kHeight, 0x80000000u), kInvalidBitmap,
       "BMP: 5 x -2147483648 pixels"},
      {"Depth7", Patch16(rgb, kBits, 7), kInvalidBitmap, "BMP: 7 bits per pixel"},
      {"Core16Bit", Patch16(core, 14 + 10, 16), kInvalidBitmap,
       "BMP: 16 bits per pixel in a 12-byte core header"},
      {"Rle8With24Bits", Patch32(rgb, kCompression, bmptest::kRle8), kInvalidBitmap,
       "BMP: RLE8 with 24 bits per pixel"},
      {"Rle4With8Bits", Patch32(indexed, kCompression, bmptest::kRle4), kInvalidBitmap,
       "BMP: RLE4 with 8 bits per pixel"},
      {"BitFieldsWith24Bits", Patch32(rgb, kCompression, bmptest::kBitFields), kInvalidBitmap,
       "BMP: bit fields with 24 bits per pixel"},
      {"JpegCompression", Patch32(rgb, kCompression, 4), kInvalidBitmap,
       "BMP: JPEG compression is not read"},
      {"PngCompression", Patch32(rgb, kCompression, 5), kInvalidBitmap,
       "BMP: PNG compression is not read"},
      {"UnknownCompression", Patch32(rgb, kCompression, 99), kInvalidBitmap,
       "BMP: compression 99 is not read"},
      {"TopDownRle", Patch32(rle, kHeight, static_cast<std::uint32_t>(-2)), kInvalidBitmap,
       "BMP: top-down RLE8 data"},
      {"PaletteCut", Cut(indexed, 54 + 4 * 5 + 2), kStreamRead, "BMP: palette cut short"},
      {"BitFieldMasksCut",
       Cut(SmallBmp(3, 1, 16, bmptest::kBitFields, Bytes(8, 0), 0, {0xF800, 0x7E0, 0x1F}), 54 + 6),
       kStreamRead, "BMP: bit-field masks cut short"},
      {"PixelOffsetPastEnd", Patch32(rgb, kOffBits, 4000), kStreamRead,
       "BMP: pixel data offset past the end of the file"},
      {"PixelsCutByOneByte", Cut(rgb, rgb.size() - 1), kStreamRead, "BMP: pixel data cut short"},
      {"LargeFilePixelsCut", Cut(large, large.size() - 1), kStreamRead,
       "BMP: pixel data cut short"},
      {"Huge24BitIn60Bytes", SmallBmp(100000, 100000, 24, bmptest::kRgb, Bytes(6, 0)), kStreamRead,
       "BMP: pixel data cut short"},
      {"HugeRle8In60Bytes", SmallBmp(100000, 100000, 8, bmptest::kRle8, {0, 0, 0, 0, 0, 1}),
       kStreamRead, "BMP: RLE data cut short: 6 bytes cannot describe 100000 x 100000 pixels"},
      {"RleAbsoluteRunCut", SmallBmp(5, 1, 8, bmptest::kRle8, {0, 5, 1, 2}, 4), kStreamRead,
       "BMP: RLE data cut short at row 0"},
      // Rows are counted from the top: the third stored row of 14 is row 11.
      {"RleCutInThirdStoredRow",
       SmallBmp(3, 14, 8, bmptest::kRle8, {3, 1, 0, 0, 3, 1, 0, 0, 3, 1}, 4), kStreamRead,
       "BMP: RLE data cut short at row 11"},
      {"RleDeltaCut", SmallBmp(5, 2, 8, bmptest::kRle8, {1, 1, 0, 2, 1}, 4), kStreamRead,
       "BMP: RLE data cut short at row 1"},
      {"RleEndsBeforeLastRow", Cut(rle, rle.size() - 4), kStreamRead,
       "BMP: RLE data cut short at row 0"},
      {"RleSetsNoPixel", SmallBmp(3, 2, 8, bmptest::kRle8, {0, 1}, 4), kInvalidBitmap,
       "BMP: RLE data sets no pixel"},
      {"RleOverThePixelLimit", RleBomb(20000, 20000), kSystemResources,
       "BMP: 20000 x 20000 pixels, more than the 268435456 pixels a picture may have"},
  };
}

class BmpReasons : public testing::TestWithParam<Case> {};

// From a file and from memory alike: the same message, the same reason.
TEST_P(BmpReasons, GiveTheMessageAndTheReason) {
  const auto& c = GetParam();
  const Failure expected{std::string(c.message), c.reason};
  swtest::ScratchFolder dir;
  const std::string file = dir.Write("bad.bmp", c.file);
  Picture p;
  // The two calls take different routes for LargeFilePixelsCut, which is read in bands from disk
  // but handed over whole from memory; the texts must still be equal.
  EXPECT_EQ(FailureOf([&] { sw::ReadBmpFile(file, p); }), expected) << "from the file";
  EXPECT_EQ(FailureOf([&] { sw::bmp::DecodeBmp(c.file.data(), c.file.size(), p); }), expected)
      << "from memory";
}

INSTANTIATE_TEST_SUITE_P(Table, BmpReasons, testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// The limit named in the reason is the one the caller set.
TEST(BmpReasonsMore, TheLimitNamedIsTheCallersOwn) {
  sw::ReadOptions options;
  options.maxPixels = 100;
  // 11 x 10 is 110 pixels, just over the limit of 100 and far below the one named in the table.
  const Bytes file = RleBomb(11, 10);
  Picture p;
  EXPECT_EQ(FailureOf([&] { sw::bmp::DecodeBmp(file.data(), file.size(), p, options); }),
            (Failure{std::string(sw::msg::kSystemResources),
                     "BMP: 11 x 10 pixels, more than the 100 pixels a picture may have"}));
}

// Opening is the system's business: its reason is the system's text, as for
// every other format.
TEST(BmpReasonsMore, FilesThatCannotBeOpenedGiveTheSystemsReason) {
  swtest::ScratchFolder dir;
  const std::string missing = (dir.Path() / "no-such.bmp").string();
  Picture p;
  EXPECT_EQ(
      FailureOf([&] { sw::ReadBmpFile(missing, p); }),
      (Failure{sw::msg::Format(sw::msg::kCannotOpenFile, missing), "No such file or directory"}));
  // A folder gives the same message as a missing file would; the reason is what tells the two
  // apart.
  EXPECT_EQ(FailureOf([&] { sw::ReadBmpFile(dir.Path().string(), p); }),
            (Failure{sw::msg::Format(sw::msg::kCannotOpenFile, dir.Path().string()),
                     "a folder, not a file"}));
}

// A BMP read through the general reader keeps the BMP reader's reason as it is.
TEST(BmpReasonsMore, ThePictureReaderPassesTheReasonOnUnchanged) {
  const auto cases = Cases();
  swtest::ScratchFolder dir;
  // One header refused outright, one RLE stream cut midway and one file large enough to be read in
  // bands.
  for (const char* name : {"InfoHeaderSize64", "RleCutInThirdStoredRow", "LargeFilePixelsCut"}) {
    SCOPED_TRACE(name);
    const auto c =
        std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return k.name == name; });
    ASSERT_NE(c, cases.end());
    const std::string file = dir.Write("bad.bmp", c->file);
    EXPECT_EQ(FailureOf([&] { sw::ReadPicture(file); }),
              (Failure{std::string(c->message), c->reason}));
  }
}

// A write that fails says why.
TEST(BmpReasonsMore, AFailedWriteGivesTheSystemsReason) {
  // On Linux a write to /dev/full fails with ENOSPC, which acts out a full disk without filling
  // one.
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  Picture p(3, 2);
  const Failure f = FailureOf([&] { sw::bmp::EncodeBmpToFd(fd, p); });
  close(fd);
  EXPECT_EQ(f, (Failure{std::string(sw::msg::kStreamWrite), "BMP: No space left on device"}));
}

}  // namespace
