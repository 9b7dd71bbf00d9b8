#include "engine/seams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "engine/tile_engine.h"

namespace sw {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

Colour Grey(int v) {
  return Colour(v) * 0x010101u;
}

Picture Make(int w, int h, const std::function<Colour(int, int)>& f) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.WritePixel(x, y, f(x, y));
  return p;
}

// The same picture at 16 bits a channel (each 8-bit value times 257).
Picture16 Widen(const Picture& p) {
  Picture16 q(p.Width(), p.Height());
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) {
      const Colour c = p.ReadPixel(x, y);
      Colour16 v = 0;
      for (int k = 0; k < 4; ++k) v |= Colour16((c >> (8 * k)) & 0xFF) * 257 << (16 * k);
      q.WritePixel(x, y, v);
    }
  return q;
}

// Tiles whose scores follow from the formula by hand.
TEST(MeasureSeams, ConstructedTilesHaveTheirKnownScores) {
  struct Case {
    const char* name;
    Picture tile;
    double scoreX, scoreY, worstX, worstY;
  };
  Case cases[] = {
      // every column changes by 10 * sqrt(3), the wrap by 70 * sqrt(3)
      {"ramp across", Make(8, 5, [](int x, int) { return Grey(10 * x); }), 7, 1, 7, 1},
      {"ramp down", Make(5, 8, [](int, int y) { return Grey(20 * y); }), 1, 7, 1, 7},
      {"flat", Make(6, 4, [](int, int) { return 0x123456u; }), 1, 1, 1, 1},
      // alpha is not colour: a flat colour under changing alpha is flat
      {"flat colour, alpha changes",
       Make(6, 4, [](int x, int y) { return 0x123456u | Colour(x * 40 + y) << 24; }), 1, 1, 1, 1},
      // every column change equal, the wrap's too
      {"stripes", Make(8, 3, [](int x, int) { return Grey(x % 2 ? 200 : 50); }), 1, 1, 1, 1},
      // a step inside and one at the wrap: the median of the other lines is 0
      {"two halves", Make(8, 3, [](int x, int) { return Grey(x < 4 ? 0 : 100); }), kInf, 1, kInf,
       1},
      // a seam inside only: the wrap matches, the worst line does not
      {"inner seam", Make(8, 3, [](int x, int) { return Grey(x == 4  ? 40
                                                             : x % 2 ? 10
                                                                     : 0); }), 1,
       1, 3, 1},
      // one pixel wide: no line but the wrap, which changes nothing
      {"one column", Make(1, 6, [](int, int y) { return Grey(30 * y); }), 1, 5, 1, 5},
      {"one row", Make(6, 1, [](int x, int) { return Grey(30 * x); }), 5, 1, 5, 1},
      {"one pixel", Make(1, 1, [](int, int) { return 0xABCDEFu; }), 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const SeamScores s = MeasureSeams(c.tile, 1.0);
    EXPECT_DOUBLE_EQ(s.scoreX, c.scoreX) << c.name;
    EXPECT_DOUBLE_EQ(s.scoreY, c.scoreY) << c.name;
    EXPECT_DOUBLE_EQ(s.worstX, c.worstX) << c.name;
    EXPECT_DOUBLE_EQ(s.worstY, c.worstY) << c.name;
    // 16 bits a channel measure in 8-bit units: the same figures
    const SeamScores w = MeasureSeams(Widen(c.tile), 1.0);
    auto near = [](double a, double b) { return a == b || std::abs(a - b) < 1e-5; };
    EXPECT_PRED2(near, w.scoreX, c.scoreX) << c.name << " at 16 bits";
    EXPECT_PRED2(near, w.scoreY, c.scoreY) << c.name << " at 16 bits";
    EXPECT_PRED2(near, w.worstX, c.worstX) << c.name << " at 16 bits";
  }
}

// A shifted tile measured with its shift scores as the tile itself.
TEST(MeasureSeams, TheShiftMovesTheSeamWithoutChangingIt) {
  const Picture tile = Make(8, 6, [](int x, int y) { return Grey(10 * x + 3 * (y % 2)); });
  const SeamScores plain = MeasureSeams(tile, 1.0);
  for (int mx : {0, 3, 8}) {
    for (int my : {0, 5}) {
      Picture shifted(8, 6);
      ShiftWrap(shifted, tile, mx, my);
      const SeamScores s = MeasureSeams(shifted, 1.0, mx, my);
      EXPECT_DOUBLE_EQ(s.scoreX, plain.scoreX) << mx << "," << my;
      EXPECT_DOUBLE_EQ(s.scoreY, plain.scoreY) << mx << "," << my;
    }
  }
  Picture shifted(8, 6);
  ShiftWrap(shifted, tile, 3, 0);
  EXPECT_LT(MeasureSeams(shifted, 1.0).scoreX, 1.5) << "measured without its shift";
}

// Noise that tiles (i.i.d. pixels) plus a ramp that leaves a wrap step of
// a * sigma: the score rises with a and starts near 1.
TEST(MeasureSeams, WrapStepGivesMonotoneScore) {
  std::mt19937 rng(5);
  std::vector<int> base(64 * 64);
  for (int& v : base) v = 100 + static_cast<int>(rng() % 41);
  const double sigma = std::sqrt(2.0 * 3.0 * (41.0 * 41.0 - 1.0) / 12.0);  // column change
  double last = 0;
  for (double a : {0.0, 0.5, 1.0, 2.0, 4.0}) {
    const Picture tile = Make(64, 64, [&](int x, int y) {
      return Grey(base[x + 64 * y] +
                  static_cast<int>(std::lround(a * sigma / std::sqrt(3.0) * x / 63)));
    });
    const double s = MeasureSeams(tile, 1.0).scoreX;
    if (a == 0) {
      EXPECT_NEAR(s, 1.0, 0.2);
    } else {
      EXPECT_GT(s, last) << "a = " << a;
    }
    last = s;
  }
  EXPECT_GT(last, 3.0);
}

TEST(MeasureSeams, DetailComparesHighPassWithTheSourceRegion) {
  std::mt19937 rng(9);
  const Picture src = Make(96, 64, [&](int, int) { return rng() & 0xFFFFFFu; });
  const Rect region{8, 4, 72, 60};
  // the region itself keeps all its detail
  Picture same(64, 56);
  same.CopyRectangle({0, 0, 64, 56}, src, region);
  EXPECT_DOUBLE_EQ(MeasureSeams(same, src, region).detail, 1.0);
  // a cross-fade of two unrelated stretches of noise keeps half of it
  Picture faded(64, 56);
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < 64; ++x) {
      Colour c = 0;
      for (int k = 0; k < 3; ++k) {
        const int a = (src.ReadPixel(8 + x, 4 + y) >> (8 * k)) & 0xFF;
        const int b = (src.ReadPixel(32 + (x + 8) % 64, (4 + y + 20) % 64) >> (8 * k)) & 0xFF;
        c |= Colour((a + b) / 2) << (8 * k);
      }
      faded.WritePixel(x, y, c);
    }
  EXPECT_NEAR(MeasureSeams(faded, src, region).detail, 0.5, 0.06);
  // flat against flat is 1, detail against a flat region has no bound
  const Picture flat = Make(10, 10, [](int, int) { return 0x404040u; });
  EXPECT_DOUBLE_EQ(MeasureSeams(flat, flat, {0, 0, 10, 10}).detail, 1.0);
  EXPECT_EQ(MeasureSeams(same, flat, {0, 0, 10, 10}).detail, kInf);
  // the 16-bit measure is in 8-bit units too
  EXPECT_NEAR(HighPassVariance(Widen(src), region), HighPassVariance(src, region), 1e-3);
  EXPECT_EQ(HighPassVariance(src, {3, 3, 3, 9}), 0.0) << "empty rectangle";
}

// Rows wide enough that a row's sum of changes passes 32 bits: black, white,
// grey 128. Each row's change is the same at every pixel, d * sqrt(3) with d
// = 255, 127 and (the wrap) 128; the median of the other two is 191 sqrt(3).
TEST(MeasureSeams, WideRowsKeepTheirSums) {
  const Colour rows[] = {0x000000u, 0xFFFFFFu, 0x808080u};
  const Picture tile = Make(300000, 3, [&](int, int y) { return rows[y]; });
  const SeamScores s = MeasureSeams(tile, 1.0);
  EXPECT_NEAR(s.scoreY, 128.0 / 191.0, 1e-9);
  EXPECT_NEAR(s.worstY, 255.0 / 191.0, 1e-9);
}

TEST(SeamVerdict, ThresholdsReadAsTheReportSays) {
  EXPECT_EQ(Verdict(1.0), SeamVerdict::Invisible);
  EXPECT_EQ(Verdict(1.3), SeamVerdict::Invisible);
  EXPECT_EQ(Verdict(1.31), SeamVerdict::Faint);
  EXPECT_EQ(Verdict(2.0), SeamVerdict::Faint);
  EXPECT_EQ(Verdict(2.01), SeamVerdict::Visible);
  EXPECT_EQ(Verdict(kInf), SeamVerdict::Visible);
  EXPECT_EQ(VerdictName(SeamVerdict::Faint), "faint");
}

TEST(SeamHint, NamesTheAxisAndWhatIsLeftToTry) {
  struct Case {
    double x, y;
    int method;
    bool polished;
    const char* hint;
  } cases[] = {
      {1.0, 1.2, MethodFadeMix, false, ""},
      {5.5, 1.0, MethodFadeMix, false, "x seam visible: try Balanced Blend or Seam Polish"},
      {1.0, 1.5, MethodPaste, true, "y seam faint: try Balanced Blend"},
      {2.5, 1.8, MethodBalancedBlend, false, "x seam visible, y seam faint: try Seam Polish"},
      {kInf, 1.0, MethodBalancedBlend, true,
       "x seam visible: try a larger overlap (a smaller tile)"},
  };
  for (const Case& c : cases) {
    SeamScores s;
    s.scoreX = c.x;
    s.scoreY = c.y;
    EXPECT_EQ(SeamHint(s, c.method, c.polished), c.hint);
  }
}

}  // namespace
}  // namespace sw
