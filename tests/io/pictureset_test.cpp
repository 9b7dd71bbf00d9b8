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

// Putting the files in place is the one step that can still fail once every
// file is written (a name taken meanwhile): those already replaced get their
// old content back, a new one goes again, and nothing hidden stays behind.
TEST(PictureSet, AFailurePuttingOneInPlaceTakesBackThoseBeforeIt) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporaries" : "named temporaries");
    swtest::ScratchFolder folder;
    const std::string first = folder.File("first.png");
    const std::string added = folder.File("added.bmp");
    const std::string last = folder.File("last.png");
    sw::WritePicture(first, Gradient(5, 5, 1));
    sw::WritePicture(last, Gradient(5, 5, 2));
    const std::string before = Bytes(first);
    const sw::Picture tile = Gradient(6, 4, 9);
    std::vector<sw::PictureOutput> outputs = {
        {first, &tile, {}}, {added, &tile, {}}, {last, &tile, {}}};
    for (auto& o : outputs) o.options.replace.unnamedTemporary = unnamed;
    const auto takeLastName = [&](std::size_t i) {
      if (i != 2) return;
      fs::remove(last);
      fs::create_directories(last + "/in-the-way");
    };
    EXPECT_THROW(sw::WritePictureSet(outputs, takeLastName), sw::Error);
    EXPECT_EQ(Bytes(first), before);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
      left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"first.png", "last.png"}));
    EXPECT_TRUE(fs::is_directory(last));
  }
}

// With nothing failing, the old files kept aside on the way are gone.
TEST(PictureSet, ReplacingLeavesNoKeptCopies) {
  swtest::ScratchFolder folder;
  const std::string first = folder.File("first.png");
  sw::WritePicture(first, Gradient(5, 5, 1));
  const sw::Picture tile = Gradient(6, 4, 9);
  sw::WritePictureSet({{first, &tile, {}}, {folder.File("second.png"), &tile, {}}});
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.Path()))
    left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"first.png", "second.png"}));
  EXPECT_TRUE(swtest::SamePicture(std::get<sw::Picture>(sw::ReadPicture(first).picture), tile));
}

}  // namespace
