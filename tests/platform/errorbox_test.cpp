// The default error display: what the box says, and which handler a failure
// abandons.
#include "platform/errorbox.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QTimer>
#include <QWindow>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "support/error_boxes.h"

namespace {

// Records the boxes under a caption that names a file.
struct Recorder : swtest::ErrorBoxRecorder {
  Recorder() { sw::SetApplicationTitle(QStringLiteral("Seamwright - C:/tile.bmp")); }
};

TEST(ErrorBox, ShowsTheMessageWithAFullStopUnderTheApplicationTitle) {
  Recorder recorder;
  struct Case {
    std::function<void()> fail;
    QString text;
  };
  const Case cases[] = {
      {[] { throw sw::Error(sw::msg::kStreamRead); }, QStringLiteral("ｽﾄﾘｰﾑからの読み込みｴﾗｰ.")},
      {[] { throw std::runtime_error("plain failure"); }, QStringLiteral("plain failure.")},
  };
  for (const Case& c : cases) {
    recorder.boxes.clear();
    sw::RunGuarded(c.fail);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, c.text);
    EXPECT_EQ(recorder.boxes[0].title, QStringLiteral("Seamwright - C:/tile.bmp"));
    EXPECT_EQ(recorder.boxes[0].icon, QMessageBox::Critical);
  }
}

TEST(ErrorBox, AFailureAbandonsTheOutermostHandlerAsAWhole) {
  Recorder recorder;
  std::vector<std::string> steps;
  sw::RunGuarded([&] {
    steps.push_back("outer begins");
    // A nested guarded call (a field's change event inside a handler) passes
    // the failure on: the outer handler stops there, one box is shown.
    sw::RunGuarded([&] {
      steps.push_back("inner");
      throw sw::Error(sw::msg::kOutOfMemory);
    });
    steps.push_back("outer goes on");
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"outer begins", "inner"}));
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, QStringLiteral("ﾒﾓﾘが足りません."));
}

TEST(ErrorBox, AnEventDeliveredInsideAHandlerReportsItsOwnFailure) {
  Recorder recorder;
  std::vector<std::string> steps;
  sw::RunGuarded([&] {
    // As a modal box's event loop delivers events while a handler waits.
    const bool delivered = sw::DeliverGuarded([&] {
      sw::RunGuarded([&] { throw sw::Error(sw::msg::kStreamWrite); });
      steps.push_back("rest of the event");
      return true;
    });
    EXPECT_TRUE(delivered);
    steps.push_back("waiting handler goes on");
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"rest of the event", "waiting handler goes on"}));
  ASSERT_EQ(recorder.boxes.size(), 1u);

  // A failure escaping the delivery itself is shown, and the delivery fails.
  EXPECT_FALSE(sw::DeliverGuarded([]() -> bool { throw sw::Error(sw::msg::kCanvasDraw); }));
  EXPECT_EQ(recorder.boxes.size(), 2u);
}

TEST(ErrorBox, GuardedConnectsToSignalsWithArguments) {
  Recorder recorder;
  QAction action;
  action.setCheckable(true);
  int runs = 0;
  QObject::connect(&action, &QAction::triggered, sw::Guarded([&] {
    ++runs;
    throw sw::Error(sw::msg::kSystemResources);
  }));
  action.trigger();
  action.trigger();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(recorder.boxes.size(), 2u);
}

TEST(ErrorBox, WithoutASinkARealStopBoxWithOKIsShown) {
  sw::SetApplicationTitle(QStringLiteral("Seamwright"));
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = box->standardButtons();
    box->accept();
  });
  sw::ShowErrorMessage(QStringLiteral("ﾌｧｲﾙ x は開けません"));
  EXPECT_EQ(title, QStringLiteral("Seamwright"));
  EXPECT_EQ(text, QStringLiteral("ﾌｧｲﾙ x は開けません."));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(buttons, QMessageBox::Ok);
}

// A message naming a file shows the name as it is: "<i>" is text, not
// markup, and "[*]" in the title is not Qt's modified marker.
TEST(ErrorBox, TheRealBoxShowsPlainTextAndTheTitleAsItIs) {
  const QString title = QStringLiteral("Seamwright - /home/u/x[*]y.bmp");
  const QString message = QStringLiteral("ﾌｧｲﾙ /home/u/<i>old</i>/a.bmp は開けません");
  sw::SetApplicationTitle(title);
  QString shownTitle, text;
  Qt::TextFormat format = Qt::AutoText, labelFormat = Qt::AutoText;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shownTitle = box->windowHandle()->title();
    text = box->text();
    format = box->textFormat();
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    labelFormat = label->textFormat();
    box->accept();
  });
  sw::ShowErrorMessage(message);
  EXPECT_EQ(shownTitle, title);
  EXPECT_EQ(text, message + QLatin1Char('.'));
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(labelFormat, Qt::PlainText);
  sw::SetApplicationTitle(QStringLiteral("Seamwright"));
}

}  // namespace
