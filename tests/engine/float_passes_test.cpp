// Balanced Blend, Seam Polish, Equalize and the lighting flattening at float:
// on values 16 bits hold they give the 16-bit result within its rounding;
// values outside 0..1 are kept by the rule each states; the same bytes
// whatever the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "engine/balanced.h"
#include "engine/equalize.h"
#include "engine/execute.h"
#include "engine/lighting.h"
#include "engine/parallel.h"
#include "engine/polish.h"
#include "engine_test_util.h"

namespace sw {
namespace {

using test::Settings;

float Ch(const ColourF& c, int k) {
  return k == 0 ? c.r : k == 1 ? c.g : k == 2 ? c.b : c.a;
}
int Ch(Colour16 c, int k) {
  return static_cast<int>((c >> (16 * k)) & 0xFFFF);
}

// A textured picture at 16 bits (values 8 bits cannot hold, so no 8-bit
// route is taken) in lo..hi of 65535, with a ramp across (lighting, a seam at
// the wrap) and noise; `alpha` adds coverage.
Picture16 Texture16(int w, int h, unsigned seed, int lo, int hi, bool alpha = false) {
  std::mt19937 rng(seed);
  Picture16 p(w, h);
  p.SetHasAlpha(alpha);
  const int span = hi - lo;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Colour16 c = 0;
      for (int k = 0; k < 3; ++k) {
        const double ramp = 0.5 * (x + k * y) / (w + h);
        const double wave = 0.2 * std::sin(x * 0.3 + y * 0.17 * (k + 1));
        const double noise = (rng() % 1000) / 1000.0 * 0.3;
        const int v = lo + static_cast<int>(span * std::clamp(ramp + wave + noise, 0.0, 1.0));
        c |= static_cast<Colour16>(v | 1) << (16 * k);  // odd: not 8-bit-held
      }
      if (alpha) c |= static_cast<Colour16>(rng() % 65536 | 1) << 48;
      p.WritePixel(x, y, c);
    }
  }
  return p;
}

PictureF ToFloat(const Picture16& p) {
  PictureF out(p.Width(), p.Height());
  out.SetHasAlpha(p.HasAlpha());
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    const Colour16 c = p.Pixels()[i];
    auto f = [&](int k) { return static_cast<float>(Ch(c, k) / 65535.0); };
    out.Pixels()[i] = {f(0), f(1), f(2), p.HasAlpha() ? f(3) : 0.0f};
  }
  return out;
}

// The largest difference, in 16-bit steps, between the float and the 16-bit
// picture.
double WorstSteps(const PictureF& f, const Picture16& p) {
  EXPECT_EQ(f.Width(), p.Width());
  EXPECT_EQ(f.Height(), p.Height());
  EXPECT_EQ(f.HasAlpha(), p.HasAlpha());
  double worst = 0;
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    for (int k = 0; k < (p.HasAlpha() ? 4 : 3); ++k) {
      worst = std::max(worst, std::abs(Ch(f.Pixels()[i], k) * 65535.0 - Ch(p.Pixels()[i], k)));
    }
  }
  return worst;
}

bool SameBytes(const PictureF& a, const PictureF& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.HasAlpha() == b.HasAlpha() &&
         std::memcmp(a.Pixels(), b.Pixels(), a.PixelCount() * sizeof(ColourF)) == 0;
}

template <class Px>
BasicPicture<Px> Execute(const BasicPicture<Px>& source, const CompositionParams& settings,
                         bool polish, std::optional<double> equalize, int threads = 0) {
  BasicPicture<Px> tile;
  BasicExecuteTargets<Px> targets;
  targets.destination = &tile;
  targets.polish = polish;
  targets.equalize = equalize;
  PlainProgressBar bar;
  RunWithThreads(threads, [&] { ExecuteComposition(source, settings, bar, targets); });
  return tile;
}

struct PassCase {
  const char* name;
  int method;
  bool polish;
  std::optional<double> equalize;
  bool alpha;
  bool right, lower;
  // 16-bit steps apart at most: half a step for the 16-bit result's rounding,
  // and half a step more for each rounded pass before the last (the 16-bit
  // passes read a rounded tile, the float ones the exact one).
  double steps = 0.6;
};

class FloatPassesAgainst16 : public ::testing::TestWithParam<PassCase> {};

// Through ExecuteComposition, as every front end runs them.
TEST_P(FloatPassesAgainst16, AgreeWithinRoundingOnValuesSixteenBitsHold) {
  const PassCase c = GetParam();
  // Away from the ends, where the integer depths clamp.
  const Picture16 p16 = Texture16(71, 53, 5, 9000, 56000, c.alpha);
  const CompositionParams settings =
      Settings(4, 3, 64, 47, 37, 29, 11, 6, c.method, c.right, c.lower);
  const Picture16 t16 = Execute(p16, settings, c.polish, c.equalize);
  const PictureF tf = Execute(ToFloat(p16), settings, c.polish, c.equalize);
  ASSERT_EQ(tf.Width(), 37);
  EXPECT_LE(WorstSteps(tf, t16), c.steps);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, FloatPassesAgainst16,
    ::testing::Values(
        PassCase{"BalancedRightLower", MethodBalancedBlend, false, {}, false, true, true},
        PassCase{"BalancedLeftUpperAlpha", MethodBalancedBlend, false, {}, true, false, false},
        // Paste moves the values exactly: the pass alone differs.
        PassCase{"PastePolished", MethodPaste, true, {}, true, true, true},
        PassCase{"PasteEqualized", MethodPaste, false, 0.0, false, false, true},
        PassCase{"PasteEqualizedRadius", MethodPaste, false, 6.0, false, true, true},
        PassCase{"BalancedPolished", MethodBalancedBlend, true, {}, false, true, false, 1.1},
        PassCase{"BalancedPolishedEqualized", MethodBalancedBlend, true, 0.0, true, true, true,
                 1.6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FloatLighting, AgreesWithSixteenBitsOnValuesTheyHold) {
  const Picture16 p16 = Texture16(90, 70, 9, 6000, 40000);
  for (double radius : {0.0, 5.0, 30.0}) {
    SCOPED_TRACE(radius);
    Picture16 a = p16.Clone();
    PictureF b = ToFloat(p16);
    FlattenLighting(a, radius);
    FlattenLighting(b, radius);
    EXPECT_LE(WorstSteps(b, a), 0.6);
    // The field it divides out is the same.
    const Plane fa = LightingField(p16, radius), fb = LightingField(ToFloat(p16), radius);
    for (std::size_t i = 0; i < fa.values.size(); ++i) {
      ASSERT_NEAR(fa.values[i], fb.values[i], 1e-4) << i;
    }
  }
}

// HDR light: a ramp from 1.5 to 6 times white across, with detail. The
// flattening scales it like any other value (nothing is clamped at 1), and
// takes the ramp out.
TEST(FloatLighting, ValuesPastOneAreScaledNotClamped) {
  PictureF p(120, 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 120; ++x) {
      const float v = 1.5f + 4.5f * x / 119.0f + 0.2f * ((x + y) % 3);
      p.WritePixel(x, y, {v, v * 0.5f, v * 0.25f, 0});
    }
  }
  auto halves = [](const PictureF& q) {
    double left = 0, right = 0;
    for (int y = 0; y < q.Height(); ++y)
      for (int x = 0; x < q.Width(); ++x) (x < q.Width() / 2 ? left : right) += q.ReadPixel(x, y).r;
    return right / left;
  };
  const double before = halves(p);
  PictureF flat = p.Clone();
  FlattenLighting(flat, 10);
  EXPECT_LT(halves(flat), 1 + (before - 1) * 0.3) << "the ramp is mostly gone";
  float brightest = 0;
  for (std::size_t i = 0; i < flat.PixelCount(); ++i) {
    const ColourF c = flat.Pixels()[i];
    brightest = std::max(brightest, c.r);
    // Each pixel's channels scaled alike in linear light: r:g:b kept.
    ASSERT_GT(c.g, 0.0f);
    ASSERT_GT(c.r, c.g);
  }
  EXPECT_GT(brightest, 2.0f);
}

// Balanced Blend keeps each channel inside the region's own range (here
// -1..5 red, 2..3 green), nothing rounded or clamped to 0..1, alpha a mix of
// the source's.
TEST(FloatBalanced, ValuesOutsideZeroToOneStayInTheRegionsRange) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> red(-1.0f, 5.0f), green(2.0f, 3.0f), alpha(0.5f, 0.75f);
  PictureF p(60, 44);
  p.SetHasAlpha(true);
  for (std::size_t i = 0; i < p.PixelCount(); ++i)
    p.Pixels()[i] = {red(rng), green(rng), 1e4f, alpha(rng)};
  const PictureF tile =
      Execute(p, Settings(0, 0, 60, 44, 34, 25, 5, 7, MethodBalancedBlend, true, true), false, {});
  ASSERT_EQ(tile.Width(), 34);
  float lo = 10, hi = -10;
  for (std::size_t i = 0; i < tile.PixelCount(); ++i) {
    const ColourF c = tile.Pixels()[i];
    lo = std::min(lo, c.r);
    hi = std::max(hi, c.r);
    ASSERT_GE(c.g, 2.0f - 1e-5f);
    ASSERT_LE(c.g, 3.0f + 1e-5f);
    ASSERT_NEAR(c.b, 1e4f, 1e-2f);
    ASSERT_GE(c.a, 0.5f - 1e-5f);
    ASSERT_LE(c.a, 0.75f + 1e-5f);
  }
  EXPECT_LT(lo, 0.0f);
  EXPECT_GT(hi, 4.0f);
}

// Seam Polish takes the seam of an HDR tile away at its own scale: nothing
// clamped to 1, the mean kept, the jump across the wrap gone.
TEST(FloatPolish, HdrSeamGoesAndValuesStay) {
  PictureF tile(48, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      const float v =
          10.0f + 20.0f * x / 47.0f + std::sin(y * 0.7f);  // 30 at the right, 10 at left
      tile.WritePixel(x, y, {v, -v, 2.0f, 0});
    }
  double meanBefore = 0, meanAfter = 0;
  for (std::size_t i = 0; i < tile.PixelCount(); ++i) meanBefore += tile.Pixels()[i].r;
  PolishSeams(tile);
  double jump = 0;
  for (int y = 0; y < 32; ++y) {
    jump = std::max(jump, std::abs(double(tile.ReadPixel(47, y).r) - tile.ReadPixel(0, y).r));
    EXPECT_NEAR(tile.ReadPixel(5, y).g, -tile.ReadPixel(5, y).r, 1e-3);
    EXPECT_NEAR(tile.ReadPixel(5, y).b, 2.0f, 1e-3);
  }
  for (std::size_t i = 0; i < tile.PixelCount(); ++i) meanAfter += tile.Pixels()[i].r;
  EXPECT_LT(jump, 2.0) << "the jump of 20 across the wrap is gone";
  EXPECT_NEAR(meanAfter / tile.PixelCount(), meanBefore / tile.PixelCount(), 1e-3);
}

// Equalize on a tile all past 1: no end to soften towards, so every colour
// channel of a pixel takes the same change, and the mean stays.
TEST(FloatEqualize, ValuesPastOneTakeTheChangeWhole) {
  PictureF tile(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const float light = 3.0f + 1.5f * std::sin(6.2832f * x / 40) * std::cos(6.2832f * y / 30);
      tile.WritePixel(x, y, {light, light + 2.0f, light * 2.0f, 0.5f});
    }
  const PictureF before = tile.Clone();
  Equalize(tile);
  double spreadBefore = 0, spreadAfter = 0;
  for (std::size_t i = 0; i < tile.PixelCount(); ++i) {
    const ColourF a = before.Pixels()[i], b = tile.Pixels()[i];
    ASSERT_NEAR(b.g - a.g, b.r - a.r, 1e-4);
    ASSERT_NEAR(b.b - a.b, b.r - a.r, 1e-4);
    ASSERT_EQ(b.a, 0.5f);
    spreadBefore = std::max(spreadBefore, std::abs(a.r - 3.0));
    spreadAfter = std::max(spreadAfter, std::abs(b.r - 3.0));
  }
  EXPECT_GT(spreadBefore, 1.0);
  EXPECT_LT(spreadAfter, 0.5 * spreadBefore) << "the pattern is taken out";
}

TEST(FloatPasses, SameBytesWhateverTheThreadCount) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-0.5f, 4.0f);
  PictureF p(301, 257);
  for (std::size_t i = 0; i < p.PixelCount(); ++i) p.Pixels()[i] = {u(rng), u(rng), u(rng), 0};
  const CompositionParams settings =
      Settings(5, 9, 290, 240, 101, 77, 33, 12, MethodBalancedBlend, true, true);
  EXPECT_TRUE(SameBytes(Execute(p, settings, true, 0.0, 1), Execute(p, settings, true, 0.0, 4)));
  PictureF a = p.Clone(), b = p.Clone();
  RunWithThreads(1, [&] { FlattenLighting(a, 20); });
  RunWithThreads(4, [&] { FlattenLighting(b, 20); });
  EXPECT_TRUE(SameBytes(a, b));
}

}  // namespace
}  // namespace sw
