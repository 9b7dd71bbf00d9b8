/*
 * Checks that pictures written as BMP files come back pixel for pixel, through the program's own
 * reader, through the raw bytes and through Pillow, and that a failed write leaves the target as
 * it was. The tests share a fixture that gives each its own scratch folder, whose listing reveals
 * stray temporary files. Some tests change state of the whole process, such as the umask, the file
 * size limit or the memory provider. They keep the result in a variable and restore that state
 * before checking it, so that later tests and GoogleTest's own output are not affected.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/buffer.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "io/bmpdecode.h"
#include "io/bmpfile.h"
#include "support/messages.h"
#include "support/pictures.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using sw::Colour;
using sw::Picture;
using swtest::MessageOf;

class BmpWrite : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  // Names in the folder, so that a left-over temporary file shows.
  std::vector<std::string> Listing() const { return scratch_.Listing(); }
  swtest::ScratchFolder scratch_{"bmp-write"};
  // Refers into scratch_, so it must stay declared after it: members are initialised in order of
  // declaration.
  const fs::path& dir_ = scratch_.Path();
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// in the caller's check.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteText(const std::string& file, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // caller goes on.
  std::ofstream(file, std::ios::binary) << text;
}

// Distinct colours per pixel, red unlike blue, so flips and swaps show.
Picture Pattern(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t r = (x * 37 + y * 11 + 5) & 0xFF, g = (y * 53 + 17) & 0xFF,
                          b = (x * 13 + y * 29 + 200) & 0xFF;
      // Red is the low byte and blue the high one: pixel (0, 0) has r = 5, g = 17, b = 200 and is
      // stored as 0xC81105.
      p.WritePixel(x, y, r | g << 8 | b << 16);
    }
  }
  return p;
}

// Reads a little-endian number of up to 4 bytes, starting from its highest byte: 36 00 00 00 gives
// 0x36 = 54. The cast keeps a char above 0x7F from being sign-extended into the upper bits. The
// caller must know that the bytes exist.
std::uint32_t Field(const std::string& file, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(file[at + i]);
  return v;
}

// Widths 1 to 4 need 1, 2, 3 and 0 bytes of row padding, which covers each possible amount; 1001
// adds a long row.
const std::pair<int, int> kSizes[] = {{1, 1}, {2, 3}, {3, 2}, {4, 2}, {5, 4}, {7, 3}, {1001, 3}};

TEST_F(BmpWrite, RoundTripsWithTheDocumentedLayout) {
  for (auto [w, h] : kSizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const Picture original = Pattern(w, h);
    const std::string file = Path("tile.bmp");
    sw::WriteBmpFile(file, original);
    Picture back;
    sw::ReadBmpFile(file, back);
    EXPECT_TRUE(swtest::SamePicture(back, original));

    // A round trip alone would also pass if writer and reader shared a mistake, so the bytes are
    // checked on their own.
    const std::string bytes = ReadAll(file);
    const std::size_t stride = (3 * static_cast<std::size_t>(w) + 3) / 4 * 4;
    // Must be an ASSERT: the lines below index into the bytes and rely on this size. A width of 5
    // gives a stride of (15 + 3) / 4 * 4 = 16.
    ASSERT_EQ(bytes.size(), 54 + stride * h);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(Field(bytes, 2, 4), bytes.size());
    EXPECT_EQ(Field(bytes, 10, 4), 54u);  // pixel offset
    EXPECT_EQ(Field(bytes, 14, 4), 40u);  // BITMAPINFOHEADER
    EXPECT_EQ(Field(bytes, 18, 4), static_cast<std::uint32_t>(w));
    EXPECT_EQ(Field(bytes, 22, 4), static_cast<std::uint32_t>(h));  // positive: bottom-up
    EXPECT_EQ(Field(bytes, 28, 2), 24u);
    EXPECT_EQ(Field(bytes, 30, 4), 0u);  // uncompressed
    // Bottom-up, B G R: the first stored pixel is the bottom-left one.
    const Colour bottomLeft = original.ReadPixel(0, h - 1);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[54]), bottomLeft >> 16 & 0xFF);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[56]), bottomLeft & 0xFF);
    // Row padding is zero.
    for (int r = 0; r < h; ++r)
      for (std::size_t i = 3 * w; i < stride; ++i) EXPECT_EQ(bytes[54 + r * stride + i], 0);
  }
  // Each size was written over the last one under the same name, so one entry means that no
  // replacement left a temporary file.
  EXPECT_EQ(Listing(), std::vector<std::string>{"tile.bmp"});
}

// Alpha never reaches the file: the picture's colours are 0x00BBGGRR, and
// stray high bits must not spill into the next pixel or the padding.
TEST_F(BmpWrite, HighBitsOfAColourAreDropped) {
  Picture p = Pattern(3, 2);
  Picture withAlpha = p.Clone();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) withAlpha.WritePixel(x, y, p.ReadPixel(x, y) | 0xFF000000u);
  sw::WriteBmpFile(Path("a.bmp"), withAlpha);
  Picture back;
  sw::ReadBmpFile(Path("a.bmp"), back);
  EXPECT_TRUE(swtest::SamePicture(back, p));
}

// An independent decoder reads our files as we mean them.
TEST_F(BmpWrite, PillowReadsTheSamePixels) {
  std::string python;
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    const std::string probe = std::string(candidate) + " -c 'import PIL.Image' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) {
      python = candidate;
      break;
    }
  }
  if (python.empty()) GTEST_SKIP() << "no Python with PIL here";
  for (auto [w, h] : kSizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const Picture original = Pattern(w, h);
    const std::string file = Path("tile.bmp");
    const std::string rgb = Path("tile.rgb");
    sw::WriteBmpFile(file, original);
    // The format is passed to save() by name, so the .rgb ending does not choose it. PPM then
    // gives plain R, G, B bytes.
    const std::string command = python +
                                " -c 'import sys; from PIL import Image; "
                                "Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2], "
                                "\"ppm\")' '" +
                                file + "' '" + rgb + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string ppm = ReadAll(rgb);
    const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    ASSERT_EQ(ppm.size(), header.size() + 3 * static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // PPM rows run from the top and have no padding, unlike the BMP rows, so the offset
        // follows from y * w + x.
        const std::size_t at = header.size() + 3 * (static_cast<std::size_t>(y) * w + x);
        const Colour c = static_cast<std::uint8_t>(ppm[at]) |
                         static_cast<std::uint8_t>(ppm[at + 1]) << 8 |
                         static_cast<Colour>(static_cast<std::uint8_t>(ppm[at + 2])) << 16;
        ASSERT_EQ(c, original.ReadPixel(x, y)) << "at (" << x << ", " << y << ")";
      }
    }
  }
}

TEST_F(BmpWrite, ReplacesAnExistingFileWhole) {
  const std::string file = Path("tile.bmp");
  // Much longer than the 90 bytes of the new file, so writing over it without truncation would
  // leave a tail.
  WriteText(file, std::string(100000, 'x'));
  sw::WriteBmpFile(file, Pattern(3, 3));
  EXPECT_EQ(ReadAll(file).size(), 54u + 12 * 3);
}

// ---- Failures: the message, and the file that was there stays whole. ----

TEST_F(BmpWrite, EmptyPictureIsRefusedAndNothingIsCreated) {
  EXPECT_EQ(MessageOf([&] { sw::WriteBmpFile(Path("empty.bmp"), Picture()); }),
            sw::msg::kInvalidBitmap);
  EXPECT_TRUE(Listing().empty());
}

TEST_F(BmpWrite, MissingFolderCannotBeCreated) {
  const std::string file = Path("no-such-folder/tile.bmp");
  EXPECT_EQ(MessageOf([&] { sw::WriteBmpFile(file, Pattern(3, 3)); }),
            sw::msg::Format(sw::msg::kCannotCreateFile, file));
  EXPECT_TRUE(Listing().empty());
}

TEST_F(BmpWrite, RelativeNameIsShownAsFullPath) {
  const std::string name = "no-such-folder-here/tile.bmp";
  EXPECT_EQ(MessageOf([&] { sw::WriteBmpFile(name, Pattern(1, 1)); }),
            sw::msg::Format(sw::msg::kCannotCreateFile, (fs::current_path() / name).string()));
}

TEST_F(BmpWrite, FolderAsTargetCannotBeCreated) {
  const std::string target = Path("folder.bmp");
  fs::create_directory(target);
  WriteText(Path("folder.bmp/inside"), "keep");
  EXPECT_EQ(MessageOf([&] { sw::WriteBmpFile(target, Pattern(3, 3)); }),
            sw::msg::Format(sw::msg::kCannotCreateFile, target));
  EXPECT_EQ(ReadAll(Path("folder.bmp/inside")), "keep");
  EXPECT_EQ(Listing(), std::vector<std::string>{"folder.bmp"});
}

TEST_F(BmpWrite, WriteProtectedFileIsKept) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const std::string file = Path("tile.bmp");
  WriteText(file, "old content");
  // The folder stays writable, so renaming a new file over this one would succeed; the error shows
  // that the file's own permission is respected.
  chmod(file.c_str(), 0444);
  EXPECT_EQ(MessageOf([&] { sw::WriteBmpFile(file, Pattern(3, 3)); }),
            sw::msg::Format(sw::msg::kCannotCreateFile, file));
  EXPECT_EQ(ReadAll(file), "old content");
}

TEST_F(BmpWrite, ReadOnlyFolderKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write in any folder";
  const std::string file = Path("tile.bmp");
  WriteText(file, "old content");
  // Now the file is writable but no entry can be added to its folder. The write must fail and not
  // fall back to overwriting the old file in place.
  chmod(dir_.c_str(), 0555);
  EXPECT_EQ(MessageOf([&] { sw::WriteBmpFile(file, Pattern(3, 3)); }),
            sw::msg::Format(sw::msg::kCannotCreateFile, file));
  // Write permission has to come back, or the scratch folder could not be emptied.
  chmod(dir_.c_str(), 0755);
  EXPECT_EQ(ReadAll(file), "old content");
  EXPECT_EQ(Listing(), std::vector<std::string>{"tile.bmp"});
}

// A write that fails half way (here the file size limit, which makes write()
// fail with EFBIG as a full disk fails with ENOSPC) leaves the old file as it
// was and no temporary file behind.
TEST_F(BmpWrite, FailedWriteKeepsTheOldFile) {
  const std::string file = Path("tile.bmp");
  WriteText(file, "old content");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; when it is ignored, write() returns the error instead.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Just the soft limit is lowered, so it can be raised again without privileges. The picture
  // needs 54 + 900 * 200 = 180054 bytes, far beyond it.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string message = MessageOf([&] { sw::WriteBmpFile(file, Pattern(300, 200)); });
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(message, sw::msg::kStreamWrite);
  EXPECT_EQ(ReadAll(file), "old content");
  EXPECT_EQ(Listing(), std::vector<std::string>{"tile.bmp"});
}

// A device is written straight to (there is no file to keep); a full one
// reports the write error.
TEST_F(BmpWrite, FullDeviceGivesTheWriteError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(MessageOf([&] { sw::WriteBmpFile("/dev/full", Pattern(3, 3)); }),
            sw::msg::kStreamWrite);
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(MessageOf([&] { sw::bmp::EncodeBmpToFd(fd, Pattern(3, 3)); }), sw::msg::kStreamWrite);
  close(fd);
}

// ---- What replacing keeps: permissions and links. ----

TEST_F(BmpWrite, ReplacedFileKeepsItsPermissions) {
  const std::string file = Path("tile.bmp");
  WriteText(file, "old");
  // 0640 differs from the 0600 of an mkstemp file and from the 0644 that a umask of 022 leaves, so
  // neither passes by accident.
  chmod(file.c_str(), 0640);
  sw::WriteBmpFile(file, Pattern(3, 3));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(BmpWrite, NewFileFollowsTheUmask) {
  // A new file's usual 0666 without the bits of 027 is 0640.
  const mode_t old = umask(027);
  sw::WriteBmpFile(Path("new.bmp"), Pattern(3, 3));
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(Path("new.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(BmpWrite, SymbolicLinkStaysALink) {
  const std::string real = Path("real.bmp");
  const std::string link = Path("link.bmp");
  WriteText(real, "old");
  // The relative target is resolved from the link's own folder. Renaming a new file onto the
  // link's name would turn the link into a plain file and leave real.bmp old.
  fs::create_symlink("real.bmp", link);
  sw::WriteBmpFile(link, Pattern(5, 2));
  EXPECT_TRUE(fs::is_symlink(link));
  Picture back;
  sw::ReadBmpFile(real, back);
  EXPECT_TRUE(swtest::SamePicture(back, Pattern(5, 2)));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"link.bmp", "real.bmp"}));
}

// The encoder's row buffer goes through the memory check: a row wider than
// the room there is fails with the message before anything is written.
std::uint64_t OneMiB() {
  return 1 << 20;
}

TEST_F(BmpWrite, TheRowBufferIsCheckedLikeAPicture) {
  // Built before the room is narrowed, so that just the write runs under the limit: 524288 * 3 =
  // 1572864 bytes against 1048576.
  const Picture wide = Pattern(1 << 19, 1);  // a 1.5 MiB row
  const std::string file = Path("wide.bmp");
  sw::SetMemoryRoomProvider(&OneMiB);
  const std::string message = MessageOf([&] { sw::WriteBmpFile(file, wide); });
  sw::SetMemoryRoomProvider(nullptr);
  EXPECT_EQ(message, sw::msg::kSystemResources);
  EXPECT_TRUE(Listing().empty());
  // The same write now succeeds, which shows that the narrowed room alone caused the failure. The
  // row length is a multiple of 4, so the size has no padding in it.
  sw::WriteBmpFile(file, wide);
  EXPECT_EQ(fs::file_size(file), 54u + 3 * (1u << 19));
}

}  // namespace
