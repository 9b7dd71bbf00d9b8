// The real file dialogs as configured: filters, modes, default extension,
// an empty name each time and the remembered filter entry.
#include "platform/filedialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include "io/formats.h"

namespace {

// Presses the dialog's accept button, synchronously.
void Accept(QDialog& dialog) {
  QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
}

// Runs `inspect` on the file dialog once it is open.
void WhenOpen(std::function<void(QFileDialog&)> inspect) {
  QTimer::singleShot(0, [inspect] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    inspect(*dialog);
  });
}

class FileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = QDir::tempPath() + QStringLiteral("/seamwright_dialogs_") +
          QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(dir);
    QFile file(dir + QStringLiteral("/a.bmp"));
    file.open(QIODevice::WriteOnly);
  }
  void TearDown() override { QDir(dir).removeRecursively(); }
  QString dir;
  sw::QtFileDialogs dialogs;
};

TEST_F(FileDialogsTest, OpenListsBitmapsFirstAndAcceptsOnlyAnExistingFile) {
  WhenOpen([&](QFileDialog& d) {
    EXPECT_EQ(
        d.nameFilters(),
        (QStringList{
            QStringLiteral("Bitmap Files (*.bmp)"),
            QStringLiteral("Pictures (*.bmp *.png *.jpg *.jpeg *.webp *.tif *.tiff "
                           "*.tga)"),
            QStringLiteral("PNG Files (*.png)"), QStringLiteral("JPEG Files (*.jpg *.jpeg)"),
            QStringLiteral("WebP Files (*.webp)"), QStringLiteral("TIFF Files (*.tif *.tiff)"),
            QStringLiteral("TGA Files (*.tga)"), QStringLiteral("All Files (*)")}));
    EXPECT_EQ(d.selectedNameFilter(), QStringLiteral("Bitmap Files (*.bmp)"));
    EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptOpen);
    d.selectNameFilter(QStringLiteral("All Files (*)"));
    d.selectFile(dir + QStringLiteral("/a.bmp"));
    Accept(d);
  });
  const auto chosen = dialogs.RunOpen(nullptr);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(QString::fromStdString(*chosen), dir + QStringLiteral("/a.bmp"));
  // The entry confirmed last is the one the next run starts with, and the
  // name field starts empty again.
  EXPECT_EQ(dialogs.OpenFilter(), QStringLiteral("All Files (*)"));
  WhenOpen([&](QFileDialog& d) {
    EXPECT_EQ(d.selectedNameFilter(), QStringLiteral("All Files (*)"));
    auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->text().isEmpty());
    d.reject();
  });
  EXPECT_FALSE(dialogs.RunOpen(nullptr).has_value());
  EXPECT_EQ(dialogs.OpenFilter(), QStringLiteral("All Files (*)"));  // a cancel keeps it
}

// Every format of the table has its entry, with the extensions its row lists,
// and the pictures' entry lists them all.
TEST(FileDialogFilters, ComeFromTheFormatsTable) {
  const QStringList filters = sw::QtFileDialogs::Filters();
  QStringList all;
  for (const sw::FormatInfo& row : sw::PictureFormats()) {
    QStringList own;
    for (std::string_view e : row.listedExtensions) {
      own.append(QStringLiteral("*.") + QString::fromUtf8(e.data(), static_cast<int>(e.size())));
    }
    all.append(own);
    if (row.format == sw::PictureFormat::kBmp) continue;  // the bitmap entry comes first
    const QString entry = QString::fromUtf8(row.name.data(), static_cast<int>(row.name.size())) +
                          QStringLiteral(" Files (") + own.join(QLatin1Char(' ')) +
                          QLatin1Char(')');
    EXPECT_TRUE(filters.contains(entry)) << entry.toStdString();
  }
  ASSERT_GE(filters.size(), 2);
  EXPECT_EQ(filters[1],
            QStringLiteral("Pictures (") + all.join(QLatin1Char(' ')) + QLatin1Char(')'));
  EXPECT_EQ(filters.size(), static_cast<int>(sw::PictureFormats().size()) + 2);
}

TEST_F(FileDialogsTest, SaveAddsTheBmpExtensionAndRefusesAMissingFolder) {
  WhenOpen([&](QFileDialog& d) {
    EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d.defaultSuffix(), QStringLiteral("bmp"));
    EXPECT_FALSE(d.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(d.selectedNameFilter(), QStringLiteral("Bitmap Files (*.bmp)"));
    // A folder that does not exist: the dialog says so and stays open.
    d.selectFile(dir + QStringLiteral("/nowhere/tile"));
    QTimer::singleShot(0, [] {
      QWidget* warning = QApplication::activeModalWidget();
      ASSERT_NE(warning, nullptr);
      EXPECT_EQ(qobject_cast<QFileDialog*>(warning), nullptr);
      qobject_cast<QDialog*>(warning)->accept();
    });
    Accept(d);
    EXPECT_TRUE(d.isVisible());
    // A folder name is shown as it is, "<i>" included.
    d.selectFile(dir + QStringLiteral("/<i>old</i>/tile"));
    QTimer::singleShot(0, [] {
      auto* warning = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(warning, nullptr);
      EXPECT_EQ(warning->textFormat(), Qt::PlainText);
      EXPECT_TRUE(warning->text().contains(QStringLiteral("/<i>old</i>\n")))
          << warning->text().toStdString();
      warning->accept();
    });
    Accept(d);
    EXPECT_TRUE(d.isVisible());
    d.selectFile(dir + QStringLiteral("/tile"));
    Accept(d);
  });
  const auto chosen = dialogs.RunSave(nullptr);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(QString::fromStdString(*chosen), dir + QStringLiteral("/tile.bmp"));
}

}  // namespace
