// Writes one file for each known way to attack a reader (the hostile files
// the readers' tests build) into FOLDER/<format>/, so every fuzz run starts
// from them and keeps checking them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/picture.h"
#include "io/hostile_fixtures.h"
#include "io/picturefile.h"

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
  return 0;
}
