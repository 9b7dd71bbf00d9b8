// The Tools panel beside the window: hidden at first start and remembered,
// its controls by keyboard, its choices applied to Execute only while it is
// shown, and the seam scores and lines after each Execute.
#include "ui/toolspanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include "engine/execute.h"
#include "engine/polish.h"
#include "engine/textures.h"
#include "platform/settings.h"
#include "support/event_waits.h"
#include "ui/mainform_support.h"

namespace {

using namespace swtest;

void ForgetPanel() {
  for (const char* key : {"Window/ToolsPanel", "ToolsPanel/BalancedBlend", "ToolsPanel/SeamPolish",
                          "ToolsPanel/ShowSeams"})
    sw::WriteSetting(QString::fromLatin1(key), false);
  sw::WriteSetting(QStringLiteral("Window/LiveUpdate"), false);
  sw::WriteSetting(QStringLiteral("ToolsPanel/Method"), QStringLiteral("group"));
}

// Execute's destination for `settings`, made by the engine directly.
sw::Picture Expected(const sw::Picture& source, const sw::CompositionParams& settings,
                     bool polish) {
  sw::Picture destination;
  sw::PlainProgressBar bar;
  sw::ExecuteTargets targets;
  targets.destination = &destination;
  targets.polish = polish;
  sw::ExecuteComposition(source, settings, bar, targets);
  return destination;
}

class ToolsPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetPanel();
    form = std::make_unique<SessionForm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->LoadPicture(MakeLetterPicture(96, 80));
    form->Dx->SetValue(72);
    form->Dy->SetValue(60);
    form->Mx->SetValue(20);
    form->My->SetValue(10);
  }
  void TearDown() override {
    form.reset();
    ForgetPanel();
  }

  // Shows the panel through its menu item and gives it the keyboard.
  void OpenPanel() {
    form->ToolsPanel1->trigger();
    Settle();
    ASSERT_TRUE(form->ToolsPanel->isVisible());
    form->ToolsPanel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->ToolsPanel));
    form->ToolsPanel->PanelMethod->setFocus();
    Settle();
  }

  std::unique_ptr<SessionForm> form;
};

TEST_F(ToolsPanelTest, HiddenAtFirstStartAndRemembered) {
  EXPECT_TRUE(form->ToolsPanel1->isCheckable());
  EXPECT_FALSE(form->ToolsPanel1->isChecked());
  EXPECT_EQ(form->ToolsPanel1->text(), QStringLiteral("&Tools Panel"));
  EXPECT_FALSE(form->ToolsPanel->isVisible());
  const QSize client = form->centralWidget()->size();

  OpenPanel();
  EXPECT_TRUE(form->ToolsPanel1->isChecked());
  EXPECT_TRUE(form->ToolsPanel->isFloating());
  EXPECT_EQ(form->centralWidget()->size(), client) << "the panel takes no room from the window";
  // End picks the last method, Balanced Blend.
  // Balanced Blend: the last method but one (Seam Cut is last).
  QTest::keyClick(form->ToolsPanel->PanelMethod, Qt::Key_End);
  QTest::keyClick(form->ToolsPanel->PanelMethod, Qt::Key_Up);
  QTest::keyClick(form->ToolsPanel->PanelMethod, Qt::Key_Tab);
  EXPECT_TRUE(form->ToolsPanel->SeamPolish->hasFocus());
  QTest::keyClick(form->ToolsPanel->SeamPolish, Qt::Key_Space);

  {
    SessionForm next;
    next.show();
    Settle();
    EXPECT_TRUE(next.ToolsPanel1->isChecked());
    EXPECT_TRUE(next.ToolsPanel->isVisible()) << "shown again once the window is up";
    EXPECT_EQ(next.ToolsPanel->ChosenMethod(), sw::MethodBalancedBlend);
    EXPECT_TRUE(next.ToolsPanel->SeamPolish->isChecked());
    EXPECT_FALSE(next.ToolsPanel->ShowSeams->isChecked());
  }
  // Closing the panel unchecks its item, and that is remembered too.
  form->ToolsPanel->close();
  Settle();
  EXPECT_FALSE(form->ToolsPanel1->isChecked());
  SessionForm last;
  Settle();
  EXPECT_FALSE(last.ToolsPanel->isVisible());
}

TEST_F(ToolsPanelTest, BalancedBlendAndPolishApplyWhileShown) {
  OpenPanel();
  EXPECT_FALSE(form->ToolsPanel->MethodNote->isVisible());
  EXPECT_TRUE(form->Method->isEnabled());
  // End and Up on the method choice, Tab to the next, Space.
  // Balanced Blend: the last method but one (Seam Cut is last).
  QTest::keyClick(form->ToolsPanel->PanelMethod, Qt::Key_End);
  QTest::keyClick(form->ToolsPanel->PanelMethod, Qt::Key_Up);
  QTest::keyClick(form->ToolsPanel->PanelMethod, Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_EQ(form->ToolsPanel->ChosenMethod(), sw::MethodBalancedBlend);
  ASSERT_TRUE(form->ToolsPanel->SeamPolish->isChecked());
  EXPECT_TRUE(form->ToolsPanel->MethodNote->isVisible());
  EXPECT_TRUE(form->ToolsPanel->MethodNote->text().contains(QStringLiteral("Balanced Blend")));
  EXPECT_FALSE(form->Method->isEnabled()) << "the overridden group is greyed";

  const sw::CompositionParams fields = form->CurrentSettings();
  EXPECT_EQ(fields.Method, sw::MethodFadeMix) << "the Method group keeps its choice";
  sw::CompositionParams balanced = fields;
  balanced.Method = sw::MethodBalancedBlend;
  form->Execute1Click();
  EXPECT_TRUE(SamePicture(form->DestImage->Picture(),
                          Expected(form->SourceImage->Picture(), balanced, true)));
  EXPECT_TRUE(form->ToolsPanel->SeamScores->text().contains(QStringLiteral("x seam:")));

  // Hidden, the panel changes nothing: Execute is the Method group's again.
  form->ToolsPanel1->trigger();
  Settle();
  EXPECT_TRUE(form->Method->isEnabled());
  form->Execute1Click();
  EXPECT_TRUE(SamePicture(form->DestImage->Picture(),
                          Expected(form->SourceImage->Picture(), fields, false)));
}

TEST_F(ToolsPanelTest, ScoresVerdictsAndHintAfterEachExecute) {
  OpenPanel();
  EXPECT_TRUE(form->ToolsPanel->SeamScores->text().contains(QStringLiteral("after Execute")));
  // Fade Mix on smooth texture leaves a visible seam across: the panel says
  // which axis and what to try.
  form->LoadPicture(sw::test::Texture("smooth", 128));
  form->Dx->SetValue(96);
  form->Dy->SetValue(96);
  form->Execute1Click();
  const QString scores = form->ToolsPanel->SeamScores->text();
  EXPECT_TRUE(scores.contains(QStringLiteral("x seam: "))) << scores.toStdString();
  EXPECT_TRUE(scores.contains(QStringLiteral("(visible)"))) << scores.toStdString();
  const QString hint = form->ToolsPanel->SeamHintText->text();
  EXPECT_TRUE(hint.startsWith(QStringLiteral("x seam visible"))) << hint.toStdString();
  EXPECT_TRUE(hint.endsWith(QStringLiteral(": try Balanced Blend or Seam Polish")))
      << hint.toStdString();
  // With both, the seams go; what is left to see is the smooth texture's
  // large light and dark shapes repeating, and Equalize takes them out.
  form->ToolsPanel->ChooseMethod(sw::MethodBalancedBlend);
  form->ToolsPanel->SeamPolish->click();
  form->Execute1Click();
  EXPECT_TRUE(form->ToolsPanel->SeamScores->text().contains(QStringLiteral("banding: ")));
  EXPECT_TRUE(form->ToolsPanel->SeamHintText->text().startsWith(QStringLiteral("banding (")))
      << form->ToolsPanel->SeamHintText->text().toStdString();
  EXPECT_TRUE(form->ToolsPanel->SeamHintText->text().contains(QStringLiteral("try Equalize")));
  form->ToolsPanel->Equalize->click();
  form->Execute1Click();
  EXPECT_EQ(form->ToolsPanel->SeamHintText->text(), QStringLiteral("No visible seam."));
  // A new source resets the results and the scores with them.
  form->LoadPicture(MakeLetterPicture(50, 40));
  EXPECT_TRUE(form->ToolsPanel->SeamScores->text().contains(QStringLiteral("after Execute")));
}

// The worst problem is the hint; the others go on the problems line, which
// a clean verdict hides again.
TEST_F(ToolsPanelTest, TheVerdictsOtherProblemsGoOnTheProblemsLine) {
  OpenPanel();
  sw::TToolsPanel& panel = *form->ToolsPanel;
  sw::TileVerdict verdict;
  verdict.seams.scoreX = verdict.seams.scoreY = 1;
  verdict.seams.detail = 1;
  sw::TileProblem seam;
  seam.kind = sw::ProblemKind::InteriorSeam;
  seam.text = "interior seam at column 40";
  seam.hint = "try Balanced Blend";
  sw::TileProblem banding;
  banding.kind = sw::ProblemKind::Banding;
  banding.text = "banding (3.0 %)";
  banding.hint = "try Equalize";
  verdict.problems = {seam, banding};
  panel.ShowVerdict(verdict);
  EXPECT_EQ(panel.SeamHintText->text(),
            QStringLiteral("interior seam at column 40: try Balanced Blend"));
  EXPECT_TRUE(panel.SeamProblems->isVisible());
  EXPECT_EQ(panel.SeamProblems->text(), QStringLiteral("also: banding (3.0 %)"));
  EXPECT_FALSE(panel.SeamScores->text().contains(QStringLiteral("also")));
  verdict.problems.clear();
  panel.ShowVerdict(verdict);
  EXPECT_EQ(panel.SeamHintText->text(), QStringLiteral("No visible seam."));
  EXPECT_FALSE(panel.SeamProblems->isVisible());
}

TEST_F(ToolsPanelTest, ShowSeamsDrawsTheWrapLinesOnTheTilePage) {
  OpenPanel();
  form->Execute1Click();
  form->ImagePage->setCurrentWidget(form->TileSheet);
  Settle();
  auto grabTile = [&] {
    form->TileImage->repaint();
    return form->TileImage->grab().toImage();
  };
  const QImage plain = grabTile();
  // Tab past the first two boxes (the labels take no focus), then Space.
  QTest::keyClick(form->ToolsPanel->PanelMethod, Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), form->ToolsPanel->ShowSeams);
  QTest::keyClick(form->ToolsPanel->ShowSeams, Qt::Key_Space);
  ASSERT_TRUE(form->ToolsPanel->ShowSeams->isChecked());
  const QImage lined = grabTile();
  // The wrap of the tile shifted by (20, 10) lies at column 20 of every copy:
  // drawn over there, the rest as it was.
  ASSERT_EQ(lined.size(), plain.size());
  EXPECT_NE(lined.pixel(20, 35), plain.pixel(20, 35));
  EXPECT_NE(lined.pixel(92, 35), plain.pixel(92, 35));
  EXPECT_NE(lined.pixel(40, 10), plain.pixel(40, 10));
  EXPECT_EQ(lined.pixel(30, 35), plain.pixel(30, 35));
  QTest::keyClick(form->ToolsPanel->ShowSeams, Qt::Key_Space);
  EXPECT_EQ(grabTile(), plain);
}

// Live Update follows the panel's choices: toggling them re-runs the tile.
TEST_F(ToolsPanelTest, LiveUpdateFollowsThePanel) {
  OpenPanel();
  form->LiveUpdate1->trigger();
  sw::CompositionParams balanced = form->CurrentSettings();
  balanced.Method = sw::MethodBalancedBlend;
  const sw::Picture want = Expected(form->SourceImage->Picture(), balanced, true);
  form->ToolsPanel->ChooseMethod(sw::MethodBalancedBlend);
  form->ToolsPanel->SeamPolish->click();
  EXPECT_TRUE(WaitFor([&] { return SamePicture(form->DestImage->Picture(), want); }));
}

}  // namespace
