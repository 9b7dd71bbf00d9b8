// The picture formats as data: one row per format says what it is called,
// which names and MIME types it goes by, what it holds when written, how
// large it may be, how its content is recognised and how its header is read
// without decoding. Everything that lists or chooses formats reads this table:
// content and extension dispatch, the file dialogs' filters, the desktop
// entry's MIME list (checked by a test), the command-line tool's texts and the
// batch's memory estimate. A new format is an enumerator and a row here plus
// its codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/picture.h"

namespace sw {

enum class PictureFormat { kBmp, kPng, kJpeg, kWebp, kTiff, kTga, kExr };

struct ReadOptions;
struct WriteOptions;
struct PictureFile;
namespace codec {
class Source;
class Sink;
}  // namespace codec

// What a header says about the picture a full read gives, found without
// decoding: its size (upright, as read: a JPEG's EXIF orientation applied)
// and the depth it holds: 8, or 16 where the file holds more than 8 bits a
// channel, or 32 for floats (OpenEXR, 32-bit TIFF: read at 16 bits, or as
// floats with ReadOptions::keepFloat).
struct PictureHeader {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  int bitsPerChannel = 8;
  bool operator==(const PictureHeader&) const = default;
};

struct FormatInfo {
  PictureFormat format;
  std::string_view name;                     // "PNG": the prefix of every reason
  std::vector<std::string_view> extensions;  // lower case, no dot; the first is the usual one
  // The extensions the file dialogs list (the rare spellings open through
  // "All Files").
  std::vector<std::string_view> listedExtensions;
  std::vector<std::string_view> mimeTypes;  // the first is the registered one
  // What a file of this format holds as this program writes it.
  bool alpha = false;
  bool sixteenBits = false;
  bool iccProfile = false;
  // The largest side it can be written at; 0: no limit of its own.
  int maxSide = 0;
  // Whether `data` (the file's first bytes) is this format. Formats without a
  // signature come last, so a signature always wins.
  bool (*recognise)(const std::uint8_t* data, std::size_t size) = nullptr;
  // The header's answer, or nullopt when the header is cut short, malformed or
  // claims a size of 0. Reads through `source` only within its size and
  // allocates nothing from the header's claims.
  std::optional<PictureHeader> (*probe)(codec::Source& source) = nullptr;
  // The codec (io/codec.h): the decoder fills out.picture, out.iccProfile and
  // out.layout or throws; the encoder writes a whole file to the sink or
  // throws, and returns false when it left out the ICC profile given (nullptr:
  // BMP, whose own writer picturefile.cpp calls).
  void (*decode)(codec::Source& source, const ReadOptions& options, PictureFile& out) = nullptr;
  bool (*encode)(codec::Sink& sink, std::variant<const Picture*, const Picture16*> picture,
                 const WriteOptions& options) = nullptr;
  // Whether the file dialogs list it. OpenEXR is not: the window holds 8 and
  // 16 bits, and opens an EXR file (through "All Files") at 16 bits, clamped
  // to 0..1.
  bool inDialogs = true;
  // The encoder of a float picture, kept as floats (OpenEXR, TIFF); nullptr:
  // the format gets float pictures at 16 bits, clamped to 0..1.
  void (*encodeFloat)(codec::Sink& sink, const PictureF& picture,
                      const WriteOptions& options) = nullptr;
};

// Every format, in the order the file dialogs list them (BMP first).
const std::vector<FormatInfo>& PictureFormats();
const FormatInfo& InfoOf(PictureFormat format);

// "BMP", "PNG", "JPEG", "WebP", "TIFF", "OpenEXR", "TGA".
std::string_view FormatName(PictureFormat format);

// The format whose signature starts `data`; nullopt when none does (TGA,
// which has none, is recognised by a header that holds together).
std::optional<PictureFormat> FormatFromContent(const std::uint8_t* data, std::size_t size);

// The format a file name's extension names, case-insensitively; nullopt for
// any other extension or none.
std::optional<PictureFormat> FormatFromExtension(std::string_view path);

// The format a picture saved under `path` is written in: the one its
// extension names, else BMP (a name without an extension, standard output
// "-", an extension no format has), as every name was written before other
// formats were.
PictureFormat FormatForWriting(std::string_view path);

// Every format's usual extension, joined: "bmp, png, jpg, webp, tif, exr, tga".
std::string UsualExtensions(std::string_view separator = ", ");
// Every format's name, joined: "BMP, PNG, JPEG, WebP, TIFF, OpenEXR, TGA".
std::string FormatNames(std::string_view separator = ", ");

// The picture's header, from bytes in memory or a file's content. nullopt for
// content of no format, or a header that does not say (see FormatInfo::probe).
std::optional<PictureHeader> ProbePicture(const std::uint8_t* data, std::size_t size);
std::optional<PictureHeader> ProbePicture(codec::Source& source);
// The same for a named file: nullopt too when it cannot be opened or is not a
// regular file.
std::optional<PictureHeader> ProbePictureFile(const std::string& path);

}  // namespace sw
