#include "platform/clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QPixmap>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/buffer.h"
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

// A picture of more than an opaque 8-bit image holds: the image is its 8-bit
// copy with alpha, image/png the picture whole (made once, by the program's
// own encoder), image/bmp the opaque copy shown.
class FullMimeData : public QMimeData {
 public:
  FullMimeData(const QImage& image, QByteArray png, const QImage& opaque)
      : png_(std::move(png)), opaque_(opaque) {
    setImageData(image);
  }

  QStringList formats() const override {
    QStringList list = QMimeData::formats();
    for (const QString& type : {kPng, kBmp}) {
      if (!list.contains(type)) list.append(type);
    }
    return list;
  }

 protected:
  QVariant retrieveData(const QString& type, QMetaType preferred) const override {
    if (type == kPng) return png_;
    if (type != kBmp) return QMimeData::retrieveData(type, preferred);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    writer.write(opaque_);
    return bytes;
  }

 private:
  QByteArray png_;
  QImage opaque_;
};

// The 8-bit image with alpha (straight, not premultiplied) of a picture.
QImage ImageWithAlpha(const AnyPicture& any) {
  return std::visit(
      [](const auto& picture) {
        QImage image(picture.Width(), picture.Height(), QImage::Format_RGBA8888);
        if (image.isNull()) throw Error(msg::kSystemResources);
        const bool alpha = picture.HasAlpha();
        for (int y = 0; y < picture.Height(); ++y) {
          auto* to = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
          const auto* from = picture.Row(y);
          for (int x = 0; x < picture.Width(); ++x) {
            std::uint32_t c = 0;
            if constexpr (sizeof(from[x]) == 8) {
              for (int i = 0; i < 4; ++i) {
                const auto v = static_cast<std::uint32_t>(from[x] >> (16 * i)) & 0xFFFF;
                c |= ((v * 255 + 32767) / 65535) << (8 * i);
              }
            } else {
              c = from[x];
            }
            to[x] = alpha ? c : (c | 0xFF000000u);  // RGBA bytes on little-endian
          }
        }
        return image;
      },
      any);
}

// The bytes a picture decoded from the clipboard may take: what the memory
// check allows now.
std::uint64_t DecodeAllowanceBytes() {
  return AvailableMemoryBytes();
}

// Qt refuses to decode an image over its allocation limit (128 MiB unless
// told otherwise, about 5800 x 5800 pixels). While a paste decodes, the
// limit is what memory allows: half of it for the decoded image, the other
// half for the picture it becomes.
class DecodeLimit {
 public:
  DecodeLimit() : previous_(QImageReader::allocationLimit()) {
    const std::uint64_t mib = DecodeAllowanceBytes() / 2 / (1024 * 1024);
    // 0 would mean "no limit".
    QImageReader::setAllocationLimit(
        static_cast<int>(std::clamp<std::uint64_t>(mib, 1, std::numeric_limits<int>::max())));
  }
  ~DecodeLimit() { QImageReader::setAllocationLimit(previous_); }
  DecodeLimit(const DecodeLimit&) = delete;
  DecodeLimit& operator=(const DecodeLimit&) = delete;

 private:
  int previous_;
};

// Icon and cursor files hold small renderings of a picture (Qt's X11
// clipboard offers a 256 x 256 image/ico of every image it holds); pasting
// one would silently give a different, smaller picture. Refused by name and,
// whatever the name says, by content.
bool IsIconType(const QString& type) {
  static const QStringList kIconTypes = {
      QStringLiteral("image/ico"),          QStringLiteral("image/x-icon"),
      QStringLiteral("image/x-ico"),        QStringLiteral("image/vnd.microsoft.icon"),
      QStringLiteral("image/cur"),          QStringLiteral("image/x-cursor"),
      QStringLiteral("image/x-win-bitmap"), QStringLiteral("image/icns"),
      QStringLiteral("image/x-icns")};
  return kIconTypes.contains(type, Qt::CaseInsensitive);
}

bool IsIconFormat(const QByteArray& format) {
  return format == "ico" || format == "cur" || format == "icns";
}

// The encoded entries worth decoding, best first: the lossless formats every
// program offers, then the others in the order offered; never an icon.
QStringList FullSizeTypes(const QStringList& offered) {
  QStringList types;
  for (const QString& preferred : {kPng, kBmp}) {
    if (offered.contains(preferred, Qt::CaseInsensitive)) types.append(preferred);
  }
  for (const QString& type : offered) {
    if (!type.startsWith(QStringLiteral("image/"), Qt::CaseInsensitive) || IsIconType(type) ||
        types.contains(type, Qt::CaseInsensitive)) {
      continue;
    }
    types.append(type);
  }
  return types;
}

QImage Decode(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead() || IsIconFormat(reader.format())) return QImage();
  return reader.read();
}

QImage ClipboardImage(const QMimeData* data) {
  if (data == nullptr) return QImage();
  // An image object put there by this program. Data from another program
  // (Qt's QInternalMimeData) also answers hasImage(), by decoding whichever
  // entry Qt's list names first, icons included: it is decoded here instead.
  if (data->hasImage() && !data->inherits("QInternalMimeData")) {
    const QVariant value = data->imageData();
    QImage image = value.metaType() == QMetaType::fromType<QPixmap>()
                       ? qvariant_cast<QPixmap>(value).toImage()
                       : qvariant_cast<QImage>(value);
    if (!image.isNull()) return image;
  }
  // Encoded pictures under any image/* name (image/x-bmp, image/x-MS-bmp,
  // ...): the format is recognised from the bytes.
  const DecodeLimit limit;
  for (const QString& type : FullSizeTypes(data->formats())) {
    QImage image = Decode(data->data(type));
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

void PasteClipboardFullPicture(AnyPicture& out) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  // A picture this program copied as an opaque 8-bit image has nothing more
  // in its PNG: it is not encoded only to be decoded again.
  const bool plainOwnCopy = dynamic_cast<const ImageMimeData*>(data) != nullptr;
  if (data != nullptr && !plainOwnCopy && data->hasFormat(kPng)) {
    const QByteArray bytes = data->data(kPng);
    try {
      ReadOptions options;
      // As Qt's decoder is held to below: what memory allows, 4 bytes a pixel.
      options.maxPixels = std::max<std::uint64_t>(1, DecodeAllowanceBytes() / 2 / 8);
      PictureFile file = DecodePicture(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                       static_cast<std::size_t>(bytes.size()), options);
      const bool more = std::visit(
          [](const auto& p) { return !p.IsEmpty() && (p.kChannelBits > 8 || p.HasAlpha()); },
          file.picture);
      if (more) {
        out = std::move(file.picture);
        return;
      }
    } catch (const Error&) {
      // Not a PNG we read: the clipboard's other entries are tried as before.
    }
  }
  Picture pasted;
  PasteClipboardPicture(pasted);
  out = std::move(pasted);
}

void CopyFullPictureToClipboard(const AnyPicture& picture, const Picture& display) {
  const bool empty = std::visit([](const auto& p) { return p.IsEmpty(); }, picture);
  if (empty) return;
  const std::vector<std::uint8_t> png = EncodePicture(PictureFormat::kPng, picture);
  QByteArray bytes(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
  QGuiApplication::clipboard()->setMimeData(
      new FullMimeData(ImageWithAlpha(picture), std::move(bytes), PictureToQImage(display)),
      QClipboard::Clipboard);
}

void CopyPictureToClipboard(const Picture& picture) {
  if (picture.IsEmpty()) return;
  // The clipboard takes ownership of the data.
  QGuiApplication::clipboard()->setMimeData(new ImageMimeData(PictureToQImage(picture)),
                                            QClipboard::Clipboard);
}

}  // namespace sw
