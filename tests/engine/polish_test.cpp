#include "engine/polish.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "engine/execute.h"
#include "engine/parallel.h"
#include "engine/seams.h"
#include "engine/tile_engine.h"
#include "textures.h"

namespace sw {
namespace {

int MaxChannelDifference(const Picture& a, const Picture& b) {
  int worst = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      for (int k = 0; k < 4; ++k)
        worst = std::max(worst, std::abs(static_cast<int>((a.ReadPixel(x, y) >> (8 * k)) & 0xFF) -
                                         static_cast<int>((b.ReadPixel(x, y) >> (8 * k)) & 0xFF)));
  return worst;
}

// A tile that already wraps seamlessly (sines with whole periods across it,
// odd sizes included) comes back as it was, within rounding.
TEST(PolishSeams, PeriodicTileIsUnchanged) {
  for (auto [w, h] : {std::pair{64, 48}, std::pair{45, 31}, std::pair{1, 9}}) {
    Picture tile(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double a = 2 * M_PI * x / w, b = 2 * M_PI * y / h;
        tile.WritePixel(x, y,
                        test::Rgb(120 + 60 * std::sin(a) * std::cos(2 * b),
                                  100 + 50 * std::cos(3 * a + b), 90 + 40 * std::sin(b)) |
                            0x7F000000u);
      }
    Picture polished = tile.Clone();
    PolishSeams(polished);
    EXPECT_LE(MaxChannelDifference(polished, tile), 1) << w << "x" << h;
    EXPECT_EQ(polished.ReadPixel(0, 0) >> 24, 0x7Fu) << "alpha is left as it is";
  }
}

// A tile with a step at its wrap (a ramp, and the texture's own seam) scores
// at most 1.0 after, whichever shift it carries, and keeps its detail.
TEST(PolishSeams, StepSeamScoresAtMostOneAfter) {
  const Picture src = test::Texture("smooth", 160);
  Picture tile(128, 96);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x) {
      const Colour c = src.ReadPixel(x, y);
      const int lift = x * 60 / 127;  // 60 levels from the first column to the last
      tile.WritePixel(x, y,
                      test::Rgb((c & 0xFF) + lift, ((c >> 8) & 0xFF) + lift, (c >> 16) & 0xFF));
    }
  const double before = MeasureSeams(tile, 1.0).scoreX;
  ASSERT_GT(before, 5.0) << "the fixture has a visible seam";
  for (auto [mx, my] : {std::pair{0, 0}, std::pair{50, 30}}) {
    Picture shifted(128, 96);
    ShiftWrap(shifted, tile, mx, my);
    PolishSeams(shifted, mx, my);
    const SeamScores s = MeasureSeams(shifted, 1.0, mx, my);
    EXPECT_LE(s.scoreX, 1.0) << mx;
    EXPECT_LE(s.scoreY, 1.0) << mx;
    // detail on the unshifted tile, whose blur does not reach across the wrap
    Picture polished(128, 96);
    ShiftWrap(polished, shifted, 128 - mx, 96 - my);
    EXPECT_GE(MeasureSeams(polished, tile, {0, 0, 128, 96}).detail, 0.98) << mx;
  }
}

// Polishing a shifted tile with its shift equals shifting the polished tile,
// at 16 bits too; the mean colour stays.
TEST(PolishSeams, FollowsTheShiftAndKeepsTheMean) {
  const Picture base = test::Texture("lit", 64);
  Picture tile(60, 40);
  tile.CopyRectangle({0, 0, 60, 40}, base, {2, 5, 62, 45});
  Picture polished = tile.Clone();
  PolishSeams(polished);
  Picture shifted(60, 40), want(60, 40);
  ShiftWrap(shifted, tile, 17, 9);
  PolishSeams(shifted, 17, 9);
  ShiftWrap(want, polished, 17, 9);
  EXPECT_LE(MaxChannelDifference(shifted, want), 1);

  double before = 0, after = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      before += tile.ReadPixel(x, y) & 0xFF;
      after += polished.ReadPixel(x, y) & 0xFF;
    }
  EXPECT_NEAR(after / 2400, before / 2400, 0.5);

  Picture16 wide(60, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const Colour c = tile.ReadPixel(x, y);
      wide.WritePixel(x, y,
                      Colour16(c & 0xFF) * 257 | Colour16((c >> 8) & 0xFF) * 257 << 16 |
                          Colour16((c >> 16) & 0xFF) * 257 << 32);
    }
  PolishSeams(wide);
  int worst = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x)
      for (int k = 0; k < 3; ++k) {
        const double v16 = static_cast<double>((wide.ReadPixel(x, y) >> (16 * k)) & 0xFFFF) / 257;
        const int v8 = static_cast<int>((polished.ReadPixel(x, y) >> (8 * k)) & 0xFF);
        worst = std::max(worst, static_cast<int>(std::lround(std::abs(v16 - v8) + 0.49)));
      }
  EXPECT_LE(worst, 1) << "16 bits polish as 8 bits do";
}

// Every channel is polished alike: the same seam in red or in blue (which go
// different ways through the transforms) gives the same result, on a tile
// large enough to be split over threads, of odd and even width; and one
// thread gives the same bytes as many.
TEST(PolishSeams, EachChannelAlike) {
  for (int w : {640, 641}) {
    const int h = 520;
    std::mt19937 rng(6);
    Picture red(w, h), blue(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Colour v = static_cast<Colour>(60 + x * 100 / w + y * 50 / h + rng() % 9);
        red.WritePixel(x, y, v | 0x4000u);
        blue.WritePixel(x, y, v << 16 | 0x4000u);
      }
    Picture redOnOne = red.Clone();
    PolishSeams(red, 100, 7);
    PolishSeams(blue, 100, 7);
    RunWithThreads(1, [&] { PolishSeams(redOnOne, 100, 7); });
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int r = static_cast<int>(red.ReadPixel(x, y) & 0xFF);
        const int b = static_cast<int>(blue.ReadPixel(x, y) >> 16 & 0xFF);
        worst = std::max(worst, std::abs(r - b));
        ASSERT_EQ(red.ReadPixel(x, y) >> 8 & 0xFF, 0x40u);
        ASSERT_EQ(red.ReadPixel(x, y), redOnOne.ReadPixel(x, y)) << "one thread or many";
      }
    EXPECT_LE(worst, 1) << w;
    EXPECT_LE(MeasureSeams(blue, 1.0, 100, 7).scoreX, 1.0) << w;
  }
}

// A grey tile stays grey at 8 and 16 bits (one smooth part for the three
// channels), its seam taken away like a colour tile's; a tile that is grey
// but for one pixel is polished as colour.
TEST(PolishSeams, AGreyTileStaysGrey) {
  const int w = 301, h = 230;
  std::mt19937 rng(8);
  Picture grey8(w, h);
  Picture16 grey16(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned v = 40 + x * 150 / w + y * 40 / h + rng() % 23;
      grey8.WritePixel(x, y, v * 0x010101u);
      grey16.WritePixel(x, y, Colour16(v * 257 + rng() % 200) * 0x100010001ull);
    }
  Picture almost = grey8.Clone();
  almost.WritePixel(5, 5, almost.ReadPixel(5, 5) ^ 1u);
  PolishSeams(grey8, 20, 30);
  PolishSeams(grey16, 20, 30);
  PolishSeams(almost, 20, 30);
  int differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Colour c = grey8.ReadPixel(x, y);
      ASSERT_TRUE((c & 0xFF) == (c >> 8 & 0xFF) && (c & 0xFF) == (c >> 16 & 0xFF)) << x << "," << y;
      const Colour16 d = grey16.ReadPixel(x, y);
      ASSERT_TRUE((d & 0xFFFF) == (d >> 16 & 0xFFFF) && (d & 0xFFFF) == (d >> 32 & 0xFFFF))
          << x << "," << y;
      differing += (almost.ReadPixel(x, y) & 0xFF) != (grey8.ReadPixel(x, y) & 0xFF);
    }
  EXPECT_LE(MeasureSeams(grey8, 1.0, 20, 30).scoreX, 1.0);
  EXPECT_LE(MeasureSeams(grey16, 1.0, 20, 30).scoreX, 1.0);
  EXPECT_LE(differing, w * h / 100) << "the colour path gives about the same values";
}

// Execute with Seam Polish: the composed tile polished at its shift, and the
// preview made from the polished tile.
TEST(PolishSeams, ExecutePolishesBeforeThePreview) {
  const Picture src = test::Texture("smooth", 96);
  CompositionParams p;
  p.Sx = p.Sy = 96;
  p.Dx = 72;
  p.Dy = 64;
  p.Mx = 30;
  p.My = 10;
  p.Method = MethodFadeMix;
  Picture plain, polished, preview;
  PlainProgressBar bar;
  ExecuteTargets targets;
  targets.destination = &plain;
  ExecuteComposition(src, p, bar, targets);
  PolishSeams(plain, p.Mx, p.My);
  targets.destination = &polished;
  targets.preview = &preview;
  targets.polish = true;
  targets.previewCounts = [](const Picture&) { return PreviewCounts{2, 1}; };
  ExecuteComposition(src, p, bar, targets);
  ASSERT_EQ(preview.Width(), 144);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 72; ++x) {
      ASSERT_EQ(polished.ReadPixel(x, y), plain.ReadPixel(x, y));
      ASSERT_EQ(preview.ReadPixel(x + 72, y), plain.ReadPixel(x, y));
    }
}

}  // namespace
}  // namespace sw
