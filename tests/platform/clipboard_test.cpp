// The clipboard's picture, in-process on the offscreen platform.
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QVector>
#include <functional>
#include <string>

#include "engine/error.h"
#include "engine/messages.h"
#include "support/pictures.h"

namespace sw {
namespace {

QClipboard* Clipboard() {
  return QGuiApplication::clipboard();
}

Picture Pattern(int w, int h, int seed) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.WritePixel(x, y, static_cast<Colour>((x * 31 + y * 17 + seed) * 0x010203u) & 0xFFFFFFu);
  return p;
}

QByteArray Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, format).write(image);
  return bytes;
}

TEST(Clipboard, CopyThenPasteIsPixelExactAndKeepsItsCopy) {
  Picture tile = Pattern(123, 45, 1);
  const Picture original = tile.Clone();
  CopyPictureToClipboard(tile);
  tile.WritePixel(0, 0, 0x00FFFFFF);  // later changes do not reach the clipboard
  tile.Clear();

  Picture pasted(2, 2);
  PasteClipboardPicture(pasted);
  EXPECT_TRUE(swtest::SamePicture(pasted, original));

  // Pasting again without a change of the clipboard gives the same picture.
  Picture again;
  PasteClipboardPicture(again);
  EXPECT_TRUE(swtest::SamePicture(again, original));
}

// What a program that is not Qt reads: the PNG and BMP entries.
TEST(Clipboard, CopyOffersPngAndBmpForOtherPrograms) {
  const Picture tile = Pattern(17, 9, 2);
  CopyPictureToClipboard(tile);
  const QMimeData* data = Clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  for (const char* type : {"image/png", "image/bmp"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(data->hasFormat(type));
    const QImage decoded = QImage::fromData(data->data(type));
    ASSERT_FALSE(decoded.isNull());
    ASSERT_EQ(decoded.size(), QSize(17, 9));
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 17; ++x) {
        const Colour c = tile.ReadPixel(x, y);
        ASSERT_EQ(decoded.pixel(x, y), qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
      }
  }
}

TEST(Clipboard, CopyOfAnEmptyPictureLeavesTheClipboard) {
  Clipboard()->setText(QStringLiteral("kept"));
  CopyPictureToClipboard(Picture());
  EXPECT_EQ(Clipboard()->text(), QStringLiteral("kept"));
}

// Pictures other programs put there as encoded bytes only, under the names
// they use, palette included.
TEST(Clipboard, PasteDecodesEncodedImageEntries) {
  QImage indexed(5, 3, QImage::Format_Indexed8);
  indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(1, 2, 3)});
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) indexed.scanLine(y)[x] = static_cast<uchar>((x + y) % 3);
  const Colour expected[3] = {0x000000FF, 0x00FF0000, 0x00030201};
  for (const auto& [type, format] :
       {std::pair{"image/bmp", "bmp"}, std::pair{"image/x-MS-bmp", "bmp"},
        std::pair{"image/png", "png"}}) {
    SCOPED_TRACE(type);
    auto* data = new QMimeData;
    data->setData(type, Encode(indexed, format));
    Clipboard()->setMimeData(data);
    Picture p;
    PasteClipboardPicture(p);
    ASSERT_EQ(p.Width(), 5);
    ASSERT_EQ(p.Height(), 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(p.ReadPixel(x, y), expected[(x + y) % 3]);
  }
}

TEST(Clipboard, PasteRefusesWhatIsNoPicture) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"cleared", [] { Clipboard()->clear(); }},
      {"text", [] { Clipboard()->setText(QStringLiteral("not a picture")); }},
      {"null image", [] { Clipboard()->setImage(QImage()); }},
      {"undecodable bytes",
       [] {
         auto* data = new QMimeData;
         data->setData(QStringLiteral("image/png"), QByteArray("\x89PNG broken", 11));
         data->setData(QStringLiteral("image/bmp"), QByteArray("BM"));
         Clipboard()->setMimeData(data);
       }},
  };
  const Picture before = Pattern(6, 4, 3);
  for (const auto& [name, fill] : cases) {
    SCOPED_TRACE(name);
    fill();
    Picture p = before.Clone();
    try {
      PasteClipboardPicture(p);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), std::string(msg::kUnsupportedClipboard));
    }
    EXPECT_TRUE(swtest::SamePicture(p, before));
  }
}

}  // namespace
}  // namespace sw
