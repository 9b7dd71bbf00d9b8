// TGA (Truevision), our own codec: there is no Debian library for it.
//
// Read: uncompressed and RLE; true colour of 15, 16, 24 and 32 bits; grey of
// 8 bits (16: grey and alpha); colour-mapped with 8- or 16-bit indices into a
// map of 15-, 16-, 24- or 32-bit entries; any of the four origins.
// Choices where files leave room:
// - 32-bit pixels (and 32-bit map entries) carry alpha whatever the alpha-bits
//   field says, as most writers and readers take it; the top bit of a 16-bit
//   pixel is not taken as alpha.
// - A 5-bit channel scales to 8 bits as (v * 255 + 15) / 31, the nearest value.
// - An index outside the colour map reads as black.
// - RLE packets may run on from one row into the next; a stream that ends
//   before the picture is complete is data cut short.
// - The image ID, the colour map of a true-colour file and the footer are
//   skipped.
//
// Write: RLE, 24-bit (32-bit with the alpha-bits field 8 when the picture
// has alpha), bottom-up, packets within a row, the TGA 2.0 footer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/messages.h"
#include "io/codec.h"

namespace sw::codec {
namespace {

constexpr PictureFormat kTga = PictureFormat::kTga;

struct Header {
  int idLength, mapType, imageType, mapFirst, mapLength, mapDepth, width, height, depth, descriptor;
};

Header Parse(const std::uint8_t* h) {
  const auto u16 = [h](int at) { return h[at] | h[at + 1] << 8; };
  return {h[0], h[1], h[2], u16(3), u16(5), h[7], u16(12), u16(14), h[16], h[17]};
}

bool TrueColourDepth(int d) {
  return d == 15 || d == 16 || d == 24 || d == 32;
}

// Whether the header describes a picture we read; `why` says what does not fit.
bool Check(const Header& t, const char** why) {
  const int base = t.imageType & ~8;
  if (t.mapType > 1 || (t.imageType != base && t.imageType != (base | 8)) || base < 1 || base > 3) {
    *why = "not a TGA image type";
    return false;
  }
  if (t.descriptor & 0xC0) {
    *why = "interleaved rows are not read";
    return false;
  }
  if (base == 1) {
    if (t.mapType != 1 || t.mapLength == 0 || !TrueColourDepth(t.mapDepth) ||
        (t.depth != 8 && t.depth != 16)) {
      *why = "a colour map that is not read";
      return false;
    }
  } else if (base == 2) {
    if (!TrueColourDepth(t.depth)) {
      *why = "a colour depth that is not read";
      return false;
    }
  } else if (t.depth != 8 && t.depth != 16) {
    *why = "a grey depth that is not read";
    return false;
  }
  if (t.mapType == 1 && (t.mapLength == 0 || !TrueColourDepth(t.mapDepth))) {
    *why = "a colour map that is not read";
    return false;
  }
  if (t.mapType == 0 && t.mapLength != 0) {
    *why = "a colour map that is not read";
    return false;
  }
  return true;
}

std::uint32_t Scale5(std::uint32_t v) {
  return (v * 255 + 15) / 31;
}

// One stored value (true colour or map entry) of `depth` bits to a pixel.
Colour FromStored(const std::uint8_t* p, int depth) {
  switch (depth) {
    case 15:
    case 16: {
      const std::uint32_t v = p[0] | p[1] << 8;
      return Scale5(v >> 10 & 31) | Scale5(v >> 5 & 31) << 8 | Scale5(v & 31) << 16;
    }
    case 24:
      return p[2] | p[1] << 8 | static_cast<Colour>(p[0]) << 16;
    default:
      return p[2] | p[1] << 8 | static_cast<Colour>(p[0]) << 16 | static_cast<Colour>(p[3]) << 24;
  }
}

class PixelReader {
 public:
  PixelReader(Source& source, const Header& t, const std::vector<Colour>& map)
      : source_(source),
        t_(t),
        map_(map),
        bytes_((t.depth + 7) / 8),
        rle_((t.imageType & 8) != 0) {}

  // Fills `row` with `count` pixels; false when the data ends first.
  bool Row(Colour* row, int count) {
    int x = 0;
    while (x < count) {
      if (rle_ && left_ == 0) {
        std::uint8_t h;
        if (source_.Read(&h, 1) != 1) return false;
        left_ = (h & 0x7F) + 1;
        repeat_ = (h & 0x80) != 0;
        if (repeat_ && !Next(&value_)) return false;
      }
      if (!rle_) {
        // A row's worth at once.
        const int n = count - x;
        raw_.resize(static_cast<std::size_t>(n) * bytes_);
        if (source_.Read(raw_.data(), raw_.size()) != raw_.size()) return false;
        for (int i = 0; i < n; ++i) row[x + i] = Convert(raw_.data() + i * bytes_);
        return true;
      }
      const int n = std::min(left_, count - x);
      if (repeat_) {
        std::fill(row + x, row + x + n, value_);
      } else {
        for (int i = 0; i < n; ++i) {
          if (!Next(row + x + i)) return false;
        }
      }
      x += n;
      left_ -= n;
    }
    return true;
  }

 private:
  bool Next(Colour* c) {
    std::uint8_t p[4];
    if (source_.Read(p, bytes_) != static_cast<std::size_t>(bytes_)) return false;
    *c = Convert(p);
    return true;
  }

  Colour Convert(const std::uint8_t* p) const {
    const int base = t_.imageType & ~8;
    if (base == 2) return FromStored(p, t_.depth);
    if (base == 3) {
      const Colour l = p[0];
      return l * 0x010101u | (t_.depth == 16 ? static_cast<Colour>(p[1]) << 24 : 0);
    }
    const int index = (t_.depth == 16 ? p[0] | p[1] << 8 : p[0]) - t_.mapFirst;
    return index >= 0 && index < static_cast<int>(map_.size()) ? map_[index] : 0;
  }

  Source& source_;
  const Header& t_;
  const std::vector<Colour>& map_;
  int bytes_;
  bool rle_;
  int left_ = 0;
  bool repeat_ = false;
  Colour value_ = 0;
  std::vector<std::uint8_t> raw_;
};

}  // namespace

bool LooksLikeTga(const std::uint8_t* data, std::size_t size) {
  // Loose enough that the reader can say what it does not read in a TGA
  // file, tight enough that text and other files are not taken for one.
  if (size < 18) return false;
  const Header t = Parse(data);
  const int base = t.imageType & ~8;
  return t.mapType <= 1 && base >= 1 && base <= 3 && t.width > 0 && t.height > 0 &&
         (t.depth == 8 || TrueColourDepth(t.depth)) &&
         (t.mapType == 1 || (t.mapLength == 0 && t.mapFirst == 0));
}

void DecodeTga(Source& source, const ReadOptions& options, PictureFile& out) {
  std::uint8_t h[18];
  source.Seek(0);
  if (source.Read(h, 18) != 18) Fail(kTga, msg::kStreamRead, "header cut short");
  const Header t = Parse(h);
  const char* why = nullptr;
  if (!Check(t, &why)) Fail(kTga, msg::kInvalidBitmap, why);
  CheckSize(kTga, static_cast<std::uint64_t>(t.width), static_cast<std::uint64_t>(t.height),
            options);
  source.Seek(18 + static_cast<std::uint64_t>(t.idLength));

  std::vector<Colour> map;
  if (t.mapType == 1) {
    const int entryBytes = (t.mapDepth + 7) / 8;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(t.mapLength) * entryBytes);
    if (source.Read(raw.data(), raw.size()) != raw.size()) {
      Fail(kTga, msg::kStreamRead, "colour map cut short");
    }
    if ((t.imageType & ~8) == 1) {
      map.resize(static_cast<std::size_t>(t.mapLength));
      for (int i = 0; i < t.mapLength; ++i)
        map[i] = FromStored(raw.data() + i * entryBytes, t.mapDepth);
    }
  }
  const int base = t.imageType & ~8;
  const bool alpha = (base == 2 && t.depth == 32) || (base == 3 && t.depth == 16) ||
                     (base == 1 && t.mapDepth == 32);

  Picture picture;
  Allocate(picture, kTga, t.width, t.height);
  picture.SetHasAlpha(alpha);
  PixelReader reader(source, t, map);
  const bool topDown = (t.descriptor & 0x20) != 0;
  const bool rightToLeft = (t.descriptor & 0x10) != 0;
  for (int r = 0; r < t.height; ++r) {
    Colour* row = picture.Row(topDown ? r : t.height - 1 - r);
    if (!reader.Row(row, t.width)) Fail(kTga, msg::kStreamRead, "pixel data cut short");
    if (rightToLeft) std::reverse(row, row + t.width);
  }
  out.layout.grey = base == 3;
  out.picture = std::move(picture);
}

namespace {

void PutPixel(std::vector<std::uint8_t>& out, Colour c, bool alpha) {
  out.push_back(static_cast<std::uint8_t>(c >> 16));
  out.push_back(static_cast<std::uint8_t>(c >> 8));
  out.push_back(static_cast<std::uint8_t>(c));
  if (alpha) out.push_back(static_cast<std::uint8_t>(c >> 24));
}

// RLE packets of one row: runs of 2 or more equal pixels, raw packets between.
void EncodeRow(const Colour* row, int w, bool alpha, std::vector<std::uint8_t>& out) {
  const Colour mask = alpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
  int x = 0;
  while (x < w) {
    int run = 1;
    while (x + run < w && run < 128 && ((row[x + run] ^ row[x]) & mask) == 0) ++run;
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      PutPixel(out, row[x], alpha);
      x += run;
      continue;
    }
    int n = 1;
    while (x + n < w && n < 128 &&
           !(x + n + 1 < w && ((row[x + n + 1] ^ row[x + n]) & mask) == 0)) {
      ++n;
    }
    out.push_back(static_cast<std::uint8_t>(n - 1));
    for (int i = 0; i < n; ++i) PutPixel(out, row[x + i], alpha);
    x += n;
  }
}

}  // namespace

void EncodeTga(Sink& sink, PictureRef any, const WriteOptions&) {
  const bool sixteen = std::holds_alternative<const Picture16*>(any);
  const int w = std::visit([](auto* p) { return p->Width(); }, any);
  const int h = std::visit([](auto* p) { return p->Height(); }, any);
  const bool alpha = std::visit([](auto* p) { return p->HasAlpha(); }, any);
  if (w > 0xFFFF || h > 0xFFFF) Fail(kTga, msg::kStreamWrite, "at most 65535 pixels a side");
  std::uint8_t header[18] = {};
  header[2] = 10;  // RLE true colour
  header[12] = static_cast<std::uint8_t>(w);
  header[13] = static_cast<std::uint8_t>(w >> 8);
  header[14] = static_cast<std::uint8_t>(h);
  header[15] = static_cast<std::uint8_t>(h >> 8);
  header[16] = alpha ? 32 : 24;
  header[17] = alpha ? 8 : 0;  // alpha bits; bottom-left origin
  if (!sink.Write(header, sizeof header)) Fail(kTga, msg::kStreamWrite, "write failed");
  std::vector<Colour> converted(sixteen ? static_cast<std::size_t>(w) : 0);
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(w) * 5 + 16);
  for (int y = h - 1; y >= 0; --y) {
    const Colour* row;
    if (sixteen) {
      const Colour16* from = std::get<const Picture16*>(any)->Row(y);
      for (int x = 0; x < w; ++x) converted[x] = To8(from[x]);
      row = converted.data();
    } else {
      row = std::get<const Picture*>(any)->Row(y);
    }
    out.clear();
    EncodeRow(row, w, alpha, out);
    if (!sink.Write(out.data(), out.size())) Fail(kTga, msg::kStreamWrite, "write failed");
  }
  static constexpr char kFooter[26] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
  if (!sink.Write(kFooter, sizeof kFooter)) Fail(kTga, msg::kStreamWrite, "write failed");
}

}  // namespace sw::codec
