// ExecuteBar's adapter: what the engine reads back, what the bar shows, and
// when it is painted.
#include "platform/progressbar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QProgressBar>
#include <QWindow>
#include <vector>

#include "engine/execute.h"
#include "support/recording_bar.h"

namespace sw {
namespace {

// Counts the bar's paints and the value each one showed.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QProgressBar* bar) { bar->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      values.push_back(static_cast<QProgressBar*>(watched)->value());
    return false;
  }
  std::vector<int> values;
};

TEST(QtProgressBar, StartsOnTheDesignedValues) {
  QProgressBar widget;
  widget.setRange(0, 7);
  widget.setValue(5);
  QtProgressBar bar(&widget);
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_EQ(bar.Position(), 0);
  EXPECT_EQ(bar.StepSize(), 10);
  EXPECT_EQ(widget.maximum(), 100);
  EXPECT_EQ(widget.value(), 0);
}

// The engine reads back what it wrote; the bar shows it clamped into range.
TEST(QtProgressBar, KeepsWhatWasSetAndShowsItClamped) {
  struct Case {
    int max, position;
    int shownMax, shown;
  };
  const Case cases[] = {
      {300, 150, 300, 150}, {300, 320, 300, 300},
      {300, -5, 300, 0},    {300, 300, 300, 300},
      {0, 0, 1, 0},         {0, 12, 1, 0},
      {-3, 4, 1, 0},        {2000000, 1999999, 2000000, 1999999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Max " << c.max << " Position " << c.position);
    QProgressBar widget;
    QtProgressBar bar(&widget);
    bar.SetMax(c.max);
    bar.SetPosition(c.position);
    bar.SetStepSize(c.max / 50);
    EXPECT_EQ(bar.Max(), c.max);
    EXPECT_EQ(bar.Position(), c.position);
    EXPECT_EQ(bar.StepSize(), c.max / 50);
    EXPECT_EQ(widget.minimum(), 0);
    EXPECT_EQ(widget.maximum(), c.shownMax);
    EXPECT_EQ(widget.value(), c.shown);
  }
}

// A new range makes QProgressBar forget a value outside it; the adapter shows
// its own position again.
TEST(QtProgressBar, NewMaxShowsThePositionInTheNewRange) {
  QProgressBar widget;
  QtProgressBar bar(&widget);
  bar.SetMax(300);
  bar.SetPosition(250);
  bar.SetMax(200);
  EXPECT_EQ(widget.value(), 200);
  bar.SetMax(400);
  EXPECT_EQ(widget.value(), 250);
  EXPECT_EQ(bar.Position(), 250);
}

using swtest::RecordingBar;

// The whole Execute path drives the adapter exactly as it drives a plain bar,
// including the overshoot past Max (Dy = 30 on 100 rows piles 4 x 30 rows).
TEST(QtProgressBar, FollowsTheEngineLikeAPlainBar) {
  Picture source(60, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 60; ++x) source.WritePixel(x, y, static_cast<Colour>(x * 4 + y * 0x100));
  for (int method : {MethodPaste, MethodFadeMix, MethodMaskEdgeColor}) {
    SCOPED_TRACE(method);
    CompositionParams p{};
    p.Ox = 0, p.Oy = 0, p.Sx = 60, p.Sy = 100, p.Mx = 0, p.My = 0, p.Dx = 25, p.Dy = 30;
    p.Method = method;
    p.MaskSmooth = 10;

    auto run = [&](ProgressBar& bar) {
      Picture mask, destination, tile;
      ExecuteTargets targets;
      targets.mask = &mask;
      targets.destination = &destination;
      targets.preview = &tile;
      targets.previewCounts = [](const Picture&) { return PreviewCounts{2, 2}; };
      ExecuteComposition(source, p, bar, targets);
      bar.SetPosition(0);
    };
    RecordingBar plain;
    run(plain);

    QProgressBar widget;
    QtProgressBar bar(&widget);
    std::vector<int> recorded;
    bool clampedWhenPast = true;
    bar.OnPosition = [&](std::int32_t position) {
      recorded.push_back(position);
      if (widget.value() != std::min(std::max(position, 0), bar.Max())) clampedWhenPast = false;
    };
    run(bar);

    EXPECT_EQ(recorded, plain.positions);
    EXPECT_EQ(bar.Max(), 300);
    EXPECT_EQ(bar.StepSize(), 6);
    EXPECT_TRUE(clampedWhenPast);
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), 320), 1) << "overshoot not seen";
    EXPECT_EQ(recorded.back(), 0);
  }
}

class PaintedBar : public ::testing::Test {
 protected:
  void SetUp() override {
    widget.resize(200, 20);
    widget.show();
    // A window system other than offscreen maps the window later; a widget
    // gets no paint before its window is exposed.
    for (int i = 0; i < 500 && !(widget.windowHandle() && widget.windowHandle()->isExposed()); ++i)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
    bar.SetMax(300);
    bar.SetPosition(0);
    QApplication::processEvents();
    log.values.clear();
  }
  QProgressBar widget;
  QtProgressBar bar{&widget};
  PaintLog log{&widget};
};

// Painted at once, inside the setter, without the event loop; nothing is
// painted when what the bar shows stays the same.
TEST_F(PaintedBar, RepaintsAtOnceOnlyWhenTheShownValueChanges) {
  bar.SetPosition(150);
  EXPECT_EQ(log.values, std::vector<int>{150});
  bar.SetPosition(150);
  EXPECT_EQ(log.values, std::vector<int>{150});
  bar.SetPosition(320);  // past Max: shows full
  EXPECT_EQ(log.values, (std::vector<int>{150, 300}));
  bar.SetPosition(330);  // still full
  bar.SetPosition(300);
  EXPECT_EQ(log.values, (std::vector<int>{150, 300}));
  bar.SetStepSize(6);
  bar.SetPosition(0);
  EXPECT_EQ(log.values, (std::vector<int>{150, 300, 0}));
}

// Many small steps (one per row on a tall picture) do not paint once each,
// yet the bar never lags visibly and ends painted full.
TEST_F(PaintedBar, SmallStepsArePaintedAtMostOncePerThousandth) {
  bar.SetMax(30000);
  log.values.clear();
  for (int p = 1; p <= 30000; ++p) {
    bar.SetPosition(p);
    ASSERT_LT(p - (log.values.empty() ? 0 : log.values.back()), 30 + 1) << "at " << p;
  }
  EXPECT_LE(log.values.size(), 1001u);
  EXPECT_EQ(log.values.back(), 30000);
}

TEST(QtProgressBar, OutlivesItsWidget) {
  auto* widget = new QProgressBar;
  QtProgressBar bar(widget);
  delete widget;
  bar.SetMax(30);
  bar.SetPosition(40);
  EXPECT_EQ(bar.Position(), 40);
  EXPECT_EQ(bar.Widget(), nullptr);
}

}  // namespace
}  // namespace sw
