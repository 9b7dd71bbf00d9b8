// Hostile files and streams, per reader: each case is a way to make a reader
// hang, allocate from a header's claim, work for minutes or show a library's
// internals, and what the reader must do instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/picture.h"
#include "io/hostile_fixtures.h"
#include "io/picturefile.h"
#include "support/scratch.h"

namespace {

using hostile::Bytes;
using sw::AnyPicture;
using sw::Picture;
using sw::PictureFormat;
using swtest::ScratchFolder;

struct Outcome {
  bool failed = false;
  std::string message, reason;
  sw::PictureFile file;
};

Outcome DecodeBoth(const Bytes& bytes, const std::string& path, bool fromMemory,
                   const sw::ReadOptions& options = {}) {
  Outcome o;
  try {
    if (fromMemory) {
      o.file = sw::DecodePicture(bytes.data(), bytes.size(), options);
    } else {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      o.file = sw::ReadPicture(path, options);
    }
  } catch (const sw::Error& e) {
    o.failed = true;
    o.message = e.what();
    o.reason = e.Reason();
  }
  return o;
}

Picture Noise(int w, int h) {
  Picture p(w, h);
  std::uint32_t s = 7;
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    s = s * 1103515245u + 12345u;
    p.Pixels()[i] = s >> 8 & 0xFFFFFF;
  }
  return p;
}

Bytes SmallWebp() {
  return sw::EncodePicture(PictureFormat::kWebp, AnyPicture(Noise(13, 7)));
}

// What every failing case shares: one of the program's messages, a reason in
// the reader's own words that starts with the format, and no library's
// function names, line counters or wrapped figures in it.
void ExpectOwnReason(const Outcome& o, std::string_view message, const std::string& reasonPart) {
  ASSERT_TRUE(o.failed);
  EXPECT_EQ(o.message, message) << o.reason;
  EXPECT_NE(o.reason.find(reasonPart), std::string::npos) << o.reason;
  static const std::regex internals(
      "TIFF[A-Z][A-Za-z]+|[A-Z][A-Za-z]+Decode|scanline|4294967295|Sorry|Read error");
  EXPECT_FALSE(std::regex_search(o.reason, internals)) << o.reason;
}

struct HostileCase {
  const char* name;
  Bytes bytes;
  std::string_view message;  // empty: the file reads
  std::string reasonPart;
};

void RunTable(const std::vector<HostileCase>& cases) {
  ScratchFolder t("hostile");
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool fromMemory : {false, true}) {
      SCOPED_TRACE(fromMemory ? "from memory" : "from the file");
      testing::internal::CaptureStderr();
      const Outcome o = DecodeBoth(c.bytes, t.File(c.name), fromMemory);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      if (c.message.empty()) {
        EXPECT_FALSE(o.failed) << o.message << ": " << o.reason;
      } else {
        ExpectOwnReason(o, c.message, c.reasonPart);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// WebP

TEST(HostileWebp, ChunkWalksEndWhateverTheSizesSay) {
  const Bytes webp = SmallWebp();
  using namespace sw::msg;
  Bytes cutInsideJunk = hostile::WebpUnknownChunk(webp, 13, 7, 9000);
  cutInsideJunk.resize(5000);
  RunTable({
      // Before: the walk added 0xFFFFFFF8 + 8 in 32 bits and never moved on.
      {"wrapping_chunk", hostile::WebpWrappingChunk(webp, 13, 7), kStreamRead,
       "WebP: file cut short: a chunk of 4294967288 bytes at byte 4138"},
      {"cut_inside_unknown", cutInsideJunk, kStreamRead, "WebP: file cut short"},
      {"unknown_chunk", hostile::WebpUnknownChunk(webp, 13, 7, 5001), {}, ""},
  });
}

// An empty ICCP chunk is no profile (and no copy of nothing to nowhere).
TEST(HostileWebp, EmptyProfileReadsAsNone) {
  const Bytes webp = SmallWebp();
  const Bytes file = hostile::WebpEmptyProfile(webp, 13, 7);
  ScratchFolder t("hostile");
  for (bool fromMemory : {false, true}) {
    const Outcome o = DecodeBoth(file, t.File("empty.webp"), fromMemory);
    ASSERT_FALSE(o.failed) << o.reason;
    EXPECT_TRUE(o.file.iccProfile.empty());
    EXPECT_EQ(std::get<Picture>(o.file.picture).Width(), 13);
  }
}

// The file path reads only the chunks it decodes: an unknown chunk of any
// size before the image costs nothing, and the pixels are the image's.
TEST(HostileWebp, ALargeUnknownChunkReadsAsThePlainFile) {
  const Picture p = Noise(13, 7);
  const Bytes webp = sw::EncodePicture(PictureFormat::kWebp, AnyPicture(p.Clone()));
  const Bytes big = hostile::WebpUnknownChunk(webp, 13, 7, std::size_t{24} << 20);
  ScratchFolder t("hostile");
  for (bool fromMemory : {false, true}) {
    const Outcome o = DecodeBoth(big, t.File("big.webp"), fromMemory);
    ASSERT_FALSE(o.failed) << o.reason;
    const Picture& got = std::get<Picture>(o.file.picture);
    ASSERT_EQ(got.PixelCount(), p.PixelCount());
    EXPECT_EQ(std::memcmp(got.Pixels(), p.Pixels(), p.PixelCount() * 4), 0);
  }
}

// ---------------------------------------------------------------------------
// JPEG

TEST(HostileJpeg, ScansPastTheCapAreRefused) {
  using namespace sw::msg;
  RunTable({
      // Before: up to 1000 scans were decoded, each a pass over every block.
      {"sixty_scans", hostile::JpegScans(64, 64, 60), kInvalidBitmap,
       "JPEG: more than 48 progressive scans"},
      {"fifty_scans_large", hostile::JpegScans(2048, 2048, 49), kInvalidBitmap,
       "JPEG: more than 48 progressive scans"},
      {"ten_scans", hostile::JpegScans(24, 16, 9), {}, ""},
      {"cap_scans", hostile::JpegScans(24, 16, 47), {}, ""},
  });
}

TEST(HostileJpeg, AProgressiveFileWithinTheCapDecodes) {
  ScratchFolder t("hostile");
  const Outcome o = DecodeBoth(hostile::JpegScans(24, 16, 9), t.File("ten.jpg"), false);
  ASSERT_FALSE(o.failed) << o.reason;
  const Picture& p = std::get<Picture>(o.file.picture);
  ASSERT_EQ(p.Width(), 24);
  ASSERT_EQ(p.Height(), 16);
  for (std::size_t i = 0; i < p.PixelCount(); ++i) ASSERT_EQ(p.Pixels()[i], 0x808080u) << i;
}

// ---------------------------------------------------------------------------
// TIFF

TEST(HostileTiff, FailuresSayWhatIsWrongInTheReadersWords) {
  using namespace sw::msg;
  const Bytes tilePastEnd = [] {
    for (const auto& s : hostile::Seeds(SmallWebp(), 13, 7)) {
      if (std::string(s.name) == "tile_past_end") return s.bytes;
    }
    return Bytes{};
  }();
  RunTable({
      // Before: a 1 GB row buffer zero-filled before the read failed.
      {"samples_65535", hostile::BuildTiff(hostile::GreyTiff(16384, 1, 65535)), kInvalidBitmap,
       "TIFF: 65535 samples a pixel; at most 16 are read"},
      {"samples_17", hostile::BuildTiff(hostile::GreyTiff(4, 4, 17)), kInvalidBitmap,
       "TIFF: 17 samples a pixel"},
      {"strip_past_end", hostile::BuildTiff(hostile::GreyTiff(128, 128, 1, 16384)), kStreamRead,
       "TIFF: file cut short: strip 1 of 2 (row 1 of 128) needs bytes 122 to 8314, the file "
       "has 4218 bytes"},
      {"deflate_damaged", hostile::BuildTiff(hostile::GreyTiff(8, 8, 1, -1, 8)), kStreamRead,
       "TIFF: the Deflate data of strip 1 of 1 (row 1 of 8) (64 bytes at byte 122) is damaged"},
      {"no_height", hostile::TiffWithoutTag(hostile::GreyTiff(8, 8, 1), 257), kInvalidBitmap,
       "TIFF: the header or the first image directory is damaged"},
      {"directory_past_end", hostile::Bytes{'I', 'I', 42, 0, 0, 1, 0, 0}, kStreamRead,
       "TIFF: file cut short: the file of 8 bytes ends inside"},
      {"tile_past_end", tilePastEnd, kStreamRead, "TIFF: file cut short: tile 1 of 1"},
      {"mask", hostile::TiffWithTag(hostile::GreyTiff(8, 8, 1), 262, 4), kInvalidBitmap,
       "TIFF: a transparency mask of 8-bit samples, 1 a pixel, is not read"},
      {"extra_samples", hostile::BuildTiff(hostile::GreyTiff(5, 3, 3)), {}, ""},
  });
}

// Extra samples of no stated meaning are skipped: the picture is the grey.
TEST(HostileTiff, ExtraSamplesAreSkipped) {
  ScratchFolder t("hostile");
  const hostile::TiffLayout layout = hostile::GreyTiff(5, 3, 3);
  const Outcome o = DecodeBoth(hostile::BuildTiff(layout), t.File("extra.tif"), false);
  ASSERT_FALSE(o.failed) << o.reason;
  const Picture& p = std::get<Picture>(o.file.picture);
  ASSERT_EQ(p.Width(), 5);
  EXPECT_FALSE(p.HasAlpha());
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const std::uint32_t g = layout.data[static_cast<std::size_t>(y * 5 + x) * 3];
      EXPECT_EQ(p.Row(y)[x], g | g << 8 | g << 16) << x << "," << y;
    }
  }
}

// Float samples: every value not finite is refused with where it is; sizes
// the file cannot hold are refused before the picture is allocated.
TEST(HostileTiff, FloatFilesAreRefusedWithTheirFault) {
  using namespace sw::msg;
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::vector<float> grey{0.5f, kNaN, 0.25f, 0.0f};
  const std::vector<float> rgbInf{0, 0, 0, 1, 1, 1, 2, -kInf, 2, 3, 3, 3};
  const std::vector<float> alphaInf{0, 0, 0, 1, 0, 0, 0, kInf};
  hostile::TiffLayout half = hostile::FloatTiff(2, 2, 1, {0, 0});
  for (hostile::TiffEntry& e : half.entries) {
    if (e.tag == 258) e.values = {16};
  }
  hostile::TiffLayout planes = hostile::FloatTiff(2, 2, 3, rgbInf);
  planes.entries.insert(planes.entries.begin() + 8, {284, 3, {2}});
  RunTable({
      {"float_nan", hostile::BuildTiff(hostile::FloatTiff(2, 2, 1, grey)), kInvalidBitmap,
       "TIFF: a NaN in channel Y at (1, 0)"},
      {"float_minus_infinity", hostile::BuildTiff(hostile::FloatTiff(2, 2, 3, rgbInf)),
       kInvalidBitmap, "TIFF: an infinite value in channel G at (0, 1)"},
      {"float_alpha_infinity", hostile::BuildTiff(hostile::FloatTiff(2, 1, 4, alphaInf)),
       kInvalidBitmap, "TIFF: an infinite value in channel A at (1, 0)"},
      {"float_half", hostile::BuildTiff(half), kInvalidBitmap,
       "TIFF: 16-bit floating-point samples are not read (32-bit ones are)"},
      {"float_planes", hostile::BuildTiff(planes), kInvalidBitmap,
       "TIFF: floating-point samples in separate planes are not read"},
      // Before any allocation: the file cannot hold the pixels.
      {"float_cut", hostile::BuildTiff(hostile::FloatTiff(4096, 4096, 4, grey, 1 << 28)),
       kStreamRead, "TIFF: file cut short: 4096 x 4096 uncompressed pixels of 16 bytes need"},
      {"float_deflate_damaged",
       hostile::TiffWithTag(hostile::FloatTiff(2, 2, 1, {0.5f, 8.0f, -1.0f, 0}), 259, 8),
       kStreamRead, "TIFF: the Deflate data of strip 1 of 1 (row 1 of 2) (16 bytes at byte"},
      // Before any allocation: 2^31 pixels of 16 bytes from a 200-byte file.
      {"float_huge", hostile::BuildTiff(hostile::FloatTiff(65536, 32768, 4, grey)),
       kSystemResources, "TIFF: "},
      {"float_reads",
       hostile::BuildTiff(hostile::FloatTiff(2, 2, 1, {0.5f, 8.0f, -1.0f, 0})),
       {},
       ""},
  });
}

// ---------------------------------------------------------------------------
// Pipes and devices

// Writes `head`, then `fill` bytes of `byte`, into a pipe until the reader
// closes its end; counts what got in.
class PipeWriter {
 public:
  PipeWriter(Bytes head, std::uint64_t fill, std::uint8_t byte) {
    signal(SIGPIPE, SIG_IGN);
    if (pipe(fds_) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this, head = std::move(head), fill, byte] {
      std::vector<std::uint8_t> block(1 << 16, byte);
      if (!WriteAll(head.data(), head.size())) return Done();
      for (std::uint64_t left = fill; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (!WriteAll(block.data(), n)) break;
        left -= n;
      }
      Done();
    });
  }
  ~PipeWriter() { CloseReader(); }
  std::string Path() const { return "/dev/fd/" + std::to_string(fds_[0]); }
  // The reader is done: what it has not read is never read.
  std::uint64_t CloseReader() {
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
    if (thread_.joinable()) thread_.join();
    return written_;
  }

 private:
  bool WriteAll(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const ssize_t put = write(fds_[1], p, n);
      if (put <= 0) return false;
      written_ += static_cast<std::uint64_t>(put);
      p += put;
      n -= static_cast<std::size_t>(put);
    }
    return true;
  }
  void Done() { close(fds_[1]); }
  int fds_[2] = {-1, -1};
  std::atomic<std::uint64_t> written_{0};
  std::thread thread_;
};

Bytes PngHead(std::uint32_t w, std::uint32_t h) {
  // The signature and an IHDR (its CRC is not looked at before the limit).
  Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  hostile::Be(b, 13, 4);
  hostile::Append(b, "IHDR");
  hostile::Be(b, w, 4);
  hostile::Be(b, h, 4);
  b.insert(b.end(), {8, 6, 0, 0, 0});
  hostile::Be(b, 0, 4);
  return b;
}

Bytes ExrHead(std::uint32_t w, std::uint32_t h) {
  // The magic, version 2, and a data window as the only attribute.
  Bytes b{0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
  hostile::Append(b, std::string("dataWindow\0box2i\0", 17));
  hostile::Le(b, 16, 4);
  for (const std::uint32_t v : {0u, 0u, w - 1, h - 1}) hostile::Le(b, v, 4);
  b.push_back(0);
  return b;
}

Outcome ReadPath(const std::string& path, const sw::ReadOptions& options = {}) {
  Outcome o;
  try {
    o.file = sw::ReadPicture(path, options);
  } catch (const sw::Error& e) {
    o.failed = true;
    o.message = e.what();
    o.reason = e.Reason();
  }
  return o;
}

TEST(HostileStream, ContentIsLookedAtBeforeTheStreamIsReadOn) {
  constexpr std::uint64_t kEndless = std::uint64_t{512} << 20;  // "endless" here
  constexpr std::uint64_t kHeadAtMost = std::uint64_t{4} << 20;
  struct StreamCase {
    const char* name;
    Bytes head;
    std::uint8_t fill;
    std::string_view message;
    std::string reasonPart;
    std::uint64_t readAtMost;  // bytes the reader may take before it refuses
  };
  using namespace sw::msg;
  const std::vector<StreamCase> cases = {
      // Before: /dev/zero was read until memory ran out.
      {"zeros", {}, 0, kInvalidBitmap, "the content is none of the forms read", kHeadAtMost},
      {"text", {}, 'x', kInvalidBitmap, "the content is none of the forms read", kHeadAtMost},
      {"png_too_large", PngHead(100000, 100000), 0, kSystemResources,
       "PNG: 100000 x 100000 pixels, more than", kHeadAtMost},
      {"png_goes_on", PngHead(16, 16), 0, kInvalidBitmap,
       "PNG: the stream goes on past 67112992 bytes, more than a 16 x 16 picture takes",
       std::uint64_t{80} << 20},
      {"exr_too_large", ExrHead(100000, 100000), 0, kSystemResources,
       "OpenEXR: 100000 x 100000 pixels, more than", kHeadAtMost},
      {"exr_goes_on", ExrHead(16, 16), 0, kInvalidBitmap,
       "OpenEXR: the stream goes on past 67141664 bytes, more than a 16 x 16 picture takes",
       std::uint64_t{80} << 20},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    PipeWriter writer(c.head, kEndless, c.fill);
    const Outcome o = ReadPath(writer.Path());
    const std::uint64_t written = writer.CloseReader();
    ExpectOwnReason(o, c.message, c.reasonPart);
    // What the pipe holds unread is at most its buffer (1 MiB at most).
    EXPECT_LT(written, c.readAtMost + (std::uint64_t{1} << 20));
  }
}

// A named pipe blocks the reader until a writer comes; then it is read.
TEST(HostileStream, AFifoWhoseWriterComesLaterIsRead) {
  ScratchFolder t("hostile");
  const std::string fifo = t.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Bytes png = sw::EncodePicture(PictureFormat::kPng, AnyPicture(Noise(30, 20)));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < png.size()) {
      const ssize_t n = write(fd, png.data() + done, png.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  const Outcome o = ReadPath(fifo);
  writer.join();
  ASSERT_FALSE(o.failed) << o.reason;
  EXPECT_EQ(o.file.format, PictureFormat::kPng);
  EXPECT_EQ(std::get<Picture>(o.file.picture).Width(), 30);
}

// A stream within its bound reads as the file does, of every format.
TEST(HostileStream, PicturesOfEveryFormatReadFromAPipe) {
  for (PictureFormat f :
       {PictureFormat::kBmp, PictureFormat::kPng, PictureFormat::kJpeg, PictureFormat::kWebp,
        PictureFormat::kTiff, PictureFormat::kTga, PictureFormat::kExr}) {
    SCOPED_TRACE(std::string(sw::FormatName(f)));
    const Bytes file = sw::EncodePicture(f, AnyPicture(Noise(300, 200)));
    PipeWriter writer(file, 0, 0);
    const Outcome o = ReadPath(writer.Path());
    ASSERT_FALSE(o.failed) << o.message << ": " << o.reason;
    EXPECT_EQ(o.file.format, f);
    const auto width = std::visit([](const auto& p) { return p.Width(); }, o.file.picture);
    EXPECT_EQ(width, 300);
  }
}

}  // namespace
