// Letting the event loop run in widget tests: queued work (a change
// announcement, a worker's hand-over) and results that come later.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <functional>

namespace swtest {

// Lets the events queued now, and those they queue in turn, be handled.
inline void Settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Waits until `done` holds, or gives up after a limit generous enough for a
// sanitizer build on a busy machine; says whether it came.
inline bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 20000) return false;
    QTest::qWait(5);
  }
  return true;
}

}  // namespace swtest
