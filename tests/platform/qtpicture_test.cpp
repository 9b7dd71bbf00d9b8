// Picture <-> QImage: colour order, wrapping without a copy, and intake from
// every kind of QImage a decoder or the clipboard can hand over.
#include "platform/qtpicture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>
#include <QVector>
#include <cstdint>
#include <string>

#include "engine/error.h"
#include "engine/messages.h"

namespace sw {
namespace {

// A colour of every channel value at some pixel, red, green and blue distinct.
Colour PatternColour(int x, int y) {
  // Odd factors make each channel run through all 256 values along 256 pixels of a row, and the
  // offsets 0, 1 and 2 tell the channels apart at the origin: (0,0) gives 0x00020100, and (1,1)
  // gives red 10, green 25, blue 36, that is 0x0024190A.
  const std::uint32_t r = (x * 7 + y * 3) & 0xFF;
  const std::uint32_t g = (x * 13 + y * 11 + 1) & 0xFF;
  const std::uint32_t b = (x * 5 + y * 29 + 2) & 0xFF;
  return r | (g << 8) | (b << 16);
}

Picture PatternPicture(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.WritePixel(x, y, PatternColour(x, y));
  return p;
}

// Swaps the ends: Colour has red in the low byte, QRgb has blue there. qRgb also sets alpha to
// 255, so 0x00123456 becomes 0xFF563412 and a full comparison checks opacity too.
QRgb ToQRgb(Colour c) {
  return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The size is checked first so that the reads below stay inside the picture. A failed ASSERT
// returns from this helper alone; the calling test runs on, marked as failed.
void ExpectPattern(const Picture& p, int w, int h) {
  ASSERT_EQ(p.Width(), w);
  ASSERT_EQ(p.Height(), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(p.ReadPixel(x, y), PatternColour(x, y)) << "at " << x << "," << y;
}

TEST(QtPicture, RedIsTheLowByteBothWays) {
  Picture p(3, 1);
  p.WritePixel(0, 0, 0x000000FF);
  p.WritePixel(1, 0, 0x0000FF00);
  p.WritePixel(2, 0, 0x00FF0000);
  const QImage wrapped = WrapPicture(p);
  const QImage copy = PictureToQImage(p);
  for (const QImage* image : {&wrapped, &copy}) {
    EXPECT_EQ(image->pixelColor(0, 0).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(image->pixelColor(1, 0).rgb(), QColor(Qt::green).rgb());
    EXPECT_EQ(image->pixelColor(2, 0).rgb(), QColor(Qt::blue).rgb());
  }

  // The way back starts from colours set through Qt, so a swap made in both directions cannot
  // cancel out.
  QImage image(3, 1, QImage::Format_RGB32);
  image.setPixelColor(0, 0, Qt::red);
  image.setPixelColor(1, 0, Qt::green);
  image.setPixelColor(2, 0, Qt::blue);
  Picture back;
  QImageToPicture(image, back);
  EXPECT_EQ(back.ReadPixel(0, 0), 0x000000FFu);
  EXPECT_EQ(back.ReadPixel(1, 0), 0x0000FF00u);
  EXPECT_EQ(back.ReadPixel(2, 0), 0x00FF0000u);
}

TEST(QtPicture, WrapSharesThePicturesMemory) {
  Picture p = PatternPicture(5, 4);
  const QImage wrapped = WrapPicture(p);
  EXPECT_EQ(wrapped.format(), QImage::Format_RGBX8888);
  EXPECT_EQ(wrapped.size(), QSize(5, 4));
  EXPECT_EQ(wrapped.bytesPerLine(), 5 * 4);
  // constBits() is used because bits() may detach, that is copy the pixels, and the addresses
  // would then differ.
  EXPECT_EQ(static_cast<const void*>(wrapped.constBits()), static_cast<const void*>(p.Pixels()));
  p.WritePixel(4, 3, 0x00123456);
  // Alpha is masked off because ToQRgb sets it to 255 while the picture's top byte is 0.
  EXPECT_EQ(wrapped.pixel(4, 3) & 0xFFFFFFu, ToQRgb(0x00123456) & 0xFFFFFFu);
  EXPECT_TRUE(WrapPicture(Picture()).isNull());
}

TEST(QtPicture, CopyIsOpaqueAndIndependent) {
  Picture p = PatternPicture(9, 7);
  const QImage copy = PictureToQImage(p);
  ASSERT_EQ(copy.format(), QImage::Format_RGB32);
  // Written after the copy: pixel (0,0) of the copy must still hold the pattern's 0xFF000102,
  // alpha included, not the new colour.
  p.WritePixel(0, 0, 0x00ABCDEF);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(copy.pixel(x, y), ToQRgb(PatternColour(x, y)));
  EXPECT_TRUE(PictureToQImage(Picture()).isNull());
}

// Onto surfaces with and without alpha, with a strip boundary inside (a
// 1000-pixel-wide area is converted 65 rows at a time).
TEST(QtPicture, DrawPictureIsOpaqueOnEverySurface) {
  const Picture p = PatternPicture(1000, 140);
  for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32,
                                QImage::Format_RGBA8888, QImage::Format_RGBX8888}) {
    SCOPED_TRACE(static_cast<int>(format));
    // Drawn at (2,1), the 1000 columns left after clipping and the 131 rows reach exactly the
    // right and bottom edges. Rows 5 to 135 of the picture are converted as strips of 65, 65 and
    // 1.
    QImage surface(1002, 132, format);
    // Where the format has alpha the surface starts at 0, so the full comparison below fails if
    // drawing leaves alpha untouched.
    surface.fill(Qt::transparent);
    {
      QPainter painter(&surface);
      DrawPicture(painter, QPoint(2, 1), p, QRect(0, 5, 1200, 131));  // clipped to 0..999
    }
    for (int y = 0; y < 131; ++y)
      for (int x = 0; x < 1000; ++x)
        ASSERT_EQ(surface.pixel(x + 2, y + 1), ToQRgb(PatternColour(x, y + 5)))
            << "at " << x << "," << y;
  }
}

// name becomes the last part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
struct FormatCase {
  QImage::Format format;
  const char* name;
};

class FromFormat : public ::testing::TestWithParam<FormatCase> {};

// Formats that hold 8 bits per channel or more represent the pattern
// exactly; the picture must come back unchanged, across several strips.
TEST_P(FromFormat, TakesTheStoredColours) {
  constexpr int kW = 1000, kH = 150;
  const QImage source = PictureToQImage(PatternPicture(kW, kH)).convertToFormat(GetParam().format);
  ASSERT_EQ(source.format(), GetParam().format);
  Picture p(2, 2);
  QImageToPicture(source, p);
  ExpectPattern(p, kW, kH);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FromFormat,
    ::testing::Values(FormatCase{QImage::Format_RGB32, "RGB32"},
                      FormatCase{QImage::Format_ARGB32, "ARGB32"},
                      FormatCase{QImage::Format_ARGB32_Premultiplied, "ARGB32_Premultiplied"},
                      FormatCase{QImage::Format_RGB888, "RGB888"},
                      FormatCase{QImage::Format_BGR888, "BGR888"},
                      FormatCase{QImage::Format_RGBX8888, "RGBX8888"},
                      FormatCase{QImage::Format_RGBA8888, "RGBA8888"},
                      FormatCase{QImage::Format_RGBA8888_Premultiplied, "RGBA8888_Premultiplied"},
                      FormatCase{QImage::Format_RGBX64, "RGBX64"},
                      FormatCase{QImage::Format_RGBA64_Premultiplied, "RGBA64_Premultiplied"},
                      FormatCase{QImage::Format_RGBA32FPx4, "RGBA32FPx4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QtPicture, IndexedImagesUseTheirPalette) {
  // 8-bit and 1-bit, rows long enough to span strips.
  QImage indexed(700, 200, QImage::Format_Indexed8);
  QVector<QRgb> palette;
  // Entry 10 is red 10, green 245, blue 370 & 0xFF = 114, so it must arrive as 0x0072F50A.
  for (int i = 0; i < 256; ++i) palette.append(qRgb(i, 255 - i, (i * 37) & 0xFF));
  indexed.setColorTable(palette);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 700; ++x) indexed.scanLine(y)[x] = static_cast<uchar>(x + y);
  Picture p;
  QImageToPicture(indexed, p);
  ASSERT_EQ(p.Width(), 700);
  for (int y = 0; y < 200; y += 7)
    for (int x = 0; x < 700; ++x) {
      // The index wraps as the uchar cast above does: x 699, y 196 gives 895 & 0xFF = 127.
      const int i = (x + y) & 0xFF;
      ASSERT_EQ(p.ReadPixel(x, y),
                static_cast<Colour>(i | (255 - i) << 8 | ((i * 37) & 0xFF) << 16));
    }

  // 1001 pixels do not fill whole bytes: pixel 1000 is the first bit of byte 125, and its
  // neighbour 999 the last bit of byte 124, which must stay entry 0. The picture still has the
  // size of the indexed image and must take the new one.
  QImage mono(1001, 3, QImage::Format_Mono);
  mono.setColorTable({qRgb(10, 20, 30), qRgb(200, 150, 100)});
  mono.fill(0);
  mono.setPixel(1000, 2, 1);
  QImageToPicture(mono, p);
  EXPECT_EQ(p.ReadPixel(0, 0), 0x001E140Au);
  EXPECT_EQ(p.ReadPixel(1000, 2), 0x006496C8u);
  EXPECT_EQ(p.ReadPixel(999, 2), 0x001E140Au);
}

// Alpha is dropped, never composited: the stored colour stays, divided back
// for premultiplied formats, and bits 24..31 are always 0.
TEST(QtPicture, AlphaIsDroppedKeepingTheStoredColour) {
  struct Case {
    QImage::Format format;
    std::uint32_t stored;  // as the format's 32-bit pixel
    Colour expected;
    int tolerance;
  };
  // In the half-alpha premultiplied row, red 64 divides back to 64 * 255 / 128 = 127.5, which may
  // round either way; hence its tolerance of 1.
  const Case cases[] = {
      {QImage::Format_ARGB32, 0x00102030u, 0x00302010u, 0},                // transparent
      {QImage::Format_ARGB32, 0x80FF8040u, 0x004080FFu, 0},                // half
      {QImage::Format_RGBA8888, 0x00302010u, 0x00302010u, 0},              // bytes 10 20 30 00
      {QImage::Format_ARGB32_Premultiplied, 0x80402010u, 0x00204080u, 1},  // 64,32,16 at 50%
      {QImage::Format_ARGB32_Premultiplied, 0xFF123456u, 0x00563412u, 0},
  };
  for (const Case& c : cases) {
    // One 32-bit pixel fills the whole image, so writing through bits() sets the stored value
    // without Qt's colour conversion.
    QImage image(1, 1, c.format);
    *reinterpret_cast<std::uint32_t*>(image.bits()) = c.stored;
    Picture p;
    QImageToPicture(image, p);
    const Colour got = p.ReadPixel(0, 0);
    EXPECT_EQ(got >> 24, 0u) << std::hex << c.stored;
    for (int shift : {0, 8, 16}) {
      const int want = (c.expected >> shift) & 0xFF;
      const int have = (got >> shift) & 0xFF;
      EXPECT_LE(std::abs(want - have), c.tolerance)
          << "format " << c.format << " stored " << std::hex << c.stored << " got " << got;
    }
  }
}

TEST(QtPicture, NullImageEmptiesThePicture) {
  Picture p = PatternPicture(3, 3);
  QImageToPicture(QImage(), p);
  EXPECT_TRUE(p.IsEmpty());
}

TEST(QtPicture, PictureTooLargeForMemoryKeepsTheOldOne) {
  // A 1-bit image of 100000 x 100000 is 1.25 GB of untouched memory for Qt but
  // 40 GB as a picture.
  const QImage huge(100000, 100000, QImage::Format_Mono);
  if (huge.isNull()) GTEST_SKIP() << "Qt could not allocate the 1-bit image";
  Picture p = PatternPicture(4, 3);
  try {
    QImageToPicture(huge, p);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), std::string(msg::kSystemResources));
  }
  // The size and each pixel must be as before, so the picture may not be resized or cleared before
  // the allocation has succeeded.
  ExpectPattern(p, 4, 3);
}

}  // namespace
}  // namespace sw
