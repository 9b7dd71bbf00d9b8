// Save, Save As and Copy that do nothing or fail: the exact message, the file
// that was there kept whole, and the remembered name and caption unchanged.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <csignal>
#include <string>

#include "engine/messages.h"
#include "io/bmpfile.h"
#include "ui/mainform_support.h"

namespace {

using swtest::ErrorBoxRecorder;
using swtest::SamePicture;
using swtest::SessionForm;

using swtest::Q;

// A file that can't be opened gives the same empty array as an empty file, so a test that uses the
// result as its baseline first checks that it isn't empty.
QByteArray Contents(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The tests share no state: each gets its own scratch folder, form and recorder. Members are
// destroyed in reverse order, so the form is gone before its folder is deleted.
class OutputFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // This fills only the source. The destination stays empty until a test triggers Execute1,
    // which the first test relies on.
    form.LoadPicture(swtest::MakeLetterPicture(48, 36));
  }
  std::string Path(const QString& name) const { return dir.filePath(name).toStdString(); }
  QString Caption(const std::string& file) const {
    return QStringLiteral("Seamwright - ") + QString::fromStdString(file);
  }
  // The answer is queued before the trigger, because the save has already run, dialog included,
  // when trigger() returns.
  void SaveAs(const std::string& file) {
    form.Scripted().saveAnswers.push_back(file);
    form.SaveAs1->trigger();
  }
  // The files in the scratch folder, hidden ones included.
  QStringList Files() const {
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  QTemporaryDir dir;
  SessionForm form;
  ErrorBoxRecorder recorder;
};

TEST_F(OutputFailureTest, AnEmptyDestinationIsNeitherSavedNorCopied) {
  // The text is a marker: a copy of an empty destination would replace it.
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  form.Save1->trigger();
  form.SaveButton->click();
  form.SaveAs1->trigger();
  form.Copy1->trigger();
  // No save dialog was asked for, so Save As stopped before the question and Save did not fall
  // back to it.
  EXPECT_EQ(form.Scripted().saveCalls, 0);
  EXPECT_TRUE(recorder.boxes.empty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Seamwright"));
}

TEST_F(OutputFailureTest, AFileThatCannotBeCreatedKeepsNameAndCaption) {
  form.Execute1->trigger();
  const QString folder = dir.filePath(QStringLiteral("folder"));
  // Two ways for creation to fail: the parent "gone" is never made, and the name "folder" is taken
  // by a directory.
  const std::string missing = Path(QStringLiteral("gone/tile.bmp"));
  const std::string isFolder = folder.toStdString();
  // Without this the second path would be a free file name, and saving there would succeed.
  QDir().mkpath(folder);

  // The first save fails: the caption and the box's title stay "Seamwright".
  SaveAs(missing);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text,
            Q(sw::msg::Format(sw::msg::kCannotCreateFile, missing)) + QStringLiteral("."));
  EXPECT_EQ(recorder.boxes[0].title, QStringLiteral("Seamwright"));
  EXPECT_TRUE(form.DestFileName.isEmpty());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Seamwright"));

  // After a good save, failing ones keep its name, caption and file.
  const std::string good = Path(QStringLiteral("good.bmp"));
  SaveAs(good);
  const QByteArray saved = Contents(good);
  ASSERT_FALSE(saved.isEmpty());
  for (const std::string& bad : {missing, isFolder}) {
    SCOPED_TRACE(bad);
    // Cleared on each pass, so that the count of one below belongs to this attempt alone.
    recorder.boxes.clear();
    SaveAs(bad);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text,
              Q(sw::msg::Format(sw::msg::kCannotCreateFile, bad)) + QStringLiteral("."));
    // The box is titled with the caption of the last good save, where the first failure above
    // still had the bare program name.
    EXPECT_EQ(recorder.boxes[0].title, Caption(good));
    EXPECT_EQ(form.DestFileName, QString::fromStdString(good));
    EXPECT_EQ(form.windowTitle(), Caption(good));
    EXPECT_EQ(sw::ApplicationTitle(), Caption(good));
  }
  EXPECT_EQ(Contents(good), saved);

  // Save still writes to the remembered file, without a dialog.
  const int dialogs = form.Scripted().saveCalls;
  // The tile is computed again after the good save, so the file read back is compared with what
  // DestImage holds now.
  form.DestinationSize32x321->trigger();
  form.Execute1->trigger();
  recorder.boxes.clear();
  form.Save1->trigger();
  EXPECT_TRUE(recorder.boxes.empty());
  EXPECT_EQ(form.Scripted().saveCalls, dialogs);
  sw::Picture back;
  sw::ReadBmpFile(good, back);
  EXPECT_TRUE(SamePicture(back, form.DestImage->Picture()));
}

TEST_F(OutputFailureTest, ARememberedFolderThatIsGoneFailsUntilItIsBack) {
  form.Execute1->trigger();
  const QString folder = dir.filePath(QStringLiteral("sub"));
  QDir().mkpath(folder);
  const std::string file = (folder + QStringLiteral("/tile.bmp")).toStdString();
  SaveAs(file);
  ASSERT_EQ(form.DestFileName, QString::fromStdString(file));
  // This removes the file together with its parent, so the remembered path can no longer be
  // created.
  QDir(folder).removeRecursively();

  form.Save1->trigger();
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text,
            Q(sw::msg::Format(sw::msg::kCannotCreateFile, file)) + QStringLiteral("."));
  EXPECT_EQ(form.DestFileName, QString::fromStdString(file));
  // The one call is the Save As above: the failed Save reported its error and did not ask for
  // another name.
  EXPECT_EQ(form.Scripted().saveCalls, 1);

  QDir().mkpath(folder);
  form.Save1->trigger();
  // Still the one box of the failed attempt, as the list was not cleared: the retry added none.
  EXPECT_EQ(recorder.boxes.size(), 1u);
  EXPECT_FALSE(Contents(file).isEmpty());
}

TEST_F(OutputFailureTest, AWriteThatFailsKeepsTheOldFileWhole) {
  // The small tile comes first, because the size of its file sets the cap further down.
  form.DestinationSize32x321->trigger();
  form.Execute1->trigger();
  const std::string file = Path(QStringLiteral("tile.bmp"));
  SaveAs(file);
  const QByteArray old = Contents(file);
  ASSERT_GT(old.size(), 0);

  // A larger tile, and files capped below its size: the write runs out of
  // room part way.
  form.DestinationSizeSourceSize3->trigger();
  form.Execute1->trigger();
  const std::string other = Path(QStringLiteral("other.bmp"));
  {
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error that the save can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit cap = old_limit;
    // Only the soft limit is lowered. The hard one stays, so an unprivileged process may raise the
    // soft limit again afterwards.
    cap.rlim_cur = static_cast<rlim_t>(old.size()) + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
    form.Save1->trigger();  // over the remembered file
    SaveAs(other);          // and as a new one
    // The limit holds for the whole process, so it is lifted before the checks read files and
    // report.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, previous);
  }
  ASSERT_EQ(recorder.boxes.size(), 2u);
  for (const auto& box : recorder.boxes) {
    EXPECT_EQ(box.text, Q(sw::msg::kStreamWrite) + QStringLiteral("."));
    // The second box has this title too: the failed Save As did not take over the name
    // "other.bmp".
    EXPECT_EQ(box.title, Caption(file));
  }
  EXPECT_EQ(Contents(file), old);
  EXPECT_EQ(Files(), QStringList{QStringLiteral("tile.bmp")});  // no half-written file
  EXPECT_EQ(form.DestFileName, QString::fromStdString(file));
  EXPECT_EQ(form.windowTitle(), Caption(file));
}

TEST_F(OutputFailureTest, AFullDeviceReportsTheWriteError) {
  if (!QFile::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
  form.Execute1->trigger();
  // The device can be opened for writing but each write fails for want of space, so the message is
  // the write error and not the one for creating a file.
  SaveAs("/dev/full");
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, Q(sw::msg::kStreamWrite) + QStringLiteral("."));
  EXPECT_TRUE(form.DestFileName.isEmpty());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Seamwright"));
}

}  // namespace
