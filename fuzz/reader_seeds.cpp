// Writes one file for each known way to attack a reader (the hostile files
// the readers' tests build) into FOLDER/<format>/, so every fuzz run starts
// from them and keeps checking them; and files of our own writers whose paths
// no other seed reaches: a PNG in several bands with its band index, and
// OpenEXR at float and half, with and without alpha.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/picture.h"
#include "io/hostile_fixtures.h"
#include "io/picturefile.h"

namespace {

bool Save(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Smooth content keeps the files small, so the fuzzer's mutations reach past
// the image data to the chunks after it.
bool WriteOwnSeeds(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "png");
  std::filesystem::create_directories(root / "exr");
  // 16-bit RGBA rows of 1440 bytes: 1000 rows make two bands of the writer's
  // 1 MiB, within the fuzz targets' pixel cap.
  sw::Picture16 banded(180, 1000);
  banded.SetHasAlpha(true);
  for (int y = 0; y < banded.Height(); ++y) {
    for (int x = 0; x < banded.Width(); ++x) {
      const auto r = static_cast<sw::Colour16>(x * 300);
      const auto g = static_cast<sw::Colour16>(y * 60);
      const auto b = static_cast<sw::Colour16>((x + y) * 50);
      banded.Row(y)[x] = r | g << 16 | b << 32 | sw::Colour16{0xFFFF} << 48;
    }
  }
  if (!Save(root / "png" / "own_banded16.png",
            sw::EncodePicture(sw::PictureFormat::kPng, sw::AnyPicture(banded.Clone())))) {
    return false;
  }
  sw::PictureF hdr(24, 16);
  for (int y = 0; y < hdr.Height(); ++y) {
    for (int x = 0; x < hdr.Width(); ++x) {
      hdr.Row(y)[x] = {x / 8.0f, -y / 16.0f, 0.25f, 1.0f - x / 32.0f};
    }
  }
  for (const bool alpha : {false, true}) {
    hdr.SetHasAlpha(alpha);
    for (const bool half : {false, true}) {
      sw::WriteOptions options;
      options.exrHalf = half;
      const std::string name =
          std::string("own_") + (half ? "half" : "float") + (alpha ? "_rgba" : "_rgb") + ".exr";
      const std::string path = (root / "exr" / name).string();
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      try {
        sw::EncodePictureToFd(fd, sw::PictureFormat::kExr, hdr, options);
      } catch (const sw::Error&) {
        close(fd);
        return false;
      }
      close(fd);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  sw::Picture picture(13, 7);
  for (std::size_t i = 0; i < picture.PixelCount(); ++i) {
    picture.Pixels()[i] = static_cast<sw::Colour>(i * 0x3F1D27u) & 0xFFFFFFu;
  }
  const hostile::Bytes webp =
      sw::EncodePicture(sw::PictureFormat::kWebp, sw::AnyPicture(std::move(picture)));
  for (const hostile::Seed& seed : hostile::Seeds(webp, 13, 7)) {
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / seed.format;
    std::filesystem::create_directories(folder);
    const std::string path = (folder / (std::string("hostile_") + seed.name)).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()),
              static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  if (!WriteOwnSeeds(argv[1])) {
    std::fprintf(stderr, "cannot write the writers' seeds into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
