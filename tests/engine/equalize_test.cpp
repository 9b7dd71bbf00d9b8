// Equalize where channels sit at the range's ends, at the tile's wrap, at
// every depth and thread count.
#include "engine/equalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/parallel.h"
#include "engine/seams.h"
#include "engine/verdict.h"
#include "textures.h"

namespace sw {
namespace {

constexpr int kN = 160;

// A texture of grain over a broad swell (two cycles across, one down: what
// banding reads), each channel `base + grain * noise`, times 1 + swell, then
// clamped to 0..255, so a channel with a base at an end sits there over
// much of the tile.
struct Colours {
  const char* name;
  double base[3];
  double grain[3];
  double swell;
};

Picture Swell(const Colours& c, unsigned seed = 5) {
  const std::vector<float> f = test::Noise(kN, 0.4, seed);
  Picture p(kN, kN);
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) {
      const float* v = &f[(static_cast<std::size_t>(y) * kN + x) * 3];
      const double k =
          1 + c.swell * std::sin(2 * M_PI * 2 * x / kN) * std::cos(2 * M_PI * y / kN + 0.5);
      p.WritePixel(
          x, y,
          test::Rgb((c.base[0] + c.grain[0] * v[0]) * k, (c.base[1] + c.grain[1] * v[1]) * k,
                    (c.base[2] + c.grain[2] * v[2]) * k));
    }
  return p;
}

Picture16 Widen(const Picture& p) {
  Picture16 out(p.Width(), p.Height());
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    Colour16 v = 0;
    for (int k = 0; k < 3; ++k) v |= Colour16((p.Pixels()[i] >> (8 * k)) & 0xFF) * 257 << (16 * k);
    out.Pixels()[i] = v;
  }
  return out;
}

PictureF ToFloat(const Picture16& p) {
  PictureF out(p.Width(), p.Height());
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    const Colour16 c = p.Pixels()[i];
    auto f = [&](int k) { return static_cast<float>(((c >> (16 * k)) & 0xFFFF) / 65535.0); };
    out.Pixels()[i] = {f(0), f(1), f(2), 0.0f};
  }
  return out;
}

// Channel k of pixel (x, y) in 8-bit units.
double Channel(const Picture& p, int x, int y, int k) {
  return (p.ReadPixel(x, y) >> (8 * k)) & 0xFF;
}
double Channel(const Picture16& p, int x, int y, int k) {
  return ((p.ReadPixel(x, y) >> (16 * k)) & 0xFFFF) / 257.0;
}
double Channel(const PictureF& p, int x, int y, int k) {
  const ColourF c = p.ReadPixel(x, y);
  return 255.0 * (k == 0 ? c.r : k == 1 ? c.g : c.b);
}

template <class P>
double MeanLuma(const P& p) {
  double s = 0;
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x)
      s += 0.299 * Channel(p, x, y, 0) + 0.587 * Channel(p, x, y, 1) + 0.114 * Channel(p, x, y, 2);
  return s / (static_cast<double>(p.Width()) * p.Height());
}

const Rect kAll{0, 0, kN, kN};

// Where a channel has no room, the pixel's other channels take its share:
// the pattern goes (at most a third stays), the grain keeps its amplitude
// and the luminance its mean, at 8 and 16 bits. Held back alone (the
// channels at 0 or 255 taking nothing), these keep well over a third.
TEST(Equalize, WhatAChannelAtAnEndCannotTakeTheOthersTake) {
  const Colours cases[] = {
      // Red stone: green and blue at 0 over most of it.
      {"red, green and blue at 0", {130, 2, 2}, {30, 3, 3}, 0.3},
      // A bright sky: blue at 255 over much of it, red and green with room.
      {"blue at 255", {120, 170, 262}, {12, 12, 10}, 0.12},
      // Both: red at 255, blue at 0.
      {"red at 255, blue at 0", {262, 150, 2}, {12, 25, 4}, 0.15},
  };
  for (const Colours& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture tile = Swell(c);
    const double band = MeasureBanding(tile);
    ASSERT_GT(band, 0.03) << "the fixture has a pattern to take out";
    Picture eq = tile.Clone();
    Equalize(eq);
    EXPECT_LE(MeasureBanding(eq), band / 3);
    EXPECT_GE(HighPassVariance(eq, kAll) / HighPassVariance(tile, kAll), 0.99);
    EXPECT_NEAR(MeanLuma(eq), MeanLuma(tile), 0.1);

    const Picture16 deep = Widen(tile);
    Picture16 eq16 = deep.Clone();
    Equalize(eq16);
    EXPECT_LE(MeasureBanding(eq16), MeasureBanding(deep) / 3);
    EXPECT_GE(HighPassVariance(eq16, kAll) / HighPassVariance(deep, kAll), 0.99);
    EXPECT_NEAR(MeanLuma(eq16), MeanLuma(deep), 0.1);
  }
}

// The tile repeats: with its shift given, the two sides of the wrap take the
// same change, so the step across it (column shiftX - 1 to shiftX, row
// shiftY - 1 to shiftY) is exactly as it was, even where channels are held
// back at an end, and the wrap's score is the same up to the other lines'
// own change.
TEST(Equalize, KeepsTheStepAcrossTheWrapExactly) {
  const Colours colours[] = {{"grey", {128, 120, 110}, {30, 30, 30}, 0.25},
                             {"red, green and blue at 0", {130, 2, 2}, {30, 3, 3}, 0.3}};
  const int sx = 61, sy = 100;
  for (const Colours& c : colours) {
    SCOPED_TRACE(c.name);
    // A hard wrap: the tile's two halves from different stretches.
    Picture tile = Swell(c);
    const Picture other = Swell(c, 9);
    for (int y = 0; y < kN; ++y)
      for (int x = sx; x < kN; ++x) tile.WritePixel(x, y, other.ReadPixel(x, y));
    for (int y = sy; y < kN; ++y)
      for (int x = 0; x < kN; ++x) tile.WritePixel(x, y, other.ReadPixel((x + 17) % kN, y));
    auto check = [&](const auto& before, const auto& after, const char* depth) {
      SCOPED_TRACE(depth);
      double worst = 0;
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < kN; ++i) {
          const double across0 = Channel(before, sx, i, k) - Channel(before, sx - 1, i, k);
          const double across1 = Channel(after, sx, i, k) - Channel(after, sx - 1, i, k);
          const double down0 = Channel(before, i, sy, k) - Channel(before, i, sy - 1, k);
          const double down1 = Channel(after, i, sy, k) - Channel(after, i, sy - 1, k);
          worst = std::max({worst, std::abs(across1 - across0), std::abs(down1 - down0)});
        }
      EXPECT_LE(worst, 1e-3);
    };
    Picture eq = tile.Clone();
    Equalize(eq, 0, 0, 0, sx, sy);
    ASSERT_LE(MeasureBanding(eq), MeasureBanding(tile) / 2) << "the pattern was taken out";
    check(tile, eq, "8 bits");
    const SeamScores s0 = MeasureSeams(tile, tile, kAll, sx, sy);
    const SeamScores s1 = MeasureSeams(eq, tile, kAll, sx, sy);
    EXPECT_LE(s1.scoreX, s0.scoreX * 1.05);
    EXPECT_LE(s1.scoreY, s0.scoreY * 1.05);

    const Picture16 deep = Widen(tile);
    Picture16 eq16 = deep.Clone();
    Equalize(eq16, 0, 0, 0, sx, sy);
    check(deep, eq16, "16 bits");
    PictureF eqF = ToFloat(deep);
    Equalize(eqF, 0, 0, 0, sx, sy);
    check(ToFloat(deep), eqF, "float");
  }
}

// A 0..1 float tile gives the 16-bit result, channels at the ends included;
// the same bytes whatever the thread count.
TEST(Equalize, FloatGivesTheSixteenBitResultAndThreadsChangeNothing) {
  const Picture tile = Swell({"red at 255, blue at 0", {262, 150, 2}, {12, 25, 4}, 0.15});
  const Picture16 deep = Widen(tile);
  for (const double radius : {0.0, 12.0}) {
    SCOPED_TRACE(radius);
    Picture16 eq16 = deep.Clone();
    Equalize(eq16, radius, 0, 0, 40, 70);
    PictureF eqF = ToFloat(deep);
    Equalize(eqF, radius, 0, 0, 40, 70);
    double worst = 0;
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x)
        for (int k = 0; k < 3; ++k)
          worst = std::max(worst, std::abs(Channel(eqF, x, y, k) - Channel(eq16, x, y, k)) * 257);
    EXPECT_LE(worst, 0.6) << "16-bit steps";

    auto run = [&](int threads, auto picture) {
      RunWithThreads(threads, [&] { Equalize(picture, radius, 0, 0, 40, 70); });
      return picture;
    };
    const Picture a = run(1, tile.Clone()), b = run(7, tile.Clone());
    EXPECT_TRUE(std::equal(a.Pixels(), a.Pixels() + a.PixelCount(), b.Pixels()));
    const PictureF fa = run(1, ToFloat(deep)), fb = run(7, ToFloat(deep));
    EXPECT_TRUE(std::equal(fa.Pixels(), fa.Pixels() + fa.PixelCount(), fb.Pixels()));
  }
}

// Dark ground at 0 in every channel between bright veins, denser in some
// patches: darkening a dense patch would take the ground below 0, so most
// of the pattern must stay. The brightening of the sparse patches is held
// back as much, so the mean stays (up to the rounding of what is left of
// it); what the bright patches can take they take, so the pattern shrinks a
// little and never grows (a darkening of the whole tile alike, to keep the
// mean, would darken the sparse patches' veins too); and nothing is clipped
// (only a value a rounding away from an end reaches it).
TEST(Equalize, GroundAtZeroKeepsTheMeanAndClipsNothing) {
  const std::vector<float> f = test::Noise(kN, 0.3, 21);
  Picture tile(kN, kN);
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) {
      const double dense = 0.5 + 0.4 * std::sin(2 * M_PI * x / kN) * std::sin(2 * M_PI * y / kN);
      const double v = f[(static_cast<std::size_t>(y) * kN + x) * 3];
      const double vein = v > 1.2 - dense ? 120 * (v - 1.2 + dense) : 0;
      tile.WritePixel(x, y, test::Rgb(vein * 1.6, vein * 0.5, vein * 0.1));
    }
  const double band = MeasureBanding(tile);
  ASSERT_GT(band, 0.1);
  Picture eq = tile.Clone();
  Equalize(eq);
  EXPECT_LT(MeasureBanding(eq), band * 0.99);
  EXPECT_GE(HighPassVariance(eq, kAll) / HighPassVariance(tile, kAll), 0.99);
  EXPECT_NEAR(MeanLuma(eq), MeanLuma(tile), 0.15);
  for (std::size_t i = 0; i < tile.PixelCount(); ++i)
    for (int k = 0; k < 3; ++k) {
      const int was = (tile.Pixels()[i] >> (8 * k)) & 0xFF, is = (eq.Pixels()[i] >> (8 * k)) & 0xFF;
      if (was > 2) {
        ASSERT_GT(is, 0) << i;
      }
      if (was < 253) {
        ASSERT_LT(is, 255) << i;
      }
    }
}

// Leaves with black gaps between them (every channel at 0) all over the
// tile: every patch the pattern must darken has a gap within a few pixels,
// so a hold-back bounded by the least room about each pixel leaves most of
// the pattern. The loosest one (each pixel's own room) is mixed in as far as
// takes the pattern within a third while the grain keeps 0.99 of its
// detail, with the mean, the wrap's step and the range kept, at every depth
// and thread count.
TEST(Equalize, GapsAtZeroAllOverStillLetThePatternGo) {
  // Fine grain (each pixel on its own) over a swell of about 12 levels.
  Picture tile(kN, kN);
  std::uint32_t h = 7;
  auto next = [&] {
    h = h * 1664525u + 1013904223u;
    return static_cast<double>(h >> 8) / (1u << 24);
  };
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) {
      const double k = 1 + 0.15 * std::sin(2 * M_PI * 2 * x / kN) * std::cos(2 * M_PI * y / kN);
      const double g = next() - 0.5;
      tile.WritePixel(x, y, test::Rgb((110 + 200 * g) * k, (125 + 240 * g) * k, (45 + 80 * g) * k));
    }
  // Gaps: lines 2 pixels wide every 16 across.
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x)
      if (x % 16 < 2) tile.WritePixel(x, y, test::Rgb(0, 0, 0));
  const int sx = 50, sy = 90;
  const double band = MeasureBanding(tile);
  ASSERT_GT(band, 0.05);
  auto wrapKept = [&](const auto& before, const auto& after) {
    double worst = 0;
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < kN; ++i) {
        const double across0 = Channel(before, sx, i, k) - Channel(before, sx - 1, i, k);
        const double across1 = Channel(after, sx, i, k) - Channel(after, sx - 1, i, k);
        const double down0 = Channel(before, i, sy, k) - Channel(before, i, sy - 1, k);
        const double down1 = Channel(after, i, sy, k) - Channel(after, i, sy - 1, k);
        worst = std::max({worst, std::abs(across1 - across0), std::abs(down1 - down0)});
      }
    EXPECT_LE(worst, 1e-3);
  };
  auto check = [&](const auto& before, const auto& after, const char* depth) {
    SCOPED_TRACE(depth);
    EXPECT_LE(MeasureBanding(after), MeasureBanding(before) / 3);
    EXPECT_GE(HighPassVariance(after, kAll) / HighPassVariance(before, kAll), 0.99);
    EXPECT_NEAR(MeanLuma(after), MeanLuma(before), 0.15);
    wrapKept(before, after);
  };
  Picture eq = tile.Clone();
  Equalize(eq, 0, 0, 0, sx, sy);
  check(tile, eq, "8 bits");
  Picture alone = tile.Clone();
  RunWithThreads(1, [&] { Equalize(alone, 0, 0, 0, sx, sy); });
  EXPECT_TRUE(std::equal(alone.Pixels(), alone.Pixels() + alone.PixelCount(), eq.Pixels()))
      << "the bytes do not depend on the thread count";
  const Picture16 deep = Widen(tile);
  Picture16 eq16 = deep.Clone();
  Equalize(eq16, 0, 0, 0, sx, sy);
  check(deep, eq16, "16 bits");
  // At float the 16-bit result unrounded (the mix rounds once more at 16
  // bits), nothing outside 0..1.
  PictureF eqF = ToFloat(deep);
  Equalize(eqF, 0, 0, 0, sx, sy);
  wrapKept(ToFloat(deep), eqF);
  double worst = 0;
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x)
      for (int k = 0; k < 3; ++k) {
        const double v = Channel(eqF, x, y, k);
        ASSERT_GE(v, 0.0);
        ASSERT_LE(v, 255.0);
        worst = std::max(worst, std::abs(v - Channel(eq16, x, y, k)) * 257);
      }
  EXPECT_LE(worst, 1.1) << "16-bit steps";
}

}  // namespace
}  // namespace sw
