// Picture files of every format: decoding checked against Pillow on a corpus
// the test generates (make_corpus.py), round trips of every format, depth and
// alpha, ICC profiles, and the failures of each reader with message and reason.
#include "io/picturefile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "io/bmpfile.h"

namespace {

namespace fs = std::filesystem;
using sw::AnyPicture;
using sw::Colour;
using sw::Colour16;
using sw::Picture;
using sw::Picture16;
using sw::PictureFormat;
using Bytes = std::vector<std::uint8_t>;

// Gives a test its own directory and deletes it with everything in it when the object goes out of
// scope, so files made through one TempFolder last only as long as that object.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the unique name over the six X characters in place, so the template must be a
    // mutable string that ends with them. The pointer it returns points into tmpl, and path_ keeps
    // its own copy.
    std::string tmpl = (fs::temp_directory_path() / "picturefile-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    // With an error_code, remove_all reports trouble through ec. The throwing overload would end
    // the program if it threw out of a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // An empty name gives the folder itself with a trailing slash. The corpus command and the test
  // that reads a folder both rely on this.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A file that cannot be opened gives an empty vector, not an error.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The file
  // is complete when the function returns and can be read at once.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

struct Failure {
  std::string message;
  std::string reason;
};

// Runs f and turns a thrown sw::Error into its two texts for comparison. Other exception types
// pass through and fail the test by themselves. When nothing is thrown, the "(no error)" message
// makes a comparison with an expected message fail visibly.
template <class F>
Failure FailureOf(F&& f) {
  try {
    f();
  } catch (const sw::Error& e) {
    return {e.what(), e.Reason()};
  }
  return {"(no error)", ""};
}

// A picture whose corners, halves and channels all differ.
template <class P>
P Pattern(int w, int h, bool alpha) {
  // Both w and h must be at least 2, since the ramps divide by w - 1 and h - 1. Red runs from 0 to
  // max along x and green along y. With w = 61 at 8 bits, x = 30 gives red 255 * 30 / 60 = 127.
  P p(w, h);
  p.SetHasAlpha(alpha);
  constexpr int kBits = P::kChannelBits;
  using Px = typename P::Pixel;
  const Px max = (Px{1} << kBits) - 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Px r = max * static_cast<Px>(x) / static_cast<Px>(w - 1);
      const Px g = max * static_cast<Px>(y) / static_cast<Px>(h - 1);
      // Blue falls as red rises in the left half and is the mean of red and green in the right
      // half, so swapped channels or a mirrored picture change the values.
      const Px b = x < w / 2 ? max - r : (r + g) / 2;
      const Px a = alpha ? max * static_cast<Px>(x + y) / static_cast<Px>(w + h - 2) : 0;
      // Red sits in the lowest bits and alpha in the highest. At 16 bits a channel the shifts are
      // 16, 32 and 48, so Pixel has to hold 64 bits there.
      p.WritePixel(x, y, r | g << kBits | b << (2 * kBits) | a << (3 * kBits));
    }
  }
  return p;
}

// Reads one channel by number: 0 red, 1 green, 2 blue, 3 alpha. This is the same packing that
// Pattern writes, and the order of the samples in the corpus's raw files.
template <class P>
std::uint32_t Channel(const P& p, int x, int y, int c) {
  constexpr int kBits = P::kChannelBits;
  return static_cast<std::uint32_t>(p.ReadPixel(x, y) >> (c * kBits) & ((1u << kBits) - 1));
}

// ---------------------------------------------------------------------------
// Against Pillow.

class PillowCorpus : public testing::Test {
 protected:
  // Builds the corpus once for the whole suite. The first interpreter that can import PIL.Image
  // runs the script, and the loop stops there whether or not the script succeeds. made_ becomes
  // true only on exit status 0.
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    for (const char* python : {"python3", "/usr/bin/python3"}) {
      const std::string probe = std::string(python) + " -c 'import PIL.Image' >/dev/null 2>&1";
      if (std::system(probe.c_str()) != 0) continue;
      const std::string command = std::string(python) +
                                  " '" SEAMWRIGHT_SOURCE_DIR "/tests/io/make_corpus.py' '" +
                                  (*folder_ / "") + "'";
      made_ = std::system(command.c_str()) == 0;
      break;
    }
  }
  // Deleting the folder object removes the generated files, so they must not be used after the
  // suite's last test.
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests below may take the corpus
    // files as present. made_ is false both when no interpreter has Pillow and when the script
    // exits with an error.
    if (!made_) GTEST_SKIP() << "no Python with Pillow here";
  }
  static std::string Path(const std::string& name) { return *folder_ / name; }

  static TempFolder* folder_;
  static bool made_;
};
TempFolder* PillowCorpus::folder_ = nullptr;
bool PillowCorpus::made_ = false;

// The decoded form of one corpus file: size, bits a channel, whether alpha is expected, the
// largest difference allowed per channel, and the samples as stored.
struct Expected {
  int width = 0, height = 0, bits = 0, tolerance = 0;
  bool alpha = false;
  Bytes pixels;
};

Expected ReadExpected(const std::string& path) {
  Expected e;
  const Bytes all = ReadBytes(path);
  // A .raw file is one line of text followed by binary samples. Only the first newline ends the
  // header, because later bytes of the same value are sample data.
  const auto newline = std::find(all.begin(), all.end(), '\n');
  std::istringstream head(std::string(all.begin(), newline));
  int alpha = 0;
  head >> e.width >> e.height >> e.bits >> alpha >> e.tolerance;
  e.alpha = alpha != 0;
  e.pixels.assign(newline + 1, all.end());
  return e;
}

// Compares size, alpha flag and samples, and stops at the first channel beyond the tolerance, so a
// badly decoded picture gives one message instead of thousands. The ASSERT macros leave only this
// function, not the calling test.
template <class P>
void ExpectPixels(const P& p, const Expected& e) {
  ASSERT_EQ(p.Width(), e.width);
  ASSERT_EQ(p.Height(), e.height);
  ASSERT_EQ(p.HasAlpha(), e.alpha);
  const int bytes = P::kChannelBits / 8;
  // Guards the indexing below: four channels are stored for each pixel even when the picture has
  // no alpha. A 3 x 2 picture at 16 bits needs 3 * 2 * 4 * 2 = 48 bytes.
  ASSERT_EQ(e.pixels.size(), static_cast<std::size_t>(e.width) * e.height * 4 * bytes);
  int worst = 0;
  for (int y = 0; y < e.height; ++y) {
    for (int x = 0; x < e.width; ++x) {
      for (int c = 0; c < 4; ++c) {
        // Byte offset of one sample. With width 3 and 2 bytes a sample, channel 1 at (2, 1) is at
        // ((1 * 3 + 2) * 4 + 1) * 2 = 42.
        const std::size_t at = ((static_cast<std::size_t>(y) * e.width + x) * 4 + c) * bytes;
        // 16-bit samples are stored low byte first.
        const int want = bytes == 2 ? e.pixels[at] | e.pixels[at + 1] << 8 : e.pixels[at];
        const int got = static_cast<int>(Channel(p, x, y, c));
        const int diff = std::abs(got - want);
        if (diff > e.tolerance) {
          ADD_FAILURE() << "channel " << c << " at (" << x << ", " << y << "): " << got
                        << ", expected " << want;
          return;
        }
        worst = std::max(worst, diff);
      }
    }
  }
}

TEST_F(PillowCorpus, EveryFileDecodesToPillowsPixels) {
  std::ifstream list(Path("cases.txt"));
  std::string name, ext;
  int count = 0;
  // Each entry of cases.txt is a name and an extension: name.ext is the picture to read and
  // name.raw holds its expected samples.
  while (list >> name >> ext) {
    SCOPED_TRACE(name + "." + ext);
    const Expected e = ReadExpected(Path(name + ".raw"));
    sw::PictureFile file;
    try {
      file = sw::ReadPicture(Path(name + "." + ext));
    } catch (const sw::Error& error) {
      ADD_FAILURE() << error.what() << " / " << error.Reason();
      // A file that cannot be read is recorded as a failure and the loop goes on, so one run shows
      // the state of the other files too.
      continue;
    }
    // The depth must survive as well as the values: a 16-bit file has to arrive as Picture16, not
    // reduced to 8 bits.
    if (e.bits == 16) {
      ASSERT_TRUE(std::holds_alternative<Picture16>(file.picture));
      ExpectPixels(std::get<Picture16>(file.picture), e);
    } else {
      ASSERT_TRUE(std::holds_alternative<Picture>(file.picture));
      ExpectPixels(std::get<Picture>(file.picture), e);
    }
    ++count;
  }
  // Without this check a missing or empty list would pass, since the loop would not run at all.
  EXPECT_GT(count, 0);
}

// The same files from memory give the same pictures as from the file.
TEST_F(PillowCorpus, MemoryAndFileReadAlike) {
  for (const char* name : {"png_rgba8_adam7.png", "jpeg_orientation6.jpg", "webp_lossy_alpha.webp",
                           "tiff_rgb_tiff_lzw.tif", "tga_rgba_rle_top.tga"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = ReadBytes(Path(name));
    const sw::PictureFile a = sw::ReadPicture(Path(name));
    const sw::PictureFile b = sw::DecodePicture(bytes.data(), bytes.size());
    // std::get throws if the picture is not 8-bit, so names added to this list must be files that
    // decode to Picture. The memcmp below counts on 4 bytes a pixel for the same reason.
    const Picture& pa = std::get<Picture>(a.picture);
    const Picture& pb = std::get<Picture>(b.picture);
    ASSERT_EQ(pa.Width(), pb.Width());
    ASSERT_EQ(pa.Height(), pb.Height());
    EXPECT_EQ(a.format, b.format);
    EXPECT_EQ(0, std::memcmp(pa.Pixels(), pb.Pixels(), pa.PixelCount() * 4));
  }
}

TEST_F(PillowCorpus, FormatComesFromContentNotName) {
  TempFolder t;
  const std::string misnamed = t / "really_a_png.jpg";
  fs::copy_file(Path("png_rgb8.png"), misnamed);
  EXPECT_EQ(sw::ReadPicture(misnamed).format, PictureFormat::kPng);
  // The second case has no extension at all, so the reader has only the bytes to recognise the TGA
  // by.
  const std::string tga = t / "noext";
  fs::copy_file(Path("tga_rgb_bottom.tga"), tga);
  EXPECT_EQ(sw::ReadPicture(tga).format, PictureFormat::kTga);
}

// An embedded ICC profile is kept through reading and written back.
TEST_F(PillowCorpus, IccProfileSurvivesIntoPng) {
  const Bytes profile = ReadBytes(Path("profile.icc"));
  TempFolder t;
  for (const char* name : {"jpeg_icc.jpg", "webp_icc.webp"}) {
    SCOPED_TRACE(name);
    const sw::PictureFile in = sw::ReadPicture(Path(name));
    // The profile must already be right here, or the PNG checks below would only show that a wrong
    // one is copied faithfully.
    ASSERT_EQ(in.iccProfile, profile);
    sw::WriteOptions options;
    options.iccProfile = in.iccProfile;
    sw::WritePicture(t / "a.png", in.picture, options);
    const sw::PictureFile png = sw::ReadPicture(t / "a.png");
    EXPECT_EQ(png.iccProfile, profile);
    // And PNG to PNG again.
    options.iccProfile = png.iccProfile;
    // The second pass writes the profile as it came out of the first PNG, which shows that reading
    // and writing can be repeated without changing it.
    sw::WritePicture(t / "b.png", png.picture, options);
    EXPECT_EQ(sw::ReadPicture(t / "b.png").iccProfile, profile);
  }
  // Every format that carries one writes it back.
  const sw::PictureFile source = sw::ReadPicture(Path("jpeg_icc.jpg"));
  // BMP and TGA are left out because they report the profile as dropped, which
  // AProfileAFormatCannotTakeIsReportedAsDropped checks.
  for (const char* ext : {".png", ".jpg", ".webp", ".tif"}) {
    SCOPED_TRACE(ext);
    sw::WriteOptions options;
    options.iccProfile = profile;
    const sw::WriteResult r =
        sw::WritePicture(t / (std::string("c") + ext), source.picture, options);
    EXPECT_FALSE(r.droppedProfile);
    EXPECT_EQ(sw::ReadPicture(t / (std::string("c") + ext)).iccProfile, profile);
  }
  // The opposite case: a file without a profile gives an empty one, not a default.
  EXPECT_TRUE(sw::ReadPicture(Path("jpeg_baseline.jpg")).iccProfile.empty());
}

// ---------------------------------------------------------------------------
// Round trips.

struct RoundTrip {
  // Includes the dot and keeps its case, since the path is made by appending it to "tile". The
  // mixed spellings in the table also exercise the lookup by extension.
  const char* ext;
  int bits;
  bool alpha;
  // What comes back: bits and alpha, and the largest channel difference
  // allowed (lossy formats).
  int bitsBack;
  bool alphaBack;
  int tolerance;
};

class PictureRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Writes a pattern, reads it back and compares it with what the format is able to keep. The table
// row says which depth and alpha should return, and the WriteResult flags must report exactly the
// losses that the row implies.
TEST_P(PictureRoundTrip, ReadsBackWhatWasWritten) {
  const RoundTrip& c = GetParam();
  TempFolder t;
  const std::string path = t / (std::string("tile") + c.ext);
  AnyPicture written;
  if (c.bits == 16) {
    written = Pattern<Picture16>(61, 35, c.alpha);
  } else {
    written = Pattern<Picture>(61, 35, c.alpha);
  }
  const sw::WriteResult r = sw::WritePicture(path, written);
  EXPECT_EQ(r.droppedAlpha, c.alpha && !c.alphaBack);
  EXPECT_EQ(r.droppedDepth, c.bits == 16 && c.bitsBack == 8);
  const sw::PictureFile back = sw::ReadPicture(path);
  EXPECT_EQ(back.format, sw::FormatFromExtension(path));
  // The written picture at the depth read back, alpha cleared where dropped.
  const auto expected = [&](int x, int y, int ch) -> int {
    std::uint32_t v = std::visit([&](const auto& p) { return Channel(p, x, y, ch); }, written);
    // Scales 16 bits to 8 with rounding to the nearest value, as the writers are expected to do.
    // 32767 gives 127 and 32768 gives 128. The largest sum, 65535 * 255 + 32767, still fits in 32
    // bits.
    if (c.bits == 16 && c.bitsBack == 8) v = (v * 255 + 32767) / 65535;
    if (ch == 3 && !c.alphaBack) v = 0;
    return static_cast<int>(v);
  };
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        // This ASSERT leaves only the lambda, which is enough here because nothing follows the
        // visit.
        ASSERT_EQ(P::kChannelBits, c.bitsBack);
        ASSERT_EQ(p.Width(), 61);
        ASSERT_EQ(p.Height(), 35);
        EXPECT_EQ(p.HasAlpha(), c.alphaBack);
        double total = 0;
        for (int y = 0; y < p.Height(); ++y) {
          for (int x = 0; x < p.Width(); ++x) {
            for (int ch = 0; ch < 4; ++ch) {
              const int diff =
                  std::abs(static_cast<int>(Channel(p, x, y, ch)) - expected(x, y, ch));
              total += diff;
              // Tolerance 0 demands that each channel match exactly. A larger tolerance is checked
              // only as a mean after the loops, so single channels may differ by more.
              if (c.tolerance == 0) {
                ASSERT_EQ(diff, 0) << "channel " << ch << " at " << x << "," << y;
              }
            }
          }
        }
        // Lossy formats: close on average.
        EXPECT_LE(total / (61.0 * 35 * 4), c.tolerance);
      },
      back.picture);
}

// Each row is extension, bits and alpha written, then bits, alpha and tolerance expected back. The
// WebP rows ask for exact pixels, so they depend on the default WriteOptions encoding WebP
// losslessly.
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, PictureRoundTrip,
    testing::Values(
        RoundTrip{".bmp", 8, false, 8, false, 0}, RoundTrip{".bmp", 8, true, 8, false, 0},
        RoundTrip{".bmp", 16, true, 8, false, 0}, RoundTrip{".png", 8, false, 8, false, 0},
        RoundTrip{".png", 8, true, 8, true, 0}, RoundTrip{".png", 16, false, 16, false, 0},
        RoundTrip{".png", 16, true, 16, true, 0}, RoundTrip{".jpg", 8, false, 8, false, 3},
        RoundTrip{".jpg", 8, true, 8, false, 3}, RoundTrip{".jpeg", 16, true, 8, false, 3},
        RoundTrip{".webp", 8, false, 8, false, 0}, RoundTrip{".webp", 8, true, 8, true, 0},
        RoundTrip{".webp", 16, true, 8, true, 0}, RoundTrip{".tif", 8, false, 8, false, 0},
        RoundTrip{".tiff", 8, true, 8, true, 0}, RoundTrip{".tif", 16, false, 16, false, 0},
        RoundTrip{".tif", 16, true, 16, true, 0}, RoundTrip{".tga", 8, false, 8, false, 0},
        RoundTrip{".TGA", 8, true, 8, true, 0}, RoundTrip{".tga", 16, true, 8, true, 0}),
    [](const testing::TestParamInfo<RoundTrip>& info) {
      // GoogleTest needs unique test names of letters, digits and underscores. The dot is skipped,
      // so ".TGA" with 8 bits and alpha becomes TGA8Alpha. A new row must therefore differ from
      // the others in extension, bits or alpha.
      std::string name = std::string(info.param.ext + 1) + std::to_string(info.param.bits) +
                         (info.param.alpha ? "Alpha" : "");
      for (char& ch : name) ch = static_cast<char>(std::isalnum(ch) ? ch : '_');
      return name;
    });

TEST(PictureWrite, LossyWebpAndJpegQualityTakeEffect) {
  const Picture p = Pattern<Picture>(64, 64, false);
  sw::WriteOptions low, high;
  low.jpegQuality = 10;
  high.jpegQuality = 100;
  // The default is lossless WebP, so it is switched off on both sides to compare the two quality
  // settings of the lossy encoder.
  low.webpLossless = high.webpLossless = false;
  low.webpQuality = 5;
  high.webpQuality = 100;
  for (auto f : {PictureFormat::kJpeg, PictureFormat::kWebp}) {
    EXPECT_LT(sw::EncodePicture(f, AnyPicture(p.Clone()), low).size(),
              sw::EncodePicture(f, AnyPicture(p.Clone()), high).size());
  }
}

TEST(PictureWrite, DescribesWhatWasDropped) {
  // The result is filled in by hand, so the wording is tested without writing a file. A result
  // with nothing dropped describes itself as an empty string.
  sw::WriteResult r;
  r.format = PictureFormat::kJpeg;
  EXPECT_EQ(r.Describe("t.jpg"), "");
  r.droppedAlpha = r.droppedDepth = true;
  EXPECT_EQ(r.Describe("t.jpg"),
            "t.jpg: written as JPEG without alpha, at 8 bits a channel (all the format holds)");
}

TEST(PictureWrite, UnknownExtensionIsRefusedAndNothingIsCreated) {
  TempFolder t;
  const Picture p = Pattern<Picture>(4, 4, false);
  // An unknown extension, none, and a dot that belongs to the folder and not to the file name. The
  // last must not be taken for a PNG.
  for (const char* name : {"tile.xyz", "tile", "folder.png/tile"}) {
    SCOPED_TRACE(name);
    const Failure f = FailureOf([&] { sw::WritePicture(t / name, p); });
    EXPECT_EQ(f.message, sw::msg::Format(sw::msg::kCannotCreateFile, t / name));
    EXPECT_FALSE(f.reason.empty());
    EXPECT_FALSE(fs::exists(t / name));
  }
  EXPECT_EQ(FailureOf([&] { sw::WritePicture(t / "tile.xyz", p); }).reason,
            "no picture format has the extension \".xyz\"");
}

TEST(PictureWrite, PictureTooLargeForTheFormatIsRefused) {
  TempFolder t;
  // One pixel over the WebP limit of 16383 a side, and one row high to keep the picture small.
  const Picture p(16384, 1);
  const Failure f = FailureOf([&] { sw::WritePicture(t / "wide.webp", p); });
  EXPECT_EQ(f.message, sw::msg::Format(sw::msg::kCannotCreateFile, t / "wide.webp"));
  EXPECT_EQ(f.reason, "WebP: at most 16383 pixels a side");
}

TEST(PictureWrite, TgaRunsAreCompressed) {
  Picture flat(300, 40);
  for (std::size_t i = 0; i < flat.PixelCount(); ++i) flat.Pixels()[i] = 0x00336699;
  const Bytes tga = sw::EncodePicture(PictureFormat::kTga, AnyPicture(flat.Clone()));
  // An 18-byte header, a 26-byte footer and 40 rows of three packets, each a count byte and three
  // colour bytes: 18 + 26 + 480 = 524. The sum holds only if runs stop at the end of each row;
  // 12000 pixels in unbroken runs would take 94 packets, not 120.
  EXPECT_EQ(tga.size(), 18u + 26u + 40u * 3u * 4u);  // runs of 128, 128 and 44 pixels a row
}

// ---------------------------------------------------------------------------
// Failures: message and reason, per format.

struct BadFile {
  // Also used as the file name in the test. The names carry no extension, so the reader has to go
  // by the content.
  const char* name;
  Bytes bytes;
  std::string_view message;
  std::string reasonStart;  // the reason begins with this
  // Lowered in some cases so that a small valid file exceeds the limit: 64 x 48 is 3072 pixels
  // against a limit of 1000.
  std::uint64_t maxPixels = sw::kDefaultMaxPixels;
};

// The CRC that PNG chunks use, computed one bit at a time. 0u - (c & 1) is all ones when the low
// bit is set and zero otherwise, so the polynomial is mixed in only for a set bit.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = c >> 1 ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// PNG stores its numbers high byte first. The four bytes from at must already exist in b.
void PutBe32(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

// A PNG file whose IHDR claims w x h, followed by its own small IDAT.
Bytes PngClaiming(const Bytes& png, std::uint32_t w, std::uint32_t h) {
  // The signature takes 8 bytes and the IHDR length 4, so the chunk type is at 12, width at 16,
  // height at 20 and the CRC at 29. The CRC covers the type and 13 data bytes, 17 in all. It is
  // recomputed so that the reader gets as far as judging the size instead of stopping at a CRC
  // error.
  Bytes b = png;
  PutBe32(b, 16, w);
  PutBe32(b, 20, h);
  PutBe32(b, 29, Crc32(b.data() + 12, 17));
  return b;
}

Bytes Truncated(Bytes b, double fraction) {
  // The new length is rounded down, so a very small fraction of a short file may leave only a few
  // bytes.
  b.resize(static_cast<std::size_t>(static_cast<double>(b.size()) * fraction));
  return b;
}

Bytes Flipped(Bytes b, std::size_t from, std::size_t count) {
  // XOR with a nonzero value changes each byte it touches, whatever was there before. A range that
  // runs past the end is cut off.
  for (std::size_t i = from; i < from + count && i < b.size(); ++i) b[i] ^= 0x5A;
  return b;
}

std::vector<BadFile> BadFiles() {
  const Picture noisy = [] {
    Picture p = Pattern<Picture>(64, 48, true);
    std::uint32_t s = 1;
    for (std::size_t i = 0; i < p.PixelCount(); ++i) {
      s = s * 1103515245u + 12345u;
      // The noise changes only the low four bits of red, green and blue and leaves alpha alone. It
      // keeps the encoded files from shrinking to a few bytes, so cuts and flips land in real
      // image data. The fixed seed gives the same files on each run.
      p.Pixels()[i] ^= s >> 8 & 0x0F0F0F;
    }
    return p;
  }();
  const auto encode = [&](PictureFormat f) {
    return sw::EncodePicture(f, AnyPicture(noisy.Clone()));
  };
  const Bytes png = encode(PictureFormat::kPng);
  const Bytes jpeg = encode(PictureFormat::kJpeg);
  const Bytes webp = encode(PictureFormat::kWebp);
  const Bytes tiff = encode(PictureFormat::kTiff);
  const Bytes tga = encode(PictureFormat::kTga);
  using namespace sw::msg;

  Bytes pngCrc = png;
  // The file ends with a 12-byte IEND chunk, and before it stands the 4-byte CRC of the last IDAT.
  // Counting back 20 bytes therefore reaches the fourth byte from the end of that chunk's data,
  // which no longer agrees with its CRC.
  pngCrc[pngCrc.size() - 20] ^= 0xFF;  // inside the last IDAT's data
  Bytes jpegHuge = jpeg;
  // The search starts after the two-byte start marker. Behind FF C0 come a two-byte length and the
  // precision, so height is at i + 5 and width at i + 7, high byte first. 0xEA60 is 60000. The
  // loop condition keeps the last write, at i + 8, inside the file.
  for (std::size_t i = 2; i + 8 < jpegHuge.size(); ++i) {
    if (jpegHuge[i] == 0xFF && jpegHuge[i + 1] == 0xC0) {  // SOF0: height, width
      jpegHuge[i + 5] = 0xEA, jpegHuge[i + 6] = 0x60;
      jpegHuge[i + 7] = 0xEA, jpegHuge[i + 8] = 0x60;
      break;
    }
  }
  Bytes tgaHuge = tga;
  // Bytes 12 and 13 of a TGA header are the width, 14 and 15 the height. All ones gives 65535 for
  // both, in either byte order.
  tgaHuge[12] = tgaHuge[13] = tgaHuge[14] = tgaHuge[15] = 0xFF;
  Bytes tgaBadType = tga;
  // Depth 24 and type 10, run-length true colour, make an ordinary header, so the interleaving
  // bits in byte 17 are what the reader has to object to.
  tgaBadType[16] = 24;
  tgaBadType[2] = 10;
  tgaBadType[17] = 0xC0;  // interleaved rows
  Bytes tiff12 = tiff;
  // BitsPerSample 12 in place of 8 (an inline SHORT value in our own file's IFD).
  for (std::size_t i = 8; i + 12 < tiff12.size(); i += 2) {
    // Looks for tag 258 (bytes 02 01, low byte first) with type 3, SHORT. A directory entry is 12
    // bytes: tag, type, a 4-byte count, then the value or its offset at i + 8. Steps of two
    // suffice because directories start on even offsets and entries have an even length.
    if (tiff12[i] == 0x02 && tiff12[i + 1] == 0x01 && tiff12[i + 2] == 3 && tiff12[i + 3] == 0) {
      // Count 4 (RGBA): the values are at an offset.
      const std::uint32_t at = tiff12[i + 8] | tiff12[i + 9] << 8 | tiff12[i + 10] << 16;
      // Only the low byte of each 16-bit value is replaced; the high byte is already 0 for a depth
      // of 8.
      for (int k = 0; k < 4; ++k) tiff12[at + 2 * k] = 12;
      break;
    }
  }

  // Cut or damaged data is expected as kStreamRead, content that is not supported as
  // kInvalidBitmap, and too many pixels as kSystemResources. png_bad_ihdr flips the bit depth and
  // colour type but leaves the old CRC, so the CRC is what must be reported. Among the unknown
  // contents, 5 bytes count as a failed read, while 100 bytes or none count as an invalid picture.
  return {
      {"png_truncated", Truncated(png, 0.5), kStreamRead, "PNG: "},
      {"png_header_only", Truncated(png, 0.02), kStreamRead, "PNG: "},
      {"png_crc", pngCrc, kStreamRead, "PNG: "},
      {"png_bad_ihdr", Flipped(png, 24, 2), kStreamRead, "PNG: IHDR: CRC error"},
      {"png_100000_squared", PngClaiming(png, 100000, 100000), kSystemResources,
       "PNG: 100000 x 100000 pixels, more than the 268435456 pixels a picture may have"},
      {"png_zero_width", PngClaiming(png, 0, 5), kInvalidBitmap, "PNG: "},
      {"jpeg_truncated", Truncated(jpeg, 0.5), kStreamRead, "JPEG: file cut short"},
      {"jpeg_marker_only", Bytes{0xFF, 0xD8, 0xFF}, kStreamRead, "JPEG: file cut short"},
      {"jpeg_garbage_header", Flipped(jpeg, 3, 40), kInvalidBitmap, "JPEG: "},
      {"jpeg_60000_squared", jpegHuge, kSystemResources, "JPEG: 60000 x 60000 pixels"},
      {"webp_truncated", Truncated(webp, 0.5), kStreamRead, "WebP: "},
      {"webp_corrupt", Flipped(webp, 40, 64), kStreamRead, "WebP: "},
      {"webp_over_limit", webp, kSystemResources, "WebP: 64 x 48 pixels", 1000},
      {"tiff_truncated", Truncated(tiff, 0.5), kStreamRead, "TIFF: "},
      {"tiff_header_only", Truncated(tiff, 0.001), kStreamRead, "TIFF: "},
      {"tiff_over_limit", tiff, kSystemResources, "TIFF: 64 x 48 pixels", 1000},
      {"tiff_12bit", tiff12, kInvalidBitmap, "TIFF: 12-bit samples are not read"},
      {"tga_truncated", Truncated(tga, 0.5), kStreamRead, "TGA: pixel data cut short"},
      {"tga_65535_squared", tgaHuge, kSystemResources, "TGA: 65535 x 65535 pixels"},
      {"tga_interleaved", tgaBadType, kInvalidBitmap, "TGA: interleaved rows are not read"},
      {"unknown", Bytes(100, 'x'), kInvalidBitmap, "the content is none of the forms read"},
      {"unknown_short", Bytes(5, 'x'), kStreamRead, "the content is none of the forms read"},
      {"empty", Bytes{}, kInvalidBitmap, "the content is none of the forms read"},
  };
}

// Runs each bad file through both entry points, ReadPicture and DecodePicture, which must give the
// same message and the same start of the reason.
TEST(PictureRead, EveryFailureHasItsMessageAndReason) {
  TempFolder t;
  for (const BadFile& bad : BadFiles()) {
    SCOPED_TRACE(bad.name);
    sw::ReadOptions options;
    options.maxPixels = bad.maxPixels;
    const std::string path = t / bad.name;
    WriteBytes(path, bad.bytes);
    for (bool fromMemory : {false, true}) {
      SCOPED_TRACE(fromMemory ? "from memory" : "from the file");
      // The libraries' own warnings and errors never reach the terminal.
      testing::internal::CaptureStderr();
      const Failure f = FailureOf([&] {
        if (fromMemory) {
          sw::DecodePicture(bad.bytes.data(), bad.bytes.size(), options);
        } else {
          sw::ReadPicture(path, options);
        }
      });
      // The capture must be ended here on each pass, before the next pass starts another.
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(f.message, bad.message) << f.reason;
      // Compares only the beginning, so a case can name just the format where the rest is a
      // library's wording. A reason shorter than the expected start fails.
      EXPECT_EQ(f.reason.substr(0, bad.reasonStart.size()), bad.reasonStart) << f.reason;
    }
  }
}

TEST(PictureRead, FilesThatCannotBeOpened) {
  TempFolder t;
  const Failure missing = FailureOf([&] { sw::ReadPicture(t / "missing.png"); });
  EXPECT_EQ(missing.message, sw::msg::Format(sw::msg::kCannotOpenFile, t / "missing.png"));
  EXPECT_EQ(missing.reason, "No such file or directory");
  // An empty name makes this the path of the folder itself.
  const Failure folder = FailureOf([&] { sw::ReadPicture(t / ""); });
  EXPECT_EQ(folder.reason, "a folder, not a file");
  sw::ReadOptions regular;
  // /dev/null can be opened but is a device, so with this option the refusal must come with the
  // same message as a file that cannot be opened.
  regular.regularFilesOnly = true;
  const Failure device = FailureOf([&] { sw::ReadPicture("/dev/null", regular); });
  EXPECT_EQ(device.message, sw::msg::Format(sw::msg::kCannotOpenFile, "/dev/null"));
}

// BMP keeps its reader's messages: the same file gives the same failure.
TEST(PictureRead, BmpFailuresAreTheBmpReadersOwn) {
  TempFolder t;
  Bytes bmp = sw::EncodePicture(PictureFormat::kBmp, AnyPicture(Pattern<Picture>(9, 7, false)));
  WriteBytes(t / "cut.bmp", Truncated(bmp, 0.5));
  const Failure f = FailureOf([&] { sw::ReadPicture(t / "cut.bmp"); });
  const Failure direct = FailureOf([&] {
    Picture p;
    sw::ReadBmpFile(t / "cut.bmp", p);
  });
  EXPECT_EQ(f.message, direct.message);
  // Comparing the two failures alone would also pass if neither call failed, since both would then
  // say "(no error)". This line pins the actual message.
  EXPECT_EQ(f.message, sw::msg::kStreamRead);
}

TEST(PictureRead, APipeIsReadToItsEnd) {
  TempFolder t;
  const Bytes png =
      sw::EncodePicture(PictureFormat::kPng, AnyPicture(Pattern<Picture>(20, 10, true)));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The writer needs its own thread: a pipe holds a limited amount, and a write beyond that waits
  // until somebody reads.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < png.size()) {
      // write may take only part of the data, so the loop goes on from where it stopped.
      const ssize_t n = write(fds[1], png.data() + done, png.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Closing the write end is what gives the reader its end of file; without it the read would
    // wait forever.
    close(fds[1]);
  });
  const sw::PictureFile file = sw::ReadPicture("/dev/fd/" + std::to_string(fds[0]));
  writer.join();
  // The read end stays open until the writer has joined, so the writer cannot be stopped by
  // SIGPIPE for want of a reader.
  close(fds[0]);
  EXPECT_EQ(file.format, PictureFormat::kPng);
  EXPECT_EQ(std::get<Picture>(file.picture).Width(), 20);
}

}  // namespace

namespace {

// A full disk: every encoder's failing write gives the write message and a
// reason, however deep in a library it happens.
TEST(PictureWrite, AFullDiskFailsEveryFormatWithTheWriteMessage) {
  // /dev/full is a Linux device on which writes fail as on a disk with no space left.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  TempFolder t;
  // Large and noisy, so that the encoded data stays big and writes can fail while encoding is
  // still under way, not just when the file is closed.
  Picture noisy = Pattern<Picture>(1024, 1024, true);
  std::uint32_t s = 9;
  for (std::size_t i = 0; i < noisy.PixelCount(); ++i) {
    s = s * 1103515245u + 12345u;
    noisy.Pixels()[i] ^= s & 0x00FFFFFF;
  }
  for (const char* ext : {".bmp", ".png", ".jpg", ".webp", ".tif", ".tga"}) {
    SCOPED_TRACE(ext);
    const std::string link = t / (std::string("full") + ext);
    // The link's name supplies the extension that selects the format, while the data goes to the
    // device.
    fs::create_symlink("/dev/full", link);
    const Failure f = FailureOf([&] { sw::WritePicture(link, noisy); });
    EXPECT_EQ(f.message, sw::msg::kStreamWrite) << f.reason;
    const auto format = sw::FormatFromExtension(link);
    // BMP is held to the message only; for the other formats the reason must start with the
    // format's name. rfind with position 0 tests just the beginning of the string.
    if (*format != PictureFormat::kBmp) {
      EXPECT_EQ(f.reason.rfind(std::string(sw::FormatName(*format)) + ": ", 0), 0u) << f.reason;
    }
  }
}

}  // namespace

namespace {

TEST(PictureFormats, ExtensionsNameTheirFormatInAnyCase) {
  for (const sw::FormatInfo& f : sw::PictureFormats()) {
    for (std::string_view e : f.extensions) {
      std::string upper(e);
      // The cast matters because toupper is undefined for negative values, which a plain char can
      // hold.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The dot in the folder name must not be mistaken for the start of the extension.
      EXPECT_EQ(sw::FormatFromExtension("/a.b/tile." + std::string(e)), f.format) << e;
      EXPECT_EQ(sw::FormatFromExtension("tile." + upper), f.format) << upper;
    }
    EXPECT_EQ(sw::FormatName(f.format), f.name);
  }
  // The order of the list is part of what is checked: BMP comes first.
  EXPECT_EQ(sw::PictureFormats().front().format, PictureFormat::kBmp);
  EXPECT_FALSE(sw::FormatFromExtension("tile"));
  EXPECT_FALSE(sw::FormatFromExtension("a.png/tile"));
  EXPECT_FALSE(sw::FormatFromExtension("tile.gif"));
}

}  // namespace

namespace {

// The PNG writer's bands depend on the picture alone: the same bytes on one
// thread as on several, and a file that reads back.
TEST(PictureWrite, PngBytesDoNotDependOnTheThreadCount) {
  // 700 x 900 pixels of 8 bytes are 5040000 bytes before compression.
  const Picture16 p = Pattern<Picture16>(700, 900, true);  // several bands of image data
  const AnyPicture any = p.Clone();
  Bytes one, many;
  // The same picture is encoded twice and only the thread count differs, so a difference in the
  // bytes can only come from how the work was divided.
  sw::RunWithThreads(1, [&] { one = sw::EncodePicture(PictureFormat::kPng, any); });
  sw::RunWithThreads(4, [&] { many = sw::EncodePicture(PictureFormat::kPng, any); });
  EXPECT_EQ(one, many);
  const sw::PictureFile back = sw::DecodePicture(many.data(), many.size());
  const Picture16& q = std::get<Picture16>(back.picture);
  ASSERT_EQ(q.PixelCount(), p.PixelCount());
  EXPECT_EQ(0, std::memcmp(q.Pixels(), p.Pixels(), p.PixelCount() * sizeof(Colour16)));
}

}  // namespace

namespace {

TEST(PictureWrite, AProfileAFormatCannotTakeIsReportedAsDropped) {
  TempFolder t;
  const Picture p = Pattern<Picture>(8, 8, false);
  sw::WriteOptions options;
  options.iccProfile = Bytes(300, 0x41);  // no ICC header: libpng will not embed it
  EXPECT_TRUE(sw::WritePicture(t / "a.png", p, options).droppedProfile);
  // Reading the file back confirms that the flag tells the truth and no profile was embedded.
  // TIFF, below, stores the same bytes as they are.
  EXPECT_TRUE(sw::ReadPicture(t / "a.png").iccProfile.empty());
  EXPECT_TRUE(sw::WritePicture(t / "a.tga", p, options).droppedProfile);
  EXPECT_TRUE(sw::WritePicture(t / "a.bmp", p, options).droppedProfile);
  EXPECT_FALSE(sw::WritePicture(t / "a.tif", p, options).droppedProfile);
  EXPECT_EQ(sw::ReadPicture(t / "a.tif").iccProfile, options.iccProfile);
}

}  // namespace

namespace {

// A large profile comes before the image data: the headers are still found.
TEST(PictureWrite, WebpWithALargeProfileReadsBack) {
  TempFolder t;
  const Picture p = Pattern<Picture>(33, 17, true);
  sw::WriteOptions options;
  options.iccProfile.resize(300000);
  for (std::size_t i = 0; i < options.iccProfile.size(); ++i) {
    // The values repeat only every 256 bytes, since 7 is odd: index 37 gives 259, stored as 3. A
    // profile that comes back shifted by a few bytes, or cut short, therefore does not compare
    // equal.
    options.iccProfile[i] = static_cast<std::uint8_t>(i * 7);
  }
  sw::WritePicture(t / "a.webp", p, options);
  const sw::PictureFile back = sw::ReadPicture(t / "a.webp");
  EXPECT_EQ(back.iccProfile, options.iccProfile);
  const Picture& q = std::get<Picture>(back.picture);
  EXPECT_TRUE(q.HasAlpha());
  EXPECT_EQ(0, std::memcmp(q.Pixels(), p.Pixels(), p.PixelCount() * 4));
}

}  // namespace
