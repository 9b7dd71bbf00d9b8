// Picture files of every format the program reads and writes (io/formats.h
// lists them). A file's format is found from its content, never its name; a
// written file's format comes from its name's extension.
//
// Failures throw sw::Error with one of the program's messages and a plain
// English reason (Error::Reason()) that starts with the format's name:
//   "ﾌｧｲﾙ %s は開けません"   the file cannot be opened (path in full)
//   "ﾋﾞｯﾄﾏｯﾌﾟｲﾒｰｼﾞが不正です" not a picture of a form read ("TIFF: 12-bit
//                           samples are not read")
//   "ｽﾄﾘｰﾑからの読み込みｴﾗｰ" data cut short or corrupt ("PNG: CRC error in
//                           chunk IDAT")
//   "ｼｽﾃﾑ ﾘｿｰｽが足りません"  more pixels than ReadOptions::maxPixels, or than
//                           memory holds ("PNG: 100000 x 100000 pixels ...")
//   "ﾌｧｲﾙ %s を作成できません" / "ｽﾄﾘｰﾑへの書き込みｴﾗｰ" when writing.
// BMP files keep the BMP reader's messages exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/picture.h"
#include "io/formats.h"
#include "io/readoptions.h"
#include "io/safereplace.h"

namespace sw {

// A picture as read: 8 bits a channel, or 16 where the file holds more than 8.
using AnyPicture = std::variant<Picture, Picture16>;

// How a file's colour channels were laid out: colour, grey, or grey and alpha
// (grey, with the picture's HasAlpha()). Read with the picture and handed to
// the writer (WriteOptions::layout) as the ICC profile is, so that a grey
// file written again stays grey.
struct ChannelLayout {
  // One grey channel: PNG colour types 0 and 4, a TIFF of one colour sample a
  // pixel, an OpenEXR file of Y or of a single named channel, a grey JPEG.
  // The picture holds the grey in R, G and B alike.
  bool grey = false;
  // OpenEXR: the grey channel's name as the file gave it ("Y", "height");
  // empty: "Y".
  std::string channel;
  friend bool operator==(const ChannelLayout&, const ChannelLayout&) = default;
};

struct PictureFile {
  AnyPicture picture;
  PictureFormat format = PictureFormat::kBmp;
  // The embedded ICC colour profile, as stored; empty when there is none.
  std::vector<std::uint8_t> iccProfile;
  ChannelLayout layout;
  // A float file (OpenEXR, 32-bit float TIFF) read with
  // ReadOptions::keepFloat: the picture as floats, `picture` then empty.
  // Without keepFloat such a file comes out in `picture` at 16 bits, clamped
  // to 0..1.
  std::optional<PictureF> floatPicture;
};

// Reads the named file (a pipe or device too, unless options.regularFilesOnly:
// its first bytes must name a format, and it is read no further than a
// picture of that format and its header's size can take).
// options.maxPixels bounds every format (BMP's uncompressed data excepted,
// which its file's size bounds). Pictures come out upright
// (a JPEG's EXIF orientation is applied), with alpha only where the file has
// it (HasAlpha()), as 16 bits a channel only for files of more than 8 bits.
PictureFile ReadPicture(const std::string& path, const ReadOptions& options = {});

// The same from bytes in memory (a clipboard's PNG, the fuzz targets).
PictureFile DecodePicture(const std::uint8_t* data, std::size_t size,
                          const ReadOptions& options = {});

struct WriteOptions {
  // JPEG: 1..100.
  int jpegQuality = 92;
  // WebP: lossless unless this is false; then lossy at webpQuality (0..100).
  bool webpLossless = true;
  int webpQuality = 90;
  // OpenEXR: half floats instead of 32-bit ones (a value past 65504 fails).
  bool exrHalf = false;
  // Written where the format carries one (PNG, JPEG, WebP, TIFF); ignored by
  // BMP and TGA. Empty: no profile.
  std::vector<std::uint8_t> iccProfile;
  // layout.grey: written as one grey channel (with alpha where the picture has
  // it) by PNG (8 or 16 bits), TIFF, JPEG and OpenEXR (the channel named
  // layout.channel) when every pixel has R = G = B; a picture that is no
  // longer grey, and every picture in BMP, WebP and TGA, is written as colour.
  ChannelLayout layout;
  // How the target is replaced (the window refuses devices and pipes).
  ReplaceOptions replace;
};

// What a write had to leave out because the format cannot hold it.
struct WriteResult {
  PictureFormat format = PictureFormat::kBmp;
  bool droppedAlpha = false;  // BMP and JPEG hold no alpha
  bool droppedDepth = false;  // BMP, JPEG, WebP and TGA hold 8 bits a channel
  // BMP (as written) and TGA hold no ICC profile; PNG refuses a malformed one.
  bool droppedProfile = false;
  // A float picture written at 16 bits (every format but OpenEXR and TIFF),
  // clamped to 0..1.
  bool droppedFloat = false;
  bool DroppedAnything() const {
    return droppedAlpha || droppedDepth || droppedProfile || droppedFloat;
  }
  // One line for the command-line tool, empty when nothing was dropped:
  // "tile.jpg: written as JPEG without alpha, at 8 bits a channel (all the
  // format holds)".
  std::string Describe(std::string_view path) const;
};

// Writes `picture` (not empty) in the format of the name's extension, through
// the shared safe replace (the old file stays whole when a write fails).
// 16-bit pictures are written at 16 bits by PNG and TIFF and rounded to 8
// bits elsewhere; alpha is kept by PNG, WebP, TIFF and TGA. An extension that
// names no format fails with "ﾌｧｲﾙ %s を作成できません" and a reason.
// Formats: PNG 8/16-bit RGB(A) or grey (+ alpha), adaptive filters, zlib level 1 on the
// engine's pool; JPEG baseline 4:2:0; WebP; TIFF Deflate with the predictor;
// TGA 24/32-bit RLE, bottom-up; BMP 24-bit as WriteBmpFile. The bytes written
// depend on the picture and options alone (not on the thread count).
// Failures: those of ReplaceFileSafely, "ﾋﾞｯﾄﾏｯﾌﾟｲﾒｰｼﾞが不正です" for an empty
// picture, "ﾌｧｲﾙ %s を作成できません" for a picture larger than the format
// allows (WebP 16383, JPEG 65500, TGA 65535 pixels a side).
WriteResult WritePicture(const std::string& path, const Picture& picture,
                         const WriteOptions& options = {});
WriteResult WritePicture(const std::string& path, const Picture16& picture,
                         const WriteOptions& options = {});
WriteResult WritePicture(const std::string& path, const AnyPicture& picture,
                         const WriteOptions& options = {});
// The same in a format given, whatever the name says (the window's Save and
// the command-line tool write FormatForWriting(name)).
WriteResult WritePicture(const std::string& path, PictureFormat format, const Picture& picture,
                         const WriteOptions& options = {});
WriteResult WritePicture(const std::string& path, PictureFormat format, const AnyPicture& picture,
                         const WriteOptions& options = {});
// A float picture: kept as floats by OpenEXR and TIFF (32-bit float samples;
// 8- and 16-bit pictures are written to OpenEXR as v / 255 and v / 65535, to
// TIFF as integers), written at 16 bits clamped to 0..1 by the other formats.
WriteResult WritePicture(const std::string& path, const PictureF& picture,
                         const WriteOptions& options = {});
WriteResult WritePicture(const std::string& path, PictureFormat format, const PictureF& picture,
                         const WriteOptions& options = {});

// The same file's bytes in memory, in the given format (a clipboard's PNG).
std::vector<std::uint8_t> EncodePicture(PictureFormat format, const AnyPicture& picture,
                                        const WriteOptions& options = {},
                                        WriteResult* result = nullptr);

// The same file written to a descriptor from its present position, for a
// caller that replaces several files only once all were written (the
// command-line tool) or writes a pipe. options.replace is not used.
WriteResult EncodePictureToFd(int fd, PictureFormat format, const Picture& picture,
                              const WriteOptions& options = {});
WriteResult EncodePictureToFd(int fd, PictureFormat format, const Picture16& picture,
                              const WriteOptions& options = {});
WriteResult EncodePictureToFd(int fd, PictureFormat format, const PictureF& picture,
                              const WriteOptions& options = {});

}  // namespace sw
