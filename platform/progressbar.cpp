#include "platform/progressbar.h"

#include <QEvent>
#include <QObject>
#include <QProgressBar>
#include <algorithm>

namespace sw {

namespace {

constexpr std::int64_t kPaintSteps = 1000;

// Records the value and range of each paint of the bar, whoever caused it
// (QProgressBar repaints by itself on some changes), so the adapter does not
// paint the same state twice.
class PaintWatcher : public QObject {
 public:
  PaintWatcher(QProgressBar* bar, int* value, int* max) : QObject(bar), value_(value), max_(max) {
    bar->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      const auto* bar = static_cast<QProgressBar*>(watched);
      *value_ = bar->value();
      *max_ = bar->maximum();
    }
    return false;
  }

 private:
  int* value_;
  int* max_;
};

std::int64_t PaintStep(int value, int max) {
  return value * kPaintSteps / max;
}

}  // namespace

QtProgressBar::QtProgressBar(QProgressBar* bar) : bar_(bar) {
  if (bar_ == nullptr) return;
  watcher_ = new PaintWatcher(bar, &paintedValue_, &paintedMax_);
  Show();
}

QtProgressBar::~QtProgressBar() {
  delete watcher_.data();
}

void QtProgressBar::SetMax(std::int32_t value) {
  max_ = value;
  Show();
}

void QtProgressBar::SetPosition(std::int32_t value) {
  position_ = value;
  Show();
  if (OnPosition) OnPosition(value);
}

void QtProgressBar::Show() {
  if (bar_ == nullptr) return;
  const int shownMax = std::max(max_, 1);
  const int shown = std::clamp(position_, 0, std::max(max_, 0));
  if (bar_->minimum() != 0 || bar_->maximum() != shownMax) {
    // A new range resets the value when the old one falls outside it.
    bar_->setRange(0, shownMax);
  }
  if (bar_->value() != shown) bar_->setValue(shown);  // may repaint by itself
  if (!bar_->isVisible()) return;
  if (paintedMax_ == shownMax && paintedValue_ == shown) return;
  const bool visibleMove = paintedMax_ != shownMax || paintedValue_ < 0 || shown == 0 ||
                           shown == shownMax ||
                           PaintStep(shown, shownMax) != PaintStep(paintedValue_, shownMax);
  if (visibleMove) {
    bar_->repaint();
  } else {
    bar_->update();
  }
}

}  // namespace sw
