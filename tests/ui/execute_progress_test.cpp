// Execute in the window: the positions the real bar takes and shows, the busy
// cursor for the length of the run, and runs that fail for want of memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/messages.h"
#include "platform/busycursor.h"
#include "platform/progressbar.h"
#include "ui/mainform_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SW_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SW_ASAN 1
#endif

namespace {

using swtest::ErrorBoxRecorder;
using swtest::SamePicture;
using swtest::SessionForm;

using swtest::Q;

// Notes the value the bar showed when it was last painted.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(QProgressBar* bar) : bar_(bar) { bar->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      paintedValue = bar_->value();
    }
    return false;
  }
  int paints = 0;
  int paintedValue = -1;

 private:
  QProgressBar* bar_;
};

// What the run looked like at each position set.
struct Step {
  std::int32_t position;
  int shown;  // the QProgressBar's value
  int shownMax;
  int painted;  // the value on screen
  bool busy;
};

class ExecuteProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.ExecuteBarAdapter().OnPosition = [this](std::int32_t position) {
      steps.push_back({position, form.ExecuteBar->value(), form.ExecuteBar->maximum(),
                       paints.paintedValue, sw::BusyCursor::Shown()});
    };
  }
  std::vector<std::int32_t> Positions() const {
    std::vector<std::int32_t> out;
    for (const Step& s : steps) out.push_back(s.position);
    return out;
  }

  SessionForm form;
  PaintRecorder paints{form.ExecuteBar};
  std::vector<Step> steps;
};

TEST_F(ExecuteProgressTest, AHundredRowFadeMixRunPassesTheCheckpointsAndEndsAtZero) {
  form.LoadPicture(swtest::MakeLetterPicture(80, 100));
  form.DestinationSize12Source1->trigger();  // 64 x 80: overhang on both axes
  form.ExecuteButton->click();

  // Mask: five passes of H div 5; then the checkpoints; the piling adds
  // H - Sy = 0 and Dy per row of blocks (two rows), past Max before the
  // checkpoint puts the bar back on it.
  const std::vector<std::int32_t> expected = {0,   20,  40,  60,  80,  100, 100,
                                              200, 200, 280, 360, 300, 0};
  EXPECT_EQ(Positions(), expected);
  EXPECT_EQ(form.ExecuteBarAdapter().Max(), 300);
  EXPECT_EQ(form.ExecuteBarAdapter().StepSize(), 6);
  EXPECT_EQ(form.ExecuteBar->maximum(), 300);
  EXPECT_EQ(form.ExecuteBar->value(), 0);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.position);
    EXPECT_EQ(s.shownMax, 300);
    EXPECT_EQ(s.shown, std::clamp(s.position, 0, 300));  // full while past Max
    EXPECT_TRUE(s.busy);
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ExecuteProgressTest, TheUserSeesEveryCheckpointWhileTheRunGoesOn) {
  ASSERT_EQ(form.ExecuteBarAdapter().Widget(), form.ExecuteBar);
  ASSERT_TRUE(form.ExecuteBar->isVisible());
  form.LoadPicture(swtest::MakeLetterPicture(80, 100));
  form.DestinationSize12Source1->trigger();
  form.ExecuteButton->click();
  // Painted synchronously, before the run goes on: the screen already shows
  // each checkpoint when its position is told.
  int checkpoints = 0;
  for (std::size_t i = 1; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.position == 100 || s.position == 200 || s.position == 300) {
      ++checkpoints;
      EXPECT_EQ(s.painted, s.position) << "step " << i;
    }
  }
  EXPECT_GE(checkpoints, 3);
  EXPECT_EQ(steps.back().painted, 0);
}

TEST_F(ExecuteProgressTest, AMaskEdgeColorRunDrawsTheMaskInBatches) {
  form.LoadPicture(swtest::MakeLetterPicture(80, 100));
  form.Method->Item(sw::MethodMaskEdgeColor)->click();
  form.Oy->SetValue(10);
  form.Sy->SetValue(80);
  form.DestinationSize12Source1->trigger();  // 64 x 64
  ASSERT_EQ(form.Dy->Value(), 64);
  form.Execute1->trigger();

  std::vector<std::int32_t> expected = {0, 20};  // H - Sy before the walk
  for (int row = 1; row <= 80; ++row) expected.push_back(20 + row);
  expected.push_back(100);
  // The mask view: StepSize + 1 = 7 rows a batch, 14 batches and a last 2.
  for (int batch = 1; batch <= 14; ++batch) expected.push_back(100 + 7 * batch);
  expected.push_back(200);
  expected.push_back(200);
  // Piling: H - Sy, then Dy for each of the two rows of blocks.
  for (std::int32_t p : {220, 284, 348, 300, 0}) expected.push_back(p);
  EXPECT_EQ(Positions(), expected);
  for (const Step& s : steps) EXPECT_EQ(s.shown, std::clamp(s.position, 0, 300));
  EXPECT_EQ(form.MaskImage->Picture().Width(), 80);
  EXPECT_EQ(form.MaskImage->Picture().Height(), 100);
}

// ---------------------------------------------------------------------------
// Runs that fail for want of memory: the process's address space is capped
// just above what it maps now, so that a chosen allocation of the run fails.

std::uint64_t MappedBytes() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmSize:") {
      std::uint64_t kb = 0;
      in >> kb;
      return kb * 1024;
    }
    std::getline(in, key);
  }
  return 0;
}

class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(std::uint64_t room) {
    getrlimit(RLIMIT_AS, &old_);
    rlimit cap = old_;
    cap.rlim_cur = MappedBytes() + room;
    set_ = setrlimit(RLIMIT_AS, &cap) == 0;
  }
  ~AddressSpaceCap() { Lift(); }
  void Lift() {
    if (set_) setrlimit(RLIMIT_AS, &old_);
    set_ = false;
  }
  bool Set() const { return set_; }

 private:
  rlimit old_{};
  bool set_ = false;
};

constexpr std::uint64_t kMiB = 1 << 20;

class ExecuteOutOfMemoryTest : public ExecuteProgressTest {
 protected:
  void SetUp() override {
#ifdef SW_ASAN
    GTEST_SKIP() << "the sanitizer reserves address space of its own";
#endif
    ExecuteProgressTest::SetUp();
    // A mask of 3 MB, pictures of 12 MB.
    form.LoadPicture(swtest::MakePicture(1000, 3000));
  }
  ErrorBoxRecorder recorder;
};

TEST_F(ExecuteOutOfMemoryTest, AMaskThatCannotBeHadChangesNothing) {
  form.DestinationSize64x641->trigger();
  form.Execute1->trigger();  // a first run whose results must survive
  const sw::Picture destination = form.DestImage->Picture().Clone();
  const sw::Picture tile = form.TileImage->Picture().Clone();
  form.ImagePage->setCurrentWidget(form.SourceSheet);
  steps.clear();
  {
    AddressSpaceCap cap(1 * kMiB);
    ASSERT_TRUE(cap.Set());
    form.Execute1->trigger();
  }
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, Q(sw::msg::kOutOfMemory) + QStringLiteral("."));
  EXPECT_TRUE(steps.empty());  // the bar was never set
  EXPECT_EQ(form.ExecuteBar->value(), 0);
  EXPECT_TRUE(SamePicture(form.DestImage->Picture(), destination));
  EXPECT_TRUE(SamePicture(form.TileImage->Picture(), tile));
  EXPECT_EQ(form.ImagePage->currentWidget(), form.SourceSheet);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ExecuteOutOfMemoryTest, AMaskViewThatCannotBeMadeStopsTheRunThere) {
  form.Method->Item(sw::MethodMaskEdgeColor)->click();
  form.DestinationSize64x641->trigger();
  const sw::Picture sourcePreview = form.TileImage->Picture().Clone();
  {
    AddressSpaceCap cap(8 * kMiB);  // the mask fits, its 12 MB picture does not
    ASSERT_TRUE(cap.Set());
    form.Execute1->trigger();
  }
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, Q(sw::msg::kSystemResources) + QStringLiteral("."));
  EXPECT_EQ(recorder.boxes[0].title, QStringLiteral("Seamwright"));
  ASSERT_FALSE(steps.empty());
  EXPECT_TRUE(steps.back().busy);
  EXPECT_EQ(steps.back().position, 3000);  // the bar stays where the run stopped
  EXPECT_EQ(form.ExecuteBar->value(), 3000);
  EXPECT_TRUE(form.MaskImage->Picture().IsEmpty());
  EXPECT_TRUE(form.DestImage->Picture().IsEmpty());
  EXPECT_TRUE(SamePicture(form.TileImage->Picture(), sourcePreview));
  EXPECT_EQ(form.ImagePage->currentWidget(), form.SourceSheet);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // The window stays usable: the next run starts afresh.
  form.Execute1->trigger();
  EXPECT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(form.DestImage->Picture().Width(), 64);
  EXPECT_EQ(form.MaskImage->Picture().Height(), 3000);
  EXPECT_EQ(form.ExecuteBar->value(), 0);
  EXPECT_EQ(form.ImagePage->currentWidget(), form.DestSheet);
}

TEST_F(ExecuteOutOfMemoryTest, APreviewThatCannotBeMadeKeepsTheTile) {
  form.Method->Item(sw::MethodPaste)->click();
  // A first run with a small tile, so that no picture holds room for the
  // large ones any more; then the tile is the whole source.
  form.DestinationSize64x641->trigger();
  form.Execute1->trigger();
  form.DestinationSizeSourceSize3->trigger();
  form.ImagePage->setCurrentWidget(form.MaskSheet);
  {
    // Mask and destination fit; the 2 x 2 preview of 48 MB does not.
    AddressSpaceCap cap(36 * kMiB);
    ASSERT_TRUE(cap.Set());
    form.Execute1->trigger();
  }
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, Q(sw::msg::kSystemResources) + QStringLiteral("."));
  EXPECT_EQ(form.ExecuteBar->value(), 9000);  // at Max
  EXPECT_EQ(form.DestImage->Picture().Width(), 1000);
  EXPECT_EQ(form.DestImage->Picture().Height(), 3000);
  EXPECT_TRUE(form.TileImage->Picture().IsEmpty());
  EXPECT_EQ(form.ImagePage->currentWidget(), form.MaskSheet);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
