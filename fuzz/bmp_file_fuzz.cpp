// libFuzzer target for the BMP reader's file level: the headers read on their
// own, the banded decode of files over 64 KiB, the RLE stream read only as far
// as its picture could need. The input is the start of a file that is then
// made longer than 64 KiB (a reserved header field picks how much), and the
// file read must give exactly what decoding the same bytes from memory gives:
// the same picture, or the same message.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/error.h"
#include "io/bmpdecode.h"
#include "io/bmpfile.h"

namespace {

// Keeps each run within libFuzzer's memory budget, as in bmp_read_fuzz.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;
constexpr std::size_t kHead = std::size_t{64} << 10;

struct Outcome {
  sw::Picture picture;
  std::string error;
};

template <class Read>
Outcome Run(Read read) {
  Outcome o;
  try {
    read(o.picture);
  } catch (const sw::Error& e) {
    o.error = e.what();
    if (!o.picture.IsEmpty()) std::abort();  // a failed read must not hand over a picture
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("bmp-file-fuzz", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0) std::abort();

  // The file: the input, then zeros up to 64 KiB + 1 + 0..255 times 4 KiB
  // (the first reserved field's low byte), so every file takes the large path.
  const std::size_t extra = size > 6 ? data[6] : 0;
  const std::size_t fileSize = std::max(size, kHead + 1 + extra * 4096);
  std::basic_string<std::uint8_t> bytes(data, size);
  bytes.resize(fileSize, 0);
  if (ftruncate(fd, 0) != 0 ||
      pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }

  sw::ReadOptions options;
  options.maxPixels = kMaxPixels;
  const Outcome fromFile = Run([&](sw::Picture& p) { sw::ReadBmpFile(path, p, options); });
  const Outcome fromMemory =
      Run([&](sw::Picture& p) { sw::bmp::DecodeBmp(bytes.data(), bytes.size(), p, options); });

  if (fromFile.error != fromMemory.error) std::abort();
  if (!fromFile.error.empty()) return 0;
  const sw::Picture& a = fromFile.picture;
  const sw::Picture& b = fromMemory.picture;
  if (a.IsEmpty() || a.Width() != b.Width() || a.Height() != b.Height()) std::abort();
  if (!std::equal(a.Pixels(), a.Pixels() + a.PixelCount(), b.Pixels())) std::abort();
  return 0;
}
