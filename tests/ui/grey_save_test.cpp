// The window's Save keeps a grey file's grey: the tile of a grey source (or of
// a material's grey map on show) is saved grey where the format holds grey,
// as seamwright-cli writes it; BMP and a colour source are saved as ever.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/picture.h"
#include "io/picturefile.h"
#include "platform/settings.h"
#include "support/scratch.h"
#include "support/scripted_dialogs.h"
#include "ui/swmain.h"

namespace {

namespace fs = std::filesystem;

class GreyDialogs : public swtest::ScriptedFileDialogs {
 public:
  // Hands out the first queued list and empties the queue, so a test queues one list for each
  // Open. With nothing queued there is no answer.
  std::optional<std::vector<std::string>> RunOpenFiles(QWidget*) override {
    if (openFiles.empty()) return std::nullopt;
    auto answer = openFiles.front();
    openFiles.clear();
    return answer;
  }
  std::vector<std::vector<std::string>> openFiles;
};

class GreyForm : public sw::TSwMainForm {
 public:
  GreyForm() : TSwMainForm(std::make_unique<GreyDialogs>()) {}
  // The cast holds because the constructor passes a GreyDialogs.
  GreyDialogs& Scripted() { return static_cast<GreyDialogs&>(Dialogs()); }
};

constexpr int kW = 48, kH = 40;

sw::Picture GreyPicture() {
  sw::Picture p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The same value goes into all three channels: x = 2, y = 3 gives 74 + 33 + 6 = 113, the
      // pixel 0x717171.
      const unsigned v = (x * 37 + y * 11 + x * y) % 256;
      p.WritePixel(x, y, v | v << 8 | v << 16);
    }
  return p;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The colour type follows the 8-byte signature, the 8 bytes of the header chunk's length and type,
// width and height of 4 bytes each and the bit depth, which puts it at byte 25. 0 is grey, 2 is
// RGB; a shorter or missing file gives -1.
int PngColourType(const std::string& path) {
  const std::string bytes = Bytes(path);
  return bytes.size() > 25 ? static_cast<unsigned char>(bytes[25]) : -1;
}

class WindowGreySave : public ::testing::Test {
 protected:
  void SetUp() override {
    Forget();
    sw::WriteOptions grey;
    // Both files get the same pixels; only this option makes the first one a grey file.
    grey.layout.grey = true;
    sw::WritePicture(folder.File("rock_roughness.png"), GreyPicture(), grey);
    sw::WritePicture(folder.File("rgb.png"), GreyPicture());
    form.show();
  }
  // Clears the settings again for the next test, whose window is a member and so is built before
  // its SetUp runs.
  void TearDown() override { Forget(); }
  // Live Update and the panel's passes as at first start.
  static void Forget() {
    for (const char* key : {"Window/ToolsPanel", "Window/LiveUpdate", "ToolsPanel/FlattenLighting",
                            "ToolsPanel/Equalize", "ToolsPanel/SeamPolish"})
      sw::WriteSetting(QString::fromLatin1(key), false);
  }
  void SaveAs(const std::string& path) {
    form.Scripted().saveAnswers.push_back(path);
    form.SaveAs1Click();
  }

  swtest::ScratchFolder folder{"seamwright-grey-save"};
  GreyForm form;
};

TEST_F(WindowGreySave, AGreySourcesTileIsSavedAsTheCommandLineWritesIt) {
  form.OpenNamedFile(folder.File("rock_roughness.png"));
  form.TileSize32();
  form.Execute1Click();
  SaveAs(folder.File("t.png"));
  EXPECT_EQ(PngColourType(folder.File("t.png")), 0);
  const std::string cli = SEAMWRIGHT_BINARY_DIR "/cli/seamwright-cli";
  // The comparison is made only where the command line program has been built.
  if (fs::exists(cli)) {
    const std::string command = cli + " '" + folder.File("rock_roughness.png") + "' -o '" +
                                folder.File("cli.png") + "' --tile 32,32";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(Bytes(folder.File("t.png")), Bytes(folder.File("cli.png")));
  }
  // BMP as ever: the bytes of the same tile from a colour source.
  SaveAs(folder.File("t.bmp"));
  // Kept for the end of the test: both sources have equal pixels, so their BMP tiles must match
  // byte for byte.
  const std::string greyBmp = Bytes(folder.File("t.bmp"));
  // A colour source opened next forgets the grey.
  form.OpenNamedFile(folder.File("rgb.png"));
  // Chosen again, since opening a picture sets the size controls from it.
  form.TileSize32();
  form.Execute1Click();
  SaveAs(folder.File("c.png"));
  EXPECT_EQ(PngColourType(folder.File("c.png")), 2);
  SaveAs(folder.File("c.bmp"));
  EXPECT_EQ(Bytes(folder.File("c.bmp")), greyBmp);
}

TEST_F(WindowGreySave, AMaterialsGreyMapOnShowIsSavedGrey) {
  sw::Picture albedo(kW, kH);
  // The factor stays below 50, so no channel carries into the next: the lowest reaches 0x40 + 3 *
  // 49 = 211.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) albedo.WritePixel(x, y, 0x203040u + 0x010203u * ((x + y) % 50));
  sw::WritePicture(folder.File("rock_albedo.png"), albedo);
  form.Scripted().openFiles.push_back(
      {folder.File("rock_albedo.png"), folder.File("rock_roughness.png")});
  form.Open1Click();
  ASSERT_NE(form.MapSelector, nullptr);
  form.TileSize32();
  form.Execute1Click();
  SaveAs(folder.File("albedo.png"));
  EXPECT_EQ(PngColourType(folder.File("albedo.png")), 2);
  // Sends what a user's choice of the second map sends. Save then follows the map on show, with no
  // further Execute.
  emit form.MapSelector->activated(1);
  SaveAs(folder.File("roughness.png"));
  EXPECT_EQ(PngColourType(folder.File("roughness.png")), 0);
}

}  // namespace
