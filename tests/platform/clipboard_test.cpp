// The clipboard's picture, in-process on the offscreen platform; on a real X
// server (XvfbWidgets.Clipboard) also between two processes.
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QVector>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "platform/qtpicture.h"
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

std::uint32_t Crc32(const QByteArray& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<std::uint8_t>(byte);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBig32(QByteArray& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((v >> shift) & 0xFF));
}

void PutChunk(QByteArray& png, const char* type, const QByteArray& body) {
  PutBig32(png, static_cast<std::uint32_t>(body.size()));
  const QByteArray typed = QByteArray(type) + body;
  png.append(typed);
  PutBig32(png, Crc32(typed));
}

// An 8-bit RGB PNG of one ground colour (10, 20, 30) with a red first and a
// blue last pixel, built directly: every row "Sub"-filtered, so the rows are
// nearly all zeros and compress in a blink, where a PNG encoder would take
// a second over so many pixels.
QByteArray GroundPng(int w, int h) {
  const qsizetype stride = 1 + qsizetype{3} * w;
  QByteArray raw(stride * h, '\0');
  for (int y = 0; y < h; ++y) {
    char* row = raw.data() + y * stride;
    row[0] = 1;  // Sub: each byte is the difference from the pixel on its left
    row[1] = 10, row[2] = 20, row[3] = 30;
  }
  raw[1] = char(255), raw[2] = 0, raw[3] = 0;         // red at (0, 0)
  raw[4] = char(10 - 255), raw[5] = 20, raw[6] = 30;  // ground again
  char* last = raw.data() + (h - 1) * stride + 1 + 3 * (w - 1);
  last[0] = char(0 - 10), last[1] = char(0 - 20), last[2] = char(255 - 30);  // blue
  const QByteArray zlib = qCompress(raw, 1).mid(4);  // without Qt's length prefix
  QByteArray header;
  PutBig32(header, static_cast<std::uint32_t>(w));
  PutBig32(header, static_cast<std::uint32_t>(h));
  header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no interlace
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", QByteArray());
  return png;
}

// Larger than Qt's default decode limit (128 MiB as 32-bit pixels: about
// 5800 x 5800), offered only as PNG.
TEST(Clipboard, PasteDecodesAPngOverQtsDefaultLimit) {
  constexpr int kW = 5800, kH = 5800;
  ASSERT_GT(std::int64_t{kW} * kH * 4, std::int64_t{128} << 20);
  auto* data = new QMimeData;
  data->setData(QStringLiteral("image/png"), GroundPng(kW, kH));
  Clipboard()->setMimeData(data);

  Picture p;
  PasteClipboardPicture(p);
  ASSERT_EQ(p.Width(), kW);
  ASSERT_EQ(p.Height(), kH);
  EXPECT_EQ(p.ReadPixel(0, 0), 0x000000FFu);
  EXPECT_EQ(p.ReadPixel(1, 0), 0x001E140Au);
  EXPECT_EQ(p.ReadPixel(kW / 2, kH / 2), 0x001E140Au);
  EXPECT_EQ(p.ReadPixel(kW - 1, kH - 1), 0x00FF0000u);
  // The decoder's limit is Qt's default again afterwards.
  EXPECT_EQ(QImageReader::allocationLimit(), 128);
}

// Icon and cursor entries hold a small copy of a picture: pasting one would
// give a different picture without a word. Whatever their name, with or
// without a full-size entry that fails to decode beside them, they are
// refused; a good full-size entry beside them is taken.
TEST(Clipboard, PasteNeverTakesAnIconOrCursorEntry) {
  QImage small(16, 16, QImage::Format_ARGB32);
  small.fill(qRgb(1, 2, 3));
  const QByteArray ico = Encode(small, "ico");
  const QByteArray cur = Encode(small, "cur");
  ASSERT_FALSE(ico.isEmpty());
  ASSERT_FALSE(cur.isEmpty());
  const QByteArray brokenPng("\x89PNG broken", 11);
  struct Case {
    const char* name;
    std::vector<std::pair<QString, QByteArray>> entries;
  };
  const Case cases[] = {
      {"image/ico alone", {{QStringLiteral("image/ico"), ico}}},
      {"image/x-icon alone", {{QStringLiteral("image/x-icon"), ico}}},
      {"image/vnd.microsoft.icon", {{QStringLiteral("image/vnd.microsoft.icon"), ico}}},
      {"image/cur alone", {{QStringLiteral("image/cur"), cur}}},
      {"icon bytes named image/bmp", {{QStringLiteral("image/bmp"), ico}}},
      {"icon bytes named image/x-foo", {{QStringLiteral("image/x-foo"), cur}}},
      {"a broken PNG, then icons",
       {{QStringLiteral("image/png"), brokenPng},
        {QStringLiteral("image/cur"), cur},
        {QStringLiteral("image/ico"), ico}}},
  };
  const Picture before = Pattern(6, 4, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* data = new QMimeData;
    for (const auto& [type, bytes] : c.entries) data->setData(type, bytes);
    Clipboard()->setMimeData(data);
    Picture p = before.Clone();
    try {
      PasteClipboardPicture(p);
      ADD_FAILURE() << "pasted a " << p.Width() << "x" << p.Height() << " picture";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), std::string(msg::kUnsupportedClipboard));
    }
    EXPECT_TRUE(swtest::SamePicture(p, before));
  }

  // Offered first, the icon still loses to the full-size entry.
  const Picture tile = Pattern(300, 200, 6);
  auto* data = new QMimeData;
  data->setData(QStringLiteral("image/ico"), ico);
  data->setData(QStringLiteral("image/bmp"), Encode(PictureToQImage(tile), "bmp"));
  Clipboard()->setMimeData(data);
  Picture p;
  PasteClipboardPicture(p);
  EXPECT_TRUE(swtest::SamePicture(p, tile));
}

// --- Between two processes (a real X server only) -----------------------------

constexpr int kBigSide = 5800;  // over Qt's default decode limit as 32-bit pixels

Picture BigTile() {
  return Pattern(kBigSide, kBigSide, 9);
}

// The other Seamwright: run as a child process of the test below, it copies
// a tile too large for Qt's default decode limit, says so, and keeps the
// clipboard until it is ended.
TEST(ClipboardOwner, DISABLED_HoldsABigTileForAnotherProcess) {
  CopyPictureToClipboard(BigTile());
  std::printf("ready\n");
  std::fflush(stdout);
  QEventLoop loop;
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);
  loop.exec();
}

// Another Seamwright process's large tile: under X11 it arrives as encoded
// entries only (PNG, BMP, and the icon and cursor renderings Qt's X11
// clipboard adds to every image). The paste is the whole tile, not the
// 256 x 256 icon.
TEST(Clipboard, PasteTakesAnotherProcesssLargeTileWhole) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb"))
    GTEST_SKIP() << "needs a real X server (ctest -L xvfb)";
  QProcess owner;
  owner.setProgram(QCoreApplication::applicationFilePath());
  owner.setArguments({QStringLiteral("--gtest_also_run_disabled_tests"),
                      QStringLiteral("--gtest_filter=ClipboardOwner.*")});
  owner.setProcessChannelMode(QProcess::SeparateChannels);
  owner.start();
  ASSERT_TRUE(owner.waitForStarted(30000));
  QByteArray said;
  while (!said.contains("ready") && owner.waitForReadyRead(60000))
    said += owner.readAllStandardOutput();
  ASSERT_TRUE(said.contains("ready")) << said.toStdString();
  // The clipboard is the other process's now.
  for (int i = 0; i < 100 && Clipboard()->ownsClipboard(); ++i) QTest::qWait(50);
  ASSERT_FALSE(Clipboard()->ownsClipboard());

  Picture pasted;
  PasteClipboardPicture(pasted);
  owner.kill();
  owner.waitForFinished(10000);
  EXPECT_TRUE(swtest::SamePicture(pasted, BigTile()));
}

}  // namespace
}  // namespace sw
