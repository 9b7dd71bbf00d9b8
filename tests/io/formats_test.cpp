// The formats' table: every row's probe answers what a full read gives, from
// the header alone; hostile headers get no answer, or an answer from the bytes
// given only (each case's bytes sit in a block of exactly their size, so a
// read past them is a sanitizer's error); the desktop entry lists the table's
// MIME types.
#include "io/formats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "io/picturefile.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sw::PictureFormat;
using sw::PictureHeader;

// A picture whose halves and channels differ, with alpha falling across it.
template <class P>
P Pattern(int w, int h, bool alpha) {
  P p(w, h);
  p.SetHasAlpha(alpha);
  constexpr int kBits = P::kChannelBits;
  using Px = typename P::Pixel;
  const Px max = (Px{1} << kBits) - 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Px r = max * static_cast<Px>(x) / static_cast<Px>(w - 1);
      const Px g = max * static_cast<Px>(y) / static_cast<Px>(h - 1);
      const Px a = alpha ? max - r / 2 : 0;
      p.WritePixel(x, y, r | g << kBits | (x < w / 2 ? max : 0) << (2 * kBits) | a << (3 * kBits));
    }
  }
  return p;
}

Bytes Encoded(PictureFormat format, int bits, bool alpha, int w = 37, int h = 23) {
  if (bits == 16) return sw::EncodePicture(format, Pattern<sw::Picture16>(w, h, alpha));
  return sw::EncodePicture(format, Pattern<sw::Picture>(w, h, alpha));
}

// The probe on a block of exactly the bytes given.
std::optional<PictureHeader> Probe(const Bytes& bytes) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.empty() ? 1 : bytes.size()]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  return sw::ProbePicture(exact.get(), bytes.size());
}

PictureHeader HeaderOfRead(const Bytes& bytes) {
  const sw::PictureFile file = sw::DecodePicture(bytes.data(), bytes.size());
  return std::visit(
      [](const auto& p) {
        const int bits = std::is_same_v<std::decay_t<decltype(p)>, sw::Picture16> ? 16 : 8;
        return PictureHeader{static_cast<std::uint64_t>(p.Width()),
                             static_cast<std::uint64_t>(p.Height()), bits};
      },
      file.picture);
}

std::string Describe(const std::optional<PictureHeader>& h) {
  if (!h) return "no answer";
  return std::to_string(h->width) + " x " + std::to_string(h->height) + " at " +
         std::to_string(h->bitsPerChannel);
}

void PutBe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void PutLe16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  PutLe16(b, at, v & 0xFFFF);
  PutLe16(b, at + 2, v >> 16);
}

TEST(FormatsTable, EveryFormatHasOneRowThatKnowsItsOwnFiles) {
  const auto& rows = sw::PictureFormats();
  std::vector<std::string_view> extensions;
  for (const PictureFormat format :
       {PictureFormat::kBmp, PictureFormat::kPng, PictureFormat::kJpeg, PictureFormat::kWebp,
        PictureFormat::kTiff, PictureFormat::kTga}) {
    int count = 0;
    for (const sw::FormatInfo& row : rows) count += row.format == format;
    EXPECT_EQ(count, 1) << sw::FormatName(format);
  }
  for (const sw::FormatInfo& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    ASSERT_FALSE(row.extensions.empty());
    ASSERT_FALSE(row.mimeTypes.empty());
    ASSERT_NE(row.probe, nullptr);
    EXPECT_EQ(row.listedExtensions.front(), row.extensions.front());
    for (std::string_view e : row.listedExtensions) {
      EXPECT_NE(std::find(row.extensions.begin(), row.extensions.end(), e), row.extensions.end());
    }
    for (std::string_view e : row.extensions) {
      EXPECT_EQ(std::find(extensions.begin(), extensions.end(), e), extensions.end()) << e;
      extensions.push_back(e);
      EXPECT_EQ(sw::FormatFromExtension("a." + std::string(e)), row.format);
    }
    const Bytes file = Encoded(row.format, 8, false);
    EXPECT_EQ(sw::FormatFromContent(file.data(), file.size()), row.format);
  }
}

// What the table says a format holds is what a file of it, read back, holds.
TEST(FormatsTable, AFileHoldsWhatItsRowSays) {
  sw::WriteOptions options;
  options.iccProfile.assign(600, 7);
  for (const sw::FormatInfo& row : sw::PictureFormats()) {
    SCOPED_TRACE(std::string(row.name));
    const Bytes bytes = sw::EncodePicture(row.format, Pattern<sw::Picture16>(9, 7, true), options);
    const sw::PictureFile file = sw::DecodePicture(bytes.data(), bytes.size());
    EXPECT_EQ(std::holds_alternative<sw::Picture16>(file.picture), row.sixteenBits);
    EXPECT_EQ(std::visit([](const auto& p) { return p.HasAlpha(); }, file.picture), row.alpha);
    // libpng refuses this made-up profile as malformed; the others keep it as it is.
    if (row.format != PictureFormat::kPng) {
      EXPECT_EQ(file.iccProfile == options.iccProfile, row.iccProfile);
    }
  }
}

TEST(FormatsTable, ANameThatNamesNoFormatIsWrittenAsBmp) {
  struct Case {
    const char* name;
    PictureFormat format;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"tile.png", PictureFormat::kPng},
           {"TILE.JPEG", PictureFormat::kJpeg},
           {"a.b/tile.Tif", PictureFormat::kTiff},
           {"tile", PictureFormat::kBmp},
           {"-", PictureFormat::kBmp},
           {"tile.txt", PictureFormat::kBmp},
           {"dir.png/tile", PictureFormat::kBmp},
           {"tile.", PictureFormat::kBmp},
       }) {
    EXPECT_EQ(sw::FormatForWriting(c.name), c.format) << c.name;
  }
  EXPECT_EQ(sw::UsualExtensions(), "bmp, png, jpg, webp, tif, tga");
  EXPECT_EQ(sw::FormatNames(), "BMP, PNG, JPEG, WebP, TIFF, TGA");
}

TEST(FormatsTable, AGivenFormatIsWrittenWhateverTheNameSays) {
  swtest::ScratchFolder scratch("seamwright-formats");
  const std::string path = (scratch.Path() / "tile").string();
  sw::WritePicture(path, PictureFormat::kPng, Pattern<sw::Picture>(8, 6, true));
  const sw::PictureFile file = sw::ReadPicture(path);
  EXPECT_EQ(file.format, PictureFormat::kPng);
  EXPECT_TRUE(std::get<sw::Picture>(file.picture).HasAlpha());
}

// Every format x depth x alpha, written by our own writers: the probe says
// what the full read gives, from memory and from the file (a TIFF's directory
// follows its pixels, so the file's probe reads beyond the first block).
TEST(FormatProbe, AnswersWhatAFullReadGives) {
  swtest::ScratchFolder scratch("seamwright-probe");
  for (const sw::FormatInfo& row : sw::PictureFormats()) {
    for (const int bits : {8, 16}) {
      for (const bool alpha : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(bits) +
                     (alpha ? " alpha" : " opaque"));
        const Bytes bytes = Encoded(row.format, bits, alpha);
        const PictureHeader read = HeaderOfRead(bytes);
        EXPECT_EQ(read.bitsPerChannel, bits == 16 && row.sixteenBits ? 16 : 8);
        EXPECT_EQ(Describe(Probe(bytes)), Describe(read));
        const std::string path =
            (scratch.Path() / ("p." + std::string(row.extensions[0]))).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(Describe(sw::ProbePictureFile(path)), Describe(read));
      }
    }
  }
  EXPECT_EQ(sw::ProbePictureFile((scratch.Path() / "missing.png").string()), std::nullopt);
  EXPECT_EQ(sw::ProbePictureFile(scratch.Path().string()), std::nullopt);  // a folder
}

// A JPEG turned by its EXIF orientation reads turned, and the probe says so;
// the EXIF segment comes first, so the frame header is found past it.
TEST(FormatProbe, AJpegsOrientationTurnsItsSize) {
  const Bytes plain = Encoded(PictureFormat::kJpeg, 8, false, 37, 23);
  for (const int orientation : {1, 3, 6, 8}) {
    SCOPED_TRACE(orientation);
    // APP1: "Exif\0\0", a little-endian TIFF header, one entry 0x0112 SHORT.
    Bytes app1 = {0xFF, 0xE1, 0,    0,    'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                  1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, 0,   0,   0,  0, 0, 0, 0, 0};
    app1[28] = static_cast<std::uint8_t>(orientation);
    app1[2] = static_cast<std::uint8_t>((app1.size() - 2) >> 8);
    app1[3] = static_cast<std::uint8_t>(app1.size() - 2);
    Bytes turned(plain.begin(), plain.begin() + 2);
    turned.insert(turned.end(), app1.begin(), app1.end());
    turned.insert(turned.end(), plain.begin() + 2, plain.end());
    const PictureHeader read = HeaderOfRead(turned);
    EXPECT_EQ(read.width, orientation >= 5 ? 23u : 37u);
    EXPECT_EQ(Describe(Probe(turned)), Describe(read));
  }
}

// An OS/2 BMP's 12-byte header holds 16-bit sides.
TEST(FormatProbe, ReadsTheOldBmpHeader) {
  Bytes bmp(26 + 3 * 4 * 2, 0);  // 3 x 2 pixels at 24 bits, rows padded to 12 bytes
  bmp[0] = 'B';
  bmp[1] = 'M';
  PutLe32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
  PutLe32(bmp, 10, 26);
  PutLe32(bmp, 14, 12);
  PutLe16(bmp, 18, 3);
  PutLe16(bmp, 20, 2);
  PutLe16(bmp, 22, 1);
  PutLe16(bmp, 24, 24);
  EXPECT_EQ(Describe(Probe(bmp)), "3 x 2 at 8");
}

// Every cut of every format's file: no answer, or the whole file's answer,
// never a read past the cut.
TEST(FormatProbe, ACutFileGivesNoAnswerOrTheRightOne) {
  for (const sw::FormatInfo& row : sw::PictureFormats()) {
    SCOPED_TRACE(std::string(row.name));
    const Bytes whole = Encoded(row.format, 16, true, 5, 3);
    const auto full = Probe(whole);
    ASSERT_TRUE(full.has_value());
    for (std::size_t n = 0; n < whole.size(); ++n) {
      const auto cut = Probe(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
      if (cut) {
        EXPECT_EQ(*cut, *full) << n << " bytes";
      }
    }
  }
}

// Any byte of the first 96 set to 0x00, 0xFF or 0x80: the probe answers or
// not, without reading outside the file (sanitizer builds catch the read).
TEST(FormatProbe, ABrokenHeaderIsReadWithinItsBytes) {
  for (const sw::FormatInfo& row : sw::PictureFormats()) {
    SCOPED_TRACE(std::string(row.name));
    const Bytes whole = Encoded(row.format, 8, false, 5, 3);
    for (std::size_t i = 0; i < std::min<std::size_t>(96, whole.size()); ++i) {
      for (const std::uint8_t v : {0x00, 0xFF, 0x80}) {
        Bytes broken = whole;
        broken[i] = v;
        const auto header = Probe(broken);
        if (header) {
          EXPECT_GT(header->width, 0u);
          EXPECT_GT(header->height, 0u);
        }
      }
    }
  }
}

struct Hostile {
  const char* name;
  Bytes bytes;
  std::optional<PictureHeader> expected;
};

Bytes Tiff(std::uint32_t ifd, std::uint16_t count, std::uint32_t width, std::uint32_t height,
           std::uint16_t bitsCount, std::uint32_t bitsValue) {
  Bytes t(8 + 2 + 3 * 12 + 4, 0);
  t[0] = t[1] = 'I';
  t[2] = 42;
  PutLe32(t, 4, ifd);
  PutLe16(t, 8, count);
  const auto entry = [&](int i, std::uint16_t tag, std::uint16_t type, std::uint32_t n,
                         std::uint32_t v) {
    const std::size_t at = 10 + 12 * static_cast<std::size_t>(i);
    PutLe16(t, at, tag);
    PutLe16(t, at + 2, type);
    PutLe32(t, at + 4, n);
    PutLe32(t, at + 8, v);
  };
  entry(0, 256, 4, 1, width);
  entry(1, 257, 4, 1, height);
  entry(2, 258, 3, bitsCount, bitsValue);
  return t;
}

std::vector<Hostile> HostileHeaders() {
  const Bytes png = Encoded(PictureFormat::kPng, 8, false, 5, 3);
  auto pngClaiming = [&](std::uint32_t w, std::uint32_t h) {
    Bytes b(png.begin(), png.begin() + 33);
    PutBe32(b, 16, w);
    PutBe32(b, 20, h);
    return b;
  };
  const Bytes bmp = Encoded(PictureFormat::kBmp, 8, false, 5, 3);
  auto bmpClaiming = [&](std::uint32_t w, std::uint32_t h) {
    Bytes b = bmp;
    PutLe32(b, 18, w);
    PutLe32(b, 22, h);
    return b;
  };
  const Bytes tga = Encoded(PictureFormat::kTga, 8, false, 5, 3);
  Bytes tgaZero = tga;
  PutLe16(tgaZero, 12, 0);
  const Bytes webp = Encoded(PictureFormat::kWebp, 8, false, 5, 3);
  Bytes webpBadSignature = webp;
  webpBadSignature[20] ^= 0xFF;  // VP8L's 0x2F
  // A JPEG whose segments' lengths lead past its end before any frame header.
  const Bytes jpegRunaway = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0, 0, 0};
  const Bytes jpegZeroHeight = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 0, 0, 5, 1, 1, 0x11, 0};
  const Bytes jpegTwelveBits = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 12, 0, 3, 0, 5, 1, 1, 0x11, 0};
  const Bytes jpegShortLength = {0xFF, 0xD8, 0xFF, 0xE0, 0, 1, 0, 0, 0, 0};
  Bytes bigTiff = {'I', 'I', 43, 0, 8, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  return {
      {"PNG of 100000 x 100000: said, not allocated", pngClaiming(100000, 100000),
       PictureHeader{100000, 100000, 8}},
      {"PNG wider than a picture holds", pngClaiming(0x80000000u, 3), std::nullopt},
      {"PNG of width 0", pngClaiming(0, 3), std::nullopt},
      {"PNG of height 0", pngClaiming(5, 0), std::nullopt},
      {"BMP of width 0", bmpClaiming(0, 3), std::nullopt},
      {"BMP of negative width", bmpClaiming(0xFFFFFFFBu, 3), std::nullopt},
      {"BMP of height 0", bmpClaiming(5, 0), std::nullopt},
      {"BMP of height INT_MIN", bmpClaiming(5, 0x80000000u), std::nullopt},
      {"BMP top-down", bmpClaiming(5, 0xFFFFFFFDu), PictureHeader{5, 3, 8}},
      {"TGA of width 0", tgaZero, std::nullopt},
      {"WebP without VP8L's signature", webpBadSignature, std::nullopt},
      {"JPEG running past its end", jpegRunaway, std::nullopt},
      {"JPEG of height 0", jpegZeroHeight, std::nullopt},
      {"JPEG of 12 bits", jpegTwelveBits, std::nullopt},
      {"JPEG segment shorter than its length field", jpegShortLength, std::nullopt},
      {"TIFF", Tiff(8, 3, 70000, 9, 1, 16), PictureHeader{70000, 9, 16}},
      {"TIFF whose depths lie past its end", Tiff(8, 3, 7, 9, 3, 1000), std::nullopt},
      {"TIFF whose depths lie inside it", Tiff(8, 3, 7, 9, 3, 8), PictureHeader{7, 9, 8}},
      {"TIFF directory past the end", Tiff(0xFFFFFFF0u, 3, 7, 9, 1, 8), std::nullopt},
      {"TIFF directory over the header", Tiff(0, 3, 7, 9, 1, 8), std::nullopt},
      {"TIFF claiming 65535 entries", Tiff(8, 65535, 7, 9, 1, 8), std::nullopt},
      {"TIFF without entries", Tiff(8, 0, 7, 9, 1, 8), std::nullopt},
      {"TIFF of width 0", Tiff(8, 3, 0, 9, 1, 8), std::nullopt},
      {"TIFF without its height", Tiff(8, 1, 7, 9, 1, 8), std::nullopt},
      {"BigTIFF directory at 2^63", bigTiff, std::nullopt},
      {"empty", {}, std::nullopt},
      {"text", {'h', 'e', 'l', 'l', 'o'}, std::nullopt},
  };
}

TEST(FormatProbe, HostileHeaders) {
  for (const Hostile& c : HostileHeaders()) {
    EXPECT_EQ(Describe(Probe(c.bytes)), Describe(c.expected)) << c.name;
  }
}

// The desktop entry offers the window for exactly the table's MIME types.
TEST(FormatsTable, TheDesktopEntryListsTheTablesMimeTypes) {
  std::ifstream in(std::string(SEAMWRIGHT_SOURCE_DIR) + "/desktop/seamwright.desktop");
  ASSERT_TRUE(in.good());
  std::string line, listed;
  while (std::getline(in, line)) {
    if (line.rfind("MimeType=", 0) == 0) listed = line.substr(9);
  }
  std::string expected;
  for (const sw::FormatInfo& row : sw::PictureFormats()) {
    for (std::string_view mime : row.mimeTypes) expected.append(mime).append(";");
  }
  EXPECT_EQ(listed, expected);
}

// The bash completion offers the table's usual extensions after --format.
TEST(FormatsTable, TheCompletionOffersTheTablesExtensions) {
  std::ifstream in(std::string(SEAMWRIGHT_SOURCE_DIR) + "/desktop/seamwright-cli.bash");
  ASSERT_TRUE(in.good());
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.find("--format)") == std::string::npos) continue;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find("compgen -W \"" + sw::UsualExtensions(" ") + "\""), std::string::npos)
        << line;
    found = true;
  }
  EXPECT_TRUE(found);
}

}  // namespace
