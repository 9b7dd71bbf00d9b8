// The window's progress bar (ExecuteBar) as the engine sees it.
//
// Max, Position and StepSize are kept here as 32-bit values exactly as they
// are set, so the engine reads back what it wrote, also past Max (its
// increments may overshoot before the next checkpoint puts the bar back on
// Max). The QProgressBar shows Position clamped to 0..Max: it would ignore a
// value outside its range and keep showing the old one. Its maximum is Max,
// but at least 1: a 0..0 QProgressBar shows a "busy" animation instead of an
// empty bar (Max is 3 x the source height during Execute, so never 0 there).
// StepSize only lives here; QProgressBar has no step.
//
// Everything runs synchronously on the GUI thread, so a change of the shown
// value repaints the bar at once instead of waiting for the event loop. To
// keep a run of many small increments cheap (Mask Edge Color adds 1 per row),
// it repaints only when the bar moves by at least 1/1000 of its range, or
// reaches 0 or Max; smaller moves are left to the next ordinary paint.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>

#include "engine/composition.h"

class QObject;
class QProgressBar;

namespace sw {

class QtProgressBar : public ProgressBar {
 public:
  // Adapts `bar` (not owned; it may be destroyed first) and puts it on the
  // starting values: Max 100, Position 0, StepSize 10.
  explicit QtProgressBar(QProgressBar* bar);
  ~QtProgressBar() override;
  QtProgressBar(const QtProgressBar&) = delete;
  QtProgressBar& operator=(const QtProgressBar&) = delete;

  std::int32_t Max() const override { return max_; }
  void SetMax(std::int32_t value) override;
  std::int32_t Position() const override { return position_; }
  void SetPosition(std::int32_t value) override;
  std::int32_t StepSize() const override { return step_; }
  void SetStepSize(std::int32_t value) override { step_ = value; }

  // Told of every Position set, in order, after the bar shows it.
  std::function<void(std::int32_t position)> OnPosition;

  QProgressBar* Widget() const { return bar_; }

 private:
  void Show();

  QPointer<QProgressBar> bar_;
  QPointer<QObject> watcher_;  // notes what the bar last painted
  std::int32_t max_ = 100;
  std::int32_t position_ = 0;
  std::int32_t step_ = 10;
  int paintedValue_ = -1;
  int paintedMax_ = -1;
};

}  // namespace sw
