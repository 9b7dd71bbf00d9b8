// The picture view: its size follows the picture, it paints the picture's
// own colours (opaque) from any part of a very wide picture, and the tool
// pictures are what the buttons need.
#include "ui/pictureview.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QScrollArea>

#include "ui/toolpictures.h"

namespace {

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
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < width; ++x)
      view.Picture().WritePixel(x, y, 0x00000000u | (x & 0xff) | ((y * 80) << 8) | 0x300000);
  view.Picture().WritePixel(39995, 1, 0x000000ffu);  // pure red: R in the low byte
  view.PictureChanged();
  ASSERT_EQ(view.size(), QSize(width, 3));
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

TEST(ToolPictures, AreSixteenBySixteenInSixteenColours) {
  const QImage pictures[] = {sw::OpenPicture(), sw::SavePicture(), sw::PastePicture(),
                             sw::CopyPicture()};
  for (const QImage& picture : pictures) {
    ASSERT_EQ(picture.size(), QSize(16, 16));
    int drawn = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        EXPECT_TRUE(sw::IsPictureColour(picture.pixel(x, y)));
        drawn += qAlpha(picture.pixel(x, y)) != 0;
      }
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
  const QList<QSize> sizes = sw::ProgramIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
}

}  // namespace
