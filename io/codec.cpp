/*
 * Gives the picture formats their common ground: buffered input from memory or a descriptor,
 * buffered output, size checks, and a limit on how much of a stream to take in. Small reads pass
 * through a read-ahead window that ReadAt fills, while large ones go straight to ReadAt. Input and
 * output never throw: they report trouble by a short count, a false return or the failed_ flag.
 * Wrong sizes and failed allocations do throw, through Fail. The rest converts pixels between 8
 * and 16 bits and finds out whether a picture can be stored as grey.
 */
#include "io/codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"

namespace sw::codec {
namespace {

// Both the size of the read-ahead window and the request size from which Read bypasses it.
constexpr std::size_t kReadAhead = std::size_t{256} << 10;
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

}  // namespace

// Leaves pos_ and the window alone. A request that runs past the end is trimmed and is no failure:
// with size_ 100, asking for 20 bytes at 90 returns 10 and does not touch failed_.
std::size_t Source::ReadAt(std::uint64_t offset, void* to, std::size_t bytes) noexcept {
  if (offset >= size_ || bytes == 0) return 0;
  // The offset test above keeps this subtraction from wrapping, and the minimum is taken in 64
  // bits before narrowing.
  bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, size_ - offset));
  if (data_ != nullptr) {
    std::memcpy(to, data_ + offset, bytes);
    return bytes;
  }
  auto* out = static_cast<std::uint8_t*>(to);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(fd_, out + done, bytes - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed_ = true;  // an error, or a file cut short since it was measured
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Advances pos_ by what was delivered, so a short count means the end or a failure; failed_ tells
// the two apart.
std::size_t Source::Read(void* to, std::size_t bytes) noexcept {
  auto* out = static_cast<std::uint8_t*>(to);
  std::size_t done = 0;
  if (data_ != nullptr || bytes >= kReadAhead) {
    done = ReadAt(pos_, out, bytes);
    pos_ += done;
    return done;
  }
  while (done < bytes) {
    // A Seek out of the window is noticed only here. A fill of 0 makes the window empty, so the
    // first small read always loads it.
    if (pos_ < bufferStart_ || pos_ >= bufferStart_ + bufferFill_) {
      if (pos_ >= size_) break;
      // Allocated at the first small read, so memory sources and purely large reads never pay for
      // it.
      if (buffer_.empty()) {
        try {
          buffer_.resize(kReadAhead);
        } catch (...) {
          failed_ = true;
          break;
        }
      }
      bufferStart_ = pos_;
      bufferFill_ = ReadAt(pos_, buffer_.data(), buffer_.size());
      // Without this break a failed refill would loop forever.
      if (bufferFill_ == 0) break;
    }
    const std::size_t at = static_cast<std::size_t>(pos_ - bufferStart_);
    // A request may straddle windows: with 4 bytes left and 10 wanted, this copies 4, refills,
    // then copies 6.
    const std::size_t n = std::min(bytes - done, bufferFill_ - at);
    std::memcpy(out + done, buffer_.data() + at, n);
    done += n;
    pos_ += n;
  }
  return done;
}

// Any position is accepted; one at or past the end makes the next read return 0. The window is
// kept, so a short hop back needs no new read from the file.
void Source::Seek(std::uint64_t pos) noexcept {
  pos_ = pos;
}

FdSink::FdSink(int fd) : fd_(fd) {
  struct stat st;
  seekable_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Gives out the descriptor only while nothing is buffered, as direct writes would otherwise land
// ahead of earlier bytes. Callers must handle -1.
int FdSink::SeekableFd() const noexcept {
  return seekable_ && fill_ == 0 ? fd_ : -1;
}

// The fill is zeroed before writing, so bytes unsent when write fails are dropped and a second
// Flush does not send them.
bool FdSink::Flush() noexcept {
  const std::uint8_t* p = buffer_.data();
  std::size_t left = fill_;
  fill_ = 0;
  while (left > 0) {
    const ssize_t put = write(fd_, p, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

// True means the bytes were accepted, not that they reached the descriptor: a tail smaller than
// the buffer waits for Flush, and a write error may show only in a later call.
bool FdSink::Write(const void* bytes, std::size_t size) noexcept {
  if (buffer_.empty()) {
    try {
      buffer_.resize(kWriteBuffer);
    } catch (...) {
      return false;
    }
  }
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    const std::size_t n = std::min(size, buffer_.size() - fill_);
    std::memcpy(buffer_.data() + fill_, p, n);
    fill_ += n;
    p += n;
    size -= n;
    // Flushing as soon as the buffer is full leaves room at each turn of the loop, so n is never 0
    // there.
    if (fill_ == buffer_.size() && !Flush()) return false;
  }
  return true;
}

bool VectorSink::Write(const void* data, std::size_t size) noexcept {
  try {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
  } catch (...) {
    return false;
  }
}

// Always throws, so callers need no return after it. The message comes first and the format's name
// goes into the reason.
void Fail(PictureFormat format, std::string_view message, std::string_view reason) {
  std::string full(FormatName(format));
  full.append(": ").append(reason);
  throw Error(message, full);
}

void CheckSize(PictureFormat format, std::uint64_t width, std::uint64_t height,
               const ReadOptions& options) {
  if (width == 0 || height == 0) {
    Fail(format, msg::kInvalidBitmap, "a width or height of 0");
  }
  // Divides rather than multiplies, so huge claims cannot overflow; height is known not to be 0
  // here. With maxPixels 100 and height 30 the quotient is 3: width 3 passes (90 pixels), width 4
  // fails (120).
  const bool tooLarge = width > INT_MAX || height > INT_MAX || width > options.maxPixels / height;
  if (tooLarge) {
    Fail(format, msg::kSystemResources,
         std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
             std::to_string(options.maxPixels) + " pixels a picture may have");
  }
}

// Keeps the message of the Error that SetSize throws but adds the format and dimensions to its
// reason. Other exceptions pass through unchanged.
template <class P>
void Allocate(P& picture, PictureFormat format, int width, int height) {
  try {
    picture.SetSize(width, height);
  } catch (const Error& e) {
    std::string reason =
        "no memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (!e.Reason().empty()) reason += " (" + e.Reason() + ")";
    Fail(format, e.what(), reason);
  }
}
// The template's body is visible only in this source file, so a further picture type needs its own
// line here to link.
template void Allocate(Picture&, PictureFormat, int, int);
template void Allocate(Picture16&, PictureFormat, int, int);
template void Allocate(PictureF&, PictureFormat, int, int);

namespace {

// Good for up to 4 bytes; more would push the first ones out of the result. Bytes 01 02 give 258
// here and 513 in Le.
std::uint32_t Be(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
std::uint32_t Le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Width and height from a JPEG's frame header, when it lies in `head`. The
// walk moves on by each segment's length (at least its own two bytes) and
// stops at the end of `head`.
bool JpegSize(const std::uint8_t* d, std::size_t n, std::uint64_t& w, std::uint64_t& h) {
  std::size_t at = 2;
  // Nine bytes reach from the marker through length, precision, height and width, so every read
  // below stays inside the data.
  while (at + 9 <= n) {
    if (d[at] != 0xFF) return false;
    const std::uint8_t marker = d[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // C4, C8 and CC lie in the frame range but are not frame headers: Huffman tables, a reserved
    // code and arithmetic conditioning.
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      h = Be(d + at + 5, 2);
      w = Be(d + at + 7, 2);
      return true;
    }
    if (marker == 0xDA || marker == 0xD9) return false;  // scan or end before any frame
    const std::uint32_t length = Be(d + at + 2, 2);
    if (length < 2) return false;
    at += 2 + length;
  }
  return false;
}

// Width and height from the first directory of a classic TIFF, when it lies
// in `head`; `samples` its samples per pixel (1 when the tag is not there).
bool TiffSize(const std::uint8_t* d, std::size_t n, std::uint64_t& w, std::uint64_t& h,
              std::uint64_t& samples) {
  // The sum is the same in either byte order, since the other byte of the 42 is 0.
  if (n < 8 || d[2] + d[3] != 42) return false;  // BigTIFF (43) is not looked into
  const bool little = d[0] == 'I';
  const auto u = [&](std::size_t at, int bytes) {
    return little ? Le(d + at, bytes) : Be(d + at, bytes);
  };
  const std::uint64_t ifd = u(4, 4);
  if (ifd + 2 > n) return false;
  const std::uint32_t count = u(ifd, 2);
  samples = 1;
  w = h = 0;
  // Stops at the last entry that lies wholly in the data, so a directory cut short still yields
  // the tags seen so far.
  for (std::uint32_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= n; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    const std::uint32_t tag = u(e, 2), type = u(e + 2, 2);
    // A 16-bit value sits in the first two bytes of its field. Reading four from a big-endian file
    // would turn 640 into 41943040.
    const std::uint32_t value = type == 3 ? u(e + 8, 2) : u(e + 8, 4);
    if (tag == 256) w = value;
    if (tag == 257) h = value;
    if (tag == 277) samples = value;
  }
  return w != 0 && h != 0;
}

}  // namespace

// A size of 0 means not found, and the limit then assumes the most pixels allowed. A 100 x 50 PNG
// gets 5000 * 16 bytes, plus 2 for each of its 50 rows, plus the metadata allowance.
StreamBound StreamLimit(PictureFormat format, const std::uint8_t* d, std::size_t n,
                        const ReadOptions& options) {
  // ICC profiles, EXIF, text and the like, beside the picture's own data.
  constexpr std::uint64_t kMetadata = std::uint64_t{64} << 20;
  StreamBound b;
  std::uint64_t w = 0, h = 0;
  // The most bytes a pixel takes in the format's worst case (16-bit RGBA in
  // PNG, four components at the finest quality in JPEG, ...), doubled for
  // compression that grows incompressible data and for the format's framing.
  std::uint64_t perPixel = 8;
  switch (format) {
    case PictureFormat::kPng:
      if (n >= 24 && std::memcmp(d + 12, "IHDR", 4) == 0) w = Be(d + 16, 4), h = Be(d + 20, 4);
      perPixel = 2 * 8;
      break;
    case PictureFormat::kJpeg:
      JpegSize(d, n, w, h);
      perPixel = 2 * 14;
      break;
    case PictureFormat::kWebp:
      if (n >= 30 && std::memcmp(d + 12, "VP8X", 4) == 0) {
        // The extended header stores each dimension less one, in 24 bits.
        w = Le(d + 24, 3) + std::uint64_t{1}, h = Le(d + 27, 3) + std::uint64_t{1};
      } else if (n >= 25 && std::memcmp(d + 12, "VP8L", 4) == 0) {
        const std::uint32_t bits = Le(d + 21, 4);
        // Lossless files pack both dimensions less one into 14 bits each.
        w = (bits & 0x3FFF) + 1, h = (bits >> 14 & 0x3FFF) + 1;
      } else if (n >= 30 && std::memcmp(d + 12, "VP8 ", 4) == 0) {
        // Here the dimensions are stored as they are; the mask drops the two scaling bits above
        // them.
        w = Le(d + 26, 2) & 0x3FFF, h = Le(d + 28, 2) & 0x3FFF;
      }
      perPixel = 2 * 5;
      break;
    case PictureFormat::kTiff: {
      // Stays 4 when TiffSize gives up before it reaches the directory's entries.
      std::uint64_t samples = 4;
      TiffSize(d, n, w, h, samples);
      // Clamped so that a bogus sample count can neither zero the limit nor inflate it; 3 samples
      // give 12 bytes.
      perPixel = 2 * 2 * std::min<std::uint64_t>(std::max<std::uint64_t>(samples, 1), 16);
      break;
    }
    case PictureFormat::kExr:
      // The data window, as the probe reads it; up to 16 channels of 32-bit
      // floats (a file may hold more channels than the picture read).
      if (const auto header = ProbePicture(d, n)) w = header->width, h = header->height;
      perPixel = 2 * 16 * 4;
      break;
    case PictureFormat::kTga:
      // Bits per pixel rounded up to whole bytes, plus one for a run-length packet header on every
      // pixel: 24 bits give 2 * (3 + 1) = 8.
      if (n >= 18) w = Le(d + 12, 2), h = Le(d + 14, 2), perPixel = 2 * ((d[16] + 7) / 8 + 1);
      break;
    case PictureFormat::kBmp:
      if (n >= 26 && Le(d + 14, 4) >= 40) {
        w = Le(d + 18, 4);
        const auto sh = static_cast<std::int32_t>(Le(d + 22, 4));
        // A negative height marks rows stored top-down. Widening before negating keeps the lowest
        // 32-bit value from overflowing.
        h = sh < 0 ? 0 - static_cast<std::int64_t>(sh) : sh;
      } else if (n >= 22 && Le(d + 14, 4) == 12) {
        w = Le(d + 18, 2), h = Le(d + 20, 2);
      }
      perPixel = 2 * 4;
      break;
  }
  b.width = w;
  b.height = h;
  // BMP's uncompressed pixels are bounded by its data, not maxPixels: by
  // memory, then.
  const std::uint64_t most =
      format == PictureFormat::kBmp ? std::uint64_t{1} << 36 : options.maxPixels;
  std::uint64_t pixels = most;
  // Sizes that break a limit leave the count at the maximum; the division keeps w * h from
  // wrapping.
  if (w != 0 && h != 0 && w <= INT_MAX && h <= INT_MAX && w <= most / h) pixels = w * h;
  b.bytes = kMetadata + pixels * perPixel + std::uint64_t{2} * std::min<std::uint64_t>(h, INT_MAX);
  return b;
}

// Converts each channel separately and keeps their order, lowest bits first.
Colour To8(Colour16 c) {
  return To8(static_cast<std::uint32_t>(c & 0xFFFF)) |
         To8(static_cast<std::uint32_t>(c >> 16 & 0xFFFF)) << 8 |
         To8(static_cast<std::uint32_t>(c >> 32 & 0xFFFF)) << 16 |
         To8(static_cast<std::uint32_t>(c >> 48)) << 24;
}

// Multiplying by 257 repeats the byte, so 0x80 becomes 0x8080 and 255 becomes exactly 65535.
Colour16 To16(Colour c) {
  return static_cast<Colour16>(c & 0xFF) * 257 | static_cast<Colour16>(c >> 8 & 0xFF) * 257 << 16 |
         static_cast<Colour16>(c >> 16 & 0xFF) * 257 << 32 |
         static_cast<Colour16>(c >> 24) * 257 << 48;
}

namespace {

// The top channel is not compared, here or in the 16-bit overload.
bool IsGrey(Colour c) {
  return (c & 0xFF) == (c >> 8 & 0xFF) && (c & 0xFF) == (c >> 16 & 0xFF);
}
bool IsGrey(Colour16 c) {
  return (c & 0xFFFF) == (c >> 16 & 0xFFFF) && (c & 0xFFFF) == (c >> 32 & 0xFFFF);
}
// Compares exactly, so a NaN in any of the three counts as colour.
bool IsGrey(const ColourF& c) {
  return c.r == c.g && c.r == c.b;
}

// Every pixel grey; bands of rows on the pool, all of them giving up at the
// first colour pixel any of them finds.
template <class P>
bool AllGrey(const P& picture) {
  std::atomic<bool> colour{false};
  ParallelRows(0, picture.Height(), BandRows(sizeof(typename P::Pixel) * picture.Width()),
               [&](int y0, int y1) {
                 // The flag is read once a row, not per pixel. Relaxed order is enough, as seeing
                 // it late only costs extra scanning.
                 for (int y = y0; y < y1 && !colour.load(std::memory_order_relaxed); ++y) {
                   const auto* row = picture.Row(y);
                   for (int x = 0; x < picture.Width(); ++x) {
                     if (!IsGrey(row[x])) {
                       colour = true;
                       return;
                     }
                   }
                 }
               });
  return !colour.load();
}

}  // namespace

bool WritesGrey(PictureRef picture, const WriteOptions& options) {
  // The option is tested first, so the pixels are scanned only when grey output is allowed.
  return options.layout.grey && std::visit([](auto* p) { return AllGrey(*p); }, picture);
}

bool WritesGrey(const PictureF& picture, const WriteOptions& options) {
  return options.layout.grey && AllGrey(picture);
}

}  // namespace sw::codec
