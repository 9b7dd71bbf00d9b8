// A material in the window: several maps opened at once (by Open or a drop),
// each map's role from its name; the map selector above the pages; Execute
// folding every map as the material run folds it; Save Material As writing
// every tile or none; a single picture still opening as it always did.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QMimeData>
#include <QSpinBox>
#include <QTabWidget>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "cli/material_roles.h"
#include "engine/composition.h"
#include "engine/error.h"
#include "io/picturefile.h"
#include "job/material.h"
#include "platform/errorbox.h"
#include "platform/settings.h"
#include "support/error_boxes.h"
#include "support/event_waits.h"
#include "support/pictures.h"
#include "support/recording_bar.h"
#include "support/scratch.h"
#include "support/scripted_dialogs.h"
#include "ui/fileintake.h"
#include "ui/fullpicture.h"
#include "ui/mainform_support.h"
#include "ui/maproles.h"
#include "ui/swmain.h"
#include "ui/toolspanel.h"

namespace {

using namespace swtest;
namespace fs = std::filesystem;

// Scripted dialogs that also answer Open with several files and the folder
// dialog of Save Material As.
class MaterialDialogs : public ScriptedFileDialogs {
 public:
  std::optional<std::vector<std::string>> RunOpenFiles(QWidget*) override {
    if (openFiles.empty()) return std::nullopt;
    auto answer = openFiles.front();
    openFiles.pop_front();
    return answer;
  }
  std::optional<std::string> RunFolder(QWidget*, const std::vector<std::string>& names) override {
    folderNames = names;
    if (folders.empty()) return std::nullopt;
    auto answer = folders.front();
    folders.pop_front();
    return answer;
  }
  std::deque<std::vector<std::string>> openFiles;
  std::deque<std::string> folders;
  std::vector<std::string> folderNames;
};

// The roles of maps whose names give none are answered from a script too
// (nothing left: cancelled), each question kept.
class MaterialForm : public sw::TSwMainForm {
 public:
  MaterialForm() : TSwMainForm(std::make_unique<MaterialDialogs>()) {
    AskRoles = [this](const sw::RoleQuestion& question) -> sw::RoleAnswer {
      questions.push_back(question);
      if (roleAnswers.empty()) return std::nullopt;
      sw::RoleAnswer answer = roleAnswers.front();
      roleAnswers.pop_front();
      return answer;
    };
  }
  MaterialDialogs& Scripted() { return static_cast<MaterialDialogs&>(Dialogs()); }
  std::deque<sw::RoleAnswer> roleAnswers;
  std::vector<sw::RoleQuestion> questions;
};

constexpr int kW = 48, kH = 40;

sw::Picture ColourMap() {
  sw::Picture p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      p.WritePixel(
          x, y,
          static_cast<sw::Colour>((x * 5 + 20) | (y * 6 + 10) << 8 | ((x * y) % 200 + 30) << 16));
  return p;
}

// Vectors tilting across the map, at 16 bits: its tile comes back at 16.
sw::Picture16 NormalMap() {
  sw::Picture16 p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double nx = std::sin(x * 0.3) * 0.5, ny = std::cos(y * 0.25) * 0.4;
      const double nz = std::sqrt(1 - nx * nx - ny * ny);
      auto q = [](double n) { return static_cast<sw::Colour16>((n + 1) / 2 * 65535 + 0.5); };
      p.WritePixel(x, y, q(nx) | q(ny) << 16 | q(nz) << 32);
    }
  return p;
}

sw::Picture GreyMap() {
  sw::Picture p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const unsigned v = (x * 37 + y * 11) % 256;
      p.WritePixel(x, y, v | v << 8 | v << 16);
    }
  return p;
}

// Heights in metres, below 0 and above 1 (values no integer map holds), one
// channel's worth in every channel.
sw::PictureF HeightMap() {
  sw::PictureF p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float h = -0.25f + 2.0f * static_cast<float>((x * 7 + y * 3) % 61) / 60 +
                      static_cast<float>(x) / 4096;
      p.WritePixel(x, y, {h, h, h, 0});
    }
  return p;
}

::testing::AssertionResult SameFloats(const sw::PictureF& actual, const sw::PictureF& expected) {
  if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
    return ::testing::AssertionFailure() << "size " << actual.Width() << "x" << actual.Height();
  for (int y = 0; y < actual.Height(); ++y)
    for (int x = 0; x < actual.Width(); ++x) {
      const sw::ColourF a = actual.ReadPixel(x, y), e = expected.ReadPixel(x, y);
      if (!(a == e)) {
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << a.r << ", expected " << e.r;
      }
    }
  return ::testing::AssertionSuccess();
}

sw::PictureF ReadFloats(const std::string& path) {
  sw::ReadOptions floats;
  floats.keepFloat = true;
  sw::PictureFile file = sw::ReadPicture(path, floats);
  if (!file.floatPicture) {
    ADD_FAILURE() << path << " holds no floats";
    return {};
  }
  return std::move(*file.floatPicture);
}

// What a page shows of a float picture: its 16-bit copy, clamped.
sw::Picture Shown(const sw::PictureF& picture) {
  sw::Picture display;
  sw::MakeDisplayCopy(sw::Narrow16(picture), display);
  return display;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The window's remembered choices as at first start, before and after each
// test (the panel and Live Update are remembered).
struct FirstStart {
  FirstStart() { Forget(); }
  ~FirstStart() { Forget(); }
  static void Forget() {
    for (const char* key : {"Window/ToolsPanel", "Window/LiveUpdate", "ToolsPanel/FlattenLighting",
                            "ToolsPanel/Equalize", "ToolsPanel/SeamPolish"})
      sw::WriteSetting(QString::fromLatin1(key), false);
  }
};

class MaterialWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    maps = {folder.File("rock_basecolor.png"), folder.File("rock_normal.png"),
            folder.File("rock_roughness.png")};
    sw::WritePicture(maps[0], ColourMap());
    sw::WritePicture(maps[1], NormalMap());
    // A grey file, as a scanned data map is: its tile is saved grey.
    sw::WriteOptions grey;
    grey.layout.grey = true;
    sw::WritePicture(maps[2], GreyMap(), grey);
    form.show();
  }

  // Opens `files` through Open, as the dialog gives several.
  void Open(const std::vector<std::string>& files) {
    form.Scripted().openFiles.push_back(files);
    sw::RunGuarded([&] { form.Open1Click(); });
  }

  // The material run on the maps as read from their files, with the
  // window's settings written out as the command line takes them.
  sw::MaterialOutputs Expected(const sw::CompositionParams& s,
                               const std::function<void(sw::TileJob&)>& more = nullptr,
                               std::size_t guide = 0) {
    std::vector<sw::MaterialMap> in;
    for (std::size_t i = 0; i < maps.size(); ++i) {
      sw::MaterialMap m;
      m.name = maps[i];
      m.kind = kinds[i];
      sw::ReadOptions floats;
      floats.keepFloat = true;  // as the command line reads them
      sw::PictureFile file = sw::ReadPicture(maps[i], floats);
      if (file.floatPicture) {
        m.picture = std::move(*file.floatPicture);
      } else {
        std::visit([&](auto& p) { m.picture = std::move(p); }, file.picture);
      }
      in.push_back(std::move(m));
    }
    sw::TileJob job;
    job.region = sw::RegionLengths{sw::Length::Pixels(s.Ox), sw::Length::Pixels(s.Oy),
                                   sw::Length::Pixels(s.Sx), sw::Length::Pixels(s.Sy)};
    job.tile = sw::LengthPair{sw::Length::Pixels(s.Dx), sw::Length::Pixels(s.Dy)};
    job.shift = sw::LengthPair{sw::Length::Pixels(s.Mx), sw::Length::Pixels(s.My)};
    job.method = s.Method;
    job.pileToRight = s.PileToRight;
    job.pileToLower = s.PileToLower;
    job.maskSmooth = s.MaskSmooth;
    if (more) more(job);
    RecordingBar bar;
    return sw::RunMaterial(in, job, guide, bar);
  }

  // A float height map joins the set.
  std::string AddHeightMap() {
    const std::string height = folder.File("rock_height.exr");
    sw::WritePicture(height, HeightMap());
    maps.push_back(height);
    kinds.push_back(sw::MapKind::kData);
    return height;
  }

  FirstStart firstStart;
  ScratchFolder folder{"seamwright-material"};
  std::vector<std::string> maps;
  std::vector<sw::MapKind> kinds{sw::MapKind::kColour, sw::MapKind::kNormal, sw::MapKind::kData};
  MaterialForm form;
};

TEST_F(MaterialWindowTest, EveryMapIsFoldedAsTheMaterialRunFoldsIt) {
  Open(maps);
  ASSERT_NE(form.MapSelector, nullptr);
  EXPECT_TRUE(form.MapSelector->isVisibleTo(&form));
  ASSERT_EQ(form.MapSelector->count(), 3);
  EXPECT_EQ(form.MapSelector->itemText(0), QStringLiteral("basecolor: rock_basecolor.png"));
  EXPECT_EQ(form.MapSelector->itemText(1), QStringLiteral("normal: rock_normal.png"));
  EXPECT_EQ(form.MapSelector->itemText(2), QStringLiteral("roughness: rock_roughness.png"));
  EXPECT_EQ(form.MapSelector->currentIndex(), 0);
  // The selector sits above the pages, which start below it.
  EXPECT_LE(form.MapSelector->geometry().bottom(), form.ImagePage->geometry().top());
  // The guide decides the geometry: the fields are its picture's.
  EXPECT_EQ(form.Sx->Value(), kW);
  EXPECT_EQ(form.Sy->Value(), kH);
  EXPECT_FALSE(form.SaveMaterialAs1->isEnabled());

  struct Case {
    const char* name;
    int method;
  };
  for (const Case& c : {Case{"Fade Mix", sw::MethodFadeMix}, Case{"Paste", sw::MethodPaste},
                        Case{"Mask Edge Color", sw::MethodMaskEdgeColor}}) {
    SCOPED_TRACE(c.name);
    emit form.MapSelector->activated(0);
    form.Method->SetItemIndex(c.method);
    form.TileSize32();
    form.ShiftQuarter();
    form.Ox->SetValue(3);
    form.Execute1Click();
    EXPECT_TRUE(form.SaveMaterialAs1->isEnabled());
    const sw::MaterialOutputs expected = Expected(form.CurrentSettings());
    // The guide's tile on the Destination page, and its mask as a single run
    // of Mask Edge Color draws it.
    EXPECT_TRUE(
        SamePicture(form.DestImage->Picture(), std::get<sw::Picture>(expected.tiles[0].tile)));
    EXPECT_EQ(form.MaskImage->Picture().IsEmpty(), c.method != sw::MethodMaskEdgeColor);
    // Each other map on the pages once selected: its source and its tile.
    emit form.MapSelector->activated(2);
    EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), GreyMap()));
    EXPECT_TRUE(
        SamePicture(form.DestImage->Picture(), std::get<sw::Picture>(expected.tiles[2].tile)));
    EXPECT_EQ(form.TileImage->Picture().Width() % 32, 0);

    // Every tile at its own depth, as saved.
    const fs::path out = folder.Path() / c.name;
    fs::create_directories(out);
    form.Scripted().folders.push_back(out.string());
    ErrorBoxRecorder boxes;
    sw::RunGuarded([&] { form.SaveMaterialAs1Click(); });
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(
        form.Scripted().folderNames,
        (std::vector<std::string>{"rock_basecolor.png", "rock_normal.png", "rock_roughness.png"}));
    for (std::size_t i = 0; i < maps.size(); ++i) {
      SCOPED_TRACE(i);
      const sw::PictureFile saved = sw::ReadPicture((out / fs::path(maps[i]).filename()).string());
      std::visit(
          [&](const auto& tile) {
            using P = std::decay_t<decltype(tile)>;
            if constexpr (P::kFloat) {
              ADD_FAILURE() << "a float tile";
            } else {
              ASSERT_TRUE(std::holds_alternative<P>(saved.picture));
              EXPECT_TRUE(SamePicture(std::get<P>(saved.picture), tile));
            }
          },
          expected.tiles[i].tile);
    }
  }
  // The 16-bit normal map stays 16-bit.
  EXPECT_TRUE(std::holds_alternative<sw::Picture16>(
      sw::ReadPicture((folder.Path() / "Paste" / "rock_normal.png").string()).picture));
}

// The window's Save Material As and the command line's material command
// write the same files for the same settings.
TEST_F(MaterialWindowTest, TheWindowSavesTheBytesTheCommandLineWrites) {
  const std::string cli = SEAMWRIGHT_BINARY_DIR "/cli/seamwright-cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "no " << cli;
  AddHeightMap();  // read, folded and written at float by both
  Open(maps);
  form.Ox->SetValue(3);
  form.TileSize32();
  form.ShiftQuarter();
  form.Execute1Click();
  const fs::path window = folder.Path() / "window", line = folder.Path() / "cli";
  fs::create_directories(window);
  form.Scripted().folders.push_back(window.string());
  sw::RunGuarded([&] { form.SaveMaterialAs1Click(); });
  std::string command = cli + " material";
  for (const std::string& m : maps) command += " '" + m + "'";
  command += " -o '" + line.string() + "' --region 3,0,45,40 --tile 32,32 --shift 8,8";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const std::string& m : maps) {
    const std::string name = fs::path(m).filename();
    SCOPED_TRACE(name);
    const std::string saved = Bytes((window / name).string());
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(saved, Bytes((line / name).string()));
  }
  // The height tile as floats, its values past 1 kept.
  const sw::PictureF height = ReadFloats((window / "rock_height.exr").string());
  float highest = 0;
  for (std::size_t i = 0; i < height.PixelCount(); ++i)
    highest = std::max(highest, height.Pixels()[i].r);
  EXPECT_GT(highest, 1.0f);
  EXPECT_TRUE(sw::ReadPicture((window / "rock_roughness.png").string()).layout.grey);
}

// The Tools panel's passes reach every map as the command line gives them:
// the lighting flattened on the colour map alone (the window folds copies:
// its maps stay as read), Equalize likewise.
TEST_F(MaterialWindowTest, ThePanelsPassesFoldTheSetAsTheMaterialRunDoes) {
  Open(maps);
  form.TileSize32();
  form.ToolsPanel1->setChecked(true);
  struct Case {
    const char* name;
    bool flatten;
    int radius;
    bool equalize;
    bool polish = false;
  };
  for (const Case& c :
       {Case{"flattened, default radius", true, 0, false},
        Case{"flattened, radius 5", true, 5, false}, Case{"equalized", false, 0, true},
        Case{"polished", false, 0, false, true}}) {
    SCOPED_TRACE(c.name);
    form.ToolsPanel->FlattenLighting->setChecked(c.flatten);
    form.ToolsPanel->FlattenRadius->setValue(c.radius);
    form.ToolsPanel->Equalize->setChecked(c.equalize);
    form.ToolsPanel->SeamPolish->setChecked(c.polish);
    form.Execute1Click();
    const sw::MaterialOutputs expected = Expected(form.CurrentSettings(), [&](sw::TileJob& job) {
      if (c.flatten) job.flattenRadius = c.radius;
      if (c.equalize) job.equalizeRadius = 0;
      job.polish = c.polish;
      job.scores = true;
    });
    EXPECT_TRUE(
        SamePicture(form.DestImage->Picture(), std::get<sw::Picture>(expected.tiles[0].tile)));
    emit form.MapSelector->activated(2);
    EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), GreyMap()));
    EXPECT_TRUE(
        SamePicture(form.DestImage->Picture(), std::get<sw::Picture>(expected.tiles[2].tile)));
    emit form.MapSelector->activated(0);
    EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), ColourMap()));
  }
  form.ToolsPanel1->setChecked(false);
}

// Seam Polish reaches the normal map too (on its vectors): the set is made
// whole, with no box.
TEST_F(MaterialWindowTest, SeamPolishFoldsTheNormalMapToo) {
  Open(maps);
  form.TileSize32();
  form.ToolsPanel1->setChecked(true);
  form.ToolsPanel->SeamPolish->setChecked(true);
  ErrorBoxRecorder boxes;
  sw::RunGuarded([&] { form.Execute1Click(); });
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(form.SaveMaterialAs1->isEnabled());
  emit form.MapSelector->activated(1);
  EXPECT_FALSE(form.DestImage->Picture().IsEmpty());
  emit form.MapSelector->activated(0);
  form.ToolsPanel->SeamPolish->setChecked(false);
  form.ToolsPanel1->setChecked(false);
}

// Live Update runs on the guide alone: its results leave the other maps
// without a tile of their fold until Execute makes the set again.
TEST_F(MaterialWindowTest, LiveUpdateShowsTheGuideAndDropsTheOtherTiles) {
  Open(maps);
  form.TileSize32();
  form.Execute1Click();
  ASSERT_TRUE(form.SaveMaterialAs1->isEnabled());
  emit form.MapSelector->activated(1);
  form.LiveUpdate1->setChecked(true);
  form.ShiftHalf();
  ASSERT_TRUE(WaitFor([&] { return form.ShownSettings() == form.CurrentSettings(); }));
  EXPECT_FALSE(form.SaveMaterialAs1->isEnabled());
  EXPECT_TRUE(form.DestImage->Picture().IsEmpty());  // the normal map's tile is gone
  emit form.MapSelector->activated(0);
  EXPECT_FALSE(form.DestImage->Picture().IsEmpty());
  form.LiveUpdate1->setChecked(false);
  form.Execute1Click();
  EXPECT_TRUE(form.SaveMaterialAs1->isEnabled());
}

// Another map made the guide: Mask Edge Color weighs every map by its edge
// colour, and the fields and Find Tile Size read its picture.
TEST_F(MaterialWindowTest, AnotherMapMadeTheGuideDecidesTheWeights) {
  Open(maps);
  ASSERT_NE(form.GuideMap, nullptr);
  EXPECT_TRUE(form.GuideMap->isChecked());
  EXPECT_FALSE(form.GuideMap->isEnabled());
  form.Method->SetItemIndex(sw::MethodMaskEdgeColor);
  form.TileSize32();
  form.Execute1Click();
  emit form.MapSelector->activated(2);
  EXPECT_FALSE(form.GuideMap->isChecked());
  ASSERT_TRUE(form.GuideMap->isEnabled());
  form.GuideMap->click();
  EXPECT_TRUE(form.GuideMap->isChecked());
  EXPECT_FALSE(form.SaveMaterialAs1->isEnabled());  // the old guide's tiles went
  EXPECT_TRUE(form.DestImage->Picture().IsEmpty());
  EXPECT_EQ(form.Dx->Value(), 32);  // the fields stay
  EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), GreyMap()));
  form.Execute1Click();
  const sw::MaterialOutputs byGrey = Expected(form.CurrentSettings(), nullptr, 2);
  const sw::MaterialOutputs byColour = Expected(form.CurrentSettings(), nullptr, 0);
  ASSERT_FALSE(SamePicture(std::get<sw::Picture>(byGrey.tiles[0].tile),
                           std::get<sw::Picture>(byColour.tiles[0].tile)));
  EXPECT_TRUE(SamePicture(form.DestImage->Picture(), std::get<sw::Picture>(byGrey.tiles[2].tile)));
  emit form.MapSelector->activated(0);
  EXPECT_FALSE(form.GuideMap->isChecked());
  EXPECT_TRUE(SamePicture(form.DestImage->Picture(), std::get<sw::Picture>(byGrey.tiles[0].tile)));
}

TEST_F(MaterialWindowTest, AFailedSaveLeavesEveryFileAsItWas) {
  Open(maps);
  form.TileSize32();
  form.Execute1Click();
  const fs::path out = folder.Path() / "out";
  fs::create_directories(out);
  // An old tile that must survive, and a folder where the last tile would go.
  const std::string old = (out / "rock_basecolor.png").string();
  sw::WritePicture(old, GreyMap());
  const std::string before = Bytes(old);
  fs::create_directories(out / "rock_roughness.png");
  form.Scripted().folders.push_back(out.string());
  ErrorBoxRecorder boxes;
  sw::RunGuarded([&] { form.SaveMaterialAs1Click(); });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(Bytes(old), before);
  EXPECT_FALSE(fs::exists(out / "rock_normal.png"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"rock_basecolor.png", "rock_roughness.png"}));

  // Nor may the tiles replace the maps themselves.
  form.Scripted().folders.push_back(folder.Path().string());
  const std::string map = Bytes(maps[0]);
  sw::RunGuarded([&] { form.SaveMaterialAs1Click(); });
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_TRUE(boxes.boxes[1].text.contains(QStringLiteral("would replace the map")));
  EXPECT_EQ(Bytes(maps[0]), map);
}

TEST_F(MaterialWindowTest, ANameWithoutARoleIsRefusedAndTheWindowKeepsItsSource) {
  form.Scripted().openFiles.push_back({maps[0]});
  sw::RunGuarded([&] { form.Open1Click(); });
  form.TileSize32();
  const std::string odd = folder.File("rock_mystery.png");
  sw::WritePicture(odd, GreyMap());
  struct Case {
    const char* name;
    std::vector<std::string> files;
    QString message;
  };
  const Case cases[] = {
      {"no role",
       {maps[0], odd},
       QString::fromStdString(sw::cli::NoRoleMessage(odd)) + QLatin1Char('.')},
      {"two of one role", {maps[0], folder.File("rock_albedo.png")}, QString()},
  };
  sw::WritePicture(folder.File("rock_albedo.png"), ColourMap());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorBoxRecorder boxes;
    Open(c.files);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    if (!c.message.isEmpty()) {
      EXPECT_EQ(boxes.boxes[0].text, c.message);
    }
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("roles: basecolor, normal")) ||
                c.message.isEmpty());
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    // The single picture stays, with its fields and no selector.
    EXPECT_TRUE(form.MapSelector == nullptr || !form.MapSelector->isVisibleTo(&form));
    EXPECT_EQ(form.Dx->Value(), 32);
    EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), ColourMap()));
  }
  // The map without a role was asked for (and not given one); two maps
  // named for one role ask nothing.
  ASSERT_EQ(form.questions.size(), 1u);
  EXPECT_EQ(form.questions[0].files, std::vector<std::string>{odd});
  EXPECT_EQ(form.questions[0].namedFiles, std::vector<std::string>{maps[0]});
}

TEST_F(MaterialWindowTest, ASinglePictureAfterAMaterialShowsNoSelector) {
  const QRect pages = form.ImagePage->geometry();
  Open(maps);
  ASSERT_NE(form.MapSelector, nullptr);
  EXPECT_NE(form.ImagePage->geometry(), pages);
  form.Execute1Click();
  emit form.MapSelector->activated(1);
  Open({maps[2]});
  EXPECT_FALSE(form.MapSelector->isVisibleTo(&form));
  EXPECT_FALSE(form.GuideMap->isVisibleTo(&form));
  EXPECT_EQ(form.ImagePage->geometry(), pages);
  EXPECT_FALSE(form.SaveMaterialAs1->isEnabled());
  EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), GreyMap()));
  EXPECT_TRUE(form.DestImage->Picture().IsEmpty());
}

TEST_F(MaterialWindowTest, ADropOfSeveralFilesOpensThemAsOneMaterial) {
  QList<QUrl> urls;
  for (const std::string& m : maps) urls.append(QUrl::fromLocalFile(QString::fromStdString(m)));
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
  QApplication::processEvents();
  ASSERT_NE(form.MapSelector, nullptr);
  EXPECT_EQ(form.MapSelector->count(), 3);
  EXPECT_TRUE(form.MapSelector->isVisibleTo(&form));
}

// A float height map is folded at float, as the command line folds it: its
// pages show it clamped to 0..1, Save Material As and Save Destination As
// write its floats, as a map shown or as the guide.
TEST_F(MaterialWindowTest, AFloatHeightMapIsFoldedAndSavedAtFloat) {
  AddHeightMap();
  Open(maps);
  ASSERT_NE(form.MapSelector, nullptr);
  ASSERT_EQ(form.MapSelector->count(), 4);
  EXPECT_EQ(form.MapSelector->itemText(3), QStringLiteral("height: rock_height.exr"));
  emit form.MapSelector->activated(3);
  EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), Shown(HeightMap())));
  emit form.MapSelector->activated(0);
  form.TileSize32();
  form.ShiftQuarter();
  form.Execute1Click();
  {
    const sw::MaterialOutputs expected = Expected(form.CurrentSettings());
    const sw::PictureF& tile = std::get<sw::PictureF>(expected.tiles[3].tile);
    emit form.MapSelector->activated(3);
    EXPECT_TRUE(SamePicture(form.DestImage->Picture(), Shown(tile)));
    const fs::path out = folder.Path() / "set";
    fs::create_directories(out);
    form.Scripted().folders.push_back(out.string());
    ErrorBoxRecorder boxes;
    sw::RunGuarded([&] { form.SaveMaterialAs1Click(); });
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(SameFloats(ReadFloats((out / "rock_height.exr").string()), tile));
    // The map shown, saved alone: a float TIFF keeps the floats too.
    const std::string alone = folder.File("height_tile.tif");
    form.Scripted().saveAnswers.push_back(alone);
    sw::RunGuarded([&] { form.SaveAs1Click(); });
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(SameFloats(ReadFloats(alone), tile));
  }

  // The height map as the guide: its 16-bit copy is the window's source,
  // its floats are what the set is folded from.
  ASSERT_TRUE(form.GuideMap->isEnabled());
  form.GuideMap->click();
  EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), Shown(HeightMap())));
  form.Execute1Click();
  const sw::MaterialOutputs expected = Expected(form.CurrentSettings(), nullptr, 3);
  const sw::PictureF& tile = std::get<sw::PictureF>(expected.tiles[3].tile);
  EXPECT_TRUE(SamePicture(form.DestImage->Picture(), Shown(tile)));
  const std::string guide = folder.File("guide_tile.exr");
  form.Scripted().saveAnswers.push_back(guide);
  ErrorBoxRecorder boxes;
  sw::RunGuarded([&] { form.SaveAs1Click(); });
  ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
  EXPECT_TRUE(SameFloats(ReadFloats(guide), tile));
  emit form.MapSelector->activated(0);
  EXPECT_TRUE(
      SamePicture(form.DestImage->Picture(), std::get<sw::Picture>(expected.tiles[0].tile)));
}

// Maps whose names give no role take the roles the user gives them, as
// --role FILE=ROLE gives them; a role given twice is refused as two names
// of one role are.
TEST_F(MaterialWindowTest, RolesGivenForUnnamedMapsMakeTheSet) {
  const std::string scan = folder.File("scan 0042.png");
  sw::WritePicture(scan, GreyMap());
  maps[2] = scan;
  form.roleAnswers.push_back(std::vector{sw::cli::MaterialRole::kRoughness});
  Open(maps);
  ASSERT_EQ(form.questions.size(), 1u);
  EXPECT_EQ(form.questions[0].files, std::vector<std::string>{scan});
  EXPECT_EQ(form.questions[0].namedFiles, (std::vector<std::string>{maps[0], maps[1]}));
  EXPECT_EQ(form.questions[0].namedRoles,
            (std::vector{sw::cli::MaterialRole::kBaseColor, sw::cli::MaterialRole::kNormal}));
  ASSERT_NE(form.MapSelector, nullptr);
  ASSERT_EQ(form.MapSelector->count(), 3);
  EXPECT_EQ(form.MapSelector->itemText(2), QStringLiteral("roughness: scan 0042.png"));
  form.TileSize32();
  form.Execute1Click();
  const sw::MaterialOutputs expected = Expected(form.CurrentSettings());
  emit form.MapSelector->activated(2);
  EXPECT_TRUE(
      SamePicture(form.DestImage->Picture(), std::get<sw::Picture>(expected.tiles[2].tile)));

  // Every name without a role: the base colour given is the guide.
  const std::string plain = folder.File("plain.png");
  sw::WritePicture(plain, ColourMap());
  form.roleAnswers.push_back(
      std::vector{sw::cli::MaterialRole::kHeight, sw::cli::MaterialRole::kBaseColor});
  Open({scan, plain});
  ASSERT_EQ(form.questions.size(), 2u);
  EXPECT_TRUE(form.questions[1].namedFiles.empty());
  EXPECT_EQ(form.MapSelector->itemText(0), QStringLiteral("height: scan 0042.png"));
  EXPECT_EQ(form.MapSelector->currentIndex(), 1);
  EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), ColourMap()));

  // The normal role given to a second map: refused, the set stays.
  form.roleAnswers.push_back(std::vector{sw::cli::MaterialRole::kNormal});
  ErrorBoxRecorder boxes;
  Open({folder.File("rock_normal.png"), scan});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("are both normal maps")))
      << boxes.boxes[0].text.toStdString();
  EXPECT_EQ(form.MapSelector->itemText(0), QStringLiteral("height: scan 0042.png"));
}

// The role given in the window folds the map as the command line's --role
// does: the same bytes.
TEST_F(MaterialWindowTest, AGivenRoleSavesTheBytesOfTheCommandLinesRole) {
  const std::string cli = SEAMWRIGHT_BINARY_DIR "/cli/seamwright-cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "no " << cli;
  const std::string scan = folder.File("scan.png");
  sw::WritePicture(scan, NormalMap());
  maps[1] = scan;
  form.roleAnswers.push_back(std::vector{sw::cli::MaterialRole::kNormal});
  Open(maps);
  form.TileSize32();
  form.Execute1Click();
  const fs::path window = folder.Path() / "window", line = folder.Path() / "cli";
  fs::create_directories(window);
  form.Scripted().folders.push_back(window.string());
  sw::RunGuarded([&] { form.SaveMaterialAs1Click(); });
  std::string command = cli + " material";
  for (const std::string& m : maps) command += " '" + m + "'";
  command += " --role '" + scan + "=normal' -o '" + line.string() + "' --tile 32,32";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string saved = Bytes((window / "scan.png").string());
  EXPECT_FALSE(saved.empty());
  EXPECT_EQ(saved, Bytes((line / "scan.png").string()));
}

// `seamwright MAP...`: several files named at start-up open as Open opens
// several, by path or file URL; one that is no local file opens none.
TEST_F(MaterialWindowTest, SeveralFilesAtStartUpOpenAsOneMaterial) {
  ErrorBoxRecorder boxes;
  sw::OpenStartupFile(form, {"seamwright", QString::fromStdString(maps[0]),
                             QUrl::fromLocalFile(QString::fromStdString(maps[1])).toString(),
                             QString::fromStdString(maps[2])});
  EXPECT_TRUE(boxes.boxes.empty());
  ASSERT_NE(form.MapSelector, nullptr);
  ASSERT_EQ(form.MapSelector->count(), 3);
  EXPECT_EQ(form.MapSelector->itemText(1), QStringLiteral("normal: rock_normal.png"));
  EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), ColourMap()));
  form.TileSize32();
  form.Execute1Click();
  EXPECT_TRUE(form.SaveMaterialAs1->isEnabled());

  sw::OpenStartupFile(form, {"seamwright", QString::fromStdString(maps[2]),
                             QStringLiteral("https://example.org/rock_normal.png")});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text,
            sw::OnlyLocalFilesMessage(QStringLiteral("https://example.org/rock_normal.png")) +
                QLatin1Char('.'));
  EXPECT_EQ(form.MapSelector->count(), 3);
  EXPECT_TRUE(form.SaveMaterialAs1->isEnabled());

  // A name without a role asks, as Open does; cancelled, it is refused.
  const std::string odd = folder.File("odd.png");
  sw::WritePicture(odd, GreyMap());
  sw::OpenStartupFile(form,
                      {"seamwright", QString::fromStdString(maps[0]), QString::fromStdString(odd)});
  ASSERT_EQ(form.questions.size(), 1u);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text,
            QString::fromStdString(sw::cli::NoRoleMessage(odd)) + QLatin1Char('.'));
  EXPECT_EQ(form.MapSelector->count(), 3);
}

// A float picture opened alone is folded at float as the command line folds
// it (the same file written), while the window shows it as any single
// picture: no selector, no Save Material As, the layout as it was. A method
// without a float form runs on its 16-bit copy, as before floats were kept.
TEST_F(MaterialWindowTest, AFloatPictureAloneIsFoldedAtFloatAsTheCommandLineFoldsIt) {
  const std::string cli = SEAMWRIGHT_BINARY_DIR "/cli/seamwright-cli";
  const QRect pages = form.ImagePage->geometry();
  const std::string sky = folder.File("sky.exr");
  sw::WritePicture(sky, HeightMap());
  Open({sky});
  EXPECT_TRUE(form.MapSelector == nullptr || !form.MapSelector->isVisibleTo(&form));
  EXPECT_EQ(form.ImagePage->geometry(), pages);
  EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), Shown(HeightMap())));
  EXPECT_EQ(form.Sx->Value(), kW);
  form.TileSize32();
  form.ShiftQuarter();
  form.Execute1Click();
  EXPECT_FALSE(form.SaveMaterialAs1->isEnabled());
  EXPECT_FALSE(form.DestImage->Picture().IsEmpty());
  const std::string saved = folder.File("tile.exr");
  form.Scripted().saveAnswers.push_back(saved);
  ErrorBoxRecorder boxes;
  sw::RunGuarded([&] { form.SaveAs1Click(); });
  ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
  const sw::PictureF tile = ReadFloats(saved);
  float highest = 0;
  for (std::size_t i = 0; i < tile.PixelCount(); ++i)
    highest = std::max(highest, tile.Pixels()[i].r);
  EXPECT_GT(highest, 1.0f);  // not clamped, as a 16-bit fold would have it
  EXPECT_TRUE(SamePicture(form.DestImage->Picture(), Shown(tile)));
  if (fs::exists(cli)) {
    const std::string line = folder.File("cli.exr");
    const std::string command = cli + " '" + sky + "' -o '" + line + "' --tile 32,32 --shift 8,8";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(Bytes(saved), Bytes(line));
  }

  // Seam Cut folds at float too, as the command line does, and the Mask page
  // shows its cut as a single run's does.
  form.ToolsPanel1->setChecked(true);
  form.ToolsPanel->ChooseMethod(sw::MethodSeamCut);
  sw::RunGuarded([&] { form.Execute1Click(); });
  EXPECT_FALSE(form.MaskImage->Picture().IsEmpty());
  const std::string cut = folder.File("cut.exr");
  form.Scripted().saveAnswers.push_back(cut);
  sw::RunGuarded([&] { form.SaveAs1Click(); });
  const sw::PictureF cutTile = ReadFloats(cut);
  highest = 0;
  for (std::size_t i = 0; i < cutTile.PixelCount(); ++i)
    highest = std::max(highest, cutTile.Pixels()[i].r);
  EXPECT_GT(highest, 1.0f);
  if (fs::exists(cli)) {
    const std::string line = folder.File("cli-cut.exr");
    const std::string command =
        cli + " '" + sky + "' -o '" + line + "' --tile 32,32 --shift 8,8 --method seam-cut";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(Bytes(cut), Bytes(line));
  }
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
  form.ToolsPanel->ChooseMethod(-1);
  form.ToolsPanel1->setChecked(false);
}

// The role beside the selector gives the map shown another role, as
// --role FILE=ROLE does: it is folded as that role's kind (the command
// line's bytes); a role another map holds is refused and nothing changes.
TEST_F(MaterialWindowTest, TheMapShownTakesTheRoleGivenBesideTheSelector) {
  Open(maps);
  ASSERT_NE(form.MapRole, nullptr);
  EXPECT_TRUE(form.MapRole->isVisibleTo(&form));
  EXPECT_EQ(form.MapRole->currentText(), QStringLiteral("basecolor"));
  EXPECT_LE(form.MapRole->geometry().bottom(), form.ImagePage->geometry().top());
  EXPECT_LT(form.MapSelector->geometry().right(), form.MapRole->geometry().left());
  EXPECT_LT(form.MapRole->geometry().right(), form.GuideMap->geometry().left());
  form.TileSize32();
  form.Execute1Click();
  ASSERT_TRUE(form.SaveMaterialAs1->isEnabled());
  emit form.MapSelector->activated(1);
  EXPECT_EQ(form.MapRole->currentText(), QStringLiteral("normal"));

  auto give = [&](const char* role) {
    const int index = form.MapRole->findText(QString::fromLatin1(role));
    form.MapRole->setCurrentIndex(index);
    emit form.MapRole->activated(index);
  };
  {
    ErrorBoxRecorder boxes;
    give("roughness");  // the roughness map's
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("are both roughness maps")));
    EXPECT_EQ(form.MapRole->currentText(), QStringLiteral("normal"));
    EXPECT_EQ(form.MapSelector->itemText(1), QStringLiteral("normal: rock_normal.png"));
    EXPECT_TRUE(form.SaveMaterialAs1->isEnabled());  // the set's tiles stay
  }
  give("height");
  EXPECT_EQ(form.MapSelector->itemText(1), QStringLiteral("height: rock_normal.png"));
  EXPECT_FALSE(form.SaveMaterialAs1->isEnabled());  // folded otherwise now
  EXPECT_TRUE(form.DestImage->Picture().IsEmpty());
  form.Execute1Click();
  const sw::MaterialOutputs asNormal = Expected(form.CurrentSettings());
  kinds[1] = sw::MapKind::kData;
  const sw::MaterialOutputs asHeight = Expected(form.CurrentSettings());
  sw::Picture shown, shownAsNormal;
  sw::MakeDisplayCopy(std::get<sw::Picture16>(asHeight.tiles[1].tile), shown);
  sw::MakeDisplayCopy(std::get<sw::Picture16>(asNormal.tiles[1].tile), shownAsNormal);
  ASSERT_FALSE(SamePicture(shown, shownAsNormal));
  EXPECT_TRUE(SamePicture(form.DestImage->Picture(), shown));

  const std::string cli = SEAMWRIGHT_BINARY_DIR "/cli/seamwright-cli";
  if (!fs::exists(cli)) return;
  const fs::path window = folder.Path() / "window", line = folder.Path() / "cli";
  fs::create_directories(window);
  form.Scripted().folders.push_back(window.string());
  sw::RunGuarded([&] { form.SaveMaterialAs1Click(); });
  std::string command = cli + " material";
  for (const std::string& m : maps) command += " '" + m + "'";
  command += " --role '" + maps[1] + "=height' -o '" + line.string() + "' --tile 32,32";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const std::string& m : maps) {
    const std::string name = fs::path(m).filename();
    SCOPED_TRACE(name);
    EXPECT_FALSE(Bytes((window / name).string()).empty());
    EXPECT_EQ(Bytes((window / name).string()), Bytes((line / name).string()));
  }
}

}  // namespace
