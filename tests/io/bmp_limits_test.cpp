// What a file may make the reader do: the pixel limit for compressed data,
// reading no more than the headers claim, and sources that are not regular
// files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/error.h"
#include "engine/messages.h"
#include "io/bmp_fixtures.h"
#include "io/bmpdecode.h"
#include "io/bmpfile.h"

namespace {

namespace fs = std::filesystem;
using bmptest::BmpSpec;
using bmptest::Bytes;
using sw::Picture;

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "bmp-limits-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // The bytes, then `sparseTo` bytes in all (a hole that costs no disk).
  std::string Write(const std::string& name, const Bytes& bytes, off_t sparseTo = 0) const {
    const std::string file = (path_ / name).string();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (sparseTo > 0) truncate(file.c_str(), sparseTo);
    return file;
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const sw::Error& e) {
    return e.what();
  }
  return "(no error)";
}

// Bytes this process has read through read() and pread() so far.
std::uint64_t BytesRead() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// An RLE8 picture of w x h with palette entry 1 = 0x0000FF: one run of
// `run` pixels, then an end of bitmap, then end-of-bitmap codes up to
// `streamBytes` (enough for the stream's reach to cover w and h).
Bytes RleBomb(int w, int h, int run, std::size_t streamBytes) {
  BmpSpec s;
  s.width = w;
  s.height = h;
  s.bits = 8;
  s.compression = bmptest::kRle8;
  s.palette = {0x000000, 0x0000FF};
  s.clrUsed = 2;
  if (run > 0) s.pixels = {static_cast<std::uint8_t>(run), 1};
  while (s.pixels.size() < streamBytes) {
    s.pixels.push_back(0);
    s.pixels.push_back(1);
  }
  return bmptest::BuildBmp(s);
}

// Enough stream for a reach of n pixels (each two bytes reach 255).
std::size_t StreamFor(int n) {
  return static_cast<std::size_t>(n) / 255 * 2 + 4;
}

// ---- Compressed data: the pixel limit. ----

// Tiny files that describe gigabytes: refused by the default limit before
// anything of their size is allocated (these once allocated 1, 3 and 8 GiB).
TEST(BmpLimits, TinyCompressedFilesCannotAskForGigabytes) {
  TempFolder dir;
  struct Case {
    int w, h;
  } cases[] = {{16385, 16384}, {20000, 20000}, {46341, 46341}};
  for (const Case& c : cases) {
    const Bytes file = RleBomb(c.w, c.h, 200, StreamFor(std::max(c.w, c.h)));
    ASSERT_LT(file.size(), 1000u);
    Picture p;
    EXPECT_EQ(MessageOf([&] { sw::ReadBmpFile(dir.Write("bomb.bmp", file), p); }),
              sw::msg::kSystemResources)
        << c.w << " x " << c.h;
    EXPECT_EQ(MessageOf([&] { sw::bmp::DecodeBmp(file.data(), file.size(), p); }),
              sw::msg::kSystemResources);
    EXPECT_TRUE(p.IsEmpty());
  }
}

// The limit is the caller's to set: up to it a picture reads, past it not;
// uncompressed pictures are bounded by their file instead.
TEST(BmpLimits, TheLimitIsAnOptionForCompressedDataOnly) {
  TempFolder dir;
  sw::ReadOptions options;
  options.maxPixels = 40 * 30;
  const std::string atLimit = dir.Write("at.bmp", RleBomb(40, 30, 40, 8));
  const std::string pastLimit = dir.Write("past.bmp", RleBomb(40, 31, 40, 8));
  Picture p;
  sw::ReadBmpFile(atLimit, p, options);
  EXPECT_EQ(p.Width(), 40);
  EXPECT_EQ(p.ReadPixel(39, 29), 0x0000FFu);  // the run, in the bottom row
  EXPECT_EQ(p.ReadPixel(0, 0), 0u);           // what no code set: palette entry 0
  EXPECT_EQ(MessageOf([&] { sw::ReadBmpFile(pastLimit, p, options); }), sw::msg::kSystemResources);
  EXPECT_EQ(p.Height(), 30);  // the picture held is kept

  const bmptest::Fixture big = bmptest::Indexed("Big8Bit", 40, 8, 301, 300, false, 256, 0);
  sw::ReadBmpFile(dir.Write("big.bmp", big.file), p, options);  // 90300 pixels, over the limit
  EXPECT_EQ(p.Width(), 301);
}

// A stream that sets no pixel before its end describes no picture; an end
// of bitmap after some pixels still ends a valid one early.
TEST(BmpLimits, AStreamThatSetsNoPixelIsNoPicture) {
  TempFolder dir;
  Picture p;
  for (const Bytes& file : {RleBomb(3, 2, 0, 2), RleBomb(16384, 16384, 0, StreamFor(16384))}) {
    EXPECT_EQ(MessageOf([&] { sw::ReadBmpFile(dir.Write("nothing.bmp", file), p); }),
              sw::msg::kInvalidBitmap);
  }
  // End of line and delta codes alone set nothing either.
  BmpSpec s;
  s.width = 3;
  s.height = 3;
  s.bits = 8;
  s.compression = bmptest::kRle8;
  s.palette = {0x000000, 0x0000FF};
  s.pixels = {0, 0, 0, 2, 1, 1, 0, 1};
  const Bytes moves = bmptest::BuildBmp(s);
  EXPECT_EQ(MessageOf([&] { sw::bmp::DecodeBmp(moves.data(), moves.size(), p); }),
            sw::msg::kInvalidBitmap);
  sw::ReadBmpFile(dir.Write("early.bmp", RleBomb(3, 2, 2, 4)), p);
  EXPECT_EQ(p.ReadPixel(1, 1), 0x0000FFu);
  EXPECT_EQ(p.ReadPixel(2, 1), 0u);
  EXPECT_TRUE(p.Width() == 3 && p.Height() == 2);
}

// ---- Only what the headers claim is read. ----

TEST(BmpLimits, ALargeFileIsReadOnlyAsFarAsItsHeadersClaim) {
  TempFolder dir;
  const off_t kLarge = off_t{3} << 30;  // sparse: no disk, but 3 GB to read
  Bytes text(100, 'x');
  const Bytes small24 = bmptest::BuildBmp([] {
    BmpSpec s;
    s.width = 3;
    s.height = 2;
    s.pixels = Bytes(8 * 2, 0x40);
    return s;
  }());
  struct Case {
    const char* name;
    Bytes head;
    std::string_view message;  // empty: reads
  } cases[] = {
      {"NoBitmap", text, sw::msg::kInvalidBitmap},
      {"Uncompressed", small24, {}},
      {"Rle", RleBomb(3, 2, 3, 4), {}},
  };
  for (const Case& c : cases) {
    const std::string file = dir.Write(std::string(c.name) + ".bmp", c.head, kLarge);
    Picture p;
    const std::uint64_t before = BytesRead();
    const std::string message = MessageOf([&] { sw::ReadBmpFile(file, p); });
    EXPECT_LT(BytesRead() - before, std::uint64_t{1} << 20) << c.name;
    if (c.message.empty()) {
      EXPECT_EQ(message, "(no error)") << c.name;
      EXPECT_EQ(p.Width(), 3) << c.name;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
    }
    fs::remove(file);
  }
}

TEST(BmpLimits, AnEndlessDeviceIsNoBitmap) {
  Picture p;
  const std::uint64_t before = BytesRead();
  EXPECT_EQ(MessageOf([&] { sw::ReadBmpFile("/dev/zero", p); }), sw::msg::kInvalidBitmap);
  EXPECT_LT(BytesRead() - before, std::uint64_t{1} << 20);
}

// A pipe that goes on after its picture: read as far as the picture, no more.
TEST(BmpLimits, APipeIsReadOnlyAsFarAsItsPicture) {
  TempFolder dir;
  const std::string fifo = dir.Path("pipe.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const bmptest::Fixture big = bmptest::Indexed("Big8Bit", 40, 8, 301, 300, false, 256, 0);
  const auto previous = signal(SIGPIPE, SIG_IGN);  // the writer learns of the end by EPIPE
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    std::size_t done = 0;
    while (done < big.file.size()) {
      const ssize_t n = write(fd, big.file.data() + done, big.file.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    const std::string junk(1 << 16, 'j');
    while (write(fd, junk.data(), junk.size()) > 0) {
    }
    close(fd);
  });
  Picture p;
  sw::ReadBmpFile(fifo, p);
  writer.join();
  signal(SIGPIPE, previous);
  EXPECT_EQ(p.Width(), 301);
  EXPECT_EQ(p.Height(), 300);
}

// ---- Sources that are not regular files, where the caller refuses them. ----

TEST(BmpLimits, PipesAndDevicesAreRefusedWithoutBlockingWhenAsked) {
  TempFolder dir;
  const std::string fifo = dir.Path("pipe.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening it plainly would wait
  sw::ReadOptions window;
  window.regularFilesOnly = true;
  for (const std::string& source : {fifo, std::string("/dev/zero")}) {
    Picture p;
    EXPECT_EQ(MessageOf([&] { sw::ReadBmpFile(source, p, window); }),
              sw::msg::Format(sw::msg::kCannotOpenFile, source));
  }
}

}  // namespace
