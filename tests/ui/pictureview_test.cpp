// The picture view: its size follows the picture, it paints the picture's
// own colours (opaque) from any part of a very wide picture, and the tool
// pictures are what the buttons need.
#include "ui/pictureview.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "platform/qtpicture.h"
#include "ui/toolpictures.h"

namespace {

// The area's top left corner lands at (0, 0) of the target. The flags leave out the window
// background, so a pixel the view doesn't paint keeps alpha 0 and can be told from a painted one.
QImage Render(sw::PictureView& view, const QRect& area) {
  QImage target(area.size(), QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::transparent);
  view.render(&target, QPoint(), QRegion(area), QWidget::DrawChildren);
  return target;
}

TEST(PictureView, SizesToAPictureWithPixelsAndKeepsItsSizeWhenEmptied) {
  sw::PictureView view;
  view.resize(10, 10);
  view.Picture().SetSize(33, 17);
  // Changing the picture through Picture() does not tell the view. This call does, and it takes
  // the view from 10 x 10 to 33 x 17.
  view.PictureChanged();
  EXPECT_EQ(view.size(), QSize(33, 17));
  view.Empty();
  EXPECT_TRUE(view.Picture().IsEmpty());
  EXPECT_EQ(view.size(), QSize(33, 17));
  // An empty picture shows nothing: the target stays as it was.
  const QImage shown = Render(view, view.rect());
  EXPECT_EQ(qAlpha(shown.pixel(5, 5)), 0);
}

TEST(PictureView, PaintsThePicturesColoursOpaqueAnywhereInAWidePicture) {
  sw::PictureView view;
  const int width = 40000;  // wider than any single native pixmap may be
  view.Picture().SetSize(width, 3);
  // Red is the low byte of x, green is 80 per row and blue is 0x30. Pixel (39990, 2) has x & 0xff
  // = 54 and green 160, so it must show as (54, 160, 48).
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < width; ++x)
      view.Picture().WritePixel(x, y, 0x00000000u | (x & 0xff) | ((y * 80) << 8) | 0x300000);
  view.Picture().WritePixel(39995, 1, 0x000000ffu);  // pure red: R in the low byte
  view.PictureChanged();
  ASSERT_EQ(view.size(), QSize(width, 3));
  // The last ten columns of the picture. The red pixel at 39995 is column 5 here.
  const QRect area(39990, 0, 10, 3);
  const QImage shown = Render(view, area);
  EXPECT_EQ(shown.pixel(5, 1), qRgb(255, 0, 0));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 10; ++x) {
      if (x == 5 && y == 1) continue;
      const sw::Colour c = view.Picture().ReadPixel(area.left() + x, y);
      EXPECT_EQ(shown.pixel(x, y), qRgb(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff))
          << x << "," << y;
    }
  }
}

// Every pixel differs from its neighbours, so a shift or a stretch shows.
sw::Picture Distinct(int width, int height) {
  // A step right adds 37 and a step down 9901, cut to 24 bits: (0, 0) is 0x102030 and (1, 0) is
  // 0x102055.
  sw::Picture picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.WritePixel(x, y, static_cast<sw::Colour>((x * 37 + y * 9901 + 0x102030) & 0xffffff));
  return picture;
}

// A Colour has red in its low byte, QRgb has blue there: 0x102030 becomes qRgb(48, 32, 16). The
// result is opaque, so whatever it is compared with needs alpha 255 too.
QRgb Shown(sw::Colour c) {
  return qRgb(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff);
}

// A view in a scroll box of a given outer size, on screen.
struct Boxed {
  explicit Boxed(sw::Picture&& picture, QSize box = QSize(300, 200)) {
    view = new sw::PictureView;
    view->Picture() = std::move(picture);
    view->PictureChanged();
    // The scroll area takes ownership of the view and deletes it, so nothing here does.
    area.setWidget(view);
    area.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    area.resize(box);
    // The box has to be laid out on screen before its scroll bars have the ranges that ScrollTo
    // needs.
    area.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&area));
  }
  void ScrollTo(int x, int y) {
    area.horizontalScrollBar()->setValue(x);
    area.verticalScrollBar()->setValue(y);
  }
  // The picture point under a viewport point.
  QPointF Under(QPointF at) const { return (at - QPointF(view->pos())) / view->Zoom(); }
  QScrollArea area;
  sw::PictureView* view = nullptr;
};

TEST(PictureViewZoom, StepsThroughTheTableAndStopsAtTheLimits) {
  sw::PictureView view;
  view.Picture() = Distinct(40, 30);
  view.PictureChanged();
  EXPECT_EQ(view.Zoom(), 1.0);
  // The cases run in order on one view, each starting at the zoom the last one left. The -4 undoes
  // the 1, 1 and 2 before it, and the steps of 100 overshoot and must stop at the limit.
  const struct {
    int steps;
    double zoom;
  } cases[] = {{1, 1.5},
               {1, 2.0},
               {2, 4.0},
               {-4, 1.0},
               {-1, 2.0 / 3},
               {-2, 1.0 / 3},
               {100, sw::PictureView::kMaxZoom},
               {-100, sw::PictureView::kMinZoom}};
  for (const auto& c : cases) {
    view.ZoomBy(c.steps, QPointF());
    EXPECT_DOUBLE_EQ(view.Zoom(), c.zoom) << c.steps;
  }
  // The view measures the picture at the zoom; at 1/64 a 40 x 30 picture
  // still takes a pixel each way.
  EXPECT_EQ(view.size(), QSize(1, 1));
  view.SetZoom(3.0, QPointF());
  EXPECT_EQ(view.size(), QSize(120, 90));
  // From between two steps the next step in that direction.
  view.SetZoom(0.7, QPointF());
  // 0.7 lies between 2/3 and 1, so one step up gives 1. Going to the nearest step first would make
  // the step down below miss 2/3.
  view.ZoomBy(1, QPointF());
  EXPECT_DOUBLE_EQ(view.Zoom(), 1.0);
  view.SetZoom(0.7, QPointF());
  view.ZoomBy(-1, QPointF());
  EXPECT_DOUBLE_EQ(view.Zoom(), 2.0 / 3);
}

TEST(PictureViewZoom, AVeryWidePictureZoomsNoFurtherThanAWidgetMeasures) {
  sw::PictureView view;
  // One row keeps the memory small. A widget measures at most 16777215 pixels, so a width of a
  // million allows a zoom of about 16.7.
  view.Picture().SetSize(1'000'000, 1);
  view.PictureChanged();
  view.ZoomBy(100, QPointF());
  EXPECT_LT(view.Zoom(), sw::PictureView::kMaxZoom);
  EXPECT_LE(view.width(), QWIDGETSIZE_MAX);
  // The lower bound shows that the zoom was cut to what fits and not simply refused.
  EXPECT_GT(view.width(), QWIDGETSIZE_MAX / 2);
}

TEST(PictureViewZoom, KeepsThePointUnderThePointer) {
  // The picture is much larger than the box, so that no scroll bar reaches its end at these zooms.
  // At an end the point could not be held.
  Boxed boxed(Distinct(2000, 1500));
  boxed.ScrollTo(500, 400);
  const QPointF anchor(100, 50);
  // At zoom 1 this is the scroll position plus the anchor: 500 + 100 and 400 + 50.
  ASSERT_EQ(boxed.Under(anchor), QPointF(600, 450));
  for (int steps : {1, 2, -4, -3, 5}) {
    // Read again before each step, so that the rounding of earlier steps does not add up.
    const QPointF before = boxed.Under(anchor);
    boxed.view->ZoomBy(steps, anchor);
    // The scroll position is whole screen pixels: half of one is the error.
    const double error = 0.5 / boxed.view->Zoom() + 1e-9;
    const QPointF after = boxed.Under(anchor);
    // At a zoom of 2/3, for example, half a screen pixel is 0.75 of a picture pixel.
    EXPECT_NEAR(after.x(), before.x(), error) << boxed.view->Zoom();
    EXPECT_NEAR(after.y(), before.y(), error) << boxed.view->Zoom();
  }
}

TEST(PictureViewZoom, CtrlWheelZoomsAboutThePointerAndThePlainWheelScrolls) {
  Boxed boxed(Distinct(2000, 1500));
  boxed.ScrollTo(300, 200);
  QWidget* viewport = boxed.area.viewport();
  const QPointF at(150, 80);
  const QPointF under = boxed.Under(at);
  // A delta of 120 is one notch of a common wheel. sendEvent returns after the event is handled,
  // so the checks can follow at once.
  auto wheel = [&](int delta, Qt::KeyboardModifiers mods) {
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
  };
  wheel(120, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(boxed.view->Zoom(), 1.5);
  EXPECT_NEAR(boxed.Under(at).x(), under.x(), 1);
  EXPECT_NEAR(boxed.Under(at).y(), under.y(), 1);
  wheel(-120, Qt::ControlModifier);
  wheel(-120, Qt::ControlModifier);
  // Two notches down from 1.5: first to 1, then to 2/3.
  EXPECT_DOUBLE_EQ(boxed.view->Zoom(), 2.0 / 3);
  const int before = boxed.area.verticalScrollBar()->value();
  wheel(-120, Qt::NoModifier);
  EXPECT_DOUBLE_EQ(boxed.view->Zoom(), 2.0 / 3);
  // A negative delta turns the wheel toward the user, which scrolls down and raises the value.
  EXPECT_GT(boxed.area.verticalScrollBar()->value(), before);
}

TEST(PictureViewZoom, FitShowsTheWholePictureAndHundredPercentComesBack) {
  Boxed boxed(Distinct(1200, 300));
  boxed.ScrollTo(250, 40);
  boxed.view->ZoomToFit();
  // The viewport's size as if no scroll bar were shown, since a picture that fits needs none.
  const QSize room = boxed.area.maximumViewportSize();
  EXPECT_LE(boxed.view->width(), room.width());
  EXPECT_LE(boxed.view->height(), room.height());
  // The width needs a zoom of about 300 / 1200, the height only about 200 / 300. One pixel is left
  // for rounding.
  EXPECT_GE(boxed.view->width(), room.width() - 1);  // the width is what limits it
  EXPECT_EQ(boxed.view->pos(), QPoint(0, 0));
  boxed.view->ZoomToActual();
  EXPECT_EQ(boxed.view->Zoom(), 1.0);
  EXPECT_EQ(boxed.view->size(), QSize(1200, 300));
}

TEST(PictureViewZoom, MiddleButtonDragPans) {
  Boxed boxed(Distinct(2000, 1500));
  boxed.ScrollTo(400, 300);
  QWidget* viewport = boxed.area.viewport();
  QTest::mousePress(viewport, Qt::MiddleButton, Qt::NoModifier, QPoint(100, 100));
  // Built by hand so that the event says the middle button is held during the move.
  QMouseEvent move(QEvent::MouseMove, QPointF(60, 130), viewport->mapToGlobal(QPointF(60, 130)),
                   Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  QTest::mouseRelease(viewport, Qt::MiddleButton, Qt::NoModifier, QPoint(60, 130));
  // The picture follows the pointer: 40 to the left raises the bar from 400 to 440, and 30 down
  // lowers the other from 300 to 270.
  EXPECT_EQ(boxed.area.horizontalScrollBar()->value(), 440);
  EXPECT_EQ(boxed.area.verticalScrollBar()->value(), 270);
}

TEST(PictureViewPaint, AtHundredPercentShowsThePictureAsItIsAlsoAfterZooming) {
  sw::PictureView view;
  view.Picture() = Distinct(61, 43);
  view.PictureChanged();
  const QImage expected = sw::PictureToQImage(view.Picture());
  // QImage's comparison also looks at the format, so the grab is converted to that of the expected
  // picture.
  EXPECT_EQ(view.grab().toImage().convertToFormat(QImage::Format_RGB32), expected);
  view.SetZoom(4.0, QPointF());
  // Passing through an enlarged and a reduced view shows that nothing scaled is left over at 100
  // %.
  view.SetZoom(0.25, QPointF());
  view.SetZoom(1.0, QPointF());
  EXPECT_EQ(view.grab().toImage().convertToFormat(QImage::Format_RGB32), expected);
}

TEST(PictureViewPaint, EnlargedPixelsAreSharpSquares) {
  sw::PictureView view;
  view.Picture() = Distinct(20, 10);
  view.PictureChanged();
  view.SetZoom(3.0, QPointF());
  const QImage shown = view.grab().toImage();
  ASSERT_EQ(shown.size(), QSize(60, 30));
  // Screen columns 0 to 2 show picture column 0, columns 3 to 5 column 1. Smoothing would mix
  // colours at the edges and fail. Setting the alpha bits limits the comparison to colour.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x)
      ASSERT_EQ(shown.pixel(x, y) | 0xff000000u, Shown(view.Picture().ReadPixel(x / 3, y / 3)))
          << x << "," << y;
}

TEST(PictureViewPaint, ZoomedOutItShowsTheAverageOfEachBlock) {
  // 4 x 4 blocks of one colour each: at 1/4 each block is one pixel of its
  // colour, at 1/8 each 2 x 2 group of blocks their average.
  sw::PictureView view;
  // 16 x 8 blocks: red rises by 16 per block across, up to 240, and green by 32 per block down, up
  // to 224.
  view.Picture().SetSize(64, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      view.Picture().WritePixel(x, y,
                                static_cast<sw::Colour>(((x / 4) * 16) | ((y / 4) * 32) << 8));
  view.PictureChanged();
  view.SetZoom(0.25, QPointF());
  QImage shown = view.grab().toImage();
  ASSERT_EQ(shown.size(), QSize(16, 8));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(shown.pixel(x, y) | 0xff000000u, qRgb(x * 16, y * 32, 0));
  view.SetZoom(0.125, QPointF());
  shown = view.grab().toImage();
  ASSERT_EQ(shown.size(), QSize(8, 4));
  // Pixel x covers the blocks 2x and 2x + 1, with reds 32x and 32x + 16, so the mean is 32x + 8.
  // Green is likewise the mean of 64y and 64y + 32, which is 64y + 16.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(shown.pixel(x, y) | 0xff000000u, qRgb(x * 32 + 8, y * 64 + 16, 0)) << x << "," << y;
  // A new picture drops the reduced copies: the next paint shows it.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) view.Picture().WritePixel(x, y, 0x00ff0000u);
  view.PictureChanged();
  // The zoom is still 1/8, so a reduced copy kept from the old picture would show here. Blue is
  // the high byte of a Colour.
  EXPECT_EQ(view.grab().toImage().pixel(3, 2) | 0xff000000u, qRgb(0, 0, 255));
}

// What the box's viewport shows, the view and the repeats around it.
QImage ViewportShown(Boxed& boxed) {
  // The viewport is grabbed and not the view, because the repeats lie outside the view's own
  // rectangle. In RGB32 each pixel reads as opaque, as Shown gives it.
  return boxed.area.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(PictureViewEndless, RepeatsThePictureAcrossTheWholeBoxAtAScrollOffset) {
  // Wider than the box, lower than it: scrolled across, and repeated below.
  Boxed boxed(Distinct(500, 30), QSize(200, 150));
  boxed.view->SetEndless(true);
  boxed.ScrollTo(123, 0);
  // Scrolling by 123 moves the view to -123, so viewport column 0 shows picture column 123. Row 30
  // is the first row of the first repeat.
  ASSERT_EQ(boxed.view->pos(), QPoint(-123, 0));
  const QImage shown = ViewportShown(boxed);
  // Makes sure the loop sees more than three repeats of the 30 rows.
  ASSERT_GT(shown.height(), 100);
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      ASSERT_EQ(shown.pixel(x, y), Shown(boxed.view->Picture().ReadPixel((x + 123) % 500, y % 30)))
          << x << "," << y;
}

TEST(PictureViewEndless, RepeatsAtAnyZoom) {
  Boxed boxed(Distinct(30, 20), QSize(200, 150));
  boxed.view->SetEndless(true);
  // Enlarged: a few repeats, each pixel a square.
  boxed.view->SetZoom(3.0, QPointF());
  // At zoom 3 one period is 90 x 60 pixels, so the box shows more than one each way.
  QImage shown = ViewportShown(boxed);
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      ASSERT_EQ(shown.pixel(x, y),
                Shown(boxed.view->Picture().ReadPixel((x / 3) % 30, (y / 3) % 20)))
          << x << "," << y;
  // Reduced: many repeats of a picture made of 2 x 2 blocks of one colour.
  sw::Picture blocks(8, 8);
  // At 1/2 each block becomes one pixel of exactly its colour, so averaging changes no value and
  // the 8 x 8 picture repeats every 4 pixels.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      blocks.WritePixel(x, y, static_cast<sw::Colour>((x / 2) * 60 | ((y / 2) * 70) << 8));
  boxed.view->Picture() = std::move(blocks);
  boxed.view->PictureChanged();
  boxed.view->SetZoom(0.5, QPointF());
  shown = ViewportShown(boxed);
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      ASSERT_EQ(shown.pixel(x, y), qRgb((x % 4) * 60, (y % 4) * 70, 0)) << x << "," << y;
}

// A middle-button drag by `by` on the box's viewport.
void MiddleDrag(Boxed& boxed, QPoint by) {
  QWidget* viewport = boxed.area.viewport();
  // This point is outside a 30 x 20 picture, so with one of that size the drag starts beside the
  // view. That is why the events go to the viewport.
  const QPoint from(100, 70);
  QTest::mousePress(viewport, Qt::MiddleButton, Qt::NoModifier, from);
  const QPointF to = from + by;
  QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::MiddleButton,
                   Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  QTest::mouseRelease(viewport, Qt::MiddleButton, Qt::NoModifier, to.toPoint());
}

TEST(PictureViewEndless, ADragPansOnPastTheEndsOfTheScrollBars) {
  // dx and dy are what is left of the drag after the scroll bar's share. In the last case a drag
  // of 25 first takes the bar from 10 to 0, and the other 15 shift the pattern.
  const struct {
    const char* what;
    int width, height, scroll;
    QPoint drag;
    int dx, dy;  // where picture pixel (0, 0) ends up, modulo the picture
  } cases[] = {
      {"a picture that fits: the pattern alone moves", 30, 20, 0, {7, 5}, 7, 5},
      {"up and left", 30, 20, 0, {-40, -3}, -40, -3},
      {"the bar takes 10, the pattern the rest", 500, 30, 10, {25, 0}, 15, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Boxed boxed(Distinct(c.width, c.height), QSize(200, 150));
    boxed.view->SetEndless(true);
    boxed.ScrollTo(c.scroll, 0);
    MiddleDrag(boxed, c.drag);
    EXPECT_EQ(boxed.area.horizontalScrollBar()->value(), 0);
    const QImage shown = ViewportShown(boxed);
    // In C++ the remainder of a negative number is not positive, so n is added. After a drag of 7,
    // column 0 shows wrap(-7, 30) = 23.
    const auto wrap = [](int v, int n) { return ((v % n) + n) % n; };
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        ASSERT_EQ(shown.pixel(x, y), Shown(boxed.view->Picture().ReadPixel(
                                         wrap(x - c.dx, c.width), wrap(y - c.dy, c.height))))
            << x << "," << y;
    // Fit brings the pattern home.
    boxed.view->ZoomToFit();
    boxed.view->ZoomToActual();
    // A picture wider than the box may come back scrolled, so the bars are set to 0 before the
    // corner is compared.
    boxed.ScrollTo(0, 0);
    EXPECT_EQ(ViewportShown(boxed).pixel(0, 0), Shown(boxed.view->Picture().ReadPixel(0, 0)));
  }
}

TEST(PictureViewEndless, AnOrdinaryViewStopsAtTheEnds) {
  Boxed boxed(Distinct(30, 20), QSize(200, 150));
  MiddleDrag(boxed, {7, 5});
  // The picture fits in the box, so the scroll bars have no range and the drag can move nothing.
  EXPECT_EQ(boxed.view->pos(), QPoint(0, 0));
  EXPECT_EQ(ViewportShown(boxed).pixel(0, 0), Shown(boxed.view->Picture().ReadPixel(0, 0)));
}

TEST(PictureViewEndless, AnOrdinaryViewLeavesTheBoxAroundItAlone) {
  Boxed boxed(Distinct(30, 20), QSize(200, 150));
  const QImage shown = ViewportShown(boxed);
  // Both sampled points lie outside the 30 x 20 picture. If it were repeated they would show its
  // pixels (10, 0) and (0, 10), which differ in colour.
  const QRgb around = shown.pixel(100, 100);
  EXPECT_EQ(shown.pixel(150, 10), around);
  EXPECT_EQ(shown.pixel(5, 5), Shown(boxed.view->Picture().ReadPixel(5, 5)));
}

TEST(ToolPictures, AreSixteenBySixteenInSixteenColours) {
  const QImage pictures[] = {sw::OpenPicture(), sw::SavePicture(), sw::PastePicture(),
                             sw::CopyPicture()};
  for (const QImage& picture : pictures) {
    ASSERT_EQ(picture.size(), QSize(16, 16));
    int drawn = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // The check covers transparent pixels too, while the count below takes only those with
        // some alpha.
        EXPECT_TRUE(sw::IsPictureColour(picture.pixel(x, y)));
        drawn += qAlpha(picture.pixel(x, y)) != 0;
      }
    // More than 60 of the 256 pixels must be drawn, so an empty or nearly empty picture fails.
    EXPECT_GT(drawn, 60);
  }
  // All four differ.
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) EXPECT_NE(pictures[i], pictures[j]);

  for (int size : {32, 16}) {
    const QImage icon = sw::ProgramIconPicture(size);
    ASSERT_EQ(icon.size(), QSize(size, size));
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) EXPECT_TRUE(sw::IsPictureColour(icon.pixel(x, y)));
  }
  // The icon has to offer both sizes itself, and not leave one to be scaled from the other.
  const QList<QSize> sizes = sw::ProgramIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
}

}  // namespace
