#include "engine/lighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine_test_util.h"
#include "texture_util.h"

namespace sw {
namespace {

using test::Correlation;
using test::Gaussian;
using test::LumaPlane;

constexpr int kSize = 512;

// The lit texture and the detailed one under it, made once.
struct LitTexture {
  Picture unlit = test::Detailed(kSize, 12);
  Picture lit = test::Lit(unlit);
};
const LitTexture& Texture() {
  static const LitTexture t;
  return t;
}

// Spread of the large shapes: the coefficient of variation of the luminance
// under a blur of 1/16 of the size.
double LowFrequencyVariation(const Picture& p) {
  const Plane low = Gaussian(LumaPlane(p), p.Width() / 16.0);
  double s = 0, q = 0;
  for (float v : low.values) s += v, q += double(v) * v;
  const double n = static_cast<double>(low.values.size()), mean = s / n;
  return std::sqrt(q / n - mean * mean) / mean;
}

// Fine detail: luminance less its blur of radius 4.
std::vector<float> Detail(const Picture& p) {
  const Plane l = LumaPlane(p);
  const Plane low = Gaussian(l, 4);
  std::vector<float> d(l.values.size());
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = l.values[i] - low.values[i];
  return d;
}

TEST(FlattenLighting, DividesOutTheLightOfTheLitTexture) {
  const LitTexture& t = Texture();
  // The field divided out follows the true lighting (a gain k on coded
  // values is about k^2.2 in linear light).
  // At a quarter of the side: wide enough to leave the texture's own large
  // shapes (the default is narrower; see DefaultRadiusTakesAHotSpot...).
  const double radius = kSize / 4.0;
  const Plane estimate = LightingField(t.lit, radius);
  std::vector<float> field(estimate.values.size()), light(field.size());
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      field[y * kSize + x] = estimate.At(x, y);
      light[y * kSize + x] = static_cast<float>(std::pow(test::Light(x, y, kSize), 2.2));
    }
  EXPECT_GE(Correlation(field, light), 0.95);

  Picture flat = t.lit.Clone();
  FlattenLighting(flat, radius, 1.0);
  const double unlitVariation = LowFrequencyVariation(t.unlit);
  EXPECT_GT(LowFrequencyVariation(t.lit), 1.3 * unlitVariation);  // the case is a real one
  // The large shapes vary as much as the unlit texture's again. A blur also
  // takes some of the texture's own large shapes, and how much depends on the
  // draw of the noise (on the project's 1024 x 1024 lit texture the ratio is
  // 1.02; over draws of this generator it spreads by about 20 %), so the
  // bound here is the one this draw must keep.
  EXPECT_NEAR(LowFrequencyVariation(flat) / unlitVariation, 1.0, 0.1);
  EXPECT_GE(Correlation(Detail(flat), Detail(t.unlit)), 0.95);
}

TEST(FlattenLighting, SixteenBitsGiveTheEightBitResult) {
  const Picture& lit = Texture().lit;
  Picture16 deep(kSize, kSize);
  for (std::size_t i = 0; i < lit.PixelCount(); ++i) {
    const Colour c = lit.Pixels()[i];
    deep.Pixels()[i] = Colour16(c & 0xFF) * 257 | Colour16((c >> 8) & 0xFF) * 257 << 16 |
                       Colour16((c >> 16) & 0xFF) * 257 << 32;
  }
  Picture flat = lit.Clone();
  FlattenLighting(flat, 0, 1.0);
  FlattenLighting(deep, 0, 1.0);
  int worst = 0;
  for (std::size_t i = 0; i < flat.PixelCount(); ++i)
    for (int c = 0; c < 3; ++c) {
      const int eight = (flat.Pixels()[i] >> 8 * c) & 0xFF;
      const int sixteen = (deep.Pixels()[i] >> 16 * c) & 0xFFFF;
      worst = std::max(worst, std::abs(eight * 257 - sixteen));
    }
  EXPECT_LE(worst, 257);  // within one 8-bit step (the 8-bit result is rounded)
}

TEST(FlattenLighting, KeepsColourAndAlpha) {
  // A coloured picture under a strong ramp: each pixel's linear channels
  // keep their ratios, and the alpha channel its values.
  Picture p(256, 64);
  p.SetHasAlpha(true);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x) {
      const double k = 0.4 + 0.6 * x / 255.0;
      p.WritePixel(x, y, test::Rgb(200 * k, 120 * k, 60 * k) | Colour((x + y) & 0xFF) << 24);
    }
  Picture flat = p.Clone();
  FlattenLighting(flat, 20, 1.0);
  auto linear = [](double v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  for (int x = 0; x < 256; x += 17) {
    const Colour before = p.ReadPixel(x, 32), after = flat.ReadPixel(x, 32);
    EXPECT_EQ(after >> 24, before >> 24);
    // Within the rounding of 8-bit channels (one code in 60 at the darkest).
    const double redGreen = linear(test::Red(before)) / linear(test::Green(before));
    const double blueGreen = linear(test::Blue(before)) / linear(test::Green(before));
    EXPECT_NEAR(linear(test::Red(after)) / linear(test::Green(after)), redGreen, 0.03 * redGreen);
    EXPECT_NEAR(linear(test::Blue(after)) / linear(test::Green(after)), blueGreen,
                0.05 * blueGreen);
  }
  // The ramp is gone away from the ends (a blur with clamped edges follows a
  // ramp only partly at the ends).
  EXPECT_NEAR(test::Green(p.ReadPixel(192, 32)) - test::Green(p.ReadPixel(64, 32)), 40, 5);
  EXPECT_NEAR(test::Green(flat.ReadPixel(192, 32)), test::Green(flat.ReadPixel(64, 32)), 4);
}

template <class P>
bool SamePixels(const P& a, const P& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::memcmp(a.Pixels(), b.Pixels(), a.PixelCount() * sizeof(typename P::Pixel)) == 0;
}

TEST(FlattenLighting, StrengthZeroAndFlatPicturesChangeNothing) {
  Picture lit = Texture().lit.Clone();
  FlattenLighting(lit, 40, 0.0);
  EXPECT_TRUE(SamePixels(lit, Texture().lit));

  // Flat pictures of every grey and a colour, in both depths, radius small
  // and large (one grid cell, many).
  for (const Colour c : {0x000000u, 0x010101u, 0x808080u, 0xFFFFFFu, 0x3080C0u}) {
    for (const double radius : {3.0, 500.0}) {
      Picture p(97, 61);
      for (std::size_t i = 0; i < p.PixelCount(); ++i) p.Pixels()[i] = c;
      Picture before = p.Clone();
      FlattenLighting(p, radius, 1.0);
      EXPECT_TRUE(SamePixels(p, before)) << std::hex << c << " radius " << radius;

      Picture16 q(61, 97);
      const Colour16 deep = Colour16(c & 0xFF) * 257 | Colour16((c >> 8) & 0xFF) * 259 << 16 |
                            Colour16((c >> 16) & 0xFF) * 255 << 32;
      for (std::size_t i = 0; i < q.PixelCount(); ++i) q.Pixels()[i] = deep;
      Picture16 qBefore = q.Clone();
      FlattenLighting(q, radius, 1.0);
      EXPECT_TRUE(SamePixels(q, qBefore)) << std::hex << deep << " radius " << radius;
    }
  }
  // Strengths below 0 or not a number, and radii past every bound, are safe.
  Picture odd = Texture().lit.Clone();
  FlattenLighting(odd, 40, -1.0);
  FlattenLighting(odd, 40, std::nan(""));
  EXPECT_TRUE(SamePixels(odd, Texture().lit));
  FlattenLighting(odd, 1e300, 1.0);
  FlattenLighting(odd, std::numeric_limits<double>::infinity(), 7.0);
  FlattenLighting(odd, std::nan(""), 1.0);
  // A single pixel and an empty picture.
  Picture one(1, 1);
  one.WritePixel(0, 0, 0x123456);
  FlattenLighting(one, 0, 1.0);
  EXPECT_EQ(one.ReadPixel(0, 0), 0x123456u);
  Picture empty;
  FlattenLighting(empty, 0, 1.0);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(FlattenLighting, HalfStrengthTakesHalfTheCorrectionInTheLogarithm) {
  // A picture lit 1 : 4 (in linear light) from left to right, with radius
  // small enough to follow it: strength 0.5 leaves a 1 : 2 ratio.
  Picture p(256, 16);
  auto coded = [](double l) {
    return 255 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
  };
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 256; ++x) {
      const double g = coded(0.1 * (x < 128 ? 1 : 4));
      p.WritePixel(x, y, test::Rgb(g, g, g));
    }
  FlattenLighting(p, 4, 0.5);
  auto linear = [](double v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  EXPECT_NEAR(linear(test::Green(p.ReadPixel(250, 8))) / linear(test::Green(p.ReadPixel(5, 8))),
              2.0, 0.1);
}

}  // namespace
}  // namespace sw

namespace sw {
namespace {

// The large-scale luminance of `p` (a blur of a 24th of the size), less its mean.
Plane LargeShapes(const Picture& p) {
  Plane low = Gaussian(LumaPlane(p), p.Width() / 24.0);
  double s = 0;
  for (float v : low.values) s += v;
  const float mean = static_cast<float>(s / low.values.size());
  for (float& v : low.values) v -= mean;
  return low;
}

double Rms(const Plane& a, const Plane& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.values.size(); ++i)
    s += double(a.values[i] - b.values[i]) * (a.values[i] - b.values[i]);
  return std::sqrt(s / a.values.size());
}

double MeanLuma(const Picture& p) {
  const Plane l = LumaPlane(p);
  double s = 0;
  for (float v : l.values) s += v;
  return s / l.values.size();
}

// A broad hot spot: linear light times 1 + 0.4 g, g a Gaussian of sigma = a
// sixth of the side, in the middle.
Picture WithHotSpot(const Picture& p) {
  const int n = p.Width();
  Picture out(n, n);
  const double s = n / 6.0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double g =
          std::exp(-((x - n / 2.0) * (x - n / 2.0) + (y - n / 2.0) * (y - n / 2.0)) / (2 * s * s));
      const double k = std::pow(1 + 0.4 * g, 1 / 2.2);  // on coded values
      const Colour c = p.ReadPixel(x, y);
      out.WritePixel(x, y, test::Rgb(test::Red(c) * k, test::Green(c) * k, test::Blue(c) * k));
    }
  return out;
}

// At the default radius a hot spot a sixth of the region wide mostly goes,
// while an evenly lit texture's large shapes hardly move.
TEST(FlattenLighting, DefaultRadiusTakesAHotSpotAndLeavesAnEvenTexture) {
  for (const unsigned seed : {12u, 21u}) {
    const Picture plain = test::Detailed(kSize, seed, 0.8);
    const Picture hot = WithHotSpot(plain);
    Picture flatHot = hot.Clone(), flat = plain.Clone();
    FlattenLighting(flatHot, 0);
    FlattenLighting(flat, 0);
    const Plane base = LargeShapes(plain), flatBase = LargeShapes(flat);
    const double added = Rms(LargeShapes(hot), base);
    const double left = Rms(LargeShapes(flatHot), flatBase);
    EXPECT_GE(1 - left / added, 0.8) << seed;
    EXPECT_LE(Rms(flatBase, base) / MeanLuma(plain), 0.05) << seed;
    // The old default, a quarter of the side, left most of it.
    Picture wide = hot.Clone();
    FlattenLighting(wide, kSize / 4.0);
    Picture wideFlat = plain.Clone();
    FlattenLighting(wideFlat, kSize / 4.0);
    EXPECT_LT(1 - Rms(LargeShapes(wide), LargeShapes(wideFlat)) / added, 0.5) << seed;
  }
  EXPECT_DOUBLE_EQ(DefaultLightingRadius(400, 300), 400 / 14.0);
}

}  // namespace
}  // namespace sw
