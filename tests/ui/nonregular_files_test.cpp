// The window and files that are no regular files, or ask too much: it never
// waits on a pipe or device (refused with the open or create message), and
// the pixel limit for compressed pictures comes from the settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "engine/messages.h"
#include "platform/fileoptions.h"
#include "platform/settings.h"
#include "ui/mainform_support.h"

namespace {

using swtest::ErrorBoxRecorder;
using swtest::Q;
using swtest::SessionForm;

class NonRegularFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  std::string Path(const char* name) const {
    return dir.filePath(QString::fromUtf8(name)).toStdString();
  }
  void Open(const std::string& file) {
    form.Scripted().openAnswers.push_back(file);
    form.Open1->trigger();
  }

  QTemporaryDir dir;
  SessionForm form;
  ErrorBoxRecorder recorder;
};

// A pipe without a writer would block the window for ever; a device too.
TEST_F(NonRegularFiles, APipeOrADeviceIsNotOpened) {
  const std::string fifo = Path("pipe.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& source : {fifo, std::string("/dev/zero")}) {
    recorder.boxes.clear();
    Open(source);
    ASSERT_EQ(recorder.boxes.size(), 1u) << source;
    EXPECT_EQ(recorder.boxes[0].text,
              Q(sw::msg::Format(sw::msg::kCannotOpenFile, source)) + QStringLiteral("."));
  }
}

// A pipe without a reader would block a save for ever: nothing is written.
TEST_F(NonRegularFiles, APipeIsNotSavedTo) {
  form.LoadPicture(swtest::MakeLetterPicture(16, 12));
  form.Execute1->trigger();
  const std::string fifo = Path("pipe.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  form.Scripted().saveAnswers.push_back(fifo);
  form.SaveAs1->trigger();
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text,
            Q(sw::msg::Format(sw::msg::kCannotCreateFile, fifo)) + QStringLiteral("."));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Seamwright"));
}

// A 40 x 30 RLE8 picture (a run of 40 per row) against the limit set.
TEST_F(NonRegularFiles, ThePixelLimitComesFromTheSettings) {
  QByteArray file("BM", 2);
  auto put = [&file](std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) file.append(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  QByteArray rle;
  for (int y = 0; y < 30; ++y) rle.append("\x28\x01\x00\x00", 4);
  rle.append("\x00\x01", 2);
  put(54 + 8 + rle.size(), 4);
  put(0, 4);
  put(54 + 8, 4);
  for (std::uint32_t v : {40u, 40u, 30u}) put(v, 4);
  put(1, 2);
  put(8, 2);
  for (std::uint32_t v : {1u, static_cast<std::uint32_t>(rle.size()), 0u, 0u, 2u, 0u, 0u, 0xFFu})
    put(v, 4);
  file.append(rle);
  const std::string path = Path("rle.bmp");
  QFile out(QString::fromStdString(path));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(file);
  out.close();

  // The tests' settings file is a scratch one of their own.
  EXPECT_EQ(sw::WindowReadOptions().maxPixels, sw::kDefaultMaxPixels);
  sw::WriteSetting(sw::kMaxPixelsKey, 1199);
  Open(path);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, Q(sw::msg::kSystemResources) + QStringLiteral("."));

  sw::WriteSetting(sw::kMaxPixelsKey, 1200);
  Open(path);
  EXPECT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(form.SourceImage->Picture().Width(), 40);

  // A value that is no limit leaves the default.
  sw::WriteSetting(sw::kMaxPixelsKey, QStringLiteral("lots"));
  EXPECT_EQ(sw::WindowReadOptions().maxPixels, sw::kDefaultMaxPixels);
}

}  // namespace
