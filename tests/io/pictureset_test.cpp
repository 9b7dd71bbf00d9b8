// Several pictures written as one: all of them, or none with every old file
// as it was.
#include "io/pictureset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/error.h"
#include "io/picturefile.h"
#include "support/pictures.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

sw::Picture Gradient(int w, int h, unsigned seed) {
  sw::Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.WritePixel(x, y, (x * seed + y * 3) & 0xffffff);
  return p;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PictureSet, WritesEveryPictureAtItsOwnDepthAndFormat) {
  swtest::ScratchFolder folder;
  const sw::Picture a = Gradient(9, 7, 5);
  sw::Picture16 b(9, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      b.WritePixel(x, y, sw::Colour16(x * 4001 + y * 77) * 0x100010001ull);
  const std::vector<sw::PictureOutput> outputs = {{folder.File("a.bmp"), &a, {}},
                                                  {folder.File("b.png"), &b, {}}};
  const std::vector<sw::WriteResult> results = sw::WritePictureSet(outputs);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].format, sw::PictureFormat::kBmp);
  EXPECT_EQ(results[1].format, sw::PictureFormat::kPng);
  EXPECT_TRUE(
      swtest::SamePicture(std::get<sw::Picture>(sw::ReadPicture(folder.File("a.bmp")).picture), a));
  EXPECT_TRUE(swtest::SamePicture(
      std::get<sw::Picture16>(sw::ReadPicture(folder.File("b.png")).picture), b));
}

// A failure at any output, its file opened or its picture encoded, replaces
// none of the files, whether named or unnamed temporaries are used.
TEST(PictureSet, AFailureAnywhereLeavesEveryFileAsItWas) {
  struct Case {
    const char* name;
    bool unnamed;
    bool folderInTheWay;  // else a picture too large for its format
  };
  for (const Case& c :
       {Case{"folder in the way", true, true}, Case{"named temporaries", false, true},
        Case{"too large for TGA", true, false}}) {
    SCOPED_TRACE(c.name);
    swtest::ScratchFolder folder;
    const std::string old = folder.File("first.png");
    sw::WritePicture(old, Gradient(5, 5, 1));
    const std::string before = Bytes(old);
    const sw::Picture small = Gradient(6, 4, 9);
    const sw::Picture wide(c.folderInTheWay ? 4 : 65536, 1);
    std::string last = folder.File("last.tga");
    if (c.folderInTheWay) fs::create_directories(last);
    std::vector<sw::PictureOutput> outputs = {
        {old, &small, {}}, {folder.File("second.bmp"), &small, {}}, {last, &wide, {}}};
    for (auto& o : outputs) o.options.replace.unnamedTemporary = c.unnamed;
    EXPECT_THROW(sw::WritePictureSet(outputs), sw::Error);
    EXPECT_EQ(Bytes(old), before);
    EXPECT_FALSE(fs::exists(folder.File("second.bmp")));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
      left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected =
        c.folderInTheWay ? std::vector<std::string>{"first.png", "last.tga"}
                         : std::vector<std::string>{"first.png"};
    EXPECT_EQ(left, expected);
  }
}

}  // namespace
