/*
 * Checks the wrap-around shift, the side-by-side repeat of a picture and the count of copies a
 * preview shows. The picture tests start from a Coordinates source and compare the result pixel by
 * pixel, working out with modulo arithmetic which source pixel belongs at each place. ShiftWrap
 * gets a destination already of the source's size, while TileRepeat starts from an empty target
 * and sizes it itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/tile_engine.h"
#include "engine_test_util.h"

namespace sw {
namespace {

using test::Coordinates;

TEST(ShiftWrap, FourByThreeExample) {
  const Picture src = Coordinates(4, 3);
  Picture dst(4, 3);
  ShiftWrap(dst, src, 1, 2);
  // Source (x, y) lands on ((x + 1) % 4, (y + 2) % 3), so row 0 comes from source row 1, starting
  // with its last column.
  const Colour want[] = {src.ReadPixel(3, 1), src.ReadPixel(0, 1), src.ReadPixel(1, 1),
                         src.ReadPixel(2, 1)};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.ReadPixel(x, 0), want[x]) << x;
}

TEST(ShiftWrap, EveryShiftInRangeIsAWrapAroundMove) {
  // Includes the ends of the range: 0 and the full width or height.
  for (int W : {1, 2, 5}) {
    for (int H : {1, 3, 4}) {
      const Picture src = Coordinates(W, H);
      for (int mx = 0; mx <= W; ++mx) {
        for (int my = 0; my <= H; ++my) {
          Picture dst(W, H);
          // A known fill, so a pixel the shift fails to write does not hold an arbitrary value.
          for (std::size_t i = 0; i < dst.PixelCount(); ++i) dst.Pixels()[i] = 0xFF000000;
          ShiftWrap(dst, src, mx, my);
          for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
              ASSERT_EQ(dst.ReadPixel((x + mx) % W, (y + my) % H), src.ReadPixel(x, y))
                  << W << "x" << H << " by " << mx << "," << my;
        }
      }
    }
  }
}

TEST(ShiftWrap, HalfWidthSwapsTheHalves) {
  const int W = 6, H = 2;
  const Picture src = Coordinates(W, H);
  Picture dst(W, H);
  ShiftWrap(dst, src, W / 2, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W / 2; ++x) {
      EXPECT_EQ(dst.ReadPixel(x, y), src.ReadPixel(x + W / 2, y));
      EXPECT_EQ(dst.ReadPixel(x + W / 2, y), src.ReadPixel(x, y));
    }
}

TEST(TileRepeat, CopiesSideBySideRowByRow) {
  const Picture src = Coordinates(7, 5);
  Picture target;
  TileRepeat(target, src, 3, 2);
  ASSERT_EQ(target.Width(), 21);
  ASSERT_EQ(target.Height(), 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 21; ++x) ASSERT_EQ(target.ReadPixel(x, y), src.ReadPixel(x % 7, y % 5));
}

TEST(TileRepeat, CountsBelowOneMakeOne) {
  const Picture src = Coordinates(3, 2);
  // The valid count in a mixed pair is 1, so a single 3 x 2 copy is right for all three.
  for (auto [c, r] : std::vector<std::pair<int, int>>{{0, 0}, {-4, 1}, {1, -1}}) {
    Picture target;
    TileRepeat(target, src, c, r);
    EXPECT_EQ(target.Width(), 3);
    EXPECT_EQ(target.Height(), 2);
  }
}

TEST(TileRepeat, APreviewPastThePictureRangeFailsWithTheMessage) {
  Picture src(70000, 1);
  Picture target;
  try {
    // 70000 * 40000 is 2,800,000,000, past a 32-bit int, though each factor fits.
    TileRepeat(target, src, 40000, 1);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), std::string(msg::kSystemResources));
  }
}

TEST(CountPreview, WholeCopiesThatFitAndAtLeastTwo) {
  struct Case {
    int vw, vh, pw, ph, cols, rows;
  } cases[] = {
      {584, 211, 64, 64, 9, 3},   {584, 211, 300, 300, 2, 2}, {584, 211, 64, 48, 9, 4},
      {584, 211, 400, 400, 2, 2}, {584, 211, 1, 1, 584, 211},
  };
  // 584 / 64 gives 9 whole copies; 584 / 300 gives 1, raised to 2.
  for (const Case& c : cases) {
    const PreviewCounts n = CountPreview(c.vw, c.vh, c.pw, c.ph);
    EXPECT_EQ(n.cols, c.cols) << c.pw << "x" << c.ph;
    EXPECT_EQ(n.rows, c.rows) << c.pw << "x" << c.ph;
  }
}

}  // namespace
}  // namespace sw
