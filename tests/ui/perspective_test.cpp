// The Tile page in perspective: the floor's front edge continues the flat
// page, the pattern repeats across it and fades to its mean colour toward
// the horizon, the seam lines stand on the wrap, and the page follows the
// toggle, the zoom and Live Update.
#include "ui/perspective.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QScrollArea>
#include <QTest>

#include "platform/settings.h"
#include "support/event_waits.h"
#include "ui/mainform_support.h"
#include "ui/toolspanel.h"

namespace {

using namespace swtest;

constexpr int kW = 320, kH = 200;

// Each pixel its own colour (0x00BBGGRR), so a sample shows where it came from.
sw::Picture Numbered(int width, int height) {
  sw::Picture picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.WritePixel(x, y, sw::Colour(x * 3 % 256) | sw::Colour(y * 5 % 256) << 8 | 0x400000);
  return picture;
}

std::uint32_t Rgb(sw::Colour c) {
  return 0xFF000000 | (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

std::vector<std::uint32_t> Render(const sw::FloorTexture& floor, const sw::FloorView& view) {
  std::vector<std::uint32_t> out(std::size_t(kW) * kH, 0);
  sw::RenderFloor(floor, view, kW, kH, out.data(), kW);
  return out;
}

TEST(Floor, TheFrontEdgeShowsThePictureAtThePanAndTheHorizonItsMean) {
  const sw::Picture tile = Numbered(64, 48);
  const sw::FloorTexture floor(tile);
  sw::FloorView view;
  view.panX = 10;
  view.panY = 20;
  const auto out = Render(floor, view);
  // The middle of the bottom row: the picture point at the pan, at 100 %.
  const std::uint32_t front = out[std::size_t(kH - 1) * kW + kW / 2];
  EXPECT_EQ(front, Rgb(tile.ReadPixel(10, 20))) << std::hex << front;
  // Along the bottom row the pattern repeats with the picture's width.
  EXPECT_EQ(out[std::size_t(kH - 1) * kW + kW / 2 + 64], front);
  // The top rows are sky; just below the horizon, the pattern's mean colour.
  EXPECT_EQ(out[0], out[kW - 1]);
  const std::uint32_t mean = 0xFF000000 | floor.Levels().back().pixels[0];
  const int horizon = static_cast<int>(kH * 0.12 + 0.5);
  EXPECT_EQ(out[std::size_t(horizon + 1) * kW + kW / 3], mean);
  EXPECT_NE(out[0], mean);
}

TEST(Floor, ALargePeriodStartsReducedAndAPeriodOfAPictureIsTakenAlone) {
  // A 2 x 2 repeat of a tile: the floor of the tile alone is the same floor.
  const sw::Picture tile = Numbered(40, 30);
  sw::Picture repeated(80, 60);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) repeated.WritePixel(x, y, tile.ReadPixel(x % 40, y % 30));
  sw::FloorView view;
  view.zoom = 0.7;
  view.panX = 3;
  EXPECT_EQ(Render(sw::FloorTexture(repeated, 40, 30), view), Render(sw::FloorTexture(tile), view));
  // A picture larger than level 0 may be is reduced first, and still one
  // period of the floor.
  const sw::FloorTexture large(Numbered(5000, 300));
  EXPECT_EQ(large.PictureWidth(), 5000);
  EXPECT_LE(large.Levels()[0].width, 4096);
  EXPECT_EQ(large.Levels().back().width, 1);
  // Nothing to show: sky.
  const auto empty = Render(sw::FloorTexture(), view);
  EXPECT_EQ(empty.front(), empty.back());
}

TEST(Floor, SeamLinesStandOnTheWrap) {
  const sw::FloorTexture floor(Numbered(64, 48));
  sw::FloorView view;
  view.periodX = 64;
  view.offsetX = 30;
  view.panX = 29.5;  // the front edge's middle pixel covers [29.5, 30.5)
  const auto lined = Render(floor, view);
  const std::size_t bottom = std::size_t(kH - 1) * kW;
  const std::uint32_t line = 0xFFFF40FF;
  EXPECT_EQ(lined[bottom + kW / 2], line);
  EXPECT_EQ(lined[bottom + kW / 2 + 64], line) << "every period";
  EXPECT_NE(lined[bottom + kW / 2 + 32], line);
  view.periodX = 0;
  EXPECT_NE(Render(floor, view)[bottom + kW / 2], line);
}

class PerspectivePage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* key : {"Window/ToolsPanel", "Window/LiveUpdate", "ToolsPanel/Perspective",
                            "ToolsPanel/ShowSeams"})
      sw::WriteSetting(QString::fromLatin1(key), false);
    form = std::make_unique<SessionForm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->LoadPicture(MakeLetterPicture(120, 90));
    form->Dx->SetValue(90);
    form->Dy->SetValue(70);
    form->ToolsPanel1->trigger();
    Settle();
    form->Execute1Click();
    form->ImagePage->setCurrentWidget(form->TileSheet);
    Settle();
  }
  void TearDown() override {
    form.reset();
    sw::WriteSetting(QStringLiteral("Window/ToolsPanel"), false);
    sw::WriteSetting(QStringLiteral("ToolsPanel/Perspective"), false);
    sw::WriteSetting(QStringLiteral("Window/LiveUpdate"), false);
  }
  QImage Page() {
    QWidget* viewport = form->TileScrollBox->viewport();
    viewport->repaint();
    return viewport->grab().toImage();
  }
  std::unique_ptr<SessionForm> form;
};

TEST_F(PerspectivePage, FollowsTheToggleTheZoomAndLiveUpdate) {
  const QImage flat = Page();
  form->ToolsPanel->Perspective->setChecked(true);
  EXPECT_TRUE(form->TileImage->Perspective());
  const QImage floor = Page();
  EXPECT_NE(floor, flat);
  // The sky over the whole top row, the view's own part included.
  for (int x = 0; x < floor.width(); x += 13) EXPECT_EQ(floor.pixel(x, 0), floor.pixel(0, 0)) << x;

  form->TileImage->ZoomBy(-1, QPointF(0, 0));
  Settle();
  const QImage zoomed = Page();
  EXPECT_NE(zoomed, floor) << "the floor follows the zoom";
  form->TileImage->ZoomToActual();
  Settle();
  EXPECT_EQ(Page(), floor);

  form->LiveUpdate1->trigger();
  form->Mx->SetValue(45);
  ASSERT_TRUE(WaitFor(
      [&] { return form->ShownSettings() == form->ToolsPanel->Apply(form->CurrentSettings()); }));
  Settle();
  EXPECT_NE(Page(), floor) << "the floor follows Live Update";
  form->LiveUpdate1->trigger();

  // Hidden, the panel changes nothing: the flat page again.
  form->ToolsPanel1->trigger();
  Settle();
  EXPECT_FALSE(form->TileImage->Perspective());
}

}  // namespace
