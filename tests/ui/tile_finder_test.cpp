// The Tools panel's Find Tile Size and Flatten Lighting: reached by keyboard,
// the tile fitted to the texture's period through the fields' own handler
// chains, and the light divided out of what Execute and Live Update fold
// while the Source page keeps the picture as it is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdint>

#include "engine/buffer.h"
#include "engine/execute.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "engine/seams.h"
#include "engine/settings.h"
#include "engine/textures.h"
#include "io/picturefile.h"
#include "platform/settings.h"
#include "support/error_boxes.h"
#include "support/event_waits.h"
#include "ui/mainform_support.h"
#include "ui/toolspanel.h"

namespace {

using namespace swtest;

void ForgetPanel() {
  for (const char* key : {"Window/ToolsPanel", "Window/LiveUpdate", "ToolsPanel/BalancedBlend",
                          "ToolsPanel/SeamPolish", "ToolsPanel/ShowSeams", "ToolsPanel/AlsoOrigin",
                          "ToolsPanel/FlattenLighting"})
    sw::WriteSetting(QString::fromLatin1(key), false);
  sw::WriteSetting(QStringLiteral("ToolsPanel/FlattenRadius"), 0);
  sw::WriteSetting(QStringLiteral("ToolsPanel/Method"), QStringLiteral("group"));
}

// A texture that repeats every 97 x 61 pixels: white noise with a few soft
// shapes in the motif, so neither a shorter lag nor the smooth part passes
// for the period.
sw::Picture PeriodicPicture(int width, int height) {
  constexpr int kPx = 97;
  constexpr int kPy = 61;
  std::vector<sw::Colour> motif(kPx * kPy);
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>(state >> 24);
  };
  for (int y = 0; y < kPy; ++y)
    for (int x = 0; x < kPx; ++x) {
      const double soft = 60 * std::sin(x * 6.283 / kPx * 2) * std::cos(y * 6.283 / kPy);
      auto ch = [&](int n) {
        return std::clamp(static_cast<int>(128 + soft + (n - 128) / 2), 0, 255);
      };
      motif[y * kPx + x] = static_cast<sw::Colour>(ch(next()) | ch(next()) << 8 | ch(next()) << 16);
    }
  sw::Picture picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture.WritePixel(x, y, motif[(y % kPy) * kPx + x % kPx]);
  return picture;
}

// Execute's destination for `settings` on `source`, by the engine directly.
sw::Picture Expected(const sw::Picture& source, const sw::CompositionParams& settings) {
  sw::Picture destination;
  sw::PlainProgressBar bar;
  sw::ExecuteTargets targets;
  targets.destination = &destination;
  sw::ExecuteComposition(source, settings, bar, targets);
  return destination;
}

sw::Picture Flattened(const sw::Picture& source, double radius) {
  sw::Picture copy = source.Clone();
  sw::FlattenLighting(copy, radius);
  return copy;
}

// How far the light of `picture` strays from that of `unlit`: the RMS of the
// ratios of their 4 x 4 block mean green values to the mean ratio, less 1.
double LightError(const sw::Picture& picture, const sw::Picture& unlit) {
  const int bw = picture.Width() / 4;
  const int bh = picture.Height() / 4;
  auto block = [&](const sw::Picture& p, int bx, int by) {
    double sum = 0;
    for (int y = by * bh; y < (by + 1) * bh; ++y)
      for (int x = bx * bw; x < (bx + 1) * bw; ++x) sum += (p.ReadPixel(x, y) >> 8) & 0xff;
    return sum;
  };
  std::vector<double> ratios;
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) ratios.push_back(block(picture, bx, by) / block(unlit, bx, by));
  double mean = 0;
  for (double r : ratios) mean += r / 16;
  double squares = 0;
  for (double r : ratios) squares += (r / mean - 1) * (r / mean - 1) / 16;
  return std::sqrt(squares);
}

// `picture` at 16 bits a channel with alpha: each 8-bit value times 257
// plus a little, and alpha falling across each motif (so a display copy
// would lay the checkerboard over it).
sw::Picture16 Sixteen(const sw::Picture& picture) {
  sw::Picture16 p(picture.Width(), picture.Height());
  p.SetHasAlpha(true);
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) {
      const sw::Colour c = picture.ReadPixel(x, y);
      auto ch = [&](int shift) { return std::uint64_t{(c >> shift) & 0xff} * 257 + (x & 3); };
      const std::uint64_t a = 65535 - static_cast<std::uint64_t>(x % 97) * 300;
      p.WritePixel(x, y, ch(0) | ch(8) << 16 | ch(16) << 32 | a << 48);
    }
  return p;
}

class TileFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetPanel();
    form = std::make_unique<SessionForm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override {
    form.reset();
    ForgetPanel();
  }

  void OpenPanel() {
    form->ToolsPanel1->trigger();
    Settle();
    ASSERT_TRUE(form->ToolsPanel->isVisible());
    form->ToolsPanel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->ToolsPanel));
    form->ToolsPanel->ShowSeams->setFocus();
    Settle();
  }

  // Tabs from Show seams to `target`, the panel's controls in their order.
  void TabTo(QWidget* target) {
    for (int i = 0; i < 6 && QApplication::focusWidget() != target; ++i)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), target);
  }

  void ExpectConsistent() {
    const sw::Picture& source = form->SourceImage->Picture();
    const auto bad = sw::CheckSettings(form->CurrentSettings(), source.Width(), source.Height());
    EXPECT_FALSE(bad.has_value()) << "the fields describe a region outside the picture";
    EXPECT_LE(form->Mx->Value(), form->Dx->Value());
    EXPECT_LE(form->My->Value(), form->Dy->Value());
    EXPECT_LE(form->Dx->Value(), form->Sx->Value());
    EXPECT_LE(form->Dy->Value(), form->Sy->Value());
    EXPECT_EQ(form->Dx->MaxValue(), form->Sx->Value());
    EXPECT_EQ(form->Mx->MaxValue(), form->Dx->Value());
    EXPECT_EQ(form->My->MaxValue(), form->Dy->Value());
  }

  sw::SeamScores Scores() {
    const sw::CompositionParams s = form->CurrentSettings();
    return sw::MeasureSeams(form->DestImage->Picture(), form->SourceImage->Picture(),
                            sw::Rect{s.Ox, s.Oy, s.Ox + s.Sx, s.Oy + s.Sy}, s.Mx, s.My);
  }

  // Presses Find Tile Size by keyboard and waits for its answer.
  void PressFind() {
    TabTo(form->ToolsPanel->FindTileSize);
    QTest::keyClick(form->ToolsPanel->FindTileSize, Qt::Key_Space);
    EXPECT_EQ(form->ToolsPanel->PeriodFound->text(), QStringLiteral("Measuring the texture..."));
    ASSERT_TRUE(WaitFor([&] {
      return !form->ToolsPanel->PeriodFound->text().startsWith(QStringLiteral("Measuring"));
    }));
    Settle();
  }

  std::unique_ptr<SessionForm> form;
};

TEST_F(TileFinderTest, NewControlsByKeyboardInOrderAndRemembered) {
  form->LoadPicture(MakeLetterPicture(96, 80));
  OpenPanel();
  sw::TToolsPanel& panel = *form->ToolsPanel;
  TabTo(panel.FindTileSize);
  QTest::keyClick(panel.FindTileSize, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), panel.AlsoOrigin);
  QTest::keyClick(panel.AlsoOrigin, Qt::Key_Space);
  QTest::keyClick(panel.AlsoOrigin, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), panel.FlattenLighting);
  QTest::keyClick(panel.FlattenLighting, Qt::Key_Space);
  QTest::keyClick(panel.FlattenLighting, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), panel.FlattenRadius);
  EXPECT_EQ(panel.FlattenRadius->text(), QStringLiteral("default"));
  QTest::keyClick(panel.FlattenRadius, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(panel.FlattenRadius, QStringLiteral("24"));
  EXPECT_EQ(panel.FlattenRadius->value(), 24);
  EXPECT_TRUE(panel.AlsoOrigin->isChecked());
  EXPECT_TRUE(panel.FlattenLighting->isChecked());
  // The radius label's mnemonic leads to its field.
  EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("FlattenRadiusLabel"))->buddy(),
            panel.FlattenRadius);

  SessionForm next;
  Settle();
  EXPECT_TRUE(next.ToolsPanel->AlsoOrigin->isChecked());
  EXPECT_TRUE(next.ToolsPanel->FlattenLighting->isChecked());
  EXPECT_EQ(next.ToolsPanel->FlattenRadius->value(), 24);
}

TEST_F(TileFinderTest, FindTileSizeFitsThePeriodThroughTheFieldChains) {
  form->LoadPicture(PeriodicPicture(388, 244));  // 4 x 4 repeats
  // A shift past any tile the finder may choose: DxChange has to pull it in.
  form->Mx->SetValue(380);
  form->My->SetValue(240);
  OpenPanel();
  ChangeLog log(*form);
  PressFind();

  const int dx = form->Dx->Value();
  const int dy = form->Dy->Value();
  EXPECT_EQ(dx % 97, 0) << dx;
  EXPECT_EQ(dy % 61, 0) << dy;
  EXPECT_GE(dx, 388 * 6 / 10);
  EXPECT_LE(dx, 388 * 9 / 10);
  EXPECT_GE(dy, 244 * 6 / 10);
  EXPECT_LE(dy, 244 * 9 / 10);
  EXPECT_EQ(form->Ox->Value(), 0) << "without \"also origin\" the origin stays";
  EXPECT_EQ(form->Mx->Value(), dx) << "the shift follows the tile as a key press on Dx has it";
  EXPECT_EQ(form->My->Value(), dy);
  ExpectConsistent();
  const std::vector<std::string> chain{"Dx", "Mx", "Dy", "My"};
  EXPECT_EQ(log.events, chain);
  const QString found = form->ToolsPanel->PeriodFound->text();
  EXPECT_TRUE(found.startsWith(QStringLiteral("Period 97 x 61 px (confidence x ")))
      << found.toStdString();
  EXPECT_TRUE(found.contains(
      QStringLiteral("Tile %1 x %2: %3 x %4 periods.").arg(dx).arg(dy).arg(dx / 97).arg(dy / 61)))
      << found.toStdString();

  // Balanced Blend chosen in the panel (by keyboard), then Execute.
  form->ToolsPanel->PanelMethod->setFocus();
  // Balanced Blend: the last method but one (Seam Cut is last).
  QTest::keyClick(form->ToolsPanel->PanelMethod, Qt::Key_End);
  QTest::keyClick(form->ToolsPanel->PanelMethod, Qt::Key_Up);
  ASSERT_EQ(form->ToolsPanel->ChosenMethod(), sw::MethodBalancedBlend);
  form->Mx->SetValue(dx / 2);
  form->My->SetValue(dy / 2);
  form->Execute1Click();
  const sw::SeamScores scores = Scores();
  EXPECT_LE(scores.scoreX, 1.1);
  EXPECT_LE(scores.scoreY, 1.1);
}

TEST_F(TileFinderTest, AlsoOriginMovesTheRegionInsideThePicture) {
  form->LoadPicture(PeriodicPicture(440, 300));
  // A region against the right and bottom edges, as a person would type it.
  form->Sx->SetValue(388);
  form->Sy->SetValue(244);
  form->Ox->SetValue(52);
  form->Oy->SetValue(56);
  OpenPanel();
  form->ToolsPanel->AlsoOrigin->setChecked(true);
  PressFind();

  EXPECT_EQ(form->Sx->Value(), 388) << "the region keeps its size";
  EXPECT_EQ(form->Sy->Value(), 244);
  EXPECT_LT(std::abs(form->Ox->Value() - 52), 97) << "within one period of where it was";
  EXPECT_LT(std::abs(form->Oy->Value() - 56), 61);
  EXPECT_EQ(form->Dx->Value() % 97, 0);
  EXPECT_EQ(form->Dy->Value() % 61, 0);
  ExpectConsistent();
  const QString found = form->ToolsPanel->PeriodFound->text();
  EXPECT_TRUE(found.contains(
      QStringLiteral("Origin %1, %2 (seams x ").arg(form->Ox->Value()).arg(form->Oy->Value())))
      << found.toStdString();
  form->ToolsPanel->ChooseMethod(sw::MethodBalancedBlend);
  form->Execute1Click();
  EXPECT_LE(Scores().scoreX, 1.1);
  EXPECT_LE(Scores().scoreY, 1.1);
}

TEST_F(TileFinderTest, WithoutAPeriodTheFoldSizeIsChosenAndSaidSo) {
  // Stochastic noise: no period, a fold size within 60-90 % of the region.
  form->LoadPicture(sw::test::Texture("detailed", 128));
  OpenPanel();
  form->ToolsPanel->AlsoOrigin->setChecked(true);
  PressFind();
  const QString found = form->ToolsPanel->PeriodFound->text();
  EXPECT_TRUE(found.startsWith(QStringLiteral(
      "No period: fold size chosen from the texture's self-similarity (confidence x ")))
      << found.toStdString();
  EXPECT_GE(form->Dx->Value(), 76);
  EXPECT_LE(form->Dx->Value(), 115);
  EXPECT_GE(form->Dy->Value(), 76);
  EXPECT_LE(form->Dy->Value(), 115);
  // The region fills the picture: the origin has nowhere to go.
  EXPECT_EQ(form->Ox->Value(), 0);
  EXPECT_EQ(form->Oy->Value(), 0);
  ExpectConsistent();
}

// Regions too small or thin to measure still get a tile within them and
// fields that agree, also with "also origin".
TEST_F(TileFinderTest, TinyAndThinRegionsKeepTheFieldsConsistent) {
  form->LoadPicture(PeriodicPicture(300, 200));
  OpenPanel();
  form->ToolsPanel->AlsoOrigin->setChecked(true);
  struct Case {
    int ox, oy, sx, sy;
  };
  for (const Case c : {Case{0, 0, 1, 1}, Case{299, 199, 1, 1}, Case{10, 20, 2, 3},
                       Case{0, 100, 300, 1}, Case{150, 0, 1, 200}, Case{5, 5, 3, 190}}) {
    SCOPED_TRACE(testing::Message() << c.ox << "," << c.oy << " " << c.sx << "x" << c.sy);
    form->Ox->SetValue(0);
    form->Oy->SetValue(0);
    form->Sx->SetValue(c.sx);
    form->Sy->SetValue(c.sy);
    form->Ox->SetValue(c.ox);
    form->Oy->SetValue(c.oy);
    form->ToolsPanel->ShowSeams->setFocus();
    PressFind();
    EXPECT_GE(form->Dx->Value(), 1);
    EXPECT_GE(form->Dy->Value(), 1);
    EXPECT_EQ(form->Sx->Value(), c.sx);
    EXPECT_EQ(form->Sy->Value(), c.sy);
    ExpectConsistent();
  }
}

// The answer comes from a worker: one for a region or source that changed
// before it arrived is dropped, and the panel says so.
TEST_F(TileFinderTest, AnAnswerForAChangedRegionOrSourceIsDropped) {
  form->LoadPicture(PeriodicPicture(388, 244));
  OpenPanel();
  ChangeLog log(*form);
  TabTo(form->ToolsPanel->FindTileSize);
  QTest::keyClick(form->ToolsPanel->FindTileSize, Qt::Key_Space);
  // Typed before the answer is handed over (it waits for the event loop).
  form->Sx->SetValue(300);
  log.events.clear();
  ASSERT_TRUE(WaitFor([&] {
    return form->ToolsPanel->PeriodFound->text().startsWith(QStringLiteral("The region changed"));
  }));
  Settle();
  EXPECT_TRUE(log.events.empty()) << "no field was set";
  EXPECT_EQ(form->Dx->Value(), 300);
  ExpectConsistent();

  // Pressed again, it measures the new region.
  PressFind();
  EXPECT_TRUE(form->ToolsPanel->PeriodFound->text().startsWith(QStringLiteral("Period 97 x 61")));
  EXPECT_EQ(form->Dx->Value() % 97, 0);

  QTest::keyClick(form->ToolsPanel->FindTileSize, Qt::Key_Space);
  form->LoadPicture(MakeLetterPicture(96, 80));
  EXPECT_EQ(form->ToolsPanel->PeriodFound->text(),
            QStringLiteral("The source changed while it was measured; nothing was set."));
  Settle();
  EXPECT_EQ(form->Dx->Value(), 96) << "the new source's fields as a new source sets them";
  EXPECT_EQ(form->Dy->Value(), 80);
  // A later source with nothing measured shows what the button does.
  form->LoadPicture(MakeLetterPicture(50, 40));
  EXPECT_TRUE(form->ToolsPanel->PeriodFound->text().startsWith(QStringLiteral("Find Tile Size")));
}

TEST_F(TileFinderTest, FlattenLightingChangesTheTileAndLeavesTheSourcePage) {
  const sw::Picture lit = sw::test::Texture("lit", 256);
  form->LoadPicture(lit.Clone());
  form->Dx->SetValue(232);
  form->Dy->SetValue(232);
  form->Mx->SetValue(0);
  form->My->SetValue(0);
  const sw::CompositionParams settings = form->CurrentSettings();
  form->SourceImage->repaint();
  const QImage sourcePage = form->SourceImage->grab().toImage();
  OpenPanel();
  form->Execute1Click();
  const sw::Picture plain = form->DestImage->Picture().Clone();
  EXPECT_TRUE(SamePicture(plain, Expected(lit, settings)));

  TabTo(form->ToolsPanel->FlattenLighting);
  QTest::keyClick(form->ToolsPanel->FlattenLighting, Qt::Key_Space);
  form->Execute1Click();
  const sw::Picture& flat = form->DestImage->Picture();
  EXPECT_FALSE(SamePicture(flat, plain));
  EXPECT_TRUE(SamePicture(flat, Expected(Flattened(lit, 0), settings)));
  // At a quarter of the side, wide enough to leave this texture's own large
  // shapes, the light is gone from the tile: it is near the unlit texture's
  // tile. (The default follows a hot spot a sixth of the region wide, and
  // takes some of those shapes with it.)
  form->ToolsPanel->FlattenRadius->setValue(64);
  form->Execute1Click();
  const sw::Picture unlit = Expected(sw::test::Texture("detailed", 256), settings);
  EXPECT_LT(LightError(form->DestImage->Picture(), unlit), LightError(plain, unlit) / 2.5);
  // The Source page shows the picture as it was.
  EXPECT_TRUE(SamePicture(form->SourceImage->Picture(), lit));
  form->ImagePage->setCurrentWidget(form->SourceSheet);
  form->SourceImage->repaint();
  EXPECT_EQ(form->SourceImage->grab().toImage(), sourcePage);

  // Another radius is another copy.
  form->ToolsPanel->FlattenRadius->setValue(8);
  form->Execute1Click();
  EXPECT_TRUE(SamePicture(form->DestImage->Picture(), Expected(Flattened(lit, 8), settings)));

  // Hidden, the panel flattens nothing.
  form->ToolsPanel1->trigger();
  Settle();
  form->Execute1Click();
  EXPECT_TRUE(SamePicture(form->DestImage->Picture(), plain));

  // A new source is flattened afresh, not served the old copy.
  form->ToolsPanel1->trigger();
  Settle();
  const sw::Picture other = sw::test::Texture("lit", 96);
  form->LoadPicture(other.Clone());
  form->Execute1Click();
  EXPECT_TRUE(SamePicture(form->DestImage->Picture(),
                          Expected(Flattened(other, 8), form->CurrentSettings())));
}

// No room for the flattened copy: Execute reports it and changes nothing;
// Live Update reports it once and turns itself off, as for a failed run.
TEST_F(TileFinderTest, NoRoomForTheFlattenedCopyIsReportedAndLosesNothing) {
  struct NoRoom {
    NoRoom() {
      sw::SetMemoryRoomProvider([]() -> std::uint64_t { return 4096; });
    }
    ~NoRoom() { sw::SetMemoryRoomProvider(nullptr); }
  };
  const sw::Picture lit = sw::test::Texture("lit", 128);
  form->LoadPicture(lit.Clone());
  form->Dx->SetValue(100);
  form->Dy->SetValue(100);
  OpenPanel();
  form->Execute1->trigger();
  const sw::Picture plain = form->DestImage->Picture().Clone();
  ErrorBoxRecorder recorder;
  form->ToolsPanel->FlattenLighting->setChecked(true);
  {
    const NoRoom noRoom;
    form->Execute1->trigger();
  }
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, Q(sw::msg::kSystemResources) + QStringLiteral("."));
  EXPECT_TRUE(SamePicture(form->SourceImage->Picture(), lit));
  EXPECT_TRUE(SamePicture(form->DestImage->Picture(), plain)) << "the results as they were";

  {
    const NoRoom noRoom;
    form->LiveUpdate1->trigger();
    ASSERT_TRUE(WaitFor([&] { return recorder.boxes.size() == 2; }));
    QTest::qWait(50);
    Settle();
  }
  EXPECT_EQ(recorder.boxes.size(), 2u);
  EXPECT_FALSE(form->LiveUpdate1->isChecked());
  // With room again, the copy is made and folded.
  form->Execute1->trigger();
  EXPECT_TRUE(SamePicture(form->DestImage->Picture(),
                          Expected(Flattened(lit, 0), form->CurrentSettings())));
}

TEST_F(TileFinderTest, LiveUpdateRerunsWhenFlattenLightingChanges) {
  const sw::Picture lit = sw::test::Texture("lit", 128);
  form->LoadPicture(lit.Clone());
  form->Dx->SetValue(100);
  form->Dy->SetValue(100);
  OpenPanel();
  form->LiveUpdate1->trigger();
  const sw::CompositionParams settings = form->CurrentSettings();
  const sw::Picture plain = Expected(lit, settings);
  ASSERT_TRUE(WaitFor([&] { return SamePicture(form->DestImage->Picture(), plain); }));

  form->ToolsPanel->FlattenLighting->setChecked(true);
  const sw::Picture flat = Expected(Flattened(lit, 0), settings);
  ASSERT_TRUE(WaitFor([&] { return SamePicture(form->DestImage->Picture(), flat); }));
  form->ToolsPanel->FlattenRadius->setValue(12);
  const sw::Picture flat12 = Expected(Flattened(lit, 12), settings);
  ASSERT_TRUE(WaitFor([&] { return SamePicture(form->DestImage->Picture(), flat12); }));
  EXPECT_TRUE(SamePicture(form->SourceImage->Picture(), lit));

  form->ToolsPanel->FlattenLighting->setChecked(false);
  ASSERT_TRUE(WaitFor([&] { return SamePicture(form->DestImage->Picture(), plain); }));
}

}  // namespace

namespace {

// A 16-bit source with alpha is measured and flattened at its own depth.
TEST_F(TileFinderTest, SixteenBitSourcesAreMeasuredAndFlattenedAtTheirDepth) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto path = [&](const char* name) {
    return dir.filePath(QString::fromLatin1(name)).toStdString();
  };
  const sw::Picture16 periodic = Sixteen(PeriodicPicture(388, 244));
  sw::WritePicture(path("periodic.png"), periodic);
  form->Scripted().openAnswers.push_back(path("periodic.png"));
  form->Open1->trigger();
  ASSERT_EQ(form->Sx->Value(), 388);
  OpenPanel();
  PressFind();
  EXPECT_TRUE(form->ToolsPanel->PeriodFound->text().startsWith(QStringLiteral("Period 97 x 61")))
      << form->ToolsPanel->PeriodFound->text().toStdString();
  EXPECT_EQ(form->Dx->Value() % 97, 0);
  EXPECT_EQ(form->Dy->Value() % 61, 0);
  ExpectConsistent();

  // Noise that is mostly transparent: measured as it is, not through the
  // display copy's checkerboard, it has no period.
  sw::Picture16 faint = Sixteen(sw::test::Texture("detailed", 128));
  for (int y = 0; y < faint.Height(); ++y)
    for (int x = 0; x < faint.Width(); ++x)
      faint.WritePixel(x, y, (faint.ReadPixel(x, y) & 0xFFFFFFFFFFFFull) | 0x2000ull << 48);
  sw::WritePicture(path("faint.png"), faint);
  form->Scripted().openAnswers.push_back(path("faint.png"));
  form->Open1->trigger();
  PressFind();
  EXPECT_TRUE(form->ToolsPanel->PeriodFound->text().startsWith(QStringLiteral("No period")))
      << form->ToolsPanel->PeriodFound->text().toStdString();

  const sw::Picture16 lit = Sixteen(sw::test::Texture("lit", 128));
  sw::WritePicture(path("lit.png"), lit);
  form->Scripted().openAnswers.push_back(path("lit.png"));
  form->Open1->trigger();
  form->Dx->SetValue(116);
  form->Dy->SetValue(116);
  form->ToolsPanel->FlattenLighting->setChecked(true);
  form->Execute1->trigger();
  form->Scripted().saveAnswers.push_back(path("tile.png"));
  form->SaveAs1->trigger();
  sw::PictureFile saved = sw::ReadPicture(path("tile.png"));
  ASSERT_TRUE(std::holds_alternative<sw::Picture16>(saved.picture));

  sw::Picture16 flat = lit.Clone();
  sw::FlattenLighting(flat, 0);
  sw::Picture16 expected;
  sw::PlainProgressBar bar;
  sw::ExecuteTargets16 targets;
  targets.destination = &expected;
  sw::ExecuteComposition(flat, form->CurrentSettings(), bar, targets);
  EXPECT_TRUE(SamePicture(std::get<sw::Picture16>(saved.picture), expected));
  sw::Picture16 unflattened;
  targets.destination = &unflattened;
  sw::ExecuteComposition(lit, form->CurrentSettings(), bar, targets);
  EXPECT_FALSE(SamePicture(unflattened, expected));
}

}  // namespace
