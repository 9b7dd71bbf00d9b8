#include "engine/seamcut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "engine/balanced.h"
#include "engine/execute.h"
#include "engine/ghosting.h"
#include "engine/parallel.h"
#include "engine/seams.h"
#include "engine/tile_engine.h"
#include "engine_test_util.h"
#include "textures.h"

namespace sw {
namespace {

using test::Settings;

int Mod(int a, int n) {
  return ((a % n) + n) % n;
}

Picture Unshift(const Picture& tile, const CompositionParams& p) {
  Picture out(tile.Width(), tile.Height());
  out.SetHasAlpha(tile.HasAlpha());
  ShiftWrap(out, tile, tile.Width() - p.Mx % tile.Width(), tile.Height() - p.My % tile.Height());
  return out;
}

int ChannelDifference(Colour a, Colour b) {
  int worst = 0;
  for (int k = 0; k < 4; ++k)
    worst = std::max(worst, std::abs(static_cast<int>((a >> 8 * k) & 0xFF) -
                                     static_cast<int>((b >> 8 * k) & 0xFF)));
  return worst;
}

// Folds of every kind: a tile 3/4 of the region, an overhang of one line, a
// region of more than two tiles, one axis without overhang; each pile.
struct Fold {
  int sx, sy, dx, dy, mx, my;
};
const Fold kFolds[] = {{96, 80, 72, 60, 36, 30},
                       {40, 33, 39, 32, 0, 5},
                       {90, 70, 31, 29, 3, 0},
                       {64, 48, 64, 36, 10, 12},
                       {50, 40, 7, 40, 2, 0}};

// Where the fades do not reach (the two blocks differ only by a constant
// there, so every band below the fine one is flat), the tile is the chosen
// region pixel exactly; and the per-pixel choice keeps the wrap a
// continuation: across the wrap, each tile pixel's neighbour is its region
// neighbour.
TEST(SeamCut, TakesEachPixelFromOneBlockAndKeepsTheWrapContinuous) {
  std::mt19937 rng(5);
  const Picture noise = test::Random(110, 90, rng);
  for (const Fold& f : kFolds)
    for (int pile = 0; pile < 4; ++pile) {
      const auto p =
          Settings(3, 2, f.sx, f.sy, f.dx, f.dy, f.mx, f.my, MethodSeamCut, pile & 1, pile & 2);
      PlainProgressBar bar;
      Picture tile;
      const SeamCut cut = SeamCut::Compose(tile, noise, p, bar);
      const Picture flat = Unshift(tile, p);
      int exact = 0, counted = 0;
      double off = 0;
      // The lines next to the wrap are softened (below, SoftensTheWrapLines),
      // and so are those next to the cut.
      auto softened = [](int t, int d, bool overhang) {
        return overhang && (t < SeamCut::kSoftLines || t >= d - SeamCut::kSoftLines);
      };
      auto jumps = [&](int x0, int y0, int x1, int y1) {
        const SeamCut::Pixel a = cut.Choice(x0, y0), b = cut.Choice(x1, y1);
        return b.x != a.x + (x1 - x0) || b.y != a.y + (y1 - y0);
      };
      auto nearCut = [&](int tx, int ty) {
        for (int b = tx - 1; b <= tx + SeamCut::kSoftLines; ++b) {
          if (b >= 1 && b < f.dx && jumps(b - 1, ty, b, ty)) return true;
        }
        for (int b = ty - 1; b <= ty + SeamCut::kSoftLines; ++b) {
          if (b >= 1 && b < f.dy && jumps(tx, b - 1, tx, b)) return true;
        }
        return false;
      };
      for (int ty = 0; ty < f.dy; ++ty)
        for (int tx = 0; tx < f.dx; ++tx) {
          const SeamCut::Pixel c = cut.Choice(tx, ty);
          ASSERT_GE(c.x, 0);
          ASSERT_LT(c.x, f.sx);
          ASSERT_LT(c.y, f.sy);
          // The choice folds as the blocks do.
          const int expectX = p.PileToRight ? Mod(c.x - f.sx, f.dx) : c.x % f.dx;
          const int expectY = p.PileToLower ? Mod(c.y - f.sy, f.dy) : c.y % f.dy;
          ASSERT_EQ(expectX, tx);
          ASSERT_EQ(expectY, ty);
          if (softened(tx, f.dx, f.sx > f.dx) || softened(ty, f.dy, f.sy > f.dy)) continue;
          if (nearCut(tx, ty)) continue;
          ++counted;
          exact += flat.ReadPixel(tx, ty) == noise.ReadPixel(3 + c.x, 2 + c.y);
          off += ChannelDifference(flat.ReadPixel(tx, ty), noise.ReadPixel(3 + c.x, 2 + c.y));
        }
      // Random noise has a busy low band: the fades touch much of the
      // overlap (all of a tile a third of the region), but by little.
      if (f.sx <= 2 * f.dx) {
        EXPECT_GT(exact, counted / 3) << f.sx << "x" << f.sy << " pile " << pile;
      }
      EXPECT_LT(off / counted, 12) << f.sx << "x" << f.sy << " pile " << pile;
      // Across the wrap, a pixel's neighbour is its region neighbour, except
      // where the cut down crosses the wrap (the rows there may differ).
      int continued = 0, crossed = 0;
      for (int ty = 0; ty < f.dy; ++ty) {
        const SeamCut::Pixel last = cut.Choice(f.dx - 1, ty), first = cut.Choice(0, ty);
        if (first.y != last.y) {
          ++crossed;
        } else {
          continued += first.x == last.x + 1;
        }
      }
      if (f.sx > f.dx && f.dx > 1) {
        EXPECT_EQ(continued + crossed, f.dy) << "wrap across, pile " << pile;
        EXPECT_LE(crossed, 2) << "pile " << pile;
      }
      for (int tx = 0; tx < f.dx; ++tx) {
        const SeamCut::Pixel last = cut.Choice(tx, f.dy - 1), first = cut.Choice(tx, 0);
        if (f.sy > f.dy && f.dy > 1) {
          EXPECT_EQ(first.y, last.y + 1) << "wrap down, column " << tx << " pile " << pile;
        }
      }
    }
}

// The wrap's lines, kSoftLines on each side, become (a + 2 c + b) / 4 of
// their neighbours across the wrap (alpha kept), at the tile's shift; along
// an axis without overhang nothing changes; everything else stays.
TEST(SeamCut, SoftensTheWrapLines) {
  std::mt19937 rng(17);
  Picture tile = test::Random(30, 20, rng);
  tile.SetHasAlpha(true);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      tile.WritePixel(x, y, (tile.ReadPixel(x, y) & 0xFFFFFFu) | (rng() & 0xFFu) << 24);
  auto soft = [](Colour a, Colour c, Colour b) {
    Colour out = c & 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
      const float v = 0.25f * (static_cast<float>((a >> 8 * k) & 0xFF) +
                               2 * static_cast<float>((c >> 8 * k) & 0xFF) +
                               static_cast<float>((b >> 8 * k) & 0xFF));
      out |= static_cast<Colour>(v + 0.5f) << 8 * k;
    }
    return out;
  };
  struct Case {
    int sx, sy, mx, my;
  };
  for (const Case& k : {Case{40, 26, 7, 19}, Case{40, 20, 0, 3}, Case{30, 25, 29, 0}}) {
    const auto p = Settings(0, 0, k.sx, k.sy, 30, 20, k.mx, k.my, MethodSeamCut, true, false);
    const Picture src = test::Random(k.sx, k.sy, rng);
    const SeamCut cut = SeamCut::Make(src, p);
    Picture out = tile.Clone();
    cut.SoftenWrap(out);
    // Along x first, then y over the result.
    Picture expect = tile.Clone();
    const int n = SeamCut::kSoftLines;
    if (k.sx > 30)
      for (int y = 0; y < 20; ++y)
        for (int d = -n; d < n; ++d) {
          auto at = [&](int x) { return tile.ReadPixel(Mod(k.mx + x, 30), y); };
          expect.WritePixel(Mod(k.mx + d, 30), y, soft(at(d - 1), at(d), at(d + 1)));
        }
    Picture across = expect.Clone();
    if (k.sy > 20)
      for (int x = 0; x < 30; ++x)
        for (int d = -n; d < n; ++d) {
          auto at = [&](int y) { return across.ReadPixel(x, Mod(k.my + y, 20)); };
          expect.WritePixel(x, Mod(k.my + d, 20), soft(at(d - 1), at(d), at(d + 1)));
        }
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x)
        ASSERT_EQ(out.ReadPixel(x, y), expect.ReadPixel(x, y))
            << x << "," << y << " region " << k.sx << "x" << k.sy;
  }
}

// The mask picture is the cut: laid through it in pile order as Fade Mix
// lays its blocks, the blocks give the choice exactly; with one block, the
// tile is the region.
TEST(SeamCut, MaskReproducesTheChoice) {
  std::mt19937 rng(7);
  const Picture src = test::Random(100, 84, rng);
  for (const Fold& f : kFolds)
    for (int pile = 0; pile < 4; ++pile) {
      const auto p =
          Settings(1, 0, f.sx, f.sy, f.dx, f.dy, 0, 0, MethodFadeMix, pile & 1, pile & 2);
      const SeamCut cut = SeamCut::Make(src, p);
      BlendMask mask;
      cut.ToMask(mask);
      ASSERT_EQ(mask.Width(), 100);
      EXPECT_EQ(mask[0], 255u) << "outside the region";
      PlainProgressBar bar;
      Picture tile;
      ComposeTile(tile, src, mask, p, bar);
      for (int ty = 0; ty < f.dy; ++ty)
        for (int tx = 0; tx < f.dx; ++tx) {
          const SeamCut::Pixel c = cut.Choice(tx, ty);
          ASSERT_EQ(tile.ReadPixel(tx, ty), src.ReadPixel(1 + c.x, c.y))
              << tx << "," << ty << " fold " << f.sx << "x" << f.sy << " pile " << pile;
        }
    }
  const auto whole = Settings(0, 0, 30, 20, 30, 20, 4, 7, MethodSeamCut, true, true);
  PlainProgressBar bar;
  Picture tile;
  SeamCut::Compose(tile, src, whole, bar);
  Picture expect(30, 20), region(30, 20);
  region.CopyRectangle({0, 0, 30, 20}, src, {0, 0, 30, 20});
  ShiftWrap(expect, region, 4, 7);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(tile.ReadPixel(x, y), expect.ReadPixel(x, y));
}

// A cut made from one picture applies to another of the same size: to the
// same picture it gives the same bytes; to another, that picture's pixels at
// the same choice, with its own low band.
TEST(SeamCut, MadeOnceAppliedToAnother) {
  const Picture a = test::Texture("detailed", 128);
  const Picture b = test::Texture("lit", 128);
  const auto p = Settings(5, 9, 110, 100, 80, 74, 40, 37, MethodSeamCut, true, false);
  const SeamCut cut = SeamCut::Make(a, p);
  PlainProgressBar bar;
  Picture direct, applied, other;
  const SeamCut found = SeamCut::Compose(direct, a, p, bar);
  cut.Apply(applied, a, bar);
  ASSERT_EQ(direct.Width(), 80);
  for (int y = 0; y < 74; ++y)
    for (int x = 0; x < 80; ++x) ASSERT_EQ(direct.ReadPixel(x, y), applied.ReadPixel(x, y));
  for (int t = 0; t < 80; ++t) EXPECT_EQ(found.RowStart(t), cut.RowStart(t));
  for (int j = 0; j < 100; ++j) EXPECT_EQ(found.ColumnStart(j), cut.ColumnStart(j));

  cut.Apply(other, b, bar);
  const SeamCut onB = SeamCut::Make(b, p);
  bool differs = false;
  for (int j = 0; j < 100; ++j) differs |= onB.ColumnStart(j) != cut.ColumnStart(j);
  EXPECT_TRUE(differs) << "another picture has a cut of its own";
  const Picture flat = Unshift(other, p);
  int near = 0;
  for (int ty = 0; ty < 74; ++ty)
    for (int tx = 0; tx < 80; ++tx) {
      const SeamCut::Pixel c = cut.Choice(tx, ty);
      near += ChannelDifference(flat.ReadPixel(tx, ty), b.ReadPixel(5 + c.x, 9 + c.y)) <= 24;
    }
  EXPECT_GT(near, 80 * 74 * 85 / 100);
}

// Alpha follows the cut; the bytes never depend on the number of threads;
// a 16-bit picture of 8-bit colours gives the 8-bit tile times 257 through
// Execute, and a true 16-bit one stays in range; the bar moves as
// ComposeTile's does.
TEST(SeamCut, AlphaThreadsDepthAndProgress) {
  std::mt19937 rng(11);
  Picture src = test::Texture("detailed", 96);
  src.SetHasAlpha(true);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x)
      src.WritePixel(x, y, (src.ReadPixel(x, y) & 0xFFFFFFu) | (rng() & 0xFFu) << 24);
  const auto p = Settings(0, 0, 96, 90, 70, 66, 9, 8, MethodSeamCut, false, true);
  Picture one, many;
  PlainProgressBar bar;
  SeamCut cut;
  RunWithThreads(1, [&] { cut = SeamCut::Compose(one, src, p, bar); });
  RunWithThreads(4, [&] { SeamCut::Compose(many, src, p, bar); });
  ASSERT_TRUE(one.HasAlpha());
  const Picture flat = Unshift(one, p);
  for (int y = 0; y < 66; ++y)
    for (int x = 0; x < 70; ++x) {
      ASSERT_EQ(one.ReadPixel(x, y), many.ReadPixel(x, y));
      const SeamCut::Pixel c = cut.Choice(x, y);
      ASSERT_EQ(flat.ReadPixel(x, y) >> 24, src.ReadPixel(c.x, c.y) >> 24) << x << "," << y;
    }

  test::RecordingBar recorded;
  Picture tile;
  SeamCut::Compose(tile, src, Settings(0, 3, 96, 90, 70, 40, 0, 0, MethodSeamCut, true, true),
                   recorded);
  // + (H - Sy) = 6, then + Dy after each of the three rows of blocks.
  EXPECT_EQ(recorded.positions, (std::vector<std::int32_t>{6, 46, 86, 126}));

  Picture16 wide(96, 96);
  Picture16 deep(96, 96);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      const Colour c = src.ReadPixel(x, y) & 0xFFFFFFu;
      wide.WritePixel(
          x, y, ((c & 0xFFull) | ((c >> 8) & 0xFFull) << 16 | ((c >> 16) & 0xFFull) << 32) * 257);
      deep.WritePixel(x, y, wide.ReadPixel(x, y) + (x % 3) * 0x0001000100010001ull);
    }
  Picture narrowSource(96, 96);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) narrowSource.WritePixel(x, y, src.ReadPixel(x, y) & 0xFFFFFFu);
  Picture t8;
  Picture16 t16, tDeep;
  ExecuteTargets e8;
  e8.destination = &t8;
  ExecuteTargets16 e16, eDeep;
  e16.destination = &t16;
  eDeep.destination = &tDeep;
  ExecuteComposition(narrowSource, p, bar, e8);
  ExecuteComposition(wide, p, bar, e16);
  ExecuteComposition(deep, p, bar, eDeep);
  for (int y = 0; y < 66; ++y)
    for (int x = 0; x < 70; ++x) {
      const Colour c = t8.ReadPixel(x, y);
      ASSERT_EQ(t16.ReadPixel(x, y),
                ((c & 0xFFull) | ((c >> 8) & 0xFFull) << 16 | ((c >> 16) & 0xFFull) << 32) * 257);
      // The 16-bit route agrees with the 8-bit one to within the extra bits.
      for (int k = 0; k < 3; ++k) {
        const int d8 = static_cast<int>((c >> 8 * k) & 0xFF) * 257;
        const int d16 = static_cast<int>((tDeep.ReadPixel(x, y) >> 16 * k) & 0xFFFF);
        ASSERT_LE(std::abs(d8 - d16), 257 * 2) << x << "," << y;
      }
    }
}

// A wide overlap (its path found on coarse cells first, then in a corridor
// at full resolution): where the two blocks agree along a band of columns,
// every row's cut lies in that band; the choice still folds as the blocks do
// and keeps the wrap a continuation; the bytes do not depend on the number
// of threads, at either pile.
TEST(SeamCut, WideOverlapFindsTheBandWhereTheBlocksAgree) {
  std::mt19937 rng(13);
  constexpr int kW = 720, kH = 400, kDx = 520, kDy = 230;
  Picture src = test::Random(kW, kH, rng);
  // Region columns 120 .. 149 are the same as 120 + Dx .. 149 + Dx.
  for (int y = 0; y < kH; ++y)
    for (int x = 120; x < 150; ++x) src.WritePixel(10 + kDx + x, y, src.ReadPixel(10 + x, y));
  for (int pile = 0; pile < 2; ++pile) {
    const auto p = Settings(10, 5, 700, 390, kDx, kDy, 77, 31, MethodSeamCut, pile == 1, pile == 1);
    PlainProgressBar bar;
    Picture one, many;
    SeamCut cut;
    RunWithThreads(1, [&] { cut = SeamCut::Compose(one, src, p, bar); });
    RunWithThreads(4, [&] { SeamCut::Compose(many, src, p, bar); });
    ASSERT_EQ(one.Width(), kDx);
    ASSERT_EQ(one.Height(), kDy);
    for (int y = 0; y < kDy; ++y)
      for (int x = 0; x < kDx; ++x) ASSERT_EQ(one.ReadPixel(x, y), many.ReadPixel(x, y));
    for (int j = 0; j < 390; ++j) {
      EXPECT_GT(cut.ColumnStart(j), 120) << "row " << j << " pile " << pile;
      EXPECT_LT(cut.ColumnStart(j), 150) << "row " << j << " pile " << pile;
      if (j > 0) {
        EXPECT_LE(std::abs(cut.ColumnStart(j) - cut.ColumnStart(j - 1)), 1);
      }
    }
    for (int t = 0; t < kDx; ++t) {
      EXPECT_LE(std::abs(cut.RowStart(t) - cut.RowStart((t + 1) % kDx)), 1) << t;
      EXPECT_GE(cut.RowStart(t), 0);
      EXPECT_LE(cut.RowStart(t), 390 - kDy);
    }
    for (int ty = 0; ty < kDy; ty += 7)
      for (int tx = 0; tx < kDx; tx += 5) {
        const SeamCut::Pixel c = cut.Choice(tx, ty);
        ASSERT_EQ(p.PileToRight ? Mod(c.x - 700, kDx) : c.x % kDx, tx);
        ASSERT_EQ(p.PileToLower ? Mod(c.y - 390, kDy) : c.y % kDy, ty);
      }
    for (int ty = 0; ty < kDy; ++ty) {
      const SeamCut::Pixel last = cut.Choice(kDx - 1, ty), first = cut.Choice(0, ty);
      if (first.y == last.y) {
        EXPECT_EQ(first.x, last.x + 1) << "wrap across, row " << ty;
      }
    }
  }
}

// Where the tile goes from one block to the other, the two stretches' fine
// grain meets: on a smooth texture a step harder than any of its own lines
// unless the lines at the cut are softened as the wrap's are.
TEST(SeamCut, SoftensTheStepAtTheCut) {
  const Picture src = test::Texture("smooth", 320);
  for (int pile = 0; pile < 2; ++pile) {
    const auto p = Settings(0, 0, 320, 320, 240, 240, 0, 0, MethodSeamCut, pile, pile);
    PlainProgressBar bar;
    Picture tile;
    const SeamCut cut = SeamCut::Compose(tile, src, p, bar);
    double atCut = 0, elsewhere = 0;
    int cuts = 0, others = 0;
    auto change = [](Colour a, Colour b) {
      double d = 0;
      for (int k = 0; k < 3; ++k) {
        const double v = static_cast<double>((a >> 8 * k) & 0xFF) - ((b >> 8 * k) & 0xFF);
        d += v * v;
      }
      return d;
    };
    for (int ty = 0; ty + 1 < 240; ++ty)
      for (int tx = 0; tx + 1 < 240; ++tx) {
        const SeamCut::Pixel a = cut.Choice(tx, ty), r = cut.Choice(tx + 1, ty),
                             d = cut.Choice(tx, ty + 1);
        const bool jumpX = r.x != a.x + 1 || r.y != a.y, jumpY = d.y != a.y + 1 || d.x != a.x;
        const double cx = change(tile.ReadPixel(tx + 1, ty), tile.ReadPixel(tx, ty));
        const double cy = change(tile.ReadPixel(tx, ty + 1), tile.ReadPixel(tx, ty));
        (jumpX ? atCut : elsewhere) += cx;
        (jumpX ? cuts : others) += 1;
        (jumpY ? atCut : elsewhere) += cy;
        (jumpY ? cuts : others) += 1;
      }
    ASSERT_GT(cuts, 400);
    const double ratio = std::sqrt((atCut / cuts) / (elsewhere / others));
    // 3.4 times the texture's own line changes left hard, 2.5 softened (the
    // fades take the low bands; what is left is the grain of two stretches,
    // softened in full only where it is far harder than the changes round it).
    EXPECT_LT(ratio, 2.8) << "pile " << pile;
  }
}

// What it is for: on a detailed texture far less ghosting than Balanced
// Blend and the detail kept, on a smooth one little; on both, no seam at the
// wrap and no line inside the tile harder than the region's own (on the
// smooth one: no cut edge).
TEST(SeamCut, CutsInsteadOfBlending) {
  for (const char* name : {"detailed", "smooth"}) {
    const Picture src = test::Texture(name, 320);
    const Rect region{0, 0, 320, 320};
    const auto p = Settings(0, 0, 320, 320, 240, 240, 120, 120, MethodSeamCut, true, true);
    PlainProgressBar bar;
    Picture cut, balanced;
    SeamCut::Compose(cut, src, p, bar);
    ComposeBalanced(balanced, src, p, bar);
    const double ghostCut = MeasureGhosting(cut, src, region);
    const double ghostBalanced = MeasureGhosting(balanced, src, region);
    const SeamScores s = MeasureSeams(cut, src, region, p.Mx, p.My);
    const SeamScores own = MeasureSeams(src, src, region);
    if (std::string(name) == "detailed") {
      EXPECT_LT(ghostCut, 0.6 * ghostBalanced);
      // (0.100 with the cut's lines left hard; softened, one patch more.)
      EXPECT_LE(ghostCut, 0.102);
      EXPECT_NEAR(s.detail, 1.0, 0.05);
    } else {
      // On a smooth texture the low bands are most of what a patch holds:
      // faded over too wide a stretch, the two blocks' bands show through
      // each other (5.1 % of the patches with fades twice as wide).
      EXPECT_LE(ghostCut, 0.047);
    }
    EXPECT_LE(s.scoreX, 1.3) << name;
    EXPECT_LE(s.scoreY, 1.3) << name;
    // The hardest line inside, against the region's own hardest.
    EXPECT_LE(std::max(s.worstX, s.worstY), 1.15 * std::max(own.worstX, own.worstY)) << name;
  }
}

}  // namespace
}  // namespace sw
