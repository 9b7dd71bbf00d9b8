// What the codecs share, below picturefile.h: where bytes come from and go to,
// the failure rule, and one decode/encode pair per format. The fuzz targets
// and the tests drive the decoders directly.
//
// Every failure throws sw::Error(message, "<FORMAT>: <reason>"). Calls into C
// libraries that report errors by longjmp (libpng, libjpeg) run in a plain
// trampoline frame that holds no C++ object with a destructor, and their
// callbacks never throw: they record what happened and let the library jump.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/picture.h"
#include "io/picturefile.h"

namespace sw::codec {

// Bytes to decode: a block in memory, or a regular file read with pread (so a
// large file is never held whole beside its picture). Never throws: a failed
// read of the file counts as its end and sets Failed(). ReadAt may be called
// from several threads at once.
class Source {
 public:
  Source(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  Source(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  std::uint64_t Size() const noexcept { return size_; }
  // The whole content when it is in memory, else nullptr.
  const std::uint8_t* Data() const noexcept { return data_; }
  bool Failed() const noexcept { return failed_.load(std::memory_order_relaxed); }

  // Up to `bytes` bytes from `offset`; fewer only at the end.
  std::size_t ReadAt(std::uint64_t offset, void* to, std::size_t bytes) noexcept;

  // Sequential reading from Tell(), buffered for the file.
  std::size_t Read(void* to, std::size_t bytes) noexcept;
  std::uint64_t Tell() const noexcept { return pos_; }
  void Seek(std::uint64_t pos) noexcept;

 private:
  const std::uint8_t* data_ = nullptr;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  std::atomic<bool> failed_{false};
  // The file's read-ahead: bytes [bufferStart_, bufferStart_ + bufferFill_).
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bufferStart_ = 0;
  std::size_t bufferFill_ = 0;
};

// Where an encoder's bytes go. Write returns false when they could not be
// written (a full disk); it never throws.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Write(const void* bytes, std::size_t size) noexcept = 0;
  // A descriptor open on a seekable file when the sink is one, else -1 (the
  // TIFF writer seeks).
  virtual int SeekableFd() const noexcept { return -1; }
};

// Buffered writes to a descriptor from its present position; call Flush at
// the end.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd);
  bool Write(const void* bytes, std::size_t size) noexcept override;
  int SeekableFd() const noexcept override;
  bool Flush() noexcept;

 private:
  int fd_;
  bool seekable_;
  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;
};

class VectorSink final : public Sink {
 public:
  bool Write(const void* bytes, std::size_t size) noexcept override;
  std::vector<std::uint8_t> bytes;
};

// Throws sw::Error(message, FormatName(format) + ": " + reason).
[[noreturn]] void Fail(PictureFormat format, std::string_view message, std::string_view reason);

// The decompression-bomb guard and the sanity of a header's size, checked
// before anything of the picture's size is allocated: 0 is invalid, more than
// `maxPixels` or a side past INT_MAX is too large.
void CheckSize(PictureFormat format, std::uint64_t width, std::uint64_t height,
               const ReadOptions& options);

// SetSize with the format's reason added to a failure.
template <class P>
void Allocate(P& picture, PictureFormat format, int width, int height);

// Channel conversions. 16 -> 8 rounds to the nearest value, so v * 257 gives v.
inline std::uint32_t To8(std::uint32_t v16) {
  return (v16 * 255u + 32767u) / 65535u;
}
Colour To8(Colour16 c);
Colour16 To16(Colour c);

// A picture to encode, of either depth, without copying it.
using PictureRef = std::variant<const Picture*, const Picture16*>;

// Whether a picture is written as grey: options.layout.grey asked for it and
// every pixel has R = G = B (floats exactly equal).
bool WritesGrey(PictureRef picture, const WriteOptions& options);
bool WritesGrey(const PictureF& picture, const WriteOptions& options);

// One pair per format. A decoder fills `out.picture`, `out.iccProfile` and
// `out.layout` (out.format is set by the caller) or throws; an encoder writes
// a whole file to `sink` or throws (kStreamWrite when the sink fails).
void DecodePng(Source& source, const ReadOptions& options, PictureFile& out);
void DecodeJpeg(Source& source, const ReadOptions& options, PictureFile& out);
void DecodeWebp(Source& source, const ReadOptions& options, PictureFile& out);
void DecodeTiff(Source& source, const ReadOptions& options, PictureFile& out);
void DecodeTga(Source& source, const ReadOptions& options, PictureFile& out);
void DecodeExr(Source& source, const ReadOptions& options, PictureFile& out);

// Returns false when libpng refused the ICC profile as malformed (the file is
// written without it).
bool EncodePng(Sink& sink, PictureRef picture, const WriteOptions& options);
// Tests and fuzzing only: the PNG writer's bands of `rows` rows (0: its own
// choice), so that small pictures take the paths of many bands.
void SetPngBandRowsForTesting(int rows);
// Tests only: how the last PNG was read: by libpng, row by row; its image
// data as one stream by igzip (a non-interlaced 8- or 16-bit RGB or RGBA file
// that checks out); or in the bands its index gives, on every core.
enum class PngReadPath { kLibpng, kOneStream, kBands };
PngReadPath LastPngReadPathForTesting();
void EncodeJpeg(Sink& sink, PictureRef picture, const WriteOptions& options);
void EncodeWebp(Sink& sink, PictureRef picture, const WriteOptions& options);
void EncodeTiff(Sink& sink, PictureRef picture, const WriteOptions& options);
void EncodeTga(Sink& sink, PictureRef picture, const WriteOptions& options);
void EncodeExr(Sink& sink, PictureRef picture, const WriteOptions& options);
// The formats that hold floats (FormatInfo::encodeFloat) write them as they are.
void EncodeExr(Sink& sink, const PictureF& picture, const WriteOptions& options);
void EncodeTiff(Sink& sink, const PictureF& picture, const WriteOptions& options);
// Float to 16 bits (engine/picture.h); 8 or 16 bits to float.
using ::sw::Narrow16;
PictureF Widen(PictureRef picture);

// The most bytes a stream (a pipe, a device) of `format` is read to: what the
// picture its first bytes describe can take in that format, with room for
// metadata; where they do not give the size, what a picture of
// options.maxPixels can take (BMP: memory). The header's size comes back
// with it, so a picture too large is refused before more is read.
struct StreamBound {
  std::uint64_t bytes = 0;
  std::uint64_t width = 0, height = 0;  // from the header; 0 when unknown
};
StreamBound StreamLimit(PictureFormat format, const std::uint8_t* head, std::size_t size,
                        const ReadOptions& options);

// Whether TGA's header at the start of `data` holds together (TGA has no
// signature).
bool LooksLikeTga(const std::uint8_t* data, std::size_t size);

}  // namespace sw::codec
