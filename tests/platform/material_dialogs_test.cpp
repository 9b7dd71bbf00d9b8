// The open dialog taking several files (a material's maps) and the folder
// dialog of Save Material As, which asks before files of the names to be
// written are replaced.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "platform/filedialogs.h"

namespace {

// Runs `act` on the modal window once it is open.
void WhenModal(std::function<void(QWidget&)> act) {
  QTimer::singleShot(0, [act] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    act(*modal);
  });
}

void Accept(QWidget& dialog) {
  QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
}

class MaterialDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = QDir::tempPath() + QStringLiteral("/seamwright_material_dialogs_") +
          QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(dir + QStringLiteral("/out"));
    for (const char* name : {"/rock_basecolor.png", "/rock_normal.png", "/out/rock_normal.png"}) {
      QFile file(dir + QString::fromLatin1(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
  }
  void TearDown() override { QDir(dir).removeRecursively(); }
  QString dir;
  sw::QtFileDialogs dialogs;
};

TEST_F(MaterialDialogsTest, OpenTakesSeveralExistingFilesWithOpensFilters) {
  WhenModal([&](QWidget& w) {
    auto& d = static_cast<QFileDialog&>(w);
    EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(d.nameFilters(), sw::QtFileDialogs::Filters());
    d.selectNameFilter(QStringLiteral("All Files (*)"));
    d.setDirectory(dir);
    d.selectFile(QStringLiteral("\"rock_basecolor.png\" \"rock_normal.png\""));
    Accept(d);
  });
  const auto chosen = dialogs.RunOpenFiles(nullptr);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, (std::vector<std::string>{(dir + "/rock_basecolor.png").toStdString(),
                                               (dir + "/rock_normal.png").toStdString()}));
  // The entry is Open's: the next Open starts with it.
  EXPECT_EQ(dialogs.OpenFilter(), QStringLiteral("All Files (*)"));
}

TEST_F(MaterialDialogsTest, AFolderHoldingANameToBeWrittenIsTakenOnlyOnceTheUserSaysSo) {
  const std::vector<std::string> names = {"rock_basecolor.png", "rock_normal.png"};
  int asked = 0;
  // Chooses the folder; the question that follows is answered `answer`.
  auto choose = [&](QMessageBox::StandardButton answer) {
    WhenModal([&, answer](QWidget& w) {
      auto& d = static_cast<QFileDialog&>(w);
      EXPECT_EQ(d.fileMode(), QFileDialog::Directory);
      d.selectFile(dir + QStringLiteral("/out"));
      WhenModal([&, answer](QWidget& box) {
        auto* question = qobject_cast<QMessageBox*>(&box);
        ASSERT_NE(question, nullptr);
        ++asked;
        EXPECT_TRUE(question->text().contains(QStringLiteral("rock_normal.png")));
        EXPECT_FALSE(question->text().contains(QStringLiteral("rock_basecolor.png")));
        if (answer == QMessageBox::No) {
          // Back in the folder dialog: cancelled there.
          WhenModal([](QWidget& again) { static_cast<QDialog&>(again).reject(); });
        }
        question->button(answer)->click();
      });
      Accept(d);
    });
  };
  choose(QMessageBox::No);
  EXPECT_FALSE(dialogs.RunFolder(nullptr, names).has_value());
  choose(QMessageBox::Yes);
  const auto folder = dialogs.RunFolder(nullptr, names);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(QString::fromStdString(*folder), dir + QStringLiteral("/out"));
  EXPECT_EQ(asked, 2);
  // A folder holding none of the names is taken at once.
  WhenModal([&](QWidget& w) {
    static_cast<QFileDialog&>(w).selectFile(dir);
    Accept(w);
  });
  const auto empty = dialogs.RunFolder(nullptr, {"rock_roughness.png"});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(QString::fromStdString(*empty), dir);
  EXPECT_EQ(asked, 2);
}

}  // namespace
