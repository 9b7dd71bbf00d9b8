/*
 * Checks the blend mask byte by byte, against rows worked by hand and against a slow per-pixel
 * rule, and then the grey picture drawn from a mask. The BuildMask tests make their settings, let
 * Build size the mask to the whole source and fill it, and read the bytes through RegionBytes or
 * directly at x + y * width. The recording bar travels with the mask, so one run also shows which
 * progress steps were made. Fade-mix weights are counted from the pile corner, so the right and
 * lower flags mirror the expected values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/tile_engine.h"
#include "engine_test_util.h"

namespace sw {
namespace {

using test::RecordingBar;
using test::Settings;

// The mask bytes of the region, row by row, in source order.
std::vector<std::vector<int>> RegionBytes(const BlendMask& m, const CompositionParams& p) {
  std::vector<std::vector<int>> rows;
  for (int y = p.Oy; y < p.Oy + p.Sy; ++y) {
    std::vector<int> row;
    // The mask is as wide as the source, so a row starts at y * m.Width(); stepping by p.Sx would
    // read wrong bytes whenever the region is narrower than the source.
    for (int x = p.Ox; x < p.Ox + p.Sx; ++x) row.push_back(m[x + y * m.Width()]);
    rows.push_back(row);
  }
  return rows;
}

struct MaskRun {
  BlendMask mask;
  RecordingBar bar;
};

// Sizes the mask afresh and resets the bar, so one MaskRun can serve several builds in turn. W and
// H are the size of the source, not of the region, and a src passed in must have that size.
// Without src the source is all zero, which is enough for a mask that depends on geometry alone.
void Build(MaskRun& r, int W, int H, const CompositionParams& p, const Picture* src = nullptr) {
  Picture blank(W, H);
  for (std::size_t i = 0; i < blank.PixelCount(); ++i) blank.Pixels()[i] = 0;
  r.mask.Allocate(W, H);
  r.bar.SetPosition(0);
  // Cleared after SetPosition, so that a position recorded by the reset is not counted as a step
  // of BuildMask.
  r.bar.positions.clear();
  BuildMask(r.mask, src ? *src : blank, p, r.bar);
}

// Weights for a 10 x 9 region and a 7 x 6 tile with both flags off, so the overhang is 3 each way.
// At column 7, row 0 the falling weight is 3 * 255 div 4 = 191, and the first of the rising rows
// takes 1 * 191 div 4 = 47. Rows 3 to 5 are equal because the rise ends after 3 rows.
const std::vector<std::vector<int>> kFadeTable = {
    {255, 255, 255, 255, 255, 255, 255, 47, 31, 15},
    {255, 255, 255, 255, 255, 255, 255, 95, 63, 31},
    {255, 255, 255, 255, 255, 255, 255, 143, 95, 47},
    {255, 255, 255, 255, 255, 255, 255, 191, 127, 63},
    {255, 255, 255, 255, 255, 255, 255, 191, 127, 63},
    {255, 255, 255, 255, 255, 255, 255, 191, 127, 63},
    {47, 95, 143, 191, 191, 191, 191, 143, 95, 47},
    {31, 63, 95, 127, 127, 127, 127, 95, 63, 31},
    {15, 31, 47, 63, 63, 63, 63, 47, 31, 15},
};

TEST(FadeMix, TenByNineTableInAllFourPileOrders) {
  for (int right = 0; right < 2; ++right) {
    for (int lower = 0; lower < 2; ++lower) {
      // The region sits inside a larger source so that indexing by the
      // source width, not the region width, is exercised.
      const auto p = Settings(3, 2, 10, 9, 7, 6, 0, 0, MethodFadeMix, right, lower);
      MaskRun r;
      Build(r, 16, 13, p);
      auto expected = kFadeTable;
      // The lower flag turns the order of the rows over and the right flag turns each row round;
      // the two are independent, so both may apply.
      if (lower) std::reverse(expected.begin(), expected.end());
      if (right)
        for (auto& row : expected) std::reverse(row.begin(), row.end());
      EXPECT_EQ(RegionBytes(r.mask, p), expected) << "right " << right << " lower " << lower;
      // Outside the region every byte stays 255.
      for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 16; ++x)
          if (x < 3 || x >= 13 || y < 2 || y >= 11) {
            ASSERT_EQ(r.mask[x + y * 16], 255);
          }
    }
  }
}

TEST(FadeMix, MirroredFirstRows) {
  MaskRun r;
  auto p = Settings(0, 0, 10, 9, 7, 6, 0, 0, MethodFadeMix, true, false);
  Build(r, 10, 9, p);
  EXPECT_EQ(RegionBytes(r.mask, p)[0],
            (std::vector<int>{15, 31, 47, 255, 255, 255, 255, 255, 255, 255}));
  p = Settings(0, 0, 10, 9, 7, 6, 0, 0, MethodFadeMix, false, true);
  Build(r, 10, 9, p);
  // With the lower flag, row 0 of the region is the farthest from the pile corner, which is row 8
  // of the table.
  EXPECT_EQ(RegionBytes(r.mask, p)[0], kFadeTable[8]);
}

// Region size, tile size, the region row to compare and its expected bytes.
struct RowCase {
  int sx, sy, dx, dy, v;
  std::vector<int> row;
  int passes;  // progress steps of H div 5
};

TEST(FadeMix, WorkedRows) {
  const RowCase cases[] = {
      // three and a third blocks across, one block down: only pass 1 runs
      {10, 4, 3, 4, 0, {255, 255, 255, 223, 191, 159, 127, 95, 63, 31}, 2},
      {10, 4, 3, 4, 3, {255, 255, 255, 223, 191, 159, 127, 95, 63, 31}, 2},
      // below the first block the weights rise to the overhang, then fall
      {10, 9, 3, 2, 2, {55, 111, 167, 195, 167, 139, 111, 83, 55, 27}, 5},
      // only pass 2 runs
      {5, 6, 5, 4, 4, {170, 170, 170, 170, 170}, 2},
      {5, 6, 5, 4, 5, {85, 85, 85, 85, 85}, 2},
      {5, 6, 5, 4, 3, {255, 255, 255, 255, 255}, 2},
      // one tile: no overhang, all 255
      {6, 5, 6, 5, 4, {255, 255, 255, 255, 255, 255}, 2},
  };
  for (const RowCase& c : cases) {
    // The source is taller than the regions because progress follows the source height: a pass
    // adds 20 div 5 = 4, so 2 passes end at 8 and 5 passes at 20.
    const int H = 20;
    const auto p = Settings(0, 0, c.sx, c.sy, c.dx, c.dy, 0, 0, MethodFadeMix, false, false);
    MaskRun r;
    Build(r, c.sx, H, p);
    EXPECT_EQ(RegionBytes(r.mask, p)[c.v], c.row) << c.sx << "x" << c.sy << " v=" << c.v;
    EXPECT_EQ(r.bar.Position(), c.passes * (H / 5));
    EXPECT_EQ(r.bar.positions.size(), static_cast<std::size_t>(c.passes));
  }
}

// The table of weights stated per pixel, straight from its definition.
int FadeByte(const CompositionParams& p, int u, int v) {
  // The overhang is what the region has beyond the tile. The rising ramps kx and ky are cut to the
  // tile size, since an overhang longer than the tile leaves no room for a full ramp.
  const int ox = p.Sx - p.Dx, oy = p.Sy - p.Dy;
  const int kx = std::min(p.Dx, ox), ky = std::min(p.Dy, oy);
  // F falls across the overhang and G rises over the first kx columns. The + 1 keeps the divisors
  // above zero when there is no overhang. Each division truncates before its result is used again,
  // so merging two of them could change a byte.
  auto F = [&](int uu) { return (p.Sx - uu) * 255 / (ox + 1); };
  auto G = [&](int uu) { return (uu + 1) * 255 / (kx + 1); };
  // The order of the tests matters: the tile itself is settled first, then the overhang to its
  // side, and what is left lies below the tile.
  if (u < p.Dx && v < p.Dy) return 255;
  if (u >= p.Dx && v < ky) return (v + 1) * F(u) / (ky + 1);
  if (u >= p.Dx && v < p.Dy) return F(u);
  if (u < kx) return (p.Sy - v) * G(u) / (oy + 1);
  if (u < p.Dx) return (p.Sy - v) * 255 / (oy + 1);
  return (p.Sy - v) * F(u) / (oy + 1);
}

TEST(FadeMix, MatchesThePerPixelRuleOnRandomSettings) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 400; ++iter) {
    const int W = 1 + rng() % 40, H = 1 + rng() % 40;
    // Sizes are drawn before offsets, so the region stays inside the source and the tile inside
    // the region, down to 1 x 1.
    const int sx = 1 + rng() % W, sy = 1 + rng() % H;
    const int ox = rng() % (W - sx + 1), oy = rng() % (H - sy + 1);
    const int dx = 1 + rng() % sx, dy = 1 + rng() % sy;
    const auto p = Settings(ox, oy, sx, sy, dx, dy, 0, 0, MethodFadeMix, rng() & 1, rng() & 1);
    MaskRun r;
    Build(r, W, H, p);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const bool in = x >= ox && x < ox + sx && y >= oy && y < oy + sy;
        // FadeByte knows only unmirrored offsets, so PileU and PileV take care of the flags. Bytes
        // outside the region must be 255.
        const int want = in ? FadeByte(p, PileU(p, x), PileV(p, y)) : 255;
        ASSERT_EQ(r.mask[x + y * W], want) << "iter " << iter << " at " << x << "," << y;
      }
    }
  }
}

TEST(FadeMix, LongOverhangReachesZeroAtTheFarEdge) {
  const auto p = Settings(0, 0, 300, 1, 10, 1, 0, 0, MethodFadeMix, false, false);
  MaskRun r;
  Build(r, 300, 1, p);
  EXPECT_EQ(r.mask[299], 0);  // F(Sx - 1) = 255 div (ox + 1) = 0 for ox >= 255
  EXPECT_EQ(r.mask[10], 290 * 255 / 291);
}

// A frame one pixel wide in one colour round a filled inside, so the average of the edge samples
// is exactly that colour.
Picture EdgePicture(Colour edge, Colour inner, int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.WritePixel(x, y, (x == 0 || y == 0 || x == w - 1 || y == h - 1) ? edge : inner);
  return p;
}

// The distance d sums the differences of the three channels. Above 3 * smooth the byte is 255,
// otherwise d * 255 div (3 * smooth + 1). With smooth 0, a difference of 1 already gives 255; with
// smooth 255 the limit is 765, the largest distance there is.
TEST(MaskEdgeColor, DistanceToTheEdgeAverage) {
  const Colour edge = 10 | 20 << 8 | 30 << 16;
  struct Case {
    Colour inner;
    int smooth;
    int want;
  } cases[] = {
      {40 | 20 << 8 | 30 << 16, 30, 84},    // d = 30: 30 * 255 div 91
      {10 | 120 << 8 | 30 << 16, 30, 255},  // d = 100 > 90
      {10 | 20 << 8 | 31 << 16, 30, 2},     // d = 1
      {40 | 20 << 8 | 30 << 16, 0, 255},
      {10 | 120 << 8 | 30 << 16, 0, 255},
      {10 | 20 << 8 | 31 << 16, 0, 255},
      {40 | 20 << 8 | 30 << 16, 255, 9},
      {10 | 120 << 8 | 30 << 16, 255, 33},
      {10 | 20 << 8 | 31 << 16, 255, 0},
      {edge, 30, 0},
  };
  for (const Case& c : cases) {
    const Picture src = EdgePicture(edge, c.inner, 5, 4);
    const auto p = Settings(0, 0, 5, 4, 2, 2, 0, 0, MethodMaskEdgeColor, true, true, c.smooth);
    MaskRun r;
    Build(r, 5, 4, p, &src);
    EXPECT_EQ(r.mask[0], 0) << "edge pixel";
    EXPECT_EQ(r.mask[1 + 1 * 5], c.want)
        << std::hex << c.inner << " smooth " << std::dec << c.smooth;
  }
}

TEST(MaskEdgeColor, CornersCountTwiceInTheAverage) {
  // 3 x 3 black with a white top-left pixel: 12 samples, the corner twice,
  // so the average is 510 div 12 = 42 per channel.
  Picture src(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.WritePixel(x, y, 0);
  src.WritePixel(0, 0, 0xFFFFFF);
  // Smoothness 255 keeps the white pixel's distance of 639 under the limit, so its byte is scaled
  // and not cut to 255.
  const auto p = Settings(0, 0, 3, 3, 3, 3, 0, 0, MethodMaskEdgeColor, false, false, 255);
  MaskRun r;
  Build(r, 3, 3, p, &src);
  // black: d = 3 * 42 = 126 -> 126 * 255 div 766 = 41; white: d = 3 * 213 = 639 -> 212
  EXPECT_EQ(r.mask[4], 126 * 255 / 766);
  EXPECT_EQ(r.mask[0], 639 * 255 / 766);
}

TEST(MaskEdgeColor, ProgressAndSingleRowRegion) {
  // One row counted as both top and bottom; region inside a taller source.
  Picture src(4, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 4; ++x) src.WritePixel(x, y, x == 2 ? 0x000064 : 0);
  const auto p = Settings(0, 3, 4, 1, 1, 1, 0, 0, MethodMaskEdgeColor, true, true, 0);
  MaskRun r;
  Build(r, 4, 10, p, &src);
  // samples: row twice (2 x 100) + left, right columns (0, 0): 200 div 10 = 20
  EXPECT_EQ(r.mask[0 + 3 * 4], 255);
  // Smoothness 0 gives 255 for whatever differs from the average of 20: this pixel is 80 away, the
  // black one 20.
  EXPECT_EQ(r.mask[2 + 3 * 4], 255);
  EXPECT_EQ(r.bar.positions, (std::vector<int>{9, 10}));  // + (H - Sy), then + 1 per row

  const auto whole = Settings(0, 0, 4, 10, 1, 1, 0, 0, MethodMaskEdgeColor, true, true, 0);
  // The same MaskRun again: Build drops the two positions of the first run, so the 11 counted next
  // are one opening step and ten rows.
  Build(r, 4, 10, whole, &src);
  ASSERT_EQ(r.bar.positions.size(), 11u);
  EXPECT_EQ(r.bar.positions.front(), 0);  // Sy = H: the first step adds 0
  EXPECT_EQ(r.bar.positions.back(), 10);
}

TEST(Paste, MaskIsAll255WhateverTheSmoothnessAndTheBarStays) {
  MaskRun r;
  const auto p = Settings(1, 1, 3, 3, 2, 2, 0, 0, MethodPaste, false, false, 0);
  Build(r, 6, 6, p);
  for (std::size_t i = 0; i < r.mask.Size(); ++i) ASSERT_EQ(r.mask[i], 255);
  // Build has emptied the list, so a single step made by BuildMask for this method would show
  // here.
  EXPECT_TRUE(r.bar.positions.empty());
}

TEST(MaskToPicture, EachPixelShowsItsOwnByteInGrey) {
  BlendMask m(3, 2);
  const std::uint8_t bytes[] = {0, 128, 255, 1, 2, 3};
  std::copy(std::begin(bytes), std::end(bytes), m.Data());
  Picture pic;
  RecordingBar bar;
  MaskToPicture(pic, m, 3, 2, bar);
  ASSERT_EQ(pic.Width(), 3);
  ASSERT_EQ(pic.Height(), 2);
  // A byte is repeated in the three colour channels, so 128 becomes 0x808080.
  const Colour want[] = {0, 0x808080, 0xFFFFFF, 0x010101, 0x020202, 0x030303};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pic.ReadPixel(i % 3, i / 3), want[i]) << i;
}

// A batch is step + 1 rows, and a closing step adds the rows left over, even when there are none.
// With step 6, 100 rows give 14 batches of 7 and then 2; with step 0, 10 rows give ten 1s and then
// 0; with step 10, 5 rows never fill a batch and come as one 5.
TEST(MaskToPicture, ProgressComesInBatchesOfStepSizePlusOne) {
  struct Case {
    int height, step;
    std::vector<int> increments;
  } cases[] = {
      {100, 6, {}},
      {10, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
      {5, 10, {5}},
  };
  cases[0].increments.assign(14, 7);
  cases[0].increments.push_back(2);
  for (const Case& c : cases) {
    BlendMask m(2, c.height);
    std::fill(m.Data(), m.Data() + m.Size(), 7);
    Picture pic;
    RecordingBar bar;
    bar.SetStepSize(c.step);
    bar.positions.clear();
    MaskToPicture(pic, m, 2, c.height, bar);
    std::vector<int> inc;
    int last = 0;
    for (int pos : bar.positions) {
      inc.push_back(pos - last);
      last = pos;
    }
    EXPECT_EQ(inc, c.increments) << "height " << c.height;
    EXPECT_EQ(bar.Position(), c.height);
  }
}

}  // namespace
}  // namespace sw
