// The settings contract of the window (one read point, one change signal per
// user step) and Live Update: results follow each change without Execute.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include "engine/buffer.h"
#include "engine/execute.h"
#include "engine/messages.h"
#include "platform/settings.h"
#include "support/error_boxes.h"
#include "support/event_waits.h"
#include "ui/mainform_support.h"

namespace {

using namespace swtest;

// The results Execute gives for the window's present settings.
struct Expected {
  sw::Picture mask;
  sw::Picture destination;
  sw::Picture preview;
};
// Runs the engine directly on the window's source and settings and leaves the window's own
// pictures alone, so the two can be compared.
Expected ExecuteNow(sw::TSwMainForm& form) {
  Expected e;
  sw::PlainProgressBar bar;
  sw::ExecuteTargets targets;
  targets.mask = &e.mask;
  targets.destination = &e.destination;
  targets.preview = &e.preview;
  // Called with the finished destination, because the number of preview tiles depends on its size
  // as well as on the scroll box.
  targets.previewCounts = [&form](const sw::Picture& destination) {
    return sw::CountPreview(form.TileScrollBox->width(), form.TileScrollBox->height(),
                            destination.Width(), destination.Height());
  };
  sw::ExecuteComposition(form.SourceImage->Picture(), form.CurrentSettings(), bar, targets);
  return e;
}

class LiveUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before the window is made, because a new window takes its Live Update state from
    // this setting.
    sw::WriteSetting(QStringLiteral("Window/LiveUpdate"), false);
    form = std::make_unique<SessionForm>();
    form->show();
  }
  void TearDown() override { sw::WriteSetting(QStringLiteral("Window/LiveUpdate"), false); }

  // Waits for the live results of the present settings and compares them.
  void ExpectLiveResults() {
    // Computed once from the settings as they are now, so call this after the last change of a
    // step.
    const Expected e = ExecuteNow(*form);
    ASSERT_TRUE(WaitFor([&] { return SamePicture(form->DestImage->Picture(), e.destination); }));
    // Lets anything still pending arrive; the checks after it then show that no late result
    // replaced the right one.
    Settle();
    EXPECT_TRUE(SamePicture(form->DestImage->Picture(), e.destination));
    EXPECT_TRUE(SamePicture(form->TileImage->Picture(), e.preview));
    EXPECT_TRUE(SamePicture(form->MaskImage->Picture(), e.mask));
  }

  std::unique_ptr<SessionForm> form;
};

TEST_F(LiveUpdateTest, CurrentSettingsReadsEveryControl) {
  form->LoadPicture(MakePicture(60, 40));
  // The numbers set here all differ, so two controls read in the wrong order would show. The
  // source area stays inside the 60 by 40 picture: 3 + 50 = 53 and 4 + 30 = 34.
  form->Ox->SetValue(3);
  form->Oy->SetValue(4);
  form->Sx->SetValue(50);
  form->Sy->SetValue(30);
  form->Dx->SetValue(20);
  form->Dy->SetValue(10);
  form->Mx->SetValue(5);
  form->My->SetValue(6);
  form->Method->Item(sw::MethodMaskEdgeColor)->click();
  form->PileToRight->setChecked(false);
  form->MaskSmooth->SetValue(77);
  const sw::CompositionParams s = form->CurrentSettings();
  EXPECT_EQ(
      (std::vector<int>{s.Ox, s.Oy, s.Sx, s.Sy, s.Dx, s.Dy, s.Mx, s.My, s.Method, s.MaskSmooth}),
      (std::vector<int>{3, 4, 50, 30, 20, 10, 5, 6, sw::MethodMaskEdgeColor, 77}));
  // Only PileToRight was cleared, so a mix-up of the two boxes would show.
  EXPECT_FALSE(s.PileToRight);
  EXPECT_TRUE(s.PileToLower);
}

TEST_F(LiveUpdateTest, SettingsChangedFiresOncePerStepAfterTheHandlersSettle) {
  form->LoadPicture(MakePicture(60, 40));
  form->Mx->SetValue(30);
  Settle();
  // Made after Settle, so the signals of loading and of setting Mx are not counted.
  QSignalSpy spy(form.get(), &sw::TSwMainForm::SettingsChanged);
  // One step down on Sx moves Dx and Mx with it: one change.
  form->Sx->StepDown();
  // The signal waits for the event loop, which lets one step that moves several controls count as
  // one change.
  EXPECT_EQ(spy.count(), 0);  // not while the chain runs
  Settle();
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(form->Dx->Value(), 59);
  EXPECT_EQ(form->Mx->Value(), 30);

  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Step> steps = {
      {"Mx", [&] { form->Mx->StepUp(); }},
      {"Method", [&] { form->Method->Item(sw::MethodPaste)->click(); }},
      {"PileToLower", [&] { form->PileToLower->click(); }},
      {"MaskSmooth", [&] { form->MaskSmooth->SetValue(31); }},
      {"Size preset", [&] { form->DestinationSize32x321->trigger(); }},
  };
  for (const Step& step : steps) {
    spy.clear();
    step.act();
    Settle();
    EXPECT_EQ(spy.count(), 1) << step.what;
  }
  // A step that changes nothing is no change.
  spy.clear();
  // The table's second step already chose this method.
  form->Method->Item(sw::MethodPaste)->click();
  Settle();
  EXPECT_EQ(spy.count(), 0);
}

TEST_F(LiveUpdateTest, OffAtFirstStartAndRemembered) {
  EXPECT_TRUE(form->LiveUpdate1->isCheckable());
  EXPECT_FALSE(form->LiveUpdate1->isChecked());
  EXPECT_EQ(form->LiveUpdate1->text(), QStringLiteral("&Live Update"));
  EXPECT_EQ(form->Edit1->actions().last(), form->LiveUpdate1);
  form->LiveUpdate1->trigger();
  // Made while the first window is still open, so the setting must have been stored when the item
  // was triggered, not on closing.
  SessionForm next;
  EXPECT_TRUE(next.LiveUpdate1->isChecked());
}

TEST_F(LiveUpdateTest, OffChangesNothingWithoutExecute) {
  form->LoadPicture(MakePicture(60, 40));
  form->Dx->SetValue(20);
  Settle();
  // Leaves time for a run that should not have started to show its result.
  QTest::qWait(50);
  EXPECT_TRUE(form->DestImage->Picture().IsEmpty());
}

TEST_F(LiveUpdateTest, EachChangeShowsItsResultsWithoutExecute) {
  form->LiveUpdate1->trigger();
  // A new source shows its tile at once.
  form->LoadPicture(MakeLetterPicture(96, 64));
  ExpectLiveResults();
  EXPECT_EQ(form->ImagePage->currentWidget(), form->SourceSheet);  // no page switch

  form->Dx->SetValue(70);
  form->Mx->SetValue(35);
  ExpectLiveResults();
  form->Method->Item(sw::MethodMaskEdgeColor)->click();
  ExpectLiveResults();
  // Makes sure a real mask was compared, not two empty ones.
  EXPECT_FALSE(form->MaskImage->Picture().IsEmpty());
  // A live run leaves no busy cursor behind and the progress bar at 0.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(form->ExecuteBar->value(), 0);
}

TEST_F(LiveUpdateTest, AFlurryOfChangesEndsWithTheLastOnesResults) {
  form->LiveUpdate1->trigger();
  form->LoadPicture(MakeLetterPicture(400, 300));
  for (int i = 0; i < 40; ++i) {
    form->Dx->StepDown();
    // Events run at every third step only, so some changes pile up and others may arrive during a
    // run.
    if (i % 3 == 0) QApplication::processEvents();
  }
  ExpectLiveResults();
  // 40 steps down from the width of 400.
  EXPECT_EQ(form->DestImage->Picture().Width(), 360);
}

TEST_F(LiveUpdateTest, ExecuteAndOpenStillWorkWhileARunGoes) {
  form->LiveUpdate1->trigger();
  form->LoadPicture(MakeLetterPicture(800, 600));
  form->Dx->SetValue(500);
  // Lets the change be announced, so a live run may be under way when Execute comes.
  Settle();
  form->Execute1->trigger();  // waits for nothing stale
  const Expected e = ExecuteNow(*form);
  // Checked without waiting: Execute has its results on the pages when it returns.
  EXPECT_TRUE(SamePicture(form->DestImage->Picture(), e.destination));
  form->LoadPicture(MakeLetterPicture(64, 48));  // the old source goes while a run may read it
  ExpectLiveResults();
}

TEST_F(LiveUpdateTest, TurningItOffStopsTheRuns) {
  form->LiveUpdate1->trigger();
  form->LoadPicture(MakeLetterPicture(96, 64));
  ExpectLiveResults();
  form->LiveUpdate1->trigger();
  // The default passed is true, so false can only come from the stored setting.
  EXPECT_FALSE(sw::ReadSetting(QStringLiteral("Window/LiveUpdate"), true).toBool());
  // The width of the last live result; a run for the new Dx would change it.
  const int width = form->DestImage->Picture().Width();
  form->Dx->SetValue(40);
  Settle();
  QTest::qWait(50);
  EXPECT_EQ(form->DestImage->Picture().Width(), width);
}

// Memory for almost nothing, while it is set.
struct NoRoom {
  NoRoom() {
    // 4096 bytes are far too few for a tile 300 wide and 300 high, which has 90000 pixels.
    sw::SetMemoryRoomProvider([]() -> std::uint64_t { return 4096; });
  }
  // Takes the limit away at the end of the scope, so the Execute after it finds memory again.
  ~NoRoom() { sw::SetMemoryRoomProvider(nullptr); }
};

TEST_F(LiveUpdateTest, AFailedRunShowsItsErrorOnceAndTurnsLiveUpdateOff) {
  ErrorBoxRecorder recorder;
  form->LiveUpdate1->trigger();
  form->LoadPicture(MakeLetterPicture(400, 300));
  ExpectLiveResults();
  {
    const NoRoom noRoom;
    form->Dx->SetValue(300);
    form->Dx->SetValue(299);  // a second change while the first may run
    ASSERT_TRUE(WaitFor([&] { return !recorder.boxes.empty(); }));
    // Time for a second box, which the second change must not bring.
    QTest::qWait(50);
    Settle();
  }
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, Q(sw::msg::kOutOfMemory) + QStringLiteral("."));
  EXPECT_FALSE(form->LiveUpdate1->isChecked());
  EXPECT_FALSE(sw::ReadSetting(QStringLiteral("Window/LiveUpdate"), true).toBool());
  EXPECT_EQ(form->ExecuteBar->value(), 0);
  // The window goes on: Execute gives the present settings' results.
  form->Execute1->trigger();
  // 299 is the last value set, so Execute used the present settings and not those of the first
  // failed change.
  EXPECT_EQ(form->DestImage->Picture().Width(), 299);
  EXPECT_EQ(recorder.boxes.size(), 1u);
}

}  // namespace
