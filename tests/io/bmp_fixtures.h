// Small BMP files built field by field, with the picture each must read as.
// The reader's tests decode them; the fuzz target's seed generator writes them
// out as its starting corpus.
//
// Every picture has an odd width (so row padding shows) and colours that
// differ per pixel and in red and blue (so flips and red/blue swaps show).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/picture.h"

namespace bmptest {

using sw::Colour;
using Bytes = std::vector<std::uint8_t>;

// Little-endian field writer.
class Writer {
 public:
  Writer& U8(std::uint32_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Writer& U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
  Writer& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Writer& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  Writer& Append(const Bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  Writer& Zeros(std::size_t n) {
    bytes_.resize(bytes_.size() + n, 0);
    return *this;
  }
  std::size_t Size() const { return bytes_.size(); }
  const Bytes& Get() const { return bytes_; }

 private:
  Bytes bytes_;
};

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kAlphaBitFields = 6,
};

struct BmpSpec {
  std::uint32_t headerSize = 40;  // 12, 40, 52, 56, 108 or 124
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: top-down
  std::uint16_t bits = 24;
  std::uint32_t compression = kRgb;
  // Written after a 40-byte header (3 or 4 masks), or inside a longer one.
  std::vector<std::uint32_t> masks;
  std::vector<Colour> palette;  // 3-byte entries for the core header, 4-byte otherwise
  std::uint8_t paletteReserved = 0;
  std::uint32_t clrUsed = 0;
  Bytes pixels;               // as stored
  std::int64_t offBits = -1;  // -1: right after the palette
};

inline Bytes BuildBmp(const BmpSpec& s) {
  Writer info;
  if (s.headerSize == 12) {
    info.U32(12).U16(static_cast<std::uint32_t>(s.width)).U16(static_cast<std::uint32_t>(s.height));
    info.U16(1).U16(s.bits);
  } else {
    info.U32(s.headerSize).I32(s.width).I32(s.height).U16(1).U16(s.bits).U32(s.compression);
    info.U32(static_cast<std::uint32_t>(s.pixels.size())).U32(2835).U32(2835);
    info.U32(s.clrUsed).U32(0);
    if (s.headerSize > 40) {
      for (std::size_t i = 0; i < 4; ++i) {
        if (40 + 4 * (i + 1) <= s.headerSize) info.U32(i < s.masks.size() ? s.masks[i] : 0);
      }
      info.Zeros(s.headerSize - info.Size());  // colour space fields: unused
    } else {
      for (std::uint32_t m : s.masks) info.U32(m);
    }
  }
  for (Colour c : s.palette) {
    info.U8(c >> 16).U8(c >> 8).U8(c);  // B, G, R
    if (s.headerSize != 12) info.U8(s.paletteReserved);
  }
  const std::uint32_t offBits = s.offBits >= 0 ? static_cast<std::uint32_t>(s.offBits)
                                               : static_cast<std::uint32_t>(14 + info.Size());
  Writer file;
  file.U8('B').U8('M').U32(static_cast<std::uint32_t>(14 + info.Size() + s.pixels.size()));
  file.U32(0).U32(offBits).Append(info.Get()).Append(s.pixels);
  return file.Get();
}

// Stored rows of `bits` per pixel, padded to 4 bytes; value(x, y) is the
// stored value of the pixel at (x, y) counted from the top.
inline Bytes PackRows(int w, int h, int bits, bool bottomUp,
                      const std::function<std::uint32_t(int, int)>& value) {
  const std::size_t stride = (static_cast<std::size_t>(w) * bits + 31) / 32 * 4;
  Bytes out(stride * h, 0);
  for (int r = 0; r < h; ++r) {
    const int y = bottomUp ? h - 1 - r : r;
    std::uint8_t* row = out.data() + r * stride;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = value(x, y);
      if (bits < 8) {
        const int bit = x * bits;
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
      } else {
        for (int b = 0; b < bits / 8; ++b)
          row[x * bits / 8 + b] = static_cast<std::uint8_t>(v >> (8 * b));
      }
    }
  }
  return out;
}

// Distinct palette colours, red never equal to blue.
inline Colour PaletteColour(int i) {
  const std::uint32_t r = (i * 37 + 11) & 0xFF, g = (i * 91 + 3) & 0xFF, b = (i * 53 + 200) & 0xFF;
  return r | g << 8 | b << 16;
}
inline std::vector<Colour> MakePalette(int n) {
  std::vector<Colour> p;
  for (int i = 0; i < n; ++i) p.push_back(PaletteColour(i));
  return p;
}
// An index pattern without symmetry.
inline int PatternIndex(int x, int y, int n) {
  return (x * 5 + y * 3 + x * y * 7 + 1) % n;
}
// A direct colour per pixel.
inline Colour PatternColour(int x, int y) {
  const std::uint32_t r = 0x10 + 0x21 * x, g = 0x08 + 0x31 * y, b = 0xF0 - 0x0B * x - 0x13 * y;
  return r | g << 8 | b << 16;
}
// 0x00BBGGRR to the 24-bit value stored as bytes B, G, R.
inline std::uint32_t StoredBgr(Colour c) {
  return (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16;
}
// An n-bit channel to 8 bits, rounded to nearest.
inline std::uint32_t Scale(std::uint32_t v, int n) {
  const std::uint32_t max = (1u << n) - 1;
  return (v * 255 + max / 2) / max;
}

struct Fixture {
  std::string name;
  Bytes file;
  int width = 0;
  int height = 0;
  std::vector<Colour> expected;  // rows from the top
};

inline std::vector<Colour> Expect(int w, int h, const std::function<Colour(int, int)>& colour) {
  std::vector<Colour> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(colour(x, y));
  return out;
}

inline Fixture Indexed(std::string name, std::uint32_t headerSize, int bits, int w, int h,
                       bool topDown, int paletteSize, std::uint32_t clrUsed) {
  BmpSpec s;
  s.headerSize = headerSize;
  s.width = w;
  s.height = topDown ? -h : h;
  s.bits = static_cast<std::uint16_t>(bits);
  s.palette = MakePalette(paletteSize);
  s.paletteReserved = 0x5A;  // must be ignored
  s.clrUsed = clrUsed;
  s.pixels =
      PackRows(w, h, bits, !topDown, [&](int x, int y) { return PatternIndex(x, y, paletteSize); });
  return {std::move(name), BuildBmp(s), w, h, Expect(w, h, [&](int x, int y) {
            return PaletteColour(PatternIndex(x, y, paletteSize));
          })};
}

inline Fixture Direct(std::string name, std::uint32_t headerSize, int bits, int w, int h,
                      bool topDown, std::uint32_t compression, std::vector<std::uint32_t> masks,
                      const std::function<std::uint32_t(int, int)>& stored,
                      const std::function<Colour(int, int)>& colour) {
  BmpSpec s;
  s.headerSize = headerSize;
  s.width = w;
  s.height = topDown ? -h : h;
  s.bits = static_cast<std::uint16_t>(bits);
  s.compression = compression;
  s.masks = std::move(masks);
  s.pixels = PackRows(w, h, bits, !topDown, stored);
  return {std::move(name), BuildBmp(s), w, h, Expect(w, h, colour)};
}

inline Fixture Rle(std::string name, std::uint32_t compression, int w, int h, int paletteSize,
                   Bytes stream, const std::vector<std::vector<int>>& indicesFromTop) {
  BmpSpec s;
  s.width = w;
  s.height = h;
  s.bits = compression == kRle8 ? 8 : 4;
  s.compression = compression;
  s.palette = MakePalette(paletteSize);
  s.clrUsed = static_cast<std::uint32_t>(paletteSize);
  s.pixels = std::move(stream);
  return {std::move(name), BuildBmp(s), w, h,
          Expect(w, h, [&](int x, int y) { return PaletteColour(indicesFromTop[y][x]); })};
}

// Every form and depth the reader accepts.
inline std::vector<Fixture> AllFixtures() {
  std::vector<Fixture> f;
  // Palette depths, core header (3-byte entries, 2^bits of them).
  f.push_back(Indexed("Core1Bit", 12, 1, 11, 3, false, 2, 0));
  f.push_back(Indexed("Core4Bit", 12, 4, 5, 3, false, 16, 0));
  f.push_back(Indexed("Core8Bit", 12, 8, 5, 3, false, 256, 0));
  // Info header; a clrUsed of 0 means 2^bits entries.
  f.push_back(Indexed("Info1Bit", 40, 1, 13, 3, false, 2, 0));
  f.push_back(Indexed("Info4Bit", 40, 4, 7, 3, false, 16, 0));
  f.push_back(Indexed("Info4BitShortPalette", 40, 4, 5, 4, false, 6, 6));
  f.push_back(Indexed("Info8Bit", 40, 8, 5, 3, false, 256, 0));
  f.push_back(Indexed("Info8BitShortPalette", 40, 8, 7, 3, false, 11, 11));
  f.push_back(Indexed("Info8BitTopDown", 40, 8, 5, 3, true, 9, 9));
  f.push_back(Indexed("Info1BitTopDown", 40, 1, 9, 2, true, 2, 2));
  f.push_back(Indexed("V5Header8Bit", 124, 8, 3, 3, false, 7, 7));

  auto bgr = [](int x, int y) { return StoredBgr(PatternColour(x, y)); };
  f.push_back(Direct("Core24Bit", 12, 24, 5, 3, false, kRgb, {}, bgr, PatternColour));
  f.push_back(Direct("Info24Bit", 40, 24, 5, 3, false, kRgb, {}, bgr, PatternColour));
  f.push_back(Direct("Info24BitWide", 40, 24, 7, 2, false, kRgb, {}, bgr, PatternColour));
  f.push_back(Direct("Info24BitTopDown", 40, 24, 5, 3, true, kRgb, {}, bgr, PatternColour));
  f.push_back(Direct("V4Header24Bit", 108, 24, 3, 2, false, kRgb, {}, bgr, PatternColour));
  f.push_back(Direct("V5Header24BitTopDown", 124, 24, 5, 2, true, kRgb, {}, bgr, PatternColour));

  // 32 bits: the fourth byte is alpha or nothing, and is ignored either way.
  auto bgra = [](int x, int y) { return StoredBgr(PatternColour(x, y)) | (0x80u + x) << 24; };
  f.push_back(Direct("Info32Bit", 40, 32, 5, 3, false, kRgb, {}, bgra, PatternColour));
  f.push_back(Direct("Info32BitTopDown", 40, 32, 3, 3, true, kRgb, {}, bgra, PatternColour));
  f.push_back(Direct("Info32BitFieldsBgrx", 40, 32, 5, 2, false, kBitFields,
                     {0xFF0000, 0xFF00, 0xFF}, bgra, PatternColour));
  f.push_back(Direct("V5Header32BitFieldsBgra", 124, 32, 5, 2, false, kBitFields,
                     {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, bgra, PatternColour));
  // Red in the low byte: the masks, not the byte order, decide.
  auto rgbx = [](int x, int y) { return PatternColour(x, y) | 0x77000000u; };
  f.push_back(Direct("Info32BitFieldsRgbx", 40, 32, 5, 2, false, kBitFields,
                     {0xFF, 0xFF00, 0xFF0000}, rgbx, PatternColour));
  // 10 bits per channel (2-10-10-10).
  auto c10 = [](int x, int y) { return 1u + 100 * x + 7 * y; };
  auto stored10 = [&](int x, int y) {
    return c10(x, y) << 20 | (1023 - c10(x, y)) << 10 | c10(y, x) | 3u << 30;
  };
  auto colour10 = [&](int x, int y) {
    return Scale(c10(x, y), 10) | Scale(1023 - c10(x, y), 10) << 8 | Scale(c10(y, x), 10) << 16;
  };
  f.push_back(Direct("Info32BitFields10Bit", 40, 32, 5, 2, false, kBitFields,
                     {0x3FF00000, 0xFFC00, 0x3FF}, stored10, colour10));
  f.push_back(Direct("V3Header32BitFields10Bit", 56, 32, 3, 2, true, kBitFields,
                     {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, stored10, colour10));

  // 16 bits: 5-5-5 unless bit fields say otherwise.
  auto r5 = [](int x, int y) { return static_cast<std::uint32_t>(x * 7 + y * 3) % 32; };
  auto g5 = [](int x, int y) { return static_cast<std::uint32_t>(31 - x * 5 - y) % 32; };
  auto b5 = [](int x, int y) { return static_cast<std::uint32_t>(x + y * 11 + 2) % 32; };
  auto s555 = [&](int x, int y) { return r5(x, y) << 10 | g5(x, y) << 5 | b5(x, y) | 0x8000u; };
  auto c555 = [&](int x, int y) {
    return Scale(r5(x, y), 5) | Scale(g5(x, y), 5) << 8 | Scale(b5(x, y), 5) << 16;
  };
  f.push_back(Direct("Info16Bit555", 40, 16, 5, 3, false, kRgb, {}, s555, c555));
  f.push_back(Direct("Info16Bit555TopDown", 40, 16, 3, 3, true, kRgb, {}, s555, c555));
  f.push_back(Direct("V4Header16Bit555", 108, 16, 5, 2, false, kRgb, {}, s555, c555));
  auto g6 = [](int x, int y) { return static_cast<std::uint32_t>(x * 13 + y * 9 + 1) % 64; };
  auto s565 = [&](int x, int y) { return r5(x, y) << 11 | g6(x, y) << 5 | b5(x, y); };
  auto c565 = [&](int x, int y) {
    return Scale(r5(x, y), 5) | Scale(g6(x, y), 6) << 8 | Scale(b5(x, y), 5) << 16;
  };
  f.push_back(Direct("Info16Bit565", 40, 16, 5, 3, false, kBitFields, {0xF800, 0x07E0, 0x001F},
                     s565, c565));
  f.push_back(Direct("V2Header16Bit565", 52, 16, 3, 2, false, kBitFields, {0xF800, 0x07E0, 0x001F},
                     s565, c565));
  // 4-4-4-4 with alpha on top; a 4-bit value v scales to v * 17.
  auto s4444 = [](int x, int y) {
    return static_cast<std::uint32_t>(0xF000 | x << 8 | (15 - x - y) << 4 | (y * 5 + 1));
  };
  auto c4444 = [](int x, int y) {
    return static_cast<Colour>(x * 17 | (15 - x - y) * 17 << 8 | (y * 5 + 1) * 17 << 16);
  };
  f.push_back(Direct("Info16BitAlphaFields4444", 40, 16, 3, 2, false, kAlphaBitFields,
                     {0x0F00, 0x00F0, 0x000F, 0xF000}, s4444, c4444));

  // RLE8: runs, an absolute run of odd length (padded), end of line, delta,
  // early end of bitmap. Pixels never written show palette entry 0.
  f.push_back(Rle("Rle8", kRle8, 7, 4, 8, {3, 1, 0, 3, 2, 3, 4, 0, 0, 0,  // row 3 from the top
                                           2, 5, 0, 2, 3, 1,  // row 2, then a delta to row 1, x 5
                                           2, 6, 0, 0,        // row 1
                                           4, 7, 0, 1},       // row 0, end of bitmap
                  {{7, 7, 7, 7, 0, 0, 0},
                   {0, 0, 0, 0, 0, 6, 6},
                   {5, 5, 0, 0, 0, 0, 0},
                   {1, 1, 1, 2, 3, 4, 0}}));
  // RLE4: alternating nibbles, absolute runs of 5 and 3 nibbles (3 and 2
  // bytes, each padded to an even count), delta.
  f.push_back(Rle("Rle4", kRle4, 5, 3, 16,
                  {5, 0x12, 0,    0,                                 // bottom row
                   0, 5,    0x34, 0x56, 0x70, 0, 0,    0,            // middle row
                   0, 2,    1,    0,    0,    3, 0x9A, 0xB0, 0, 1},  // top row
                  {{0, 9, 10, 11, 0}, {3, 4, 5, 6, 7}, {1, 2, 1, 2, 1}}));
  // Runs past the right edge are clipped; a delta past the top ends the picture.
  f.push_back(Rle("Rle8RunsOverflowRow", kRle8, 5, 3, 12,
                  {200, 1, 2, 2, 0, 0,                                                 // bottom row
                   0,   9, 2, 3, 4, 5, 6,    7,    8,   9, 10, 0, 0, 2, 255, 0, 0, 0,  // middle row
                   3,   3, 0, 2, 0, 5, 0xFF, 0xFF, 0xFF},  // top row, then beyond
                  {{3, 3, 3, 0, 0}, {2, 3, 4, 5, 6}, {1, 1, 1, 1, 1}}));
  f.push_back(Rle("Rle4RunsOverflowRow", kRle4, 3, 2, 16,
                  {7, 0x45, 0, 0,               // bottom row
                   0, 6, 0x12, 0x34, 0x56, 0},  // top row: no end code, but complete
                  {{1, 2, 3}, {4, 5, 4}}));

  // Pixel offset 0 (some writers leave it so): the pixels follow the palette.
  {
    BmpSpec s;
    s.width = 3;
    s.height = 2;
    s.bits = 8;
    s.palette = MakePalette(4);
    s.clrUsed = 4;
    s.offBits = 0;
    s.pixels = PackRows(3, 2, 8, true, [](int x, int y) { return PatternIndex(x, y, 4); });
    f.push_back({"Info8BitOffsetZero", BuildBmp(s), 3, 2,
                 Expect(3, 2, [](int x, int y) { return PaletteColour(PatternIndex(x, y, 4)); })});
  }
  // Pixels after a gap: the offset says where they start.
  {
    BmpSpec s;
    s.width = 5;
    s.height = 2;
    s.bits = 24;
    s.offBits = 54 + 10;
    s.pixels = Bytes(10, 0xEE);
    const Bytes rows = PackRows(5, 2, 24, true, bgr);
    s.pixels.insert(s.pixels.end(), rows.begin(), rows.end());
    f.push_back({"Info24BitGapBeforePixels", BuildBmp(s), 5, 2, Expect(5, 2, PatternColour)});
  }
  return f;
}

// A copy of `b` with a little-endian field changed, or cut short.
inline Bytes Patch32(Bytes b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}
inline Bytes Patch16(Bytes b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  return b;
}
inline Bytes Cut(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}
// A small file of the given form built from its parts.
inline Bytes SmallBmp(int w, int h, int bits, std::uint32_t compression, Bytes pixels,
                      int paletteSize = 0, std::vector<std::uint32_t> masks = {}) {
  BmpSpec s;
  s.width = w;
  s.height = h;
  s.bits = static_cast<std::uint16_t>(bits);
  s.compression = compression;
  s.palette = MakePalette(paletteSize);
  s.clrUsed = static_cast<std::uint32_t>(paletteSize);
  s.masks = std::move(masks);
  s.pixels = std::move(pixels);
  return BuildBmp(s);
}

}  // namespace bmptest
