// BMP files without Qt: the command-line tool links this and nothing heavier.
//
// What the reader accepts: the 12-byte core header and the 40-, 52-, 56-, 108-
// and 124-byte info headers (the longer ones are the 40-byte form with masks
// and colour-space fields appended; only the masks are used). Depths 1, 4 and 8
// with a palette, 16 (5-5-5 by default, or bit fields), 24, 32 (BGRX or bit
// fields), RLE8 and RLE4; rows bottom-up or, except for RLE, top-down.
//
// Choices where files leave room:
// - Alpha is ignored: every colour read has bits 24..31 clear.
// - A palette index beyond the palette's entries reads as black.
// - A bit-field channel of n bits scales to 8 bits as (v * 255 + max / 2) / max
//   with max = 2^n - 1: the nearest 8-bit value, so 0 and max map to 0 and 255.
// - Pixels an RLE stream never writes (skipped by a delta, an end of line or an
//   end of bitmap) take the colour of palette entry 0.
// - RLE runs that go past the right edge are clipped to the row. A stream that
//   ends before the picture is complete, or inside a code, is data cut short
//   (ｽﾄﾘｰﾑからの読み込みｴﾗｰ); so is a header whose size an RLE stream of that
//   length could not reach (each two bytes move at most 255 pixels or rows).
// - A picture from RLE data may have at most ReadOptions::maxPixels pixels
//   (2^28 unless raised): compressed data can claim far more than it holds,
//   and the limit keeps a tiny file from asking for gigabytes. The stream is
//   checked whole before the picture is allocated, and one that sets no pixel
//   (an end of bitmap first) is no picture: invalid, like a width of 0.
// - Uncompressed pixel data must hold every row with its padding.
// - A zero-length file and a width or height of 0 are refused as invalid: the
//   program has no use for a picture without pixels.
#include "io/bmpfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/buffer.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "io/bmpdecode.h"
#include "io/fullpath.h"
#include "io/safereplace.h"

namespace sw {
namespace {

// Every failure carries the program's message and, for whoever wants the
// details, a plain English reason ("BMP: 7 bits per pixel").
[[noreturn]] void Fail(std::string_view message, std::string_view reason) {
  std::string full("BMP: ");
  full.append(reason);
  throw Error(message, full);
}

std::string Size(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// The memory checks below the reader (a picture, a buffer) know no format:
// their failure gains what was being allocated.
template <class F>
void Allocating(std::string_view what, F&& allocate) {
  try {
    allocate();
  } catch (const Error& e) {
    if (!e.Reason().empty()) throw;
    Fail(e.what(), "no memory for " + std::string(what));
  }
}

// A file that cannot be opened: the reason is the system's, as for every
// other format.
[[noreturn]] void FailOpen(const std::string& path, std::string_view reason) {
  throw Error(msg::Format(msg::kCannotOpenFile, FullPath(path)), reason);
}

std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// File order B, G, R (, X) to 0x00BBGGRR.
constexpr Colour FromBgr(std::uint32_t bgrx) {
  return __builtin_bswap32(bgrx) >> 8;
}

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kAlphaBitFields = 6,
};

constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kFileHeader = 14;

bool KnownInfoHeader(std::uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// One colour channel of a bit-field pixel, scaled to 8 bits through a table
// when the channel is at most 16 bits wide (always, except exotic 32-bit masks).
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  int outShift = 0;
  std::vector<std::uint8_t> table;

  Channel(std::uint32_t m, int out) : mask(m), outShift(out) {
    if (mask != 0) shift = std::countr_zero(mask);
    max = mask >> shift;
    if (max <= 0xFFFF) {
      table.resize(max + 1);
      for (std::uint32_t v = 0; v <= max; ++v) {
        table[v] = max == 0 ? 0 : static_cast<std::uint8_t>((v * 255 + max / 2) / max);
      }
    }
  }
};

struct Layout {
  int width = 0;
  int height = 0;  // rows, always positive
  bool topDown = false;
  int bits = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue
  std::uint64_t pixelStart = 0;
  Colour palette[256] = {};  // entries beyond the file's palette stay black
};

// Why a header's depth and compression are not read.
std::string DepthReason(const Layout& l, bool core) {
  const std::string bits = std::to_string(l.bits) + " bits per pixel";
  switch (l.compression) {
    case kRgb:
      return core && (l.bits == 16 || l.bits == 32) ? bits + " in a 12-byte core header" : bits;
    case kRle8:
    case kRle4: {
      const std::string name = l.compression == kRle8 ? "RLE8" : "RLE4";
      return l.topDown && l.bits == (l.compression == kRle8 ? 8 : 4) ? "top-down " + name + " data"
                                                                     : name + " with " + bits;
    }
    case kBitFields:
    case kAlphaBitFields:
      return "bit fields with " + bits;
    case 4:
      return "JPEG compression is not read";
    case 5:
      return "PNG compression is not read";
    default:
      return "compression " + std::to_string(l.compression) + " is not read";
  }
}

[[noreturn]] void FailTooLarge(const Layout& l, std::uint64_t maxPixels) {
  Fail(msg::kSystemResources, Size(l.width, l.height) + ", more than the " +
                                  std::to_string(maxPixels) + " pixels a picture may have");
}

// `y` counts stored rows from the bottom; the reason names the picture's row,
// counted from the top as everywhere else in the program.
[[noreturn]] void FailRleCut(const Layout& l, std::int64_t y) {
  Fail(msg::kStreamRead, "RLE data cut short at row " + std::to_string(l.height - 1 - y));
}

// `data` holds the first `size` bytes of a file of `total` bytes (at least
// `size`): a large file's headers are parsed before its pixels are read.
Layout ParseHeaders(const std::uint8_t* data, std::size_t size, std::uint64_t total) {
  if (size == 0) Fail(msg::kInvalidBitmap, "an empty file");
  if (size < kFileHeader) Fail(msg::kStreamRead, "file header cut short");
  if (data[0] != 'B' || data[1] != 'M') {
    Fail(msg::kInvalidBitmap, "not a BMP file (no 'BM' signature)");
  }
  if (size < kFileHeader + 4) Fail(msg::kStreamRead, "info header cut short");
  const std::uint32_t headerSize = U32(data + kFileHeader);
  const bool core = headerSize == kCoreHeader;
  if (!core && !KnownInfoHeader(headerSize)) {
    Fail(msg::kInvalidBitmap, "info header of " + std::to_string(headerSize) + " bytes");
  }
  if (size < kFileHeader + headerSize) Fail(msg::kStreamRead, "info header cut short");

  const std::uint8_t* h = data + kFileHeader;
  const std::uint32_t offBits = U32(data + 10);
  Layout l;
  std::int64_t width, height;
  std::uint32_t clrUsed = 0;
  if (core) {
    width = U16(h + 4);
    height = U16(h + 6);
    l.bits = U16(h + 10);
  } else {
    width = static_cast<std::int32_t>(U32(h + 4));
    height = static_cast<std::int32_t>(U32(h + 8));
    l.bits = U16(h + 14);
    l.compression = U32(h + 16);
    clrUsed = U32(h + 32);
  }
  if (width <= 0 || height == 0 || height == INT32_MIN) {
    // -2^31 has no positive counterpart in 32 bits.
    Fail(msg::kInvalidBitmap, std::to_string(width) + " x " + std::to_string(height) + " pixels");
  }
  if (height < 0) {
    l.topDown = true;
    height = -height;
  }
  l.width = static_cast<int>(width);
  l.height = static_cast<int>(height);

  bool depthOk = false;
  switch (l.compression) {
    case kRgb:
      depthOk = l.bits == 1 || l.bits == 4 || l.bits == 8 || l.bits == 24 ||
                (!core && (l.bits == 16 || l.bits == 32));
      break;
    case kRle8:
      depthOk = l.bits == 8 && !l.topDown;
      break;
    case kRle4:
      depthOk = l.bits == 4 && !l.topDown;
      break;
    case kBitFields:
    case kAlphaBitFields:
      depthOk = l.bits == 16 || l.bits == 32;
      break;
    default:  // JPEG, PNG and anything unknown
      break;
  }
  if (!depthOk) Fail(msg::kInvalidBitmap, DepthReason(l, core));

  // Headers, then the masks of a 40-byte header with bit fields, then the palette.
  std::uint64_t paletteStart = kFileHeader + headerSize;
  if (l.compression == kBitFields || l.compression == kAlphaBitFields) {
    const std::uint8_t* m = h + 40;
    if (headerSize == 40) {
      const std::uint64_t maskBytes = l.compression == kBitFields ? 12 : 16;
      if (size < paletteStart + maskBytes) Fail(msg::kStreamRead, "bit-field masks cut short");
      paletteStart += maskBytes;
    }
    for (int c = 0; c < 3; ++c) l.masks[c] = U32(m + 4 * c);
  } else if (l.bits == 16) {
    l.masks[0] = 0x7C00;
    l.masks[1] = 0x03E0;
    l.masks[2] = 0x001F;
  }

  const std::uint64_t entrySize = core ? 3 : 4;
  std::uint64_t entries;
  if (l.bits <= 8) {
    const std::uint64_t full = std::uint64_t{1} << l.bits;
    entries = clrUsed == 0 ? full : std::min<std::uint64_t>(clrUsed, full);
  } else {
    entries = clrUsed;  // an optional palette for display, skipped
  }
  if (offBits >= paletteStart) {
    // The pixels start where the file says; a palette cannot overlap them.
    l.pixelStart = offBits;
    entries = std::min(entries, (offBits - paletteStart) / entrySize);
  } else {
    // An offset pointing into the headers (0 is common): the pixels follow
    // the palette.
    l.pixelStart = paletteStart + entries * entrySize;
  }
  if (l.bits <= 8) {
    if (paletteStart + entries * entrySize > size) Fail(msg::kStreamRead, "palette cut short");
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint8_t* e = data + paletteStart + i * entrySize;
      l.palette[i] = e[2] | e[1] << 8 | static_cast<Colour>(e[0]) << 16;
    }
  }
  if (l.pixelStart > total) Fail(msg::kStreamRead, "pixel data offset past the end of the file");
  return l;
}

// ---- Uncompressed rows: one tight loop per depth. ----

void DecodeIndexedRow(const std::uint8_t* src, Colour* dst, int width, int bits,
                      const Colour* palette) {
  switch (bits) {
    case 8:
      for (int x = 0; x < width; ++x) dst[x] = palette[src[x]];
      break;
    case 4: {
      int x = 0;
      for (; x + 1 < width; x += 2) {
        const std::uint8_t b = src[x >> 1];
        dst[x] = palette[b >> 4];
        dst[x + 1] = palette[b & 15];
      }
      if (x < width) dst[x] = palette[src[x >> 1] >> 4];
      break;
    }
    case 1:
      for (int x = 0; x < width; ++x) dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
      break;
  }
}

void Decode24RowScalar(const std::uint8_t* src, Colour* dst, int width) {
  if (width <= 0) return;
  // Four-byte loads; the last pixel is read byte by byte so that no load goes
  // past the row's own bytes.
  const int last = width - 1;
  for (int x = 0; x < last; ++x) dst[x] = FromBgr(Load32(src + 3 * x));
  const std::uint8_t* p = src + 3 * last;
  dst[last] = p[2] | p[1] << 8 | static_cast<Colour>(p[0]) << 16;
}

void Decode32BgrxRowScalar(const std::uint8_t* src, Colour* dst, int width) {
  for (int x = 0; x < width; ++x) dst[x] = FromBgr(Load32(src + 4 * x));
}

#if defined(__x86_64__)
// The common depths with one byte shuffle per four pixels, which keeps the
// decode at memory speed (the scalar loops cost more than reading the file).
// Chosen at run time: the build targets every x86-64.
bool HaveSsse3() {
  static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  return have;
}

// Bytes B, G, R (, X) of four pixels to four colours 0x00BBGGRR.
__attribute__((target("ssse3"))) inline __m128i Bgr4ToColours(__m128i v, __m128i order) {
  return _mm_shuffle_epi8(v, order);
}

__attribute__((target("ssse3"))) void Decode24RowSsse3(const std::uint8_t* src, Colour* dst,
                                                       int width) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  int x = 0;
  // Sixteen pixels (48 bytes) a step; no load passes the row's own bytes.
  for (; x + 16 <= width; x += 16) {
    const std::uint8_t* p = src + 3 * static_cast<std::size_t>(x);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i* d = reinterpret_cast<__m128i*>(dst + x);
    _mm_storeu_si128(d, Bgr4ToColours(a, order));
    _mm_storeu_si128(d + 1, Bgr4ToColours(_mm_alignr_epi8(b, a, 12), order));
    _mm_storeu_si128(d + 2, Bgr4ToColours(_mm_alignr_epi8(c, b, 8), order));
    _mm_storeu_si128(d + 3, Bgr4ToColours(_mm_srli_si128(c, 4), order));
  }
  Decode24RowScalar(src + 3 * static_cast<std::size_t>(x), dst + x, width - x);
}

__attribute__((target("ssse3"))) void Decode32BgrxRowSsse3(const std::uint8_t* src, Colour* dst,
                                                           int width) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), Bgr4ToColours(v, order));
  }
  Decode32BgrxRowScalar(src + 4 * static_cast<std::size_t>(x), dst + x, width - x);
}
#endif

void Decode24Row(const std::uint8_t* src, Colour* dst, int width) {
#if defined(__x86_64__)
  if (HaveSsse3()) return Decode24RowSsse3(src, dst, width);
#endif
  Decode24RowScalar(src, dst, width);
}

void Decode32BgrxRow(const std::uint8_t* src, Colour* dst, int width) {
#if defined(__x86_64__)
  if (HaveSsse3()) return Decode32BgrxRowSsse3(src, dst, width);
#endif
  Decode32BgrxRowScalar(src, dst, width);
}

template <int kBytes>
void DecodeBitFieldRow(const std::uint8_t* src, Colour* dst, int width, const Channel* ch) {
  const std::uint8_t* t0 = ch[0].table.data();
  const std::uint8_t* t1 = ch[1].table.data();
  const std::uint8_t* t2 = ch[2].table.data();
  for (int x = 0; x < width; ++x) {
    const std::uint32_t p = kBytes == 2 ? U16(src + 2 * x) : Load32(src + 4 * x);
    dst[x] = t0[(p & ch[0].mask) >> ch[0].shift] | t1[(p & ch[1].mask) >> ch[1].shift] << 8 |
             static_cast<Colour>(t2[(p & ch[2].mask) >> ch[2].shift]) << 16;
  }
}

// Channels wider than 16 bits: rare enough for a division per channel.
void DecodeWideBitFieldRow(const std::uint8_t* src, Colour* dst, int width, const Channel* ch) {
  for (int x = 0; x < width; ++x) {
    const std::uint32_t p = Load32(src + 4 * x);
    Colour c = 0;
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t v = (p & ch[i].mask) >> ch[i].shift;
      const std::uint64_t m = ch[i].max;
      const std::uint64_t s = m <= 0xFFFF ? ch[i].table[v] : (v * 255 + m / 2) / m;
      c |= static_cast<Colour>(s) << ch[i].outShift;
    }
    dst[x] = c;
  }
}

std::uint64_t Stride(const Layout& l) {
  return (static_cast<std::uint64_t>(l.width) * l.bits + 31) / 32 * 4;
}

// Before any allocation: the rows must fit in the file's `size` bytes, which
// bounds an uncompressed picture by its file.
void CheckUncompressed(const Layout& l, std::uint64_t size) {
  const std::uint64_t room = size - l.pixelStart;
  if (Stride(l) > room / static_cast<std::uint64_t>(l.height))
    Fail(msg::kStreamRead, "pixel data cut short");
}

bool Compressed(const Layout& l) {
  return l.compression == kRle8 || l.compression == kRle4;
}

// The bytes of pixel data a header can claim: every row for uncompressed
// data; for RLE, more than any encoder writes (two bytes per pixel in runs of
// one, an end of line per row), so a stream is never read past what its
// picture could need. Saturates rather than overflows.
std::uint64_t ClaimedPixelBytes(const Layout& l) {
  const auto h = static_cast<std::uint64_t>(l.height);
  std::uint64_t bytes;
  if (Compressed(l)) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(l.width) * h;  // below 2^62
    bytes = 4 * (pixels + h + 1);
  } else if (__builtin_mul_overflow(Stride(l), h, &bytes)) {
    bytes = UINT64_MAX;
  }
  return bytes;
}

// One stored row of an uncompressed picture into one row of colours.
class RowDecoder {
 public:
  explicit RowDecoder(const Layout& l) : l_(l) {
    bgrx_ = l.bits == 32 && l.compression == kRgb;
    if (l.bits == 16 || l.bits == 32) {
      if (l.bits == 32 && l.masks[0] == 0xFF0000 && l.masks[1] == 0xFF00 && l.masks[2] == 0xFF) {
        bgrx_ = true;
      }
      // Mask bits beyond the pixel's own select nothing.
      const std::uint32_t pixelBits = l.bits == 16 ? 0xFFFF : 0xFFFFFFFF;
      for (int c = 0; c < 3; ++c) {
        channels_.emplace_back(l.masks[c] & pixelBits, 8 * c);
        wide_ = wide_ || channels_.back().max > 0xFFFF;
      }
    }
  }

  void operator()(const std::uint8_t* src, Colour* dst) const {
    switch (l_.bits) {
      case 1:
      case 4:
      case 8:
        DecodeIndexedRow(src, dst, l_.width, l_.bits, l_.palette);
        break;
      case 16:
        DecodeBitFieldRow<2>(src, dst, l_.width, channels_.data());
        break;
      case 24:
        Decode24Row(src, dst, l_.width);
        break;
      case 32:
        if (bgrx_) {
          Decode32BgrxRow(src, dst, l_.width);
        } else if (wide_) {
          DecodeWideBitFieldRow(src, dst, l_.width, channels_.data());
        } else {
          DecodeBitFieldRow<4>(src, dst, l_.width, channels_.data());
        }
        break;
    }
  }

 private:
  const Layout& l_;
  std::vector<Channel> channels_;
  bool wide_ = false;
  bool bgrx_ = false;
};

// Picture row of the r-th stored row.
int PictureRow(const Layout& l, int r) {
  return l.topDown ? r : l.height - 1 - r;
}

void DecodeUncompressed(const Layout& l, const std::uint8_t* data, std::size_t size, Picture& out) {
  CheckUncompressed(l, size);
  Allocating(Size(l.width, l.height), [&] { out.SetSize(l.width, l.height); });
  const RowDecoder decode(l);
  const std::uint64_t stride = Stride(l);
  const std::uint8_t* pixels = data + l.pixelStart;
  for (int r = 0; r < l.height; ++r) decode(pixels + r * stride, out.Row(PictureRow(l, r)));
}

// ---- RLE8 and RLE4. ----

// Before the stream is read or the picture allocated: whether a stream of
// `n` bytes can describe the picture, and whether the picture is within the
// limit.
void CheckRle(const Layout& l, std::uint64_t n, std::uint64_t maxPixels) {
  // Each two bytes of the stream move at most 255 pixels along a row or 255
  // rows up: a picture beyond that reach cannot come from this stream.
  const std::uint64_t reach = n / 2 * 255;
  if (static_cast<std::uint64_t>(l.width) > reach ||
      static_cast<std::uint64_t>(l.height) > reach + 1) {
    Fail(msg::kStreamRead, "RLE data cut short: " + std::to_string(n) + " bytes cannot describe " +
                               Size(l.width, l.height));
  }
  // Compressed data can describe far more than it holds: the pixel limit
  // bounds what a small file may ask for.
  if (static_cast<std::uint64_t>(l.width) * l.height > maxPixels) FailTooLarge(l, maxPixels);
}

// Walks the stream's codes, writing pixels into `out` when kWrite; returns
// how many pixels the stream sets. Throws when the stream is cut short.
template <bool kWrite>
std::uint64_t WalkRle(const Layout& l, const std::uint8_t* s, std::uint64_t n, Picture* out) {
  const bool rle4 = l.compression == kRle4;
  const std::int64_t w = l.width;
  const std::int64_t h = l.height;
  std::int64_t x = 0, y = 0;  // y counts rows from the bottom
  std::uint64_t i = 0;
  std::uint64_t set = 0;
  while (y < h) {
    if (i + 2 > n) {
      // The stream ran out: fine only once the last row is written.
      if (y == h - 1 && x >= w) break;
      FailRleCut(l, y);
    }
    const std::uint8_t count = s[i];
    const std::uint8_t value = s[i + 1];
    i += 2;
    Colour* row = kWrite ? out->Row(static_cast<int>(h - 1 - y)) : nullptr;
    if (count > 0) {
      const std::int64_t end = std::min(x + count, w);
      if constexpr (kWrite) {
        if (rle4) {
          const Colour c[2] = {l.palette[value >> 4], l.palette[value & 15]};
          for (std::int64_t k = x; k < end; ++k) row[k] = c[(k - x) & 1];
        } else {
          for (std::int64_t k = x; k < end; ++k) row[k] = l.palette[value];
        }
      }
      if (end > x) set += static_cast<std::uint64_t>(end - x);
      x += count;
    } else if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      if (i + 2 > n) FailRleCut(l, y);
      x += s[i];
      y += s[i + 1];
      i += 2;
    } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
      const std::uint64_t bytes = rle4 ? (value + 1u) / 2 : value;
      if (i + bytes > n) FailRleCut(l, y);
      const std::uint8_t* run = s + i;
      const std::int64_t end = std::min<std::int64_t>(x + value, w);
      if constexpr (kWrite) {
        for (std::int64_t k = x; k < end; ++k) {
          const std::int64_t j = k - x;
          row[k] = l.palette[rle4 ? (run[j >> 1] >> ((~j & 1) * 4)) & 15 : run[j]];
        }
      }
      if (end > x) set += static_cast<std::uint64_t>(end - x);
      x += value;
      i += (bytes + 1) & ~std::uint64_t{1};
    }
  }
  return set;
}

void DecodeRle(const Layout& l, const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels,
               Picture& out) {
  const std::uint8_t* s = data + l.pixelStart;
  // A stream is read no further than a picture of its size could need, from
  // memory as from a file.
  const std::uint64_t n = std::min<std::uint64_t>(size - l.pixelStart, ClaimedPixelBytes(l));
  CheckRle(l, n, maxPixels);
  // The whole stream is checked before the picture is allocated, so a file
  // cut short never costs a picture's memory. One that sets no pixel (an end
  // of bitmap first, say) describes no picture, like a width of 0.
  if (WalkRle<false>(l, s, n, nullptr) == 0) {
    Fail(msg::kInvalidBitmap, "RLE data sets no pixel");
  }
  Allocating(Size(l.width, l.height), [&] { out.SetSize(l.width, l.height); });
  std::fill_n(out.Pixels(), out.PixelCount(), l.palette[0]);
  WalkRle<true>(l, s, n, &out);
}

// ---- Files. ----

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// Reads up to `bytes` bytes; returns how many there were (less at end of file).
std::size_t ReadFully(int fd, std::uint8_t* to, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = read(fd, to + done, bytes - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(msg::kStreamRead, std::strerror(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Reads up to `bytes` bytes from `offset`; returns how many there were.
std::size_t PreadFully(int fd, std::uint8_t* to, std::size_t bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(fd, to + done, bytes - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(msg::kStreamRead, std::strerror(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// A file's first bytes are read on their own and its headers checked before
// anything else is read: a file that is no BMP costs one small read, and no
// more is read than the headers claim. An uncompressed picture is then decoded
// from the file a band of rows at a time, so no buffer of the file's size is
// needed and its pages are not touched twice.
constexpr std::size_t kHeadBytes = std::size_t{64} << 10;
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

// Decodes a regular file's uncompressed rows straight from the file.
void ReadUncompressedInBands(int fd, const Layout& l, std::uint64_t fileSize, Picture& picture) {
  CheckUncompressed(l, fileSize);
  Picture fresh;
  Allocating(Size(l.width, l.height), [&] { fresh.SetSize(l.width, l.height); });
  const RowDecoder decode(l);
  const std::uint64_t stride = Stride(l);
  const int bandRows = static_cast<int>(
      std::clamp<std::uint64_t>(kBandBytes / stride, 1, static_cast<std::uint64_t>(l.height)));
  Buffer band;
  Allocating("a band of rows", [&] {
    band.Reserve(static_cast<std::size_t>(stride * bandRows), msg::kSystemResources);
  });
  for (int r = 0; r < l.height; r += bandRows) {
    const int n = std::min(bandRows, l.height - r);
    const auto bytes = static_cast<std::size_t>(stride * n);
    // A file cut short since it was measured is a read error, like any other.
    if (PreadFully(fd, band.Data(), bytes, l.pixelStart + r * stride) != bytes) {
      Fail(msg::kStreamRead, "pixel data cut short");
    }
    for (int i = 0; i < n; ++i) decode(band.Data() + i * stride, fresh.Row(PictureRow(l, r + i)));
  }
  picture = std::move(fresh);
}

// A growing buffer of the bytes read so far.
struct Bytes {
  Buffer buffer;
  std::size_t size = 0;

  // Reads until `limit` bytes are held or the input ends.
  void ReadUpTo(int fd, std::uint64_t limit) {
    while (size < limit) {
      if (size == buffer.Capacity()) {
        const std::uint64_t want = std::min<std::uint64_t>(
            limit, std::max<std::uint64_t>(kHeadBytes, std::uint64_t{2} * size));
        if (want > SIZE_MAX) Fail(msg::kSystemResources, "no memory for the file's bytes");
        Buffer bigger;
        Allocating("the file's bytes",
                   [&] { bigger.Reserve(static_cast<std::size_t>(want), msg::kSystemResources); });
        if (size > 0) std::memcpy(bigger.Data(), buffer.Data(), size);
        buffer = std::move(bigger);
      }
      const std::size_t room =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.Capacity(), limit)) - size;
      const std::size_t got = ReadFully(fd, buffer.Data() + size, room);
      size += got;
      if (got < room) return;  // the end of the input
    }
  }
};

// A regular file: its size is known, so every claim is checked against it
// before the pixels are read.
void ReadRegularFile(int fd, std::uint64_t fileSize, Picture& picture, const ReadOptions& options) {
  if (fileSize == 0) Fail(msg::kInvalidBitmap, "an empty file");
  const auto headSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kHeadBytes));
  std::vector<std::uint8_t> head(headSize);
  const std::size_t got = PreadFully(fd, head.data(), headSize, 0);
  // A file cut short since it was measured ends where the read ended.
  if (got < headSize || fileSize <= kHeadBytes) {
    bmp::DecodeBmp(head.data(), got, picture, options);
    return;
  }
  const Layout l = ParseHeaders(head.data(), head.size(), fileSize);
  if (!Compressed(l)) {
    ReadUncompressedInBands(fd, l, fileSize, picture);
    return;
  }
  // RLE: the stream's reach and the pixel limit first, then the stream as far
  // as the picture could need it, decoded from memory.
  const std::uint64_t n = std::min<std::uint64_t>(fileSize - l.pixelStart, ClaimedPixelBytes(l));
  CheckRle(l, n, options.maxPixels);
  const std::uint64_t end = l.pixelStart + n;
  if (end <= head.size()) {
    bmp::DecodeBmp(head.data(), static_cast<std::size_t>(end), picture, options);
    return;
  }
  if (end > SIZE_MAX) Fail(msg::kSystemResources, "no memory for the RLE data");
  Buffer bytes;
  Allocating("the RLE data",
             [&] { bytes.Reserve(static_cast<std::size_t>(end), msg::kSystemResources); });
  std::memcpy(bytes.Data(), head.data(), head.size());
  const std::size_t rest = static_cast<std::size_t>(end) - head.size();
  const std::size_t size =
      head.size() + PreadFully(fd, bytes.Data() + head.size(), rest, head.size());
  bmp::DecodeBmp(bytes.Data(), size, picture, options);
}

// A pipe or a device: no size to ask for, so the headers decide how much is
// read, and the bytes are held only as they arrive.
void ReadStream(int fd, Picture& picture, const ReadOptions& options) {
  Bytes bytes;
  bytes.ReadUpTo(fd, kHeadBytes);
  if (bytes.size == kHeadBytes) {
    const Layout l = ParseHeaders(bytes.buffer.Data(), bytes.size, UINT64_MAX);
    // No length to check a stream's reach against: the limit alone decides
    // before more is read.
    if (Compressed(l) && static_cast<std::uint64_t>(l.width) * l.height > options.maxPixels) {
      FailTooLarge(l, options.maxPixels);
    }
    const std::uint64_t claim = ClaimedPixelBytes(l);
    bytes.ReadUpTo(fd, claim > UINT64_MAX - l.pixelStart ? UINT64_MAX : l.pixelStart + claim);
  }
  bmp::DecodeBmp(bytes.buffer.Data(), bytes.size, picture, options);
}

void WriteFully(int fd, const std::uint8_t* from, std::size_t bytes) {
  while (bytes > 0) {
    const ssize_t put = write(fd, from, bytes);
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail(msg::kStreamWrite, std::strerror(errno));
    }
    if (put == 0) Fail(msg::kStreamWrite, "nothing could be written");
    from += put;
    bytes -= static_cast<std::size_t>(put);
  }
}

void Put16(std::uint8_t*& p, std::uint32_t v) {
  *p++ = static_cast<std::uint8_t>(v);
  *p++ = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t*& p, std::uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p, v >> 16);
}

}  // namespace

namespace bmp {

void DecodeBmp(const std::uint8_t* data, std::size_t size, Picture& picture,
               const ReadOptions& options) {
  const Layout layout = ParseHeaders(data, size, size);
  Picture fresh;
  if (Compressed(layout)) {
    DecodeRle(layout, data, size, options.maxPixels, fresh);
  } else {
    DecodeUncompressed(layout, data, size, fresh);
  }
  picture = std::move(fresh);
}

void EncodeBmpToFd(int fd, const Picture& picture) {
  const int w = picture.Width();
  const int h = picture.Height();
  const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(stride) * h;
  constexpr std::uint32_t kHeaders = 54;
  // Sizes past 4 GiB do not fit the fields; readers take 0 as "not given".
  const std::uint64_t fileBytes = kHeaders + pixelBytes;
  const std::uint32_t fileSize =
      fileBytes <= UINT32_MAX ? static_cast<std::uint32_t>(fileBytes) : 0;
  const std::uint32_t imageSize =
      pixelBytes <= UINT32_MAX ? static_cast<std::uint32_t>(pixelBytes) : 0;

  // A few MiB per write: few system calls, little memory beside the picture.
  constexpr std::size_t kChunk = std::size_t{4} << 20;
  const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunk / stride);
  const std::size_t chunkRows = std::min<std::size_t>(rowsPerChunk, h);
  // One spare byte: each pixel is stored with a four-byte write. A very wide
  // row makes this large, so it goes through the memory check as pictures do.
  const std::size_t capacity = kHeaders + chunkRows * stride + 1;
  Buffer buffer;
  Allocating("the rows to write", [&] { buffer.Reserve(capacity, msg::kSystemResources); });

  std::uint8_t* p = buffer.Data();
  *p++ = 'B';
  *p++ = 'M';
  Put32(p, fileSize);
  Put32(p, 0);         // reserved
  Put32(p, kHeaders);  // pixel offset
  Put32(p, 40);        // BITMAPINFOHEADER
  Put32(p, static_cast<std::uint32_t>(w));
  Put32(p, static_cast<std::uint32_t>(h));  // positive: bottom-up
  Put16(p, 1);                              // planes
  Put16(p, 24);
  Put32(p, kRgb);
  Put32(p, imageSize);
  Put32(p, 2835);  // 72 dpi
  Put32(p, 2835);
  Put32(p, 0);  // colours used
  Put32(p, 0);  // colours important

  std::uint8_t* const rowsStart = p;
  std::size_t rowsInBuffer = 0;
  for (int r = 0; r < h; ++r) {
    const Colour* src = picture.Row(h - 1 - r);
    std::uint8_t* dst = rowsStart + rowsInBuffer * stride;
    for (int x = 0; x < w; ++x) {
      // 0x00BBGGRR to bytes B, G, R; the fourth byte is the next pixel's first.
      std::uint32_t v = __builtin_bswap32(src[x]) >> 8;
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
      std::memcpy(dst + 3 * static_cast<std::size_t>(x), &v, 4);
    }
    std::memset(dst + 3 * static_cast<std::size_t>(w), 0, stride - 3 * static_cast<std::size_t>(w));
    if (++rowsInBuffer == chunkRows || r == h - 1) {
      const std::uint8_t* from = r < static_cast<int>(chunkRows) ? buffer.Data() : rowsStart;
      WriteFully(fd, from, static_cast<std::size_t>(rowsStart + rowsInBuffer * stride - from));
      rowsInBuffer = 0;
    }
  }
}

}  // namespace bmp

void ReadBmpFile(const std::string& path, Picture& picture, const ReadOptions& options) {
  // Opening a pipe that has no writer waits for one; the window must not.
  const int flags = O_RDONLY | O_CLOEXEC | (options.regularFilesOnly ? O_NONBLOCK : 0);
  const int fd = open(path.c_str(), flags);
  if (fd < 0) FailOpen(path, std::strerror(errno));
  FdCloser closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) FailOpen(path, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) FailOpen(path, "a folder, not a file");
  if (options.regularFilesOnly && !S_ISREG(st.st_mode)) FailOpen(path, "not a regular file");
  if (S_ISREG(st.st_mode)) {
    ReadRegularFile(fd, static_cast<std::uint64_t>(st.st_size), picture, options);
  } else {
    ReadStream(fd, picture, options);
  }
}

void WriteBmpFile(const std::string& path, const Picture& picture, const ReplaceOptions& options) {
  // Callers never pass an empty picture; a file without pixels would not read back.
  if (picture.IsEmpty()) Fail(msg::kInvalidBitmap, "no picture to write");
  ReplaceFileSafely(
      path, [&](int fd) { bmp::EncodeBmpToFd(fd, picture); }, options);
}

}  // namespace sw
