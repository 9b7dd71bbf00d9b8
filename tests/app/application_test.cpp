// The application object itself: a failure escaping any event delivered by
// the real event loop ends at the error display, and the loop goes on.
#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "platform/errorbox.h"

namespace {

// Queues three events and a zero-delay timer, lets a real Qt loop deliver them, and checks
// afterwards what the error sink collected. Two of the events and the timer throw; the sink stores
// each report as a Box, and the checks read the boxes once exec() returns. main builds the one
// application object before the tests run.
struct Box {
  QString title, text;
  QMessageBox::Icon icon;
};

class Thrower : public QObject {
 public:
  int delivered = 0;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      // Counted before the throws, so a failing delivery still moves the next event on to the next
      // case: sw::Error, then a standard exception, then a normal return.
      ++delivered;
      if (delivered == 1) throw sw::Error(sw::msg::kStreamRead);
      if (delivered == 2) throw std::runtime_error("plain failure");
      return true;
    }
    return QObject::event(e);
  }
};

TEST(Application, FailuresInEventsAndTimersReachTheErrorBoxAndTheLoopGoesOn) {
  std::vector<Box> boxes;
  sw::SetErrorBoxSink([&](const QString& t, const QString& x, QMessageBox::Icon i) {
    boxes.push_back({t, x, i});
  });
  sw::SetApplicationTitle(QStringLiteral("Seamwright - /tmp/a.bmp"));

  Thrower target;
  // Qt's queue owns the posted events and deletes them, and none is delivered until exec() runs.
  for (int i = 0; i < 3; ++i) QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
  bool timerRan = false;
  QTimer::singleShot(0, [&] {
    timerRan = true;
    throw sw::Error(sw::msg::kSystemResources);
  });
  QTimer::singleShot(20, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();

  EXPECT_EQ(target.delivered, 3) << "the loop delivers the events after a failure";
  EXPECT_TRUE(timerRan);
  // Two boxes come from the events and one from the timer; the third event adds none.
  ASSERT_EQ(boxes.size(), 3u);
  std::vector<QString> texts;
  for (const Box& b : boxes) {
    EXPECT_EQ(b.title, QStringLiteral("Seamwright - /tmp/a.bmp"));
    EXPECT_EQ(b.icon, QMessageBox::Critical);
    texts.push_back(b.text);
  }
  // Counted rather than indexed, so the order of events and timer does not matter. The display
  // ends the message with a full stop.
  EXPECT_TRUE(std::count(texts.begin(), texts.end(),
                         QString::fromUtf8(sw::msg::kStreamRead.data(),
                                           static_cast<int>(sw::msg::kStreamRead.size())) +
                             QStringLiteral(".")) == 1);
  EXPECT_TRUE(std::count(texts.begin(), texts.end(), QStringLiteral("plain failure.")) == 1);
  EXPECT_TRUE(std::count(texts.begin(), texts.end(),
                         QString::fromUtf8(sw::msg::kSystemResources.data(),
                                           static_cast<int>(sw::msg::kSystemResources.size())) +
                             QStringLiteral(".")) == 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while the application object is built, so this must come first; a
  // value already set is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  sw::Application app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
