// Open and Paste that fail: the exact message, and the window afterwards —
// results cleared, name and caption reset, the previous source and every
// field as they were.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <string>

#include "engine/composition.h"
#include "engine/messages.h"
#include "io/bmpfile.h"
#include "ui/mainform_support.h"

namespace {

using swtest::ErrorBoxRecorder;
using swtest::SamePicture;
using swtest::SessionForm;

using swtest::Q;

// A failed open returns from this helper alone, so the calling case still goes on to its intake.
// WriteOnly truncates, so an empty array leaves a zero-length file.
void WriteBytes(const std::string& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Writes the low byte first, whatever the machine's byte order: 54 over 4 bytes becomes 0x36, 0,
// 0, 0. The array must already reach at + size, and size may not exceed 4, the bytes the value
// has.
void PutLe(QByteArray& bytes, int at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A 14-byte file header and an info header of `infoSize` bytes; 2 x 2 at 24
// bits unless told otherwise.
QByteArray BmpHeader(std::uint32_t infoSize, int width = 2, int height = 2) {
  // The buffer is 70 bytes whatever the arguments claim. The last 16 are pixels for 2 x 2 at 24
  // bits: a row of 6 bytes is padded to 8, twice.
  QByteArray bytes(14 + 40 + 16, '\0');
  bytes[0] = 'B';
  bytes[1] = 'M';
  PutLe(bytes, 2, bytes.size(), 4);
  // Pixels start at 14 + 40 = 54, even when infoSize states another length.
  PutLe(bytes, 10, 54, 4);
  PutLe(bytes, 14, infoSize, 4);
  PutLe(bytes, 18, width, 4);
  PutLe(bytes, 22, height, 4);
  PutLe(bytes, 26, 1, 2);
  PutLe(bytes, 28, 24, 2);
  return bytes;
}

// Everything the failure table says must hold, captured before and after.
struct WindowState {
  // Limits and the enabled flag are kept beside the value, so an intake that re-ranged or disabled
  // a field without changing its number is still caught.
  struct Field {
    int min, max, value;
    bool enabled;
    bool operator==(const Field&) const = default;
  };
  std::vector<Field> fields;
  int method;
  bool right, lower;
  bool operator==(const WindowState&) const = default;
};
WindowState StateOf(SessionForm& form) {
  WindowState s;
  // The list order fixes the place of a field in the vector, and the defaulted comparison matches
  // entries by position.
  for (sw::TSpinEdit* f :
       {form.Ox, form.Oy, form.Sx, form.Sy, form.Mx, form.My, form.Dx, form.Dy, form.MaskSmooth})
    s.fields.push_back({f->MinValue(), f->MaxValue(), f->Value(), f->Enabled()});
  s.method = form.Method->ItemIndex();
  s.right = form.PileToRight->isChecked();
  s.lower = form.PileToLower->isChecked();
  return s;
}

class IntakeFailureTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can count on a valid
  // folder and an exposed window.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  // Builds a name without creating anything, so a path that is never written to serves as a file
  // that does not exist.
  std::string Path(const char* name) const {
    return dir.filePath(QString::fromLatin1(name)).toStdString();
  }
  // Declared before the form, so the folder is removed after the window is destroyed.
  QTemporaryDir dir;
  SessionForm form;
};

// Both functions get the same path, which lets the expected message name the file that the intake
// was given.
struct FailureCase {
  const char* name;
  // Prepares the failing intake in `dir` and runs it.
  std::function<void(SessionForm&, const std::string& path)> run;
  // The expected message for `path` (the file the case used, if any).
  std::function<std::string(const std::string& path)> message;
};

// The lambda keeps the view, not a copy of the characters, so the text must outlive the returned
// function.
std::function<std::string(const std::string&)> Fixed(std::string_view text) {
  return [text](const std::string&) { return std::string(text); };
}

// The answer must be queued before the trigger, because the dialog asks for it while the action
// runs.
void OpenFile(SessionForm& form, const std::string& path) {
  form.Scripted().openAnswers.push_back(path);
  form.Open1->trigger();
}

const FailureCase kFailures[] = {
    {"missing file", [](SessionForm& form, const std::string& path) { OpenFile(form, path); },
     [](const std::string& path) { return sw::msg::Format(sw::msg::kCannotOpenFile, path); }},
    {"a folder",
     [](SessionForm& form, const std::string& path) {
       QDir().mkpath(QString::fromStdString(path));
       OpenFile(form, path);
     },
     [](const std::string& path) { return sw::msg::Format(sw::msg::kCannotOpenFile, path); }},
    {"shorter than the file header",
     [](SessionForm& form, const std::string& path) {
       // The length is passed because the literal holds zero bytes. Eight bytes carry the right
       // signature but stop short of the 14-byte file header.
       WriteBytes(path, QByteArray("BM\x10\0\0\0\0\0", 8));
       OpenFile(form, path);
     },
     Fixed(sw::msg::kStreamRead)},
    {"not BM",
     [](SessionForm& form, const std::string& path) {
       QByteArray bytes = BmpHeader(40);
       bytes[0] = 'M';
       bytes[1] = 'B';
       WriteBytes(path, bytes);
       OpenFile(form, path);
     },
     Fixed(sw::msg::kInvalidBitmap)},
    {"an info header of neither form",
     [](SessionForm& form, const std::string& path) {
       // The buffer keeps its full 70 bytes and only the stated header size changes, so that
       // number alone has to cause the refusal.
       WriteBytes(path, BmpHeader(20));
       OpenFile(form, path);
     },
     Fixed(sw::msg::kInvalidBitmap)},
    {"a zero-length file",
     [](SessionForm& form, const std::string& path) {
       // No bytes at all counts as an invalid bitmap, unlike the 8-byte file above, which ends in
       // a read error.
       WriteBytes(path, QByteArray());
       OpenFile(form, path);
     },
     Fixed(sw::msg::kInvalidBitmap)},
    {"a width of 0",
     [](SessionForm& form, const std::string& path) {
       WriteBytes(path, BmpHeader(40, 0, 2));
       OpenFile(form, path);
     },
     Fixed(sw::msg::kInvalidBitmap)},
    {"an empty clipboard",
     [](SessionForm& form, const std::string&) {
       QGuiApplication::clipboard()->clear();
       form.Paste1->trigger();
     },
     Fixed(sw::msg::kUnsupportedClipboard)},
    {"text on the clipboard",
     [](SessionForm& form, const std::string&) {
       QGuiApplication::clipboard()->setText(QStringLiteral("not a picture"));
       form.PasteButton->click();
     },
     Fixed(sw::msg::kUnsupportedClipboard)},
    {"an image type that holds no image",
     [](SessionForm& form, const std::string&) {
       // The clipboard takes ownership of this object, so nothing deletes it here.
       auto* data = new QMimeData;
       data->setData(QStringLiteral("image/bmp"), QByteArray("BMnot really"));
       QGuiApplication::clipboard()->setMimeData(data);
       form.Paste1->trigger();
     },
     Fixed(sw::msg::kUnsupportedClipboard)},
};

// All cases share one window, so each round opens the good source again and rebuilds the results
// that the failure before it cleared.
TEST_F(IntakeFailureTest, EachFailureClearsTheResultsAndKeepsSourceAndFields) {
  ErrorBoxRecorder recorder;
  const sw::Picture source = swtest::MakeLetterPicture(60, 40);
  const std::string sourceFile = Path("source.bmp");
  sw::WriteBmpFile(sourceFile, source);
  int n = 0;
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    // A source with results, a saved tile, changed fields, another page.
    OpenFile(form, sourceFile);
    form.Method->Item(sw::MethodMaskEdgeColor)->click();
    form.MaskSmooth->SetValue(40);
    form.PileToLower->setChecked(false);
    form.Ox->SetValue(7);
    form.DestinationSize32x321->trigger();
    form.Shift12x123->trigger();
    form.Execute1->trigger();
    form.Scripted().saveAnswers.push_back(Path("tile.bmp"));
    form.SaveAs1->trigger();
    // Leaving the source page makes the return to it after the failure visible.
    form.ImagePage->setCurrentWidget(form.TileSheet);
    // Without a name and a filled mask at this point, the checks for empty ones below would pass
    // without proving anything.
    ASSERT_FALSE(form.DestFileName.isEmpty());
    ASSERT_FALSE(form.MaskImage->Picture().IsEmpty());
    ASSERT_TRUE(recorder.boxes.empty());
    const WindowState before = StateOf(form);

    // A new name per round (case0, case1 and so on) keeps the folder or file of an earlier case
    // out of the way.
    const std::string path = Path(("case" + std::to_string(n++)).c_str());
    c.run(form, path);

    ASSERT_EQ(recorder.boxes.size(), 1u);
    // The message function gives the text without its full stop, which the box is expected to add.
    EXPECT_EQ(recorder.boxes[0].text, Q(c.message(path)) + QStringLiteral("."));
    EXPECT_EQ(recorder.boxes[0].title, QStringLiteral("Seamwright"));
    EXPECT_EQ(recorder.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(form.DestFileName.isEmpty());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Seamwright"));
    EXPECT_EQ(sw::ApplicationTitle(), QStringLiteral("Seamwright"));
    EXPECT_EQ(form.ImagePage->currentWidget(), form.SourceSheet);
    EXPECT_TRUE(form.MaskImage->Picture().IsEmpty());
    EXPECT_TRUE(form.DestImage->Picture().IsEmpty());
    EXPECT_TRUE(form.TileImage->Picture().IsEmpty());
    EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), source));
    EXPECT_TRUE(StateOf(form) == before);
    // The next round asserts that no box is recorded before its own failure, so this one has to
    // go.
    recorder.boxes.clear();
  }
}

TEST_F(IntakeFailureTest, CancellingTheOpenDialogKeepsTheResults) {
  form.LoadPicture(swtest::MakeLetterPicture(40, 30));
  form.Execute1->trigger();
  form.Scripted().saveAnswers.push_back(Path("tile.bmp"));
  // There is no file name yet, so Save asks for one and uses the queued answer.
  form.Save1->trigger();
  const QString caption = form.windowTitle();
  form.Open1->trigger();  // nothing scripted: cancelled
  EXPECT_EQ(form.Scripted().openCalls, 1);
  EXPECT_FALSE(form.DestImage->Picture().IsEmpty());
  EXPECT_FALSE(form.TileImage->Picture().IsEmpty());
  EXPECT_EQ(form.ImagePage->currentWidget(), form.DestSheet);
  EXPECT_EQ(form.windowTitle(), caption);
}

TEST_F(IntakeFailureTest, AFailedFirstIntakeLeavesNothingToExecute) {
  ErrorBoxRecorder recorder;
  QGuiApplication::clipboard()->clear();
  form.Paste1->trigger();
  OpenFile(form, Path("missing.bmp"));
  // One box from the paste and one from the open.
  ASSERT_EQ(recorder.boxes.size(), 2u);
  for (sw::TSpinEdit* f : {form.Ox, form.Oy, form.Sx, form.Sy, form.Mx, form.My, form.Dx, form.Dy})
    EXPECT_FALSE(f->Enabled()) << f->objectName().toStdString();
  EXPECT_TRUE(form.SourceImage->Picture().IsEmpty());
  form.Execute1->trigger();
  // Still two boxes: Execute without a source is silent rather than a third error.
  EXPECT_EQ(recorder.boxes.size(), 2u);
  EXPECT_TRUE(form.DestImage->Picture().IsEmpty());
  EXPECT_EQ(form.ImagePage->currentWidget(), form.SourceSheet);
}

}  // namespace
