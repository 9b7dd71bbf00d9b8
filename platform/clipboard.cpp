#include "platform/clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QPixmap>
#include <QStringList>
#include <utility>

#include "engine/error.h"
#include "engine/messages.h"
#include "platform/qtpicture.h"

namespace sw {

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kBmp = QStringLiteral("image/bmp");

// The image, plus PNG and BMP encodings of it made only when a reader asks.
// Qt's X11 clipboard adds the encoded types for any image by itself; Wayland
// offers only what formats() lists, so they are listed here.
class ImageMimeData : public QMimeData {
 public:
  explicit ImageMimeData(const QImage& image) { setImageData(image); }

  QStringList formats() const override {
    QStringList list = QMimeData::formats();
    for (const QString& type : {kPng, kBmp}) {
      if (!list.contains(type)) list.append(type);
    }
    return list;
  }

 protected:
  QVariant retrieveData(const QString& type, QMetaType preferred) const override {
    if (type != kPng && type != kBmp) return QMimeData::retrieveData(type, preferred);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, type == kPng ? "png" : "bmp");
    writer.write(qvariant_cast<QImage>(imageData()));
    return bytes;
  }
};

QImage ClipboardImage(const QMimeData* data) {
  if (data == nullptr) return QImage();
  if (data->hasImage()) {
    const QVariant value = data->imageData();
    QImage image = value.metaType() == QMetaType::fromType<QPixmap>()
                       ? qvariant_cast<QPixmap>(value).toImage()
                       : qvariant_cast<QImage>(value);
    if (!image.isNull()) return image;
  }
  // Encoded pictures under types Qt does not map to an image by itself
  // (image/x-bmp, image/x-MS-bmp, ...): Qt recognises the format from the
  // bytes.
  const QStringList types = data->formats();
  for (const QString& type : types) {
    if (!type.startsWith(QStringLiteral("image/"))) continue;
    QImage image = QImage::fromData(data->data(type));
    if (!image.isNull()) return image;
  }
  return QImage();
}

}  // namespace

void PasteClipboardPicture(Picture& out) {
  const QImage image =
      ClipboardImage(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
    throw Error(msg::kUnsupportedClipboard);
  }
  Picture pasted;
  QImageToPicture(image, pasted);
  out = std::move(pasted);
}

void CopyPictureToClipboard(const Picture& picture) {
  if (picture.IsEmpty()) return;
  // The clipboard takes ownership of the data.
  QGuiApplication::clipboard()->setMimeData(new ImageMimeData(PictureToQImage(picture)),
                                            QClipboard::Clipboard);
}

}  // namespace sw
