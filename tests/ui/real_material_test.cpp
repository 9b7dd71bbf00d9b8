// Real photographed materials (tests/data/material: a colour, a normal and
// data maps of one size) folded by the window and by the command line: the
// tile size and origin found on the guide, and every map Save Material As
// writes, the same bytes as `seamwright-cli material` writes with the same
// settings. SEAMWRIGHT_MATERIAL_DIR names another folder of sets (the
// full-size maps bench/collect_material.sh collects); with
// SEAMWRIGHT_MATERIAL_TIMES set each run's time is printed.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/composition.h"
#include "engine/error.h"
#include "platform/settings.h"
#include "support/error_boxes.h"
#include "support/event_waits.h"
#include "support/scratch.h"
#include "support/scripted_dialogs.h"
#include "ui/mainform_support.h"
#include "ui/swmain.h"
#include "ui/toolspanel.h"

namespace {

using namespace swtest;
namespace fs = std::filesystem;

class MaterialDialogs : public ScriptedFileDialogs {
 public:
  std::optional<std::vector<std::string>> RunOpenFiles(QWidget*) override { return openFiles; }
  std::optional<std::string> RunFolder(QWidget*, const std::vector<std::string>&) override {
    return folder;
  }
  std::vector<std::string> openFiles;
  std::string folder;
};

class MaterialForm : public sw::TSwMainForm {
 public:
  MaterialForm() : TSwMainForm(std::make_unique<MaterialDialogs>()) {}
  MaterialDialogs& Scripted() { return static_cast<MaterialDialogs&>(Dialogs()); }
};

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path SetsFolder() {
  const char* other = std::getenv("SEAMWRIGHT_MATERIAL_DIR");
  return other != nullptr && *other != '\0'
             ? fs::path(other)
             : fs::path(SEAMWRIGHT_SOURCE_DIR) / "tests/data/material";
}

// Each folder of the sets folder is one material: its pictures, by name.
std::vector<std::vector<std::string>> Sets() {
  std::vector<std::vector<std::string>> sets;
  for (const auto& dir : fs::directory_iterator(SetsFolder())) {
    if (!dir.is_directory()) continue;
    std::vector<std::string> maps;
    for (const auto& f : fs::directory_iterator(dir.path())) {
      if (f.is_regular_file() && f.path().extension() != ".md") maps.push_back(f.path().string());
    }
    std::sort(maps.begin(), maps.end());
    if (!maps.empty()) sets.push_back(maps);
  }
  std::sort(sets.begin(), sets.end());
  return sets;
}

bool Timed() {
  const char* t = std::getenv("SEAMWRIGHT_MATERIAL_TIMES");
  return t != nullptr && *t != '\0';
}

// The Tools panel's remembered choices as at first start, before and after.
struct FirstStart {
  FirstStart() { Forget(); }
  ~FirstStart() { Forget(); }
  static void Forget() {
    for (const char* key :
         {"Window/ToolsPanel", "Window/LiveUpdate", "ToolsPanel/FlattenLighting",
          "ToolsPanel/Equalize", "ToolsPanel/SeamPolish", "ToolsPanel/AlsoOrigin"})
      sw::WriteSetting(QString::fromLatin1(key), false);
    sw::WriteSetting(QStringLiteral("ToolsPanel/Method"), QStringLiteral("group"));
  }
};

struct Case {
  const char* cliMethod;
  int method;
  bool polish;
};
const Case kCases[] = {
    {"fade-mix", sw::MethodFadeMix, false},
    {"balanced-blend", sw::MethodBalancedBlend, false},
    {"seam-cut", sw::MethodSeamCut, true},
};

// Every set, every method: the window (Find Tile Size with Also Origin on a
// region inside the maps, Execute, Save Material As) against the command
// line's --tile auto --origin auto on that region.
TEST(RealMaterial, TheWindowSavesTheBytesTheCommandLineWrites) {
  const std::string cli = SEAMWRIGHT_BINARY_DIR "/cli/seamwright-cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "no " << cli;
  const auto sets = Sets();
  ASSERT_FALSE(sets.empty()) << "no material in " << SetsFolder();
  FirstStart firstStart;
  ScratchFolder scratch{"seamwright-real-material"};
  for (const auto& maps : sets) {
    const std::string set = fs::path(maps[0]).parent_path().filename();
    SCOPED_TRACE(set);
    MaterialForm form;
    form.show();
    form.Scripted().openFiles = maps;
    ErrorBoxRecorder boxes;
    sw::RunGuarded([&] { form.Open1Click(); });
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
    ASSERT_NE(form.MapSelector, nullptr);
    ASSERT_EQ(form.MapSelector->count(), static_cast<int>(maps.size()));
    // A region an eighth in from every side: room for the origin to move.
    const int w = form.Sx->Value(), h = form.Sy->Value();
    const int ox = w / 8, oy = h / 8, sx = w - 2 * ox, sy = h - 2 * oy;
    form.Sx->SetValue(sx);
    form.Sy->SetValue(sy);
    form.Ox->SetValue(ox);
    form.Oy->SetValue(oy);
    form.ToolsPanel1->setChecked(true);
    form.ToolsPanel->AlsoOrigin->setChecked(true);
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.cliMethod);
      form.Method->SetItemIndex(c.method);
      form.ToolsPanel->ChooseMethod(c.method);
      form.ToolsPanel->SeamPolish->setChecked(c.polish);
      // Back to the region as typed: Find Tile Size starts from it each time.
      form.Ox->SetValue(ox);
      form.Oy->SetValue(oy);
      QElapsedTimer clock;
      clock.start();
      form.ToolsPanel->FindTileSize->click();
      ASSERT_TRUE(WaitFor([&] {
        return !form.ToolsPanel->PeriodFound->text().startsWith(QStringLiteral("Measuring"));
      }));
      Settle();
      const qint64 found = clock.elapsed();
      sw::RunGuarded([&] { form.Execute1Click(); });
      ASSERT_TRUE(form.SaveMaterialAs1->isEnabled());
      const fs::path window = scratch.Path() / set / c.cliMethod / "window";
      const fs::path line = scratch.Path() / set / c.cliMethod / "cli";
      fs::create_directories(window);
      form.Scripted().folder = window.string();
      sw::RunGuarded([&] { form.SaveMaterialAs1Click(); });
      ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
      const qint64 windowTime = clock.elapsed();

      std::string command = cli + " material";
      for (const std::string& m : maps) command += " '" + m + "'";
      command += " -o '" + line.string() + "' --region " + std::to_string(ox) + "," +
                 std::to_string(oy) + "," + std::to_string(sx) + "," + std::to_string(sy) +
                 " --tile auto --origin auto --method " + c.cliMethod;
      if (c.polish) command += " --polish";
      clock.restart();
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const qint64 cliTime = clock.elapsed();
      if (Timed()) {
        std::printf("%s %s: window %.2f s (find %.2f s), cli %.2f s; tile %dx%d at %d,%d\n",
                    set.c_str(), c.cliMethod, windowTime / 1e3, found / 1e3, cliTime / 1e3,
                    form.Dx->Value(), form.Dy->Value(), form.Ox->Value(), form.Oy->Value());
      }
      for (const std::string& m : maps) {
        const std::string name = fs::path(m).filename();
        SCOPED_TRACE(name);
        const std::string saved = Bytes(window / name);
        EXPECT_FALSE(saved.empty());
        EXPECT_TRUE(saved == Bytes(line / name)) << "the window's and the command line's differ";
      }
    }
    form.ToolsPanel1->setChecked(false);
  }
}

}  // namespace
