// 32-bit float TIFF: files libtiff itself writes (grey, grey + alpha, RGB,
// RGBA, associated alpha, min-is-white, strips and tiles, uncompressed, LZW
// and Deflate with or without the floating-point predictor) read as their
// values; our own float files round trip bit for bit, HDR values included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/error.h"
#include "io/codec.h"
#include "io/formats.h"
#include "io/picturefile.h"
#include "support/scratch.h"

namespace sw {
namespace {

// The value a file holds at (x, y) of sample k: -2 .. 5.875, exact in float.
float Value(int x, int y, int k) {
  // Dividing by 8 keeps each value a multiple of 0.125, so it has no rounding error. At (1, 0)
  // with k = 0, 7 % 64 gives 7, and 7 / 8 - 2 is -1.125. Values below 0 and above 1 both occur,
  // which the clamped 16-bit read further down depends on.
  return static_cast<float>((x * 7 + y * 13 + k * 5) % 64) / 8.0f - 2.0f;
}
// An alpha that divides exactly: 1, 0.5 or 0.25.
float Alpha(int x, int y) {
  // At (3, 1) the sum 4 % 3 is 1, so alpha is 1 / 2. A power of two only shifts the exponent, so
  // multiplying a colour by it and dividing again returns the same float.
  return 1.0f / static_cast<float>(1 << ((x + y) % 3));
}

struct FixtureCase {
  // Serves as the file name in WriteFixture and as the test's suffix, so it must be unique and
  // hold only letters, digits and underscores.
  const char* name;
  int samples;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  bool tiled;
  std::uint16_t compression;
  std::uint16_t predictor;
  // Colours are stored already multiplied by alpha; this matters only when samples is 2 or 4.
  bool associated = false;
  // Takes effect only for grey; WriteFixture picks RGB for three or more samples without looking
  // at it.
  bool minIsWhite = false;
};

// With 16-pixel tiles this makes a 2 x 2 grid whose last column uses 5 pixels and whose last row
// uses 3.
constexpr int kW = 21, kH = 19;  // not a multiple of the tile size: edge tiles show

// Calls libtiff directly instead of the project's encoder, so a mistake shared by our writer and
// reader cannot cancel itself out.
std::string WriteFixture(const swtest::ScratchFolder& dir, const FixtureCase& c) {
  const std::string path = dir.File(std::string(c.name) + ".tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  const int spp = c.samples;
  const bool alpha = spp == 2 || spp == 4;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               spp >= 3       ? PHOTOMETRIC_RGB
               : c.minIsWhite ? PHOTOMETRIC_MINISWHITE
                              : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
  // The predictor tag belongs to the LZW and Deflate codecs, so libtiff accepts it only after the
  // compression has been set.
  if (c.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
  if (alpha) {
    const std::uint16_t extra = c.associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const int colours = spp >= 3 ? 3 : 1;
  // Alpha follows the colours: k is 1 for grey and 3 for RGB. In an associated file a colour of 3
  // with alpha 0.25 is stored as 0.75, and the reader has to divide to get 3 back.
  auto sample = [&](int x, int y, int k) {
    if (alpha && k == colours) return Alpha(x, y);
    const float v = Value(x, y, k);
    return c.associated ? v * Alpha(x, y) : v;
  };
  if (c.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    std::vector<float> tile(16 * 16 * spp);
    for (int ty = 0; ty < kH; ty += 16) {
      for (int tx = 0; tx < kW; tx += 16) {
        // Edge tiles are written at full size, so the buffer is cleared to keep the previous
        // tile's samples out of the padding.
        std::fill(tile.begin(), tile.end(), 0.0f);
        for (int y = ty; y < std::min(kH, ty + 16); ++y)
          for (int x = tx; x < std::min(kW, tx + 16); ++x)
            for (int k = 0; k < spp; ++k)
              tile[((y - ty) * 16 + (x - tx)) * spp + k] = sample(x, y, k);
        // libtiff takes the pixel position of the tile here, not its index in the grid.
        EXPECT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
      }
    }
  } else {
    // 19 rows make five strips, the last one with only 3 rows.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    std::vector<float> row(kW * spp);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x)
        for (int k = 0; k < spp; ++k) row[x * spp + k] = sample(x, y, k);
      // Compressed strips must be written in row order, because libtiff cannot go back into
      // encoded data.
      EXPECT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    }
  }
  // Closing flushes the last strip and writes the directory; until then the path is not a readable
  // TIFF.
  TIFFClose(tif);
  return path;
}

ReadOptions Float() {
  ReadOptions o;
  o.keepFloat = true;
  return o;
}

class TiffFloatFixtures : public ::testing::TestWithParam<FixtureCase> {};

// Compares floats with exact equality, which works because the fixture values, their products with
// alpha and 1 - value are all exact.
TEST_P(TiffFloatFixtures, ReadAsTheirValues) {
  const FixtureCase c = GetParam();
  swtest::ScratchFolder dir;
  const std::string path = WriteFixture(dir, c);
  const PictureFile file = ReadPicture(path, Float());
  EXPECT_EQ(file.format, PictureFormat::kTiff);
  ASSERT_TRUE(file.floatPicture);
  const PictureF& p = *file.floatPicture;
  ASSERT_EQ(p.Width(), kW);
  ASSERT_EQ(p.Height(), kH);
  const bool alpha = c.samples == 2 || c.samples == 4;
  EXPECT_EQ(p.HasAlpha(), alpha);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const ColourF v = p.ReadPixel(x, y);
      if (c.samples >= 3) {
        ASSERT_EQ(v.r, Value(x, y, 0)) << x << "," << y;
        ASSERT_EQ(v.g, Value(x, y, 1));
        ASSERT_EQ(v.b, Value(x, y, 2));
      } else {
        // Min-is-white is inverted around 1 without clamping: a stored 5.875 reads as -4.875.
        const float grey = c.minIsWhite ? 1.0f - Value(x, y, 0) : Value(x, y, 0);
        ASSERT_EQ(v.r, grey) << x << "," << y;
        ASSERT_EQ(v.g, grey);
        ASSERT_EQ(v.b, grey);
      }
      // A picture without alpha reads back 0 here, not 1.
      ASSERT_EQ(v.a, alpha ? Alpha(x, y) : 0.0f);
    }
  }
  // Without keepFloat: the same picture at 16 bits, clamped to 0..1.
  const PictureFile narrow = ReadPicture(path);
  EXPECT_FALSE(narrow.floatPicture);
  // std::get throws if the variant holds another picture type, so a wrong depth fails the test
  // here.
  const Picture16& n = std::get<Picture16>(narrow.picture);
  const Picture16 expected = Narrow16(p);
  // Must hold before the memcmp, which would otherwise run past the shorter buffer.
  ASSERT_EQ(n.PixelCount(), expected.PixelCount());
  EXPECT_EQ(std::memcmp(n.Pixels(), expected.Pixels(), n.PixelCount() * sizeof(Colour16)), 0);
  // The probe counts it as floats (16 bytes a pixel in batch's estimate).
  EXPECT_EQ(ProbePictureFile(path)->bitsPerChannel, 32);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TiffFloatFixtures,
    ::testing::Values(
        FixtureCase{"grey", 1, false, COMPRESSION_NONE, PREDICTOR_NONE},
        FixtureCase{"grey_white", 1, false, COMPRESSION_NONE, PREDICTOR_NONE, false, true},
        FixtureCase{"grey_alpha_lzw", 2, false, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT},
        FixtureCase{"rgb_deflate", 3, false, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE},
        FixtureCase{"rgb_tiled_fp", 3, true, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT},
        FixtureCase{"rgba", 4, false, COMPRESSION_NONE, PREDICTOR_NONE},
        FixtureCase{"rgba_tiled", 4, true, COMPRESSION_LZW, PREDICTOR_NONE},
        FixtureCase{"rgba_associated", 4, false, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// Values a round trip must keep bit for bit: HDR, negative, tiny, -0.
PictureF Hdr(int w, int h, bool alpha) {
  PictureF p(w, h);
  p.SetHasAlpha(alpha);
  // 0.1 and 1000.1 have no exact binary form, so any detour through a narrower type would change
  // their bits.
  const float special[] = {-3.0f, 1000.1f, 1e30f,   -0.0f, std::numeric_limits<float>::denorm_min(),
                           0.1f,  1.0f,    65504.5f};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      // Blue steps through the table by 3, which shares no factor with 8, so it also meets every
      // special value. Pixel 0 gets -3 in red and 1000.1 in blue.
      p.WritePixel(x, y,
                   {special[i % 8], Value(x, y, 1), special[(i * 3 + 1) % 8],
                    alpha ? Value(x, y, 3) : 0.0f});
    }
  }
  return p;
}

// Compares bytes because == would treat -0 and 0 as equal. The size checks come first, so memcmp
// runs only on pictures of the same dimensions.
bool Identical(const PictureF& a, const PictureF& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.HasAlpha() == b.HasAlpha() &&
         std::memcmp(a.Pixels(), b.Pixels(), a.PixelCount() * sizeof(ColourF)) == 0;
}

TEST(TiffFloatRoundTrip, OurFilesKeepEveryBit) {
  swtest::ScratchFolder dir;
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    // Tall enough for several strips.
    const PictureF picture = Hdr(1500, 60, alpha);
    WriteOptions options;
    // Arbitrary bytes, not a real profile: they must come back unchanged.
    options.iccProfile = {1, 2, 3, 4, 5};
    const std::string path = dir.File(alpha ? "rgba.tiff" : "rgb.tif");
    const WriteResult written = WritePicture(path, picture, options);
    EXPECT_EQ(written.format, PictureFormat::kTiff);
    EXPECT_FALSE(written.DroppedAnything()) << written.Describe(path);
    const PictureFile back = ReadPicture(path, Float());
    ASSERT_TRUE(back.floatPicture);
    EXPECT_TRUE(Identical(*back.floatPicture, picture));
    EXPECT_EQ(back.iccProfile, options.iccProfile);

    // The same bytes through a descriptor (the command-line tool's outputs)
    // and in memory.
    const std::string viaFd = dir.File("fd.tif");
    {
      // Both passes of the loop reuse this name, so O_TRUNC drops the RGB file before the RGBA one
      // is written.
      const int fd = ::open(viaFd.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      // A descriptor has no extension to choose by, so the format is passed explicitly.
      EXPECT_EQ(EncodePictureToFd(fd, PictureFormat::kTiff, picture, options).format,
                PictureFormat::kTiff);
      ::close(fd);
    }
    EXPECT_TRUE(Identical(*ReadPicture(viaFd, Float()).floatPicture, picture));
    codec::VectorSink sink;
    codec::EncodeTiff(sink, picture, options);
    EXPECT_TRUE(Identical(
        *DecodePicture(sink.bytes.data(), sink.bytes.size(), Float()).floatPicture, picture));
  }
}

TEST(TiffFloatRoundTrip, IntegerPicturesStayIntegers) {
  // 8- and 16-bit pictures are written as they always were: no float samples.
  swtest::ScratchFolder dir;
  Picture16 p16(3, 1);
  p16.WritePixel(0, 0, 0x0000000100020003ull);
  p16.WritePixel(1, 0, 0x0000FFFF80004000ull);
  WritePicture(dir.File("p16.tif"), p16);
  // Asks for floats on purpose: keepFloat must not turn an integer file into a float picture.
  const PictureFile back = ReadPicture(dir.File("p16.tif"), Float());
  EXPECT_FALSE(back.floatPicture);
  EXPECT_EQ(std::get<Picture16>(back.picture).ReadPixel(1, 0), p16.ReadPixel(1, 0));
  EXPECT_EQ(ProbePictureFile(dir.File("p16.tif"))->bitsPerChannel, 16);
}

}  // namespace
}  // namespace sw
