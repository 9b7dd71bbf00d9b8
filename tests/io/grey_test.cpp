// Grey files stay grey. A picture whose layout says grey is written by PNG,
// TIFF, OpenEXR and JPEG as one grey channel (and alpha), with the values the
// colour path gives, as long as every pixel still has R = G = B; otherwise as
// colour. The files are read back by the formats' own libraries (libpng,
// libtiff, OpenEXR, libjpeg), not by our readers, so a writer and a reader
// wrong in the same way cannot pass; our readers then give the layout and the
// same pixels.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <tiffio.h>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/codec.h"
#include "io/picturefile.h"
#include "support/scratch.h"

namespace {

using sw::Picture;
using sw::Picture16;
using sw::PictureF;
using sw::PictureFormat;

// ---------------------------------------------------------------------------
// What a format's own library sees in a file: its channels by name (PNG,
// TIFF, JPEG: Y for grey, R G B, A; OpenEXR: the names stored) and every
// sample in the file's order, pixel by pixel.

struct Seen {
  // Kept in the order the samples are stored, so Expected can lay out its values the same way from
  // the names alone.
  std::vector<std::string> channels;
  int bits = 0;  // 8, 16 or 32 (floats; OpenEXR: always read as floats)
  // Doubles hold both 16-bit integers and 32-bit floats exactly, so the lossless formats can be
  // compared with plain equality.
  std::vector<double> samples;
};

// Asks libpng for no colour or depth conversion, so channels and bits are those stored in the
// file. A file that can't be opened, or that libpng rejects, gives an empty channel list, which
// matches none of the lists the tests expect.
Seen ReadPngWithLibpng(const std::string& path) {
  Seen seen;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return seen;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Both vectors are declared ahead of setjmp: libpng reports an error by jumping back there, and
  // a jump that skips the destructors of objects built later is undefined in C++.
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    seen.channels.clear();
    return seen;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  if ((type & PNG_COLOR_MASK_COLOR) != 0) {
    seen.channels = {"R", "G", "B"};
  } else {
    seen.channels = {"Y"};
  }
  if ((type & PNG_COLOR_MASK_ALPHA) != 0) seen.channels.push_back("A");
  seen.bits = depth;
  // Lets png_read_image run the Adam7 passes itself and hand back whole rows. It has to come
  // before png_read_update_info, which fixes the row layout that png_get_rowbytes then reports.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  pixels.resize(rowBytes * h);
  // The row pointers lead into pixels, which has its full size by now and is not resized again;
  // growing it later would leave them dangling.
  for (png_uint_32 y = 0; y < h; ++y) rows.push_back(pixels.data() + y * rowBytes);
  png_read_image(png, rows.data());
  const std::size_t n = static_cast<std::size_t>(w) * seen.channels.size();
  for (png_uint_32 y = 0; y < h; ++y) {
    const png_byte* row = rows[y];
    for (std::size_t i = 0; i < n; ++i) {
      // PNG stores 16-bit samples high byte first, whatever the machine: bytes 0x12 0x34 give
      // 0x1234. The other branch takes one byte as one sample, so it fits depth 8 and not the
      // packed depths 1, 2 and 4.
      seen.samples.push_back(depth == 16 ? row[2 * i] << 8 | row[2 * i + 1] : row[i]);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  return seen;
}

// Reads the tags first, names the channels from them, then walks the file line by line as
// interleaved samples. Anything the tags say beyond plain grey, RGB or one unassociated alpha ends
// up as a name no test expects, so it shows in the channel comparison.
Seen ReadTiffWithLibtiff(const std::string& path) {
  Seen seen;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return seen;
  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 0, spp = 0, photometric = 0, format = SAMPLEFORMAT_UINT, extraCount = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // The defaulted getter fills in the TIFF standard's value where a tag is absent, so a file that
  // leaves out SampleFormat still counts as unsigned integers.
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  if (photometric == PHOTOMETRIC_RGB) {
    seen.channels = {"R", "G", "B"};
  } else if (photometric == PHOTOMETRIC_MINISBLACK) {
    seen.channels = {"Y"};
  } else {
    // Puts the odd photometric number into the channel list, where a failed comparison prints it.
    seen.channels = {"photometric " + std::to_string(photometric)};
  }
  if (extraCount == 1 && extra[0] == EXTRASAMPLE_UNASSALPHA) seen.channels.push_back("A");
  // The names must add up to the samples per pixel. RGB with a fourth sample of another kind
  // becomes R, G, B, ? instead of passing for plain RGB.
  if (seen.channels.size() != spp) seen.channels.push_back("?");
  seen.bits = bps;
  std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
  for (std::uint32_t y = 0; y < h; ++y) {
    TIFFReadScanline(tif, line.data(), y, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * spp; ++i) {
      if (format == SAMPLEFORMAT_IEEEFP) {
        float v;
        // The line is a byte buffer, so the value is copied out and not read through a cast
        // pointer, which would break aliasing rules. libtiff has already put the bytes into the
        // machine's order.
        std::memcpy(&v, &line[4 * i], 4);
        seen.samples.push_back(v);
      } else if (bps == 16) {
        std::uint16_t v;
        std::memcpy(&v, &line[2 * i], 2);
        seen.samples.push_back(v);
      } else {
        seen.samples.push_back(line[i]);
      }
    }
  }
  TIFFClose(tif);
  return seen;
}

// Reads every channel as float into one interleaved buffer, in the order of the channel list.
// Unlike the PNG and TIFF helpers, it does not return an empty result for an unreadable file:
// OpenEXR throws.
Seen ReadExrWithOpenExr(const std::string& path) {
  Seen seen;
  Imf::InputFile file(path.c_str());
  const Imath::Box2i dw = file.header().dataWindow();
  // The data window's max is inclusive, hence the + 1: columns 0 to 36 are 37 wide.
  const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
  const Imf::ChannelList& list = file.header().channels();
  // OpenEXR iterates its channel list by name, so a colour file with alpha gives A, B, G, R.
  for (auto it = list.begin(); it != list.end(); ++it) seen.channels.emplace_back(it.name());
  const std::size_t k = seen.channels.size();
  std::vector<float> values(static_cast<std::size_t>(w) * h * k);
  Imf::FrameBuffer frame;
  for (std::size_t c = 0; c < k; ++c) {
    // Channel c starts c floats in and steps k floats per pixel and k * w per line. With four
    // channels and a width of 37, channel 1 of pixel (2, 1) lands at 1 * 148 + 2 * 4 + 1 = 157,
    // the same pixel-by-pixel order as in the other helpers.
    frame.insert(seen.channels[c],
                 Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(values.data() + c),
                            sizeof(float) * k, sizeof(float) * k * w));
  }
  file.setFrameBuffer(frame);
  file.readPixels(dw.min.y, dw.max.y);
  seen.bits = 32;
  seen.samples.assign(values.begin(), values.end());
  return seen;
}

Seen ReadJpegWithLibjpeg(const std::string& path) {
  Seen seen;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return seen;
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  // Judged from the header as stored, before any conversion: libjpeg could deliver a colour file
  // as grey or the reverse, which would hide what the writer did.
  const bool grey = d.jpeg_color_space == JCS_GRAYSCALE && d.num_components == 1;
  seen.channels = grey ? std::vector<std::string>{"Y"} : std::vector<std::string>{"R", "G", "B"};
  // The output colour space can only be chosen between reading the header and starting
  // decompression. Output_components, which sizes the row below, follows from it.
  d.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&d);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(d.output_width) * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    // One line per call; libjpeg advances output_scanline itself, and that ends the loop.
    jpeg_read_scanlines(&d, &r, 1);
    for (JSAMPLE v : row) seen.samples.push_back(v);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  fclose(f);
  seen.bits = 8;
  return seen;
}

// Anything other than PNG, TIFF and OpenEXR goes to libjpeg, so callers pass only the four formats
// that can hold grey.
Seen ReadWithLibrary(PictureFormat format, const std::string& path) {
  switch (format) {
    case PictureFormat::kPng:
      return ReadPngWithLibpng(path);
    case PictureFormat::kTiff:
      return ReadTiffWithLibtiff(path);
    case PictureFormat::kExr:
      return ReadExrWithOpenExr(path);
    default:
      return ReadJpegWithLibjpeg(path);
  }
}

// ---------------------------------------------------------------------------
// Pictures.

constexpr int kW = 37;
// Neither 37 nor 23 is a multiple of 8, so JPEG blocks and Adam7 cells are cut off at the right
// and bottom edges, and swapped sides would not go unnoticed.
constexpr int kH = 23;

// Grey values over the whole range (floats past 1 too), alpha of its own.
template <class P>
P GreyPicture(bool alpha) {
  P p(kW, kH);
  p.SetHasAlpha(alpha);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // The x * y term keeps rows from being shifted copies of one another, so a misplaced row
      // changes the samples. At (3, 2): 291 + 122 + 6 = 419, and 419 % 256 = 163.
      const unsigned v = static_cast<unsigned>(x * 97 + y * 61 + x * y) % 256;
      const unsigned a = alpha ? static_cast<unsigned>(x * 13 + y * 29) % 256 : 0;
      if constexpr (P::kFloat) {
        // Every fifth column is scaled by 3.5, which takes its brighter values past 1: at (0, 2) v
        // is 122, giving about 1.67. A writer that clamps floats to 0..1 fails on these.
        const float g = v / 255.0f * (x % 5 == 0 ? 3.5f : 1.0f);
        p.Row(y)[x] = {g, g, g, a / 255.0f};
      } else if constexpr (P::kChannelBits == 16) {
        // Times 257 repeats the byte in both halves, and the XOR then disturbs the low bits, so a
        // path that drops to 8 bits and back loses something. At (3, 2): 163 is 0xA3, 0xA3A3 ^ 3 =
        // 0xA3A0.
        const sw::Colour16 g = (v * 257) ^ (static_cast<unsigned>(x) % 7);
        // Red sits in the lowest 16 bits and alpha in the highest. Alpha is widened to Colour16
        // before the shift, since a shift by 48 would not fit a 32-bit unsigned.
        p.Row(y)[x] = g | g << 16 | g << 32 | sw::Colour16{a * 257u} << 48;
      } else {
        p.Row(y)[x] = v | v << 8 | v << 16 | a << 24;
      }
    }
  }
  return p;
}

// A channel of pixel (x, y), in the picture's units (0..255, 0..65535, float).
template <class P>
double Channel(const P& p, int x, int y, int k) {
  const auto c = p.Row(y)[x];
  if constexpr (P::kFloat) {
    return k == 0 ? c.r : k == 1 ? c.g : k == 2 ? c.b : c.a;
  } else {
    constexpr int kBits = P::kChannelBits;
    // Undoes the packing GreyPicture uses: k = 0 is the lowest field, 3 the highest. In an 8-bit
    // pixel, green is (c >> 8) & 255.
    return static_cast<double>((c >> (kBits * k)) & ((std::uint64_t{1} << kBits) - 1));
  }
}

int ChannelIndex(const std::string& name) {
  return name == "A" ? 3 : name == "G" ? 1 : name == "B" ? 2 : 0;  // Y, R, a grey channel's name
}

// The samples a file of `format` should hold for `p`, in the channel order
// the library saw.
template <class P>
std::vector<double> Expected(const P& p, PictureFormat format, const Seen& seen) {
  // Follows the names found in the file, so the result has the file's own sample count. A wrong
  // channel list is therefore not caught here but by the separate comparison with Channels.
  std::vector<double> out;
  for (int y = 0; y < p.Height(); ++y) {
    for (int x = 0; x < p.Width(); ++x) {
      for (const std::string& name : seen.channels) {
        double v = Channel(p, x, y, ChannelIndex(name));
        if (format == PictureFormat::kExr && !P::kFloat) {
          // OpenEXR holds integer pictures as fractions of full scale: 8-bit 51 becomes 51 / 255 =
          // 0.2. The division is done in double and rounded once to float, because the comparison
          // with the file is exact.
          v = static_cast<float>(v / (P::kChannelBits == 16 ? 65535.0 : 255.0));
        }
        if (format == PictureFormat::kJpeg && P::kChannelBits == 16) {
          // JPEG samples are 8 bits here, so the 16-bit value is reduced with the codec's own To8
          // before the comparison.
          v = sw::codec::To8(static_cast<std::uint32_t>(v));
        }
        out.push_back(v);
      }
    }
  }
  return out;
}

std::vector<std::string> Channels(bool grey, bool alpha, PictureFormat format) {
  std::vector<std::string> c =
      grey ? std::vector<std::string>{"Y"} : std::vector<std::string>{"R", "G", "B"};
  if (alpha) c.push_back("A");
  // OpenEXR keeps its channels sorted by name.
  if (format == PictureFormat::kExr) std::sort(c.begin(), c.end());
  return c;
}

// At JPEG's best quality, so that its values stay within a step or two.
sw::WriteOptions ColourOptions() {
  sw::WriteOptions o;
  o.jpegQuality = 100;
  return o;
}
sw::WriteOptions GreyOptions() {
  sw::WriteOptions o = ColourOptions();
  // A request, not a command: the tinted picture in CheckGreyCase is written with the same options
  // and must still come out as colour.
  o.layout.grey = true;
  return o;
}

// ---------------------------------------------------------------------------
// The table: every format that holds grey, at each depth it writes, grey
// and grey with alpha.

struct GreyCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  // The extension picks the format through FormatForWriting; CheckGreyCase puts a prefix before it
  // for each of its three files.
  const char* file;
  int bits;  // of the picture: 8, 16, 32 (float)
  bool alpha;
};

class GreyWrite : public testing::TestWithParam<GreyCase> {};

// Writes one picture three ways: with grey asked, as colour, and with one pixel tinted while grey
// is asked. P must be the picture type for c.bits, which the TEST_P body sees to. A failed ASSERT
// leaves this function at once, so the later steps don't run on bad data.
template <class P>
void CheckGreyCase(const GreyCase& c) {
  swtest::ScratchFolder folder;
  const std::string greyFile = folder.File(std::string("grey-") + c.file);
  const std::string colourFile = folder.File(std::string("colour-") + c.file);
  const std::string tintedFile = folder.File(std::string("tinted-") + c.file);
  const PictureFormat format = sw::FormatForWriting(c.file);
  const bool lossy = format == PictureFormat::kJpeg;
  // JPEG has no alpha channel, so none is expected back whatever the case says.
  const bool alpha = c.alpha && format != PictureFormat::kJpeg;
  const P picture = GreyPicture<P>(c.alpha);

  // Grey asked, grey given: one channel (and alpha), the values as they are.
  sw::WritePicture(greyFile, picture, GreyOptions());
  const Seen grey = ReadWithLibrary(format, greyFile);
  EXPECT_EQ(grey.channels, Channels(true, alpha, format));
  const std::vector<double> want = Expected(picture, format, grey);
  // Must stop here on a mismatch, since the loop indexes both vectors by want's size: 37 * 23 =
  // 851 samples for grey, 1702 with alpha.
  ASSERT_EQ(grey.samples.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (lossy) {
      // Even at quality 100 the transform and its rounding move values slightly, so three steps
      // either way are allowed.
      ASSERT_NEAR(grey.samples[i], want[i], 3) << "sample " << i;
    } else {
      ASSERT_EQ(grey.samples[i], want[i]) << "sample " << i;
    }
  }

  // Our reader says grey and gives the pixels the colour file of the same
  // picture gives.
  sw::ReadOptions keep;
  keep.keepFloat = true;
  const sw::PictureFile back = sw::ReadPicture(greyFile, keep);
  EXPECT_TRUE(back.layout.grey);
  sw::WritePicture(colourFile, picture, ColourOptions());
  // Shows that the reference file really is colour; otherwise the comparison below would only set
  // grey against grey.
  EXPECT_EQ(ReadWithLibrary(format, colourFile).channels, Channels(false, alpha, format));
  const sw::PictureFile colour = sw::ReadPicture(colourFile, keep);
  EXPECT_FALSE(colour.layout.grey);
  if (!lossy) {
    if (back.floatPicture) {
      ASSERT_TRUE(colour.floatPicture);
      EXPECT_EQ(back.floatPicture->HasAlpha(), alpha);
      // Compares raw bytes, so the floats must agree bit for bit, and the stored alpha must agree
      // even where the picture has none.
      EXPECT_EQ(std::memcmp(back.floatPicture->Pixels(), colour.floatPicture->Pixels(),
                            back.floatPicture->PixelCount() * sizeof(sw::ColourF)),
                0);
    } else {
      std::visit(
          [&](const auto& b) {
            using Q = std::decay_t<decltype(b)>;
            // Q is the picture type the grey file came back as. If the colour file came back at
            // another depth, std::get throws and the test fails, so equal depth is checked too.
            const Q& other = std::get<Q>(colour.picture);
            EXPECT_EQ(b.HasAlpha(), alpha);
            EXPECT_EQ(
                std::memcmp(b.Pixels(), other.Pixels(), b.PixelCount() * sizeof(b.Pixels()[0])), 0);
          },
          back.picture);
    }
  }

  // One pixel no longer grey: the whole picture is written as colour, every
  // value kept.
  P tinted = picture.Clone();
  // The tint goes into the very last pixel, so a grey check that looks at a sample of the picture
  // or stops early would miss it.
  if constexpr (P::kFloat) {
    tinted.Row(kH - 1)[kW - 1].g += 0.25f;
  } else {
    // Flipping the lowest bit of green is the smallest change an integer pixel can have: there is
    // no tolerance for nearly grey.
    tinted.Row(kH - 1)[kW - 1] ^= typename P::Pixel{1} << P::kChannelBits;  // green's low bit
  }
  sw::WritePicture(tintedFile, tinted, GreyOptions());
  const Seen seenTinted = ReadWithLibrary(format, tintedFile);
  EXPECT_EQ(seenTinted.channels, Channels(false, alpha, format));
  if (!lossy) {
    // Left out for JPEG, where a single step of green doesn't reliably survive; only the channels
    // and the layout are checked there.
    EXPECT_EQ(seenTinted.samples, Expected(tinted, format, seenTinted));
  }
  EXPECT_FALSE(sw::ReadPicture(tintedFile, keep).layout.grey);
}

TEST_P(GreyWrite, OneChannelWithTheColourPathsValues) {
  const GreyCase& c = GetParam();
  if (c.bits == 32) {
    CheckGreyCase<PictureF>(c);
  } else if (c.bits == 16) {
    CheckGreyCase<Picture16>(c);
  } else {
    CheckGreyCase<Picture>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GreyWrite,
    testing::Values(
        GreyCase{"Png8", "a.png", 8, false}, GreyCase{"Png8Alpha", "a.png", 8, true},
        GreyCase{"Png16", "a.png", 16, false}, GreyCase{"Png16Alpha", "a.png", 16, true},
        GreyCase{"Tiff8", "a.tif", 8, false}, GreyCase{"Tiff8Alpha", "a.tif", 8, true},
        GreyCase{"Tiff16", "a.tif", 16, false}, GreyCase{"Tiff16Alpha", "a.tif", 16, true},
        GreyCase{"TiffFloat", "a.tif", 32, false}, GreyCase{"TiffFloatAlpha", "a.tif", 32, true},
        GreyCase{"Exr8", "a.exr", 8, false}, GreyCase{"Exr16Alpha", "a.exr", 16, true},
        GreyCase{"ExrFloat", "a.exr", 32, false}, GreyCase{"ExrFloatAlpha", "a.exr", 32, true},
        GreyCase{"Jpeg8", "a.jpg", 8, false}, GreyCase{"Jpeg16", "a.jpg", 16, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The formats that hold no grey, and what the readers record.

TEST(GreyWrite, BmpWebpAndTgaWriteTheSameBytesAsEver) {
  const Picture picture = GreyPicture<Picture>(false);
  for (PictureFormat format : {PictureFormat::kBmp, PictureFormat::kWebp, PictureFormat::kTga}) {
    SCOPED_TRACE(std::string(sw::FormatName(format)));
    // Both encodings are made in this run, one with grey asked and one with default options, and
    // must match byte for byte: the request may not leave a trace in formats without grey.
    EXPECT_EQ(sw::EncodePicture(format, sw::AnyPicture(picture.Clone()), GreyOptions()),
              sw::EncodePicture(format, sw::AnyPicture(picture.Clone())));
  }
}

TEST(GreyWrite, ExrNamedChannelIsWrittenBackUnderItsName) {
  swtest::ScratchFolder folder;
  const std::string in = folder.File("height.exr");
  {
    // The block matters: OutputFile finishes the file in its destructor, so it has to go out of
    // scope before ReadPicture opens the path.
    Imf::Header header(kW, kH);
    header.channels().insert("height", Imf::Channel(Imf::FLOAT));
    std::vector<float> values(kW * kH);
    // Runs from -40 at i = 0 to 850 * 0.37 - 40 = 274.5 at the last pixel, so negative values and
    // values far above 1 have to survive the round trip.
    for (int i = 0; i < kW * kH; ++i) values[i] = static_cast<float>(i) * 0.37f - 40.0f;
    Imf::FrameBuffer frame;
    frame.insert("height", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(values.data()),
                                      sizeof(float), sizeof(float) * kW));
    Imf::OutputFile file(in.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(kH);
  }
  sw::ReadOptions keep;
  keep.keepFloat = true;
  const sw::PictureFile read = sw::ReadPicture(in, keep);
  EXPECT_TRUE(read.layout.grey);
  EXPECT_EQ(read.layout.channel, "height");
  ASSERT_TRUE(read.floatPicture);
  sw::WriteOptions options;
  // The layout is what carries the name from reader to writer; the pixels alone know nothing of
  // it.
  options.layout = read.layout;
  const std::string out = folder.File("out.exr");
  sw::WritePicture(out, *read.floatPicture, options);
  const Seen seen = ReadExrWithOpenExr(out);
  EXPECT_EQ(seen.channels, std::vector<std::string>{"height"});
  EXPECT_EQ(seen.samples, ReadExrWithOpenExr(in).samples);
  // The same grey as a PNG: channel Y of a grey file.
  const std::string png = folder.File("out.png");
  // The options still name the channel "height". PNG has no channel names, so only the grey flag
  // can have an effect here.
  sw::WritePicture(png, *read.floatPicture, options);
  EXPECT_EQ(ReadPngWithLibpng(png).channels, std::vector<std::string>{"Y"});
  // A grey PNG's grey into OpenEXR is channel Y.
  sw::WriteOptions fromPng;
  fromPng.layout = sw::ReadPicture(png).layout;
  EXPECT_TRUE(fromPng.layout.grey);
  // With no name recorded, the OpenEXR writer has to fall back to Y, which the last check
  // confirms.
  EXPECT_TRUE(fromPng.layout.channel.empty());
  const std::string y = folder.File("y.exr");
  sw::WritePicture(y, sw::ReadPicture(png).picture, fromPng);
  EXPECT_EQ(ReadExrWithOpenExr(y).channels, std::vector<std::string>{"Y"});
}

// Files of every layout the readers know, made by the libraries themselves.
std::string WritePngWithLibpng(const std::string& path, int type, int depth, bool trns,
                               bool interlaced) {
  FILE* f = fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, kW, kH, depth, type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{0, 0, 0}, {200, 100, 50}};
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
  png_color_16 key{};
  if (trns) png_set_tRNS(png, info, nullptr, 0, &key);
  // Writes everything ahead of the pixels, so the header, palette and tRNS must be set before this
  // call. The channel count asked for next depends on the colour type set there.
  png_write_info(png, info);
  const int samples = png_get_channels(png, info);
  // Bits rounded up to whole bytes, plus 8 spare: 37 one-bit samples need (37 + 7) / 8 = 5 bytes.
  std::vector<png_byte> row((kW * samples * depth + 7) / 8 + 8);
  std::vector<png_bytep> rows(kH);
  std::vector<std::vector<png_byte>> all(kH);
  for (int y = 0; y < kH; ++y) {
    all[y].resize(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      all[y][i] = static_cast<png_byte>(i * 31 + y * 17);
      // Keeps palette indices within the two entries defined above: at depth 8 a byte is one
      // index, and & 1 leaves 0 or 1.
      if (type == PNG_COLOR_TYPE_PALETTE) all[y][i] &= depth == 8 ? 1 : 0x55;
    }
    rows[y] = all[y].data();
  }
  // Runs the interlace passes itself, so the rows are handed over whole in either case.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
  return path;
}

TEST(GreyRead, PngColourTypesZeroAndFourAreGrey) {
  swtest::ScratchFolder folder;
  struct Case {
    const char* name;
    int type, depth;
    bool trns, interlaced, grey, alpha;
  };
  const Case cases[] = {
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, false, true, false},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, false, true, false},
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, false, true, false},
      {"grey 4 interlaced", PNG_COLOR_TYPE_GRAY, 4, false, true, true, false},
      {"grey 8 with tRNS", PNG_COLOR_TYPE_GRAY, 8, true, false, true, true},
      {"grey 8 interlaced", PNG_COLOR_TYPE_GRAY, 8, false, true, true, false},
      {"grey + alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, true, true},
      {"grey + alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, true, true},
      {"grey + alpha 16 interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, true, true, true},
      {"RGB 8", PNG_COLOR_TYPE_RGB, 8, false, false, false, false},
      {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, false, true},
      {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        WritePngWithLibpng(folder.File("in.png"), c.type, c.depth, c.trns, c.interlaced);
    const sw::PictureFile file = sw::ReadPicture(path);
    EXPECT_EQ(file.layout.grey, c.grey);
    const bool alpha = std::visit([](const auto& p) { return p.HasAlpha(); }, file.picture);
    EXPECT_EQ(alpha, c.alpha);
    if (!c.grey) continue;
    // Below 8 bits several samples share a byte, which ReadPngWithLibpng doesn't unpack. With tRNS
    // it sees one sample per pixel while our reader gives grey and alpha, so the two lists could
    // not match.
    if (c.depth >= 8 && !c.trns) {
      // Our reader (its own inflater where the file allows) gives what libpng
      // reads from the file, in R, G and B alike.
      const Seen in = ReadPngWithLibpng(path);
      std::visit(
          [&](const auto& p) {
            std::vector<double> got;
            for (int y = 0; y < p.Height(); ++y) {
              for (int x = 0; x < p.Width(); ++x) {
                for (int k : {0, 1, 2}) ASSERT_EQ(Channel(p, x, y, k), Channel(p, x, y, 0));
                got.push_back(Channel(p, x, y, 0));
                if (c.alpha) got.push_back(Channel(p, x, y, 3));
              }
            }
            EXPECT_EQ(got, in.samples);
          },
          file.picture);
    }
    // Written back: grey of the depth read (files under 8 bits at 8), with
    // the samples libpng itself reads from the file, expanded to 8 bits.
    sw::WriteOptions options;
    options.layout = file.layout;
    const std::string out = folder.File("out.png");
    sw::WritePicture(out, file.picture, options);
    const Seen seen = ReadPngWithLibpng(out);
    EXPECT_EQ(seen.channels, Channels(true, c.alpha, PictureFormat::kPng));
    // Depths 1 and 4 come back as 8, and 16 must stay 16.
    EXPECT_EQ(seen.bits, c.depth == 16 ? 16 : 8);
    const sw::PictureFile again = sw::ReadPicture(out);
    EXPECT_TRUE(again.layout.grey);
    std::visit(
        [&](const auto& p) {
          using Q = std::decay_t<decltype(p)>;
          const Q& q = std::get<Q>(again.picture);
          EXPECT_EQ(std::memcmp(p.Pixels(), q.Pixels(), p.PixelCount() * sizeof(p.Pixels()[0])), 0);
        },
        file.picture);
  }
}

TEST(GreyRead, TiffTgaJpegAndExrRecordTheirGrey) {
  swtest::ScratchFolder folder;
  // TIFF: min-is-white grey of one sample, as libtiff writes it, is grey.
  {
    const std::string path = folder.File("white.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::uint8_t row[4] = {0, 50, 100, 255};
    for (std::uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tif, row, y, 0);
    TIFFClose(tif);
    const sw::PictureFile file = sw::ReadPicture(path);
    EXPECT_TRUE(file.layout.grey);
    sw::WriteOptions options;
    options.layout = file.layout;
    const std::string out = folder.File("black.tif");
    sw::WritePicture(out, file.picture, options);
    // Written back as min-is-black, the values turned round once.
    const Seen seen = ReadTiffWithLibtiff(out);
    EXPECT_EQ(seen.channels, std::vector<std::string>{"Y"});
    // Each value is 255 minus the one written: 50 gives 205, 100 gives 155. Not inverting, or
    // inverting in both reader and writer, would bring back 0, 50, 100, 255.
    EXPECT_EQ(seen.samples, (std::vector<double>{255, 205, 155, 0, 255, 205, 155, 0}));
  }
  // TGA: image type 3 (grey, 8 bits), top-left origin; written back as PNG grey.
  {
    // The fixed 18-byte header. Fields left at zero mean no image ID and no colour map; width and
    // height are little-endian, so their high bytes stay zero.
    std::vector<std::uint8_t> tga(18, 0);
    tga[2] = 3;
    tga[12] = 3;  // width 3
    tga[14] = 2;  // height 2
    tga[16] = 8;
    // Without this bit TGA rows run from the bottom up, and the picture would start with 40, 50,
    // 60.
    tga[17] = 0x20;
    for (std::uint8_t v : {10, 20, 30, 40, 50, 60}) tga.push_back(v);
    const sw::PictureFile file = sw::DecodePicture(tga.data(), tga.size());
    EXPECT_EQ(file.format, PictureFormat::kTga);
    EXPECT_TRUE(file.layout.grey);
    sw::WriteOptions options;
    options.layout = file.layout;
    sw::WritePicture(folder.File("tga.png"), file.picture, options);
    const Seen seen = ReadPngWithLibpng(folder.File("tga.png"));
    EXPECT_EQ(seen.channels, std::vector<std::string>{"Y"});
    EXPECT_EQ(seen.samples, (std::vector<double>{10, 20, 30, 40, 50, 60}));
  }
  // Colour files of each are not.
  const Picture picture = GreyPicture<Picture>(false);
  for (const char* name : {"c.tif", "c.jpg", "c.exr", "c.png"}) {
    SCOPED_TRACE(name);
    // Every pixel has R = G = B here too, yet without the request the file must be colour: grey
    // follows from the layout asked for, not from the pixels.
    sw::WritePicture(folder.File(name), picture);
    EXPECT_FALSE(sw::ReadPicture(folder.File(name)).layout.grey);
    sw::WritePicture(folder.File(name), picture, GreyOptions());
    EXPECT_TRUE(sw::ReadPicture(folder.File(name)).layout.grey);
  }
  // OpenEXR: Y and A is grey with alpha, named Y.
  sw::WritePicture(folder.File("ya.exr"), GreyPicture<PictureF>(true), GreyOptions());
  sw::ReadOptions keep;
  keep.keepFloat = true;
  const sw::PictureFile ya = sw::ReadPicture(folder.File("ya.exr"), keep);
  EXPECT_TRUE(ya.layout.grey);
  // GreyOptions gives no channel name, so this is the writer's default as read back from the file,
  // unlike a PNG, whose layout leaves the name empty.
  EXPECT_EQ(ya.layout.channel, "Y");
  ASSERT_TRUE(ya.floatPicture);
  EXPECT_TRUE(ya.floatPicture->HasAlpha());
}

}  // namespace
