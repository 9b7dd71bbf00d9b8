// The window's picture pages zoom by keyboard, each page on its own, and the
// Tile page repeats its preview across the whole page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>

#include "ui/mainform_support.h"

namespace {

// Drives a shown, active form with Ctrl key clicks and checks the zoom, widget size and pixels
// that result. SetUp waits for activation because Qt delivers shortcuts only to an active window.
// GoogleTest builds a new fixture, and so a new form, for each test, so zoom changes don't carry
// over between tests.
class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }
  void Key(Qt::Key key) { QTest::keyClick(&form, key, Qt::ControlModifier); }
  swtest::ProbeForm form;
};

TEST_F(ViewsTest, ZoomKeysActOnTheShownPageOnly) {
  form.LoadPicture(200, 150);
  Key(Qt::Key_Equal);
  EXPECT_DOUBLE_EQ(form.SourceImage->Zoom(), 1.5);
  // 200 x 150 at zoom 1.5 gives 300 x 225.
  EXPECT_EQ(form.SourceImage->size(), QSize(300, 225));
  Key(Qt::Key_Plus);
  EXPECT_DOUBLE_EQ(form.SourceImage->Zoom(), 2.0);
  Key(Qt::Key_Minus);
  EXPECT_DOUBLE_EQ(form.SourceImage->Zoom(), 1.5);
  // The keypad's plus and minus too.
  QTest::keyClick(&form, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_DOUBLE_EQ(form.SourceImage->Zoom(), 2.0);
  QTest::keyClick(&form, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_DOUBLE_EQ(form.SourceImage->Zoom(), 1.5);
  EXPECT_DOUBLE_EQ(form.TileImage->Zoom(), 1.0);

  form.ImagePage->setCurrentWidget(form.TileSheet);
  Key(Qt::Key_0);  // fit
  // maximumViewportSize is the room with the scroll bars taken as hidden, so bars showing at the
  // moment don't change the limit.
  const QSize room = form.TileScrollBox->maximumViewportSize();
  EXPECT_LE(form.TileImage->width(), room.width());
  EXPECT_LE(form.TileImage->height(), room.height());
  // A fit that keeps proportions fills one side only; the pixel of slack allows for rounding.
  EXPECT_TRUE(form.TileImage->width() >= room.width() - 1 ||
              form.TileImage->height() >= room.height() - 1);
  Key(Qt::Key_1);  // 100 %
  EXPECT_DOUBLE_EQ(form.TileImage->Zoom(), 1.0);
  const sw::Picture& preview = form.TileImage->Picture();
  EXPECT_EQ(form.TileImage->size(), QSize(preview.Width(), preview.Height()));
  EXPECT_DOUBLE_EQ(form.SourceImage->Zoom(), 1.5);
}

TEST_F(ViewsTest, ZoomKeysWorkWhileAFieldHasTheFocus) {
  form.LoadPicture(200, 150);
  QWidget* editor = form.Ox->Editor();
  ASSERT_NE(editor, nullptr);
  editor->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(editor->hasFocus());
  QTest::keyClick(editor, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(form.SourceImage->Zoom(), 1.5);
  QTest::keyClick(editor, Qt::Key_1, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(form.SourceImage->Zoom(), 1.0);
  // Still 0: the 1 of Ctrl+1 was not typed into the field.
  EXPECT_EQ(form.Ox->Value(), 0);
}

TEST_F(ViewsTest, TheTilePageRepeatsThePreviewBeyondItsEdges) {
  form.LoadPicture(64, 48);
  form.ImagePage->setCurrentWidget(form.TileSheet);
  QApplication::processEvents();
  const sw::Picture& preview = form.TileImage->Picture();
  const sw::Picture& source = form.SourceImage->Picture();
  // The counting rule still sizes the preview picture.
  EXPECT_EQ(preview.Width(), std::max(2, form.TileScrollBox->width() / 64) * 64);
  // Whole copies only, at least two: a box 500 high gives 500 / 48 = 10 copies, 480 pixels.
  EXPECT_EQ(preview.Height(), std::max(2, form.TileScrollBox->height() / 48) * 48);
  const QImage shown = form.TileScrollBox->viewport()->grab().toImage();
  // Without this room the loop below would compare only the preview itself, not its repeats.
  ASSERT_GT(shown.width(), preview.Width());  // room to the right of the preview
  for (int y = 0; y < shown.height(); y += 7) {
    for (int x = 0; x < shown.width(); x += 5) {
      // Column 130 must show source column 130 % 64 = 2.
      const sw::Colour c = source.ReadPixel(x % 64, y % 48);
      // Colour keeps red in its low byte and QRgb in its third, so 0x0000ff becomes 0xffff0000.
      // The OR sets the alpha that qRgb always sets.
      ASSERT_EQ(shown.pixel(x, y) | 0xff000000u, qRgb(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff))
          << x << "," << y;
    }
  }
}

}  // namespace
