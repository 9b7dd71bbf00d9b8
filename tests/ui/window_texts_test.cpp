// Texts the window shows exactly as they are: a file name in the caption and
// in an error box's title keeps its "[*]", and a message naming a file with
// "<i>" in it shows the tags instead of italics.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "ui/mainform_support.h"

namespace {

using swtest::SessionForm;

// What a real error box showed.
struct ShownBox {
  QString title;  // as the window system shows it
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  Qt::TextFormat labelFormat = Qt::AutoText;
};

// Runs `action`; the box it opens is read and closed.
ShownBox CaptureBox(const std::function<void()>& action) {
  ShownBox shown;
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen = true;
    shown.title = box->windowHandle()->title();
    shown.text = box->text();
    shown.format = box->textFormat();
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
      shown.labelFormat = label->textFormat();
    box->accept();
  });
  action();
  EXPECT_TRUE(seen);
  return shown;
}

TEST(WindowTexts, FileNamesShowAsTheyAreInCaptionAndErrorBox) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path() + QStringLiteral("/<i>old</i>");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = folder + QStringLiteral("/x[*]y.bmp");

  SessionForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.LoadPicture(swtest::MakePicture(40, 30));
  form.Execute1->trigger();
  form.Scripted().saveAnswers.push_back(file.toStdString());
  form.SaveAs1->trigger();
  ASSERT_TRUE(QFile::exists(file));
  const QString caption = QStringLiteral("Seamwright - ") + file;
  EXPECT_EQ(form.windowHandle()->title(), caption);
  EXPECT_EQ(sw::ApplicationTitle(), caption);

  // The next Save cannot replace the file (a folder took its name): the box
  // is titled with the caption and names the file, tags and all.
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(QDir().mkdir(file));
  const ShownBox box = CaptureBox([&] { form.Save1->trigger(); });
  EXPECT_EQ(box.title, caption);
  EXPECT_TRUE(box.text.contains(file)) << box.text.toStdString();
  EXPECT_TRUE(box.text.endsWith(QLatin1Char('.')));
  EXPECT_EQ(box.format, Qt::PlainText);
  EXPECT_EQ(box.labelFormat, Qt::PlainText);
  EXPECT_EQ(form.windowHandle()->title(), caption);
}

}  // namespace
