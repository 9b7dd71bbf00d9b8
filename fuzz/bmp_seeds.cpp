// Writes the reader's test fixtures as files: the fuzz target's seed corpus.
#include <cstdio>
#include <fstream>
#include <string>

#include "io/bmp_fixtures.h"

// Dumps each fixture's bytes unchanged into an existing FOLDER, overwriting files of the same
// name; stops at the first failure.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  for (const auto& f : bmptest::AllFixtures()) {
    const std::string path = std::string(argv[1]) + "/" + f.name + ".bmp";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.file.data()),
              static_cast<std::streamsize>(f.file.size()));
    // A failed open also leaves the stream failed, so a missing folder ends up here.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
