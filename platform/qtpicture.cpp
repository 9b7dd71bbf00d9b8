#include "platform/qtpicture.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/error.h"
#include "engine/messages.h"

namespace sw {

namespace {

// Rows per strip for strip-wise conversions: about 256 KiB of 32-bit pixels,
// so a strip and its converted copy stay in the cache.
int StripRows(int width) {
  return std::max(1, (1 << 16) / std::max(1, width));
}

QImage WrapRows(const Picture& picture, int left, int top, int width, int rows) {
  return QImage(reinterpret_cast<const uchar*>(picture.Row(top) + left), width, rows,
                static_cast<qsizetype>(picture.Width()) * sizeof(Colour), QImage::Format_RGBX8888);
}

// 0xAARRGGBB (RGB32, ARGB32) to 0x00BBGGRR.
void RowFromArgb(const std::uint32_t* in, Colour* out, int width) {
  for (int x = 0; x < width; ++x) {
    const std::uint32_t c = in[x];
    out[x] = ((c >> 16) & 0xFFu) | (c & 0xFF00u) | ((c & 0xFFu) << 16);
  }
}

// Bytes R, G, B, A (RGBX8888, RGBA8888) to 0x00BBGGRR.
void RowFromRgba(const std::uint32_t* in, Colour* out, int width) {
  for (int x = 0; x < width; ++x) out[x] = in[x] & 0x00FFFFFFu;
}

}  // namespace

QImage WrapPicture(const Picture& picture) {
  if (picture.IsEmpty()) return QImage();
  return WrapRows(picture, 0, 0, picture.Width(), picture.Height());
}

void DrawPicture(QPainter& painter, const QPoint& at, const Picture& picture, const QRect& source) {
  const QRect area = source.intersected(QRect(0, 0, picture.Width(), picture.Height()));
  if (area.isEmpty()) return;
  // An RGB32 surface (RGB32 images, some window stores) ignores the 0 byte:
  // the picture's own memory is drawn, no copy.
  const QPaintDevice* surface =
      painter.paintEngine() != nullptr ? painter.paintEngine()->paintDevice() : nullptr;
  if (surface != nullptr && surface->devType() == QInternal::Image &&
      static_cast<const QImage*>(surface)->format() == QImage::Format_RGB32) {
    painter.drawImage(at, WrapRows(picture, area.left(), area.top(), area.width(), area.height()));
    return;
  }
  // Under a scaling transform strips would be filtered separately and could
  // show seams, so the area is then converted in one piece.
  const int strip = painter.transform().type() <= QTransform::TxTranslate ? StripRows(area.width())
                                                                          : area.height();
  for (int y = area.top(); y <= area.bottom(); y += strip) {
    const int rows = std::min(strip, area.bottom() + 1 - y);
    // RGBX8888 to RGB32 sets the alpha byte to 255.
    const QImage opaque =
        WrapRows(picture, area.left(), y, area.width(), rows).convertToFormat(QImage::Format_RGB32);
    painter.drawImage(at + QPoint(0, y - area.top()), opaque);
  }
}

QImage PictureToQImage(const Picture& picture) {
  if (picture.IsEmpty()) return QImage();
  QImage copy = WrapPicture(picture).convertToFormat(QImage::Format_RGB32);
  if (copy.isNull()) throw Error(msg::kSystemResources);
  return copy;
}

void QImageToPicture(const QImage& image, Picture& picture) {
  if (image.isNull()) {
    picture.Clear();
    return;
  }
  const int width = image.width();
  const int height = image.height();
  Picture result(width, height);  // throws, leaving `picture` as it was

  switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
      for (int y = 0; y < height; ++y) {
        RowFromArgb(reinterpret_cast<const std::uint32_t*>(image.constScanLine(y)), result.Row(y),
                    width);
      }
      break;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
      for (int y = 0; y < height; ++y) {
        RowFromRgba(reinterpret_cast<const std::uint32_t*>(image.constScanLine(y)), result.Row(y),
                    width);
      }
      break;
    default: {
      // Everything else through Qt's own converters, a strip at a time, so
      // no second full-size copy is made. RGBA8888 is not premultiplied:
      // premultiplied formats come out with their colours divided back.
      const int strip = StripRows(width);
      const QList<QRgb> palette = image.colorTable();
      for (int y = 0; y < height; y += strip) {
        const int rows = std::min(strip, height - y);
        QImage part(image.constScanLine(y), width, rows, image.bytesPerLine(), image.format());
        if (!palette.isEmpty()) part.setColorTable(palette);
        const QImage rgba = part.convertToFormat(QImage::Format_RGBA8888);
        if (rgba.isNull()) throw Error(msg::kSystemResources);
        for (int r = 0; r < rows; ++r) {
          RowFromRgba(reinterpret_cast<const std::uint32_t*>(rgba.constScanLine(r)),
                      result.Row(y + r), width);
        }
      }
      break;
    }
  }
  picture = std::move(result);
}

}  // namespace sw
