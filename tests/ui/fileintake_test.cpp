// Files that reach the window by a drop or by the command line: they open as
// the file the Open dialog returns does, with the same message when they
// cannot be read.
#include "ui/fileintake.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <string>

#include "io/bmpfile.h"
#include "ui/mainform_support.h"

namespace {

using swtest::ErrorBoxRecorder;
using swtest::SamePicture;
using swtest::SessionForm;

// Each row gives an argument and the absolute path expected for it. A relative name is resolved
// against the current directory and its ".." folded, so "sub/../b.bmp" becomes here + "/b.bmp";
// "%20" in a file URL becomes a space; another scheme or an empty string gives no file.
TEST(LocalFileName, TakesPathsAndFileUrlsAndNothingElse) {
  const std::string here = QDir::currentPath().toStdString();
  const struct {
    const char* name;
    std::optional<std::string> file;
  } cases[] = {
      {"/tmp/a.bmp", "/tmp/a.bmp"},
      {"a.bmp", here + "/a.bmp"},
      {"sub/../b.bmp", here + "/b.bmp"},
      {"file:///tmp/with%20space.bmp", "/tmp/with space.bmp"},
      {"file:/tmp/c.bmp", "/tmp/c.bmp"},
      {"https://example.org/a.bmp", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sw::LocalFileName(QString::fromUtf8(c.name)), c.file) << c.name;
}

// The first entry is the program's own name, so a list of one entry names no file, and neither
// does an empty list. Of two files only the first counts.
TEST(StartupFile, IsTheFirstArgumentAfterTheProgramsName) {
  EXPECT_EQ(sw::StartupFile({"seamwright"}), std::nullopt);
  EXPECT_EQ(sw::StartupFile({}), std::nullopt);
  EXPECT_EQ(sw::StartupFile({"seamwright", "file:///tmp/one.bmp", "/tmp/two.bmp"}),
            std::optional<std::string>("/tmp/one.bmp"));
}

TEST(StartupFiles, AreEveryArgumentAfterTheProgramsNameOrNoneForAnOtherUrl) {
  const std::string here = QDir::currentPath().toStdString();
  const struct {
    QStringList arguments;
    std::vector<std::string> files;
    QString other;
  } cases[] = {
      {{"seamwright"}, {}, {}},
      {{"seamwright", "/tmp/a.png"}, {"/tmp/a.png"}, {}},
      {{"seamwright", "a_basecolor.png", "file:///tmp/b%20normal.png", "", "/tmp/c.exr"},
       {here + "/a_basecolor.png", "/tmp/b normal.png", "/tmp/c.exr"},
       {}},
      {{"seamwright", "/tmp/a.png", "https://example.org/b.png", "ftp://c"},
       {},
       "https://example.org/b.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    // Fresh for each row, so a URL reported for one row cannot show up in the next.
    QString other;
    EXPECT_EQ(sw::StartupFiles(c.arguments, &other), c.files);
    EXPECT_EQ(other, c.other);
  }
}

class FileIntakeTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }
  std::string WritePicture(const char* name, int width, int height) {
    const std::string path = Path(name);
    sw::WriteBmpFile(path, swtest::MakeLetterPicture(width, height));
    return path;
  }
  std::string WriteBytes(const char* name, const QByteArray& bytes) {
    const std::string path = Path(name);
    QFile file(QString::fromStdString(path));
    // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that returns
    // void.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  // Drags `urls` over the window; whether it would take them.
  bool DragOver(const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    // sendEvent delivers the event before it returns, so `data` may live on the stack, and
    // isAccepted() then holds the window's answer.
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    return enter.isAccepted();
  }
  // Drags `urls` over the window and drops them there (a drop goes where the
  // drag entered), then lets the window take them.
  bool Drop(const QList<QUrl>& urls) {
    // The answer is ignored, so the drop is sent even where the drag was refused.
    DragOver(urls);
    QMimeData data;
    data.setUrls(urls);
    QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    // Runs what the window put off until after the drop, so the caller sees its outcome.
    QApplication::processEvents();
    return drop.isAccepted();
  }
  QTemporaryDir dir;
  SessionForm form;
};

// Opens the file in a second window, so `form` stays untouched, and returns the text of the box
// that appears. With no box or several it returns a text that no real message equals, and the
// caller's comparison fails.
QString MessageOfOpen(const std::string& path) {
  SessionForm other;
  ErrorBoxRecorder boxes;
  other.Scripted().openAnswers.push_back(path);
  sw::RunGuarded([&] { other.Open1Click(); });
  return boxes.boxes.size() == 1 ? boxes.boxes[0].text : QStringLiteral("(no single box)");
}

TEST_F(FileIntakeTest, ADroppedPictureOpensAsOpenWouldOpenIt) {
  const std::string path = WritePicture("dropped.bmp", 40, 30);
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
  EXPECT_TRUE(DragOver({url}));
  ErrorBoxRecorder boxes;
  EXPECT_TRUE(Drop({url}));
  EXPECT_TRUE(boxes.boxes.empty());
  sw::Picture expected;
  sw::ReadBmpFile(path, expected);
  EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), expected));
  // Opening also sets the size controls from the 40 by 30 picture: Sx takes its width and Dy its
  // height.
  EXPECT_EQ(form.Sx->Value(), 40);
  EXPECT_EQ(form.Dy->Value(), 30);
  EXPECT_FALSE(form.TileImage->Picture().IsEmpty());
}

TEST_F(FileIntakeTest, OnlyALocalFileIsTaken) {
  EXPECT_FALSE(DragOver({QUrl(QStringLiteral("https://example.org/a.bmp"))}));
  EXPECT_FALSE(DragOver({QUrl::fromLocalFile(dir.path())}));  // a folder
  EXPECT_FALSE(DragOver({}));
  ErrorBoxRecorder boxes;
  // The folder is dropped although the drag was refused, so the drop itself must turn it away,
  // without a box or a picture.
  EXPECT_FALSE(Drop({QUrl::fromLocalFile(dir.path())}));
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(form.SourceImage->Picture().IsEmpty());
}

// Three kinds of failure: no file at all, a file that ends after two bytes, and 64 bytes that do
// not begin with "BM".
TEST_F(FileIntakeTest, AFileThatCannotBeReadGetsOpensMessage) {
  const std::string cases[] = {
      Path("missing.bmp"),
      WriteBytes("short.bmp", QByteArray("BM", 2)),
      WriteBytes("notbmp.bmp", QByteArray(64, 'x')),
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    // Fetched before the recorders below exist, so Open's own box is not counted among theirs.
    const QString expected = MessageOfOpen(path);
    {
      ErrorBoxRecorder boxes;
      // The drop is accepted even so: whether the file can be read shows only on opening it, and
      // the box reports that.
      EXPECT_TRUE(Drop({QUrl::fromLocalFile(QString::fromStdString(path))}));
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].text, expected);
    }
    {
      ErrorBoxRecorder boxes;
      sw::OpenStartupFile(form, {"seamwright", QString::fromStdString(path)});
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].text, expected);
    }
    EXPECT_TRUE(form.SourceImage->Picture().IsEmpty());
  }
  // The missing file's message names its full path.
  EXPECT_TRUE(MessageOfOpen(cases[0]).contains(QString::fromStdString(cases[0])));
}

// The widths 24 and 10 differ, so each check shows which file was opened last.
TEST_F(FileIntakeTest, TheStartupFileOpensByPathOrUrl) {
  const std::string path = WritePicture("named.bmp", 24, 16);
  ErrorBoxRecorder boxes;
  sw::OpenStartupFile(form,
                      {"seamwright", QUrl::fromLocalFile(QString::fromStdString(path)).toString()});
  EXPECT_EQ(form.SourceImage->Picture().Width(), 24);
  const std::string second = WritePicture("second.bmp", 10, 12);
  sw::OpenStartupFile(form, {"seamwright", QString::fromStdString(second)});
  EXPECT_EQ(form.SourceImage->Picture().Width(), 10);
  sw::OpenStartupFile(form, {"seamwright"});  // no file: nothing changes
  EXPECT_EQ(form.SourceImage->Picture().Width(), 10);
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
