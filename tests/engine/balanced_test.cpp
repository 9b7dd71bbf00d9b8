#include "engine/balanced.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/execute.h"
#include "engine/parallel.h"
#include "engine/seams.h"
#include "engine/tile_engine.h"
#include "engine_test_util.h"
#include "textures.h"

namespace sw {
namespace {

using test::Settings;

// The tile before its shift.
Picture Unshift(const Picture& tile, const CompositionParams& p) {
  Picture out(tile.Width(), tile.Height());
  ShiftWrap(out, tile, tile.Width() - p.Mx % tile.Width(), tile.Height() - p.My % tile.Height());
  return out;
}

// The smallest detail over the overlap bands of an unshifted tile (across
// only, down only, the corner), against the region's high-pass.
double BandDetail(const Picture& tile, const CompositionParams& p, double regionHighPass) {
  const int ox = p.Sx - p.Dx, oy = p.Sy - p.Dy, W = tile.Width(), H = tile.Height();
  const int x0 = p.PileToRight ? W - ox : 0, y0 = p.PileToLower ? H - oy : 0;
  const int xr = p.PileToRight ? 0 : ox, yr = p.PileToLower ? 0 : oy;
  const Rect bands[] = {
      {x0, yr, x0 + ox, yr + H - oy}, {xr, y0, xr + W - ox, y0 + oy}, {x0, y0, x0 + ox, y0 + oy}};
  double worst = 1e9;
  for (const Rect& r : bands) worst = std::min(worst, HighPassVariance(tile, r) / regionHighPass);
  return worst;
}

Picture FadeMix(const Picture& src, const CompositionParams& p) {
  PlainProgressBar bar;
  BlendMask mask(src.Width(), src.Height());
  BuildMask(mask, src, p, bar);
  Picture tile;
  ComposeTile(tile, src, mask, p, bar);
  return tile;
}

// The targets on small versions of the four textures, region 256 x 256, tile
// 192 x 192, both pile flags on: no seam (S <= 1.1 both ways), detail kept
// over the tile (>= 0.95) and in every overlap band (>= 0.9). The other pile
// orders keep the seam invisible (<= 1.3): on the lit texture their wrap comes
// from a brighter part of the picture, whose own changes are larger. Fade Mix
// on the same pictures shows what the fixtures catch.
TEST(ComposeBalanced, KeepsDetailAndLeavesNoSeamOnTheTestTextures) {
  for (const std::string name : {"smooth", "detailed", "periodic", "lit"}) {
    const Picture src = test::Texture(name, 256);
    const double hp = HighPassVariance(src, {0, 0, 256, 256});
    for (int order = 0; order < 4; ++order) {
      const bool both = order == 3;
      const CompositionParams p =
          Settings(0, 0, 256, 256, 192, 192, 96, 96, MethodBalancedBlend, order & 1, order & 2);
      PlainProgressBar bar;
      Picture tile;
      ComposeBalanced(tile, src, p, bar);
      const SeamScores s = MeasureSeams(tile, hp, p.Mx, p.My);
      const std::string where = name + " order " + std::to_string(order);
      EXPECT_LE(s.scoreX, both ? 1.1 : 1.3) << where;
      EXPECT_LE(s.scoreY, both ? 1.1 : 1.3) << where;
      EXPECT_GE(s.detail, 0.95) << where;
      // Restored, not invented; the smooth texture's high-pass is mostly its
      // 8-bit rounding, which mixing and rounding again add to.
      EXPECT_LE(s.detail, name == "smooth" ? 1.5 : 1.2) << where;
      EXPECT_GE(BandDetail(Unshift(tile, p), p, hp), 0.9) << where;
    }
  }
  const Picture src = test::Texture("detailed", 256);
  const CompositionParams p = Settings(0, 0, 256, 256, 192, 192, 96, 96, MethodFadeMix, true, true);
  const double hp = HighPassVariance(src, {0, 0, 256, 256});
  EXPECT_LT(BandDetail(Unshift(FadeMix(src, p), p), p, hp), 0.7) << "Fade Mix ghosts here";
  EXPECT_GT(MeasureSeams(FadeMix(test::Texture("smooth", 256), p), hp, 96, 96).scoreX, 2.0)
      << "and leaves a visible seam on smooth texture";
}

// A tile far smaller than the region piles many blocks onto each line; on a
// periodic texture folded by its own period they are one and the same, and
// the tile must look like the texture, not an exaggeration of it.
TEST(ComposeBalanced, ManyBlocksOfAPeriodicTextureKeepItsDetail) {
  const Picture src = test::Texture("periodic", 256);
  const double hp = HighPassVariance(src, {0, 0, 256, 256});
  for (const int d : {32, 48, 64}) {
    const CompositionParams p =
        Settings(0, 0, 256, 256, d, d, 0, 0, MethodBalancedBlend, true, true);
    PlainProgressBar bar;
    Picture tile;
    ComposeBalanced(tile, src, p, bar);
    const SeamScores s = MeasureSeams(tile, hp, 0, 0);
    EXPECT_LE(s.detail, 2.05) << d;
    // No channel driven to its end along whole rows.
    for (int y = 0; y < tile.Height(); ++y) {
      int black = 0;
      for (int x = 0; x < tile.Width(); ++x) black += (tile.ReadPixel(x, y) & 0xFFFFFF) == 0;
      EXPECT_LT(black, tile.Width() / 2) << d << " row " << y;
    }
  }
}

// One block (tile = region): the region itself, shifted; at 16 bits and with
// alpha too.
TEST(ComposeBalanced, OneBlockIsTheRegionShifted) {
  std::mt19937 rng(4);
  const Picture src = test::Random(30, 20, rng);
  for (const auto& p : {Settings(3, 2, 21, 15, 21, 15, 5, 7, MethodBalancedBlend, false, false),
                        Settings(3, 2, 21, 15, 21, 15, 21, 0, MethodBalancedBlend, true, true)}) {
    PlainProgressBar bar;
    Picture tile;
    ComposeBalanced(tile, src, p, bar);
    Picture region(21, 15), want(21, 15);
    region.CopyRectangle({0, 0, 21, 15}, src, {3, 2, 24, 17});
    ShiftWrap(want, region, p.Mx, p.My);
    ASSERT_EQ(tile.Width(), 21);
    ASSERT_EQ(tile.Height(), 15);
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 21; ++x)
        ASSERT_EQ(tile.ReadPixel(x, y), want.ReadPixel(x, y)) << x << "," << y;
  }
  Picture16 wide(9, 7);
  wide.SetHasAlpha(true);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      wide.WritePixel(x, y, (Colour16(rng()) << 32 | rng()) | Colour16(rng() & 0xFFFF) << 48);
  Picture16 tile16;
  PlainProgressBar bar;
  ComposeBalanced(tile16, wide, Settings(0, 0, 9, 7, 9, 7, 0, 0, MethodBalancedBlend, true, false),
                  bar);
  EXPECT_TRUE(tile16.HasAlpha());
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      ASSERT_EQ(tile16.ReadPixel(x, y), wide.ReadPixel(x, y)) << x << "," << y;
}

// The weights of every tile pixel sum to 1: a flat region gives the same
// flat tile, whatever the sizes (several blocks a side, tiles narrower than
// the local mean's box, one pixel wide).
TEST(ComposeBalanced, FlatRegionGivesTheSameFlatTile) {
  struct Case {
    int sx, sy, dx, dy;
  } cases[] = {{40, 30, 30, 20}, {50, 41, 7, 6}, {20, 20, 2, 3}, {9, 9, 1, 1}, {33, 5, 12, 5}};
  Picture src(60, 45);
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 60; ++x) src.WritePixel(x, y, 0x00336699u);
  for (const Case& c : cases) {
    for (int order = 0; order < 4; ++order) {
      PlainProgressBar bar;
      Picture tile;
      ComposeBalanced(tile, src,
                      Settings(2, 3, c.sx, c.sy, c.dx, c.dy, c.dx / 2, c.dy, MethodBalancedBlend,
                               order & 1, order & 2),
                      bar);
      ASSERT_EQ(tile.Width(), c.dx);
      for (int y = 0; y < c.dy; ++y)
        for (int x = 0; x < c.dx; ++x)
          ASSERT_EQ(tile.ReadPixel(x, y), 0x00336699u)
              << c.sx << "x" << c.sy << "/" << c.dx << "x" << c.dy;
    }
  }
}

// The bar moves as ComposeTile's does, and Execute runs Balanced Blend
// without a mask.
TEST(ComposeBalanced, ProgressAndExecuteAsTheOtherMethods) {
  std::mt19937 rng(8);
  const Picture src = test::Random(40, 50, rng);
  const CompositionParams p = Settings(4, 3, 30, 41, 12, 9, 3, 4, MethodBalancedBlend, true, false);
  test::RecordingBar viaTile, viaBalanced;
  {
    BlendMask mask(40, 50);
    Picture t;
    ComposeTile(t, src, mask, Settings(4, 3, 30, 41, 12, 9, 3, 4, MethodPaste, true, false),
                viaTile);
  }
  Picture direct;
  ComposeBalanced(direct, src, p, viaBalanced);
  EXPECT_EQ(viaBalanced.positions, viaTile.positions);

  PlainProgressBar bar;
  Picture dest, tile;
  ExecuteTargets targets;
  targets.destination = &dest;
  targets.preview = &tile;
  targets.skipUnreadMask = true;
  ExecuteComposition(src, p, bar, targets);
  ASSERT_EQ(dest.Width(), 12);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(dest.ReadPixel(x, y), direct.ReadPixel(x, y));
  EXPECT_EQ(bar.Position(), bar.Max());
}

// Bands of rows run side by side; the tile is the same byte for byte on one
// thread as on every core.
TEST(ComposeBalanced, SameBytesOnOneThreadAsOnMany) {
  const Picture src = test::Texture("detailed", 256);
  const CompositionParams p =
      Settings(3, 5, 250, 240, 170, 150, 20, 140, MethodBalancedBlend, true, false);
  Picture one, many;
  PlainProgressBar bar;
  RunWithThreads(1, [&] { ComposeBalanced(one, src, p, bar); });
  RunWithThreads(0, [&] { ComposeBalanced(many, src, p, bar); });
  ASSERT_EQ(one.Width(), many.Width());
  for (int y = 0; y < one.Height(); ++y)
    for (int x = 0; x < one.Width(); ++x) ASSERT_EQ(one.ReadPixel(x, y), many.ReadPixel(x, y));
}

}  // namespace
}  // namespace sw
