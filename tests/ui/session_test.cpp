// Whole sessions in the window: open a BMP file, shape the region, execute,
// save or copy, with the dialogs answered through the seam. Results are
// checked against the engine's own run on the same picture and settings.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <string>

#include "engine/execute.h"
#include "io/bmpfile.h"
#include "platform/progressbar.h"
#include "ui/mainform_support.h"

namespace {

using swtest::ErrorBoxRecorder;
using swtest::SamePicture;
using swtest::SessionForm;

// Holds the pictures the engine writes through pointers, to be compared with the window's own.
struct EngineResult {
  sw::Picture mask, destination, tile;
};

// The engine alone, with the preview counted for the window's tile view.
EngineResult RunEngine(const sw::Picture& source, const sw::CompositionParams& settings,
                       const QScrollArea* tileView) {
  // The targets below point into this object, so it has to stay in place until the engine returns.
  EngineResult result;
  sw::PlainProgressBar bar;
  sw::ExecuteTargets targets;
  targets.mask = &result.mask;
  targets.destination = &result.destination;
  targets.preview = &result.tile;
  // The engine passes in the destination picture and gets back how many copies fit the view. The
  // view's size is read at that moment, so the window must not be resized between its own run and
  // this one if the tiles are to match.
  targets.previewCounts = [&](const sw::Picture& d) {
    return sw::CountPreview(tileView->width(), tileView->height(), d.Width(), d.Height());
  };
  sw::ExecuteComposition(source, settings, bar, targets);
  return result;
}

class SessionTest : public ::testing::Test {
 protected:
  // Waiting for exposure matters beyond visibility: the preview tests work from the real size of
  // the tile view.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  std::string Path(const QString& name) const { return dir.filePath(name).toStdString(); }

  // Writes the fixture and opens it as the user would.
  void OpenFixture(const sw::Picture& picture, const char* name = "source.bmp") {
    // The file has to exist and its name be queued before the action runs. The closing width check
    // stops a failed open here, but as a fatal check in a helper it returns to the test, which
    // carries on.
    const std::string file = Path(QString::fromLatin1(name));
    sw::WriteBmpFile(file, picture);
    form.Scripted().openAnswers.push_back(file);
    form.Open1->trigger();
    ASSERT_EQ(form.SourceImage->Picture().Width(), picture.Width());
  }

  // Declared ahead of the form, so the folder outlives the window that opens and saves files in
  // it.
  QTemporaryDir dir;
  SessionForm form;
};

// Three methods by two settings of each pile order make 12 runs in one window, with the same
// region, tile and shift throughout.
TEST_F(SessionTest, EveryMethodAndPileOrderSavesTheEnginesTile) {
  const sw::Picture source = swtest::MakeLetterPicture(61, 45);
  OpenFixture(source);

  // The region, tile and shift as a user sets them: fields, then presets.
  form.Ox->SetValue(3);
  // The region stays inside the 61 x 45 source: 3 + 50 = 53 across and 2 + 40 = 42 down.
  form.Sx->SetValue(50);
  form.Oy->SetValue(2);
  form.Sy->SetValue(40);
  form.DestinationSize12Source1->trigger();  // 8/10 of the region: 40 x 32
  // The shift comes out as a quarter of the tile, not of the region: 40 / 4 = 10 and 32 / 4 = 8.
  form.Shift14x141->trigger();
  sw::CompositionParams settings;
  settings.Ox = 3;
  settings.Oy = 2;
  settings.Sx = 50;
  settings.Sy = 40;
  settings.Mx = 10;
  settings.My = 8;
  settings.Dx = 40;
  settings.Dy = 32;
  // One shift field and one size field are checked before the runs, so a preset that gave other
  // numbers stops the test here instead of showing up as differing pictures.
  ASSERT_EQ(form.Mx->Value(), 10);
  ASSERT_EQ(form.Dy->Value(), 32);

  int run = 0;
  for (int method : {sw::MethodPaste, sw::MethodFadeMix, sw::MethodMaskEdgeColor}) {
    form.Method->Item(method)->click();
    // Mask Edge Color is last in the list, so the 12 set here does not carry over into the runs of
    // the other methods.
    if (method == sw::MethodMaskEdgeColor) form.MaskSmooth->SetValue(12);
    for (bool right : {false, true}) {
      for (bool lower : {false, true}) {
        SCOPED_TRACE("method " + std::to_string(method) + " right " + std::to_string(right) +
                     " lower " + std::to_string(lower));
        form.PileToRight->setChecked(right);
        form.PileToLower->setChecked(lower);
        form.ExecuteButton->click();

        settings.Method = method;
        settings.PileToRight = right;
        settings.PileToLower = lower;
        settings.MaskSmooth = method == sw::MethodMaskEdgeColor ? 12 : 30;
        // Run after the window's own Execute and from the picture in memory, so the comparison
        // also covers the way through the source file.
        const EngineResult expected = RunEngine(source, settings, form.TileScrollBox);

        // A new name for each run, tile0.bmp to tile11.bmp, so a file left by an earlier run
        // cannot pass for this one's.
        const std::string file = Path(QStringLiteral("tile%1.bmp").arg(run++));
        form.Scripted().saveAnswers.push_back(file);
        // Save As asks for a name every time, whereas Save would go on writing to the first file.
        form.SaveAs1->trigger();
        sw::Picture saved;
        sw::ReadBmpFile(file, saved);
        EXPECT_TRUE(SamePicture(saved, expected.destination));
        EXPECT_TRUE(SamePicture(form.DestImage->Picture(), expected.destination));
        EXPECT_TRUE(SamePicture(form.TileImage->Picture(), expected.tile));
        // The mask page shows the mask for Mask Edge Color only.
        EXPECT_EQ(form.MaskImage->Picture().IsEmpty(), method != sw::MethodMaskEdgeColor);
        if (method == sw::MethodMaskEdgeColor) {
          EXPECT_TRUE(SamePicture(form.MaskImage->Picture(), expected.mask));
        }
        EXPECT_EQ(form.DestImage->size(), QSize(40, 32));
        EXPECT_EQ(form.DestFileName, QString::fromStdString(file));
      }
    }
  }
}

// The preview holds whole copies only, by integer division, and at least two of them down. A view
// 300 wide and 80 high would give 300 / 64 = 4 copies, 256 pixels across, and 80 / 48 = 1 raised
// to 2, 96 pixels down.
TEST_F(SessionTest, ThePreviewCountsTheTileViewsOwnSize) {
  form.LoadPicture(swtest::MakeLetterPicture(64, 48));
  form.ExecuteButton->click();
  const QSize view = form.TileScrollBox->size();
  // With room for more than two copies across, the minimum of two cannot come into play, so the
  // width check below can leave it out.
  ASSERT_GT(view.width(), 2 * 64);
  EXPECT_EQ(form.TileImage->Picture().Width(), view.width() / 64 * 64);
  EXPECT_EQ(form.TileImage->Picture().Height(), std::max(2, view.height() / 48) * 48);

  // A larger window gives more copies on the next run.
  form.resize(form.width() + 300, form.height() + 200);
  // The layout hands the new size on to the scroll box through events, so these have to run before
  // the view is measured again.
  QCoreApplication::processEvents();
  ASSERT_GT(form.TileScrollBox->width(), view.width());
  form.ExecuteButton->click();
  EXPECT_EQ(form.TileImage->Picture().Width(), form.TileScrollBox->width() / 64 * 64);
  EXPECT_EQ(form.TileImage->Picture().Height(),
            std::max(2, form.TileScrollBox->height() / 48) * 48);
}

TEST_F(SessionTest, ExecuteShowsTheDestinationPageOnlyWhenStartedFromTheSourcePage) {
  form.LoadPicture(swtest::MakeLetterPicture(40, 30));
  struct Case {
    QWidget* before;
    QWidget* after;
  };
  const Case cases[] = {{form.SourceSheet, form.DestSheet},
                        {form.MaskSheet, form.MaskSheet},
                        {form.DestSheet, form.DestSheet},
                        {form.TileSheet, form.TileSheet}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before->objectName().toStdString());
    // The page is set afresh for each row because the run before may have changed it.
    form.ImagePage->setCurrentWidget(c.before);
    form.Execute1->trigger();
    EXPECT_EQ(form.ImagePage->currentWidget(), c.after);
  }
}

TEST_F(SessionTest, ExecutingTwiceGivesTheSameResults) {
  form.LoadPicture(swtest::MakeLetterPicture(53, 41));
  form.Method->Item(sw::MethodMaskEdgeColor)->click();
  form.DestinationSize12Source1->trigger();
  form.Shift12x123->trigger();
  form.Execute1->trigger();
  // Clones keep the first run's pixels apart from the form's pictures, so the second run is not
  // compared with itself.
  const sw::Picture first = form.DestImage->Picture().Clone();
  const sw::Picture firstMask = form.MaskImage->Picture().Clone();
  const sw::Picture firstTile = form.TileImage->Picture().Clone();
  form.Execute1->trigger();
  EXPECT_TRUE(SamePicture(form.DestImage->Picture(), first));
  EXPECT_TRUE(SamePicture(form.MaskImage->Picture(), firstMask));
  EXPECT_TRUE(SamePicture(form.TileImage->Picture(), firstTile));

  // Another method empties the mask page a Mask Edge Color run had filled.
  form.Method->Item(sw::MethodFadeMix)->click();
  form.Execute1->trigger();
  EXPECT_TRUE(form.MaskImage->Picture().IsEmpty());
  EXPECT_FALSE(form.DestImage->Picture().IsEmpty());
}

TEST_F(SessionTest, ExecuteWithoutASourceDoesNothing) {
  std::vector<std::int32_t> positions;
  // Records every position the bar reports, so an empty list at the end shows that no run started.
  form.ExecuteBarAdapter().OnPosition = [&](std::int32_t p) { positions.push_back(p); };
  form.ImagePage->setCurrentWidget(form.SourceSheet);
  form.ExecuteButton->click();
  form.Execute1->trigger();
  EXPECT_TRUE(positions.empty());
  // A run puts its own maximum here, as the large source test below shows with 12000, so 100 means
  // that it was left alone.
  EXPECT_EQ(form.ExecuteBarAdapter().Max(), 100);
  EXPECT_EQ(form.ExecuteBar->maximum(), 100);
  EXPECT_EQ(form.ExecuteBar->value(), 0);
  EXPECT_EQ(form.ImagePage->currentWidget(), form.SourceSheet);
  EXPECT_TRUE(form.DestImage->Picture().IsEmpty());
  EXPECT_TRUE(form.TileImage->Picture().IsEmpty());
  // No override cursor may remain after an Execute that had nothing to do.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(SessionTest, TheCaptionNamesTheFileLastSavedUntilANewSourceArrives) {
  const QString prefix = QStringLiteral("Seamwright - ");
  OpenFixture(swtest::MakeLetterPicture(40, 30));
  form.Save1->trigger();  // nothing executed yet: no dialog
  EXPECT_EQ(form.Scripted().saveCalls, 0);

  form.Execute1->trigger();
  const std::string first = Path(QStringLiteral("first.bmp"));
  form.Scripted().saveAnswers.push_back(first);
  form.Save1->trigger();  // no name yet: Save As
  EXPECT_EQ(form.Scripted().saveCalls, 1);
  EXPECT_EQ(form.windowTitle(), prefix + QString::fromStdString(first));
  EXPECT_EQ(sw::ApplicationTitle(), form.windowTitle());

  // A new Execute keeps the name; Save replaces that file without asking.
  form.DestinationSize32x321->trigger();
  form.Execute1->trigger();
  EXPECT_EQ(form.windowTitle(), prefix + QString::fromStdString(first));
  form.Save1->trigger();
  EXPECT_EQ(form.Scripted().saveCalls, 1);
  sw::Picture saved;
  sw::ReadBmpFile(first, saved);
  // The preset changed the tile between the two runs, so a match shows that the file was rewritten
  // and not left from the first save.
  EXPECT_TRUE(SamePicture(saved, form.DestImage->Picture()));

  // Save As cancelled: the name and caption stay.
  form.SaveAs1->trigger();
  // The dialog was opened, so the count rises, but no answer was queued and that counts as
  // cancelling.
  EXPECT_EQ(form.Scripted().saveCalls, 2);
  EXPECT_EQ(form.DestFileName, QString::fromStdString(first));

  // A new source clears the name: the next Save asks again.
  OpenFixture(swtest::MakeLetterPicture(30, 20), "second_source.bmp");
  EXPECT_TRUE(form.DestFileName.isEmpty());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Seamwright"));
  EXPECT_EQ(sw::ApplicationTitle(), QStringLiteral("Seamwright"));
  form.Execute1->trigger();
  const std::string second = Path(QStringLiteral("second.bmp"));
  form.Scripted().saveAnswers.push_back(second);
  form.Save1->trigger();
  EXPECT_EQ(form.Scripted().saveCalls, 3);
  EXPECT_EQ(form.windowTitle(), prefix + QString::fromStdString(second));
  sw::ReadBmpFile(second, saved);
  // A width of 30 can only come from the second source, since the tiles saved before were made
  // from the first at other sizes.
  EXPECT_EQ(saved.Width(), 30);
}

TEST_F(SessionTest, CopyThenPasteMakesTheTileTheNewSource) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // A known text shows whether a Copy without a result touches the clipboard.
  clipboard->setText(QStringLiteral("kept"));
  form.LoadPicture(swtest::MakeLetterPicture(50, 40));
  form.Copy1->trigger();  // nothing executed: the clipboard keeps its text
  EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));

  form.DestinationSize12Source1->trigger();
  form.Shift14x141->trigger();
  form.Execute1->trigger();
  const sw::Picture tile = form.DestImage->Picture().Clone();
  // 8/10 of the 50 x 40 source gives a 40 x 32 tile, the sizes expected of the pasted source
  // below.
  ASSERT_EQ(tile.Width(), 40);
  form.CopyButton->click();

  // The clipboard holds its own copy: a later run does not reach it.
  form.Method->Item(sw::MethodPaste)->click();
  form.Execute1->trigger();
  // The new run must differ from the copied tile, or the paste below could not tell the
  // clipboard's picture from the window's.
  ASSERT_FALSE(SamePicture(form.DestImage->Picture(), tile));

  // Gives the result a file name, so that the paste has one to clear.
  form.Scripted().saveAnswers.push_back(Path(QStringLiteral("x.bmp")));
  form.Save1->trigger();
  ASSERT_FALSE(form.DestFileName.isEmpty());

  form.ImagePage->setCurrentWidget(form.TileSheet);
  form.PasteButton->click();
  EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), tile));
  EXPECT_EQ(form.Sx->Value(), 40);
  EXPECT_EQ(form.Sy->Value(), 32);
  // The limit follows the new source's width, down from the 50 of the picture it replaced.
  EXPECT_EQ(form.Dx->MaxValue(), 40);
  EXPECT_TRUE(form.DestImage->Picture().IsEmpty());
  EXPECT_TRUE(form.DestFileName.isEmpty());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Seamwright"));
  EXPECT_EQ(form.ImagePage->currentWidget(), form.SourceSheet);
  // The tile page previews the pasted source.
  EXPECT_EQ(form.TileImage->Picture().Width() % 40, 0);
  // Needed beside the remainder check, which a width of 0 would pass as well.
  EXPECT_FALSE(form.TileImage->Picture().IsEmpty());

  // Pasting again without a change of the clipboard gives the same state.
  form.Ox->SetValue(5);
  // The paste counts as a new source even though the picture is the same, so the 5 typed above
  // goes back to 0.
  form.Paste1->trigger();
  EXPECT_TRUE(SamePicture(form.SourceImage->Picture(), tile));
  EXPECT_EQ(form.Ox->Value(), 0);
  EXPECT_EQ(form.Sx->Value(), 40);
}

// A large picture runs through and shows all three results; the views take
// their pictures' sizes so the scroll boxes can scroll over them.
TEST_F(SessionTest, ALargeSourceShowsAllThreeResults) {
  form.LoadPicture(swtest::MakePicture(6000, 4000));
  form.Method->Item(sw::MethodMaskEdgeColor)->click();
  form.DestinationSize256x2561->trigger();
  form.Execute1->trigger();
  // The mask has the size of the whole source, while the destination has the size of the tile.
  EXPECT_EQ(form.MaskImage->size(), QSize(6000, 4000));
  EXPECT_EQ(form.DestImage->size(), QSize(256, 256));
  const QSize view = form.TileScrollBox->size();
  // At least two copies are made each way, so the picture is 512 x 512 or larger even in a smaller
  // view, which then has to scroll.
  EXPECT_EQ(form.TileImage->size(),
            QSize(std::max(2, view.width() / 256) * 256, std::max(2, view.height() / 256) * 256));
  // After a run the position returns to 0, but the maximum keeps the value the run gave it.
  EXPECT_EQ(form.ExecuteBar->value(), 0);
  EXPECT_EQ(form.ExecuteBarAdapter().Max(), 12000);
}

}  // namespace
