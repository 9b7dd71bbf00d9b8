// Float pictures through the engine: the fold at float against the 16-bit
// fold on values 8 bits hold, values outside 0..1 kept, the exact ends of the
// blend, the same bytes whatever the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "engine/error.h"
#include "engine/execute.h"
#include "engine/parallel.h"
#include "engine/tile_engine.h"
#include "engine_test_util.h"

namespace sw {
namespace {

using test::Settings;

int Ch(Colour c, int i) {
  return static_cast<int>((c >> (8 * i)) & 0xFF);
}
int Ch(Colour16 c, int i) {
  return static_cast<int>((c >> (16 * i)) & 0xFFFF);
}
float Ch(const ColourF& c, int i) {
  return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a;
}

// The same picture at 16 bits (x 257) and at float (the float nearest k / 255).
Picture16 To16(const Picture& p) {
  Picture16 out(p.Width(), p.Height());
  out.SetHasAlpha(p.HasAlpha());
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    Colour16 c = 0;
    for (int k = 0; k < 4; ++k) c |= Colour16(257 * Ch(p.Pixels()[i], k)) << (16 * k);
    out.Pixels()[i] = c;
  }
  return out;
}
PictureF ToFloat(const Picture& p) {
  PictureF out(p.Width(), p.Height());
  out.SetHasAlpha(p.HasAlpha());
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    const Colour c = p.Pixels()[i];
    auto f = [&](int k) { return static_cast<float>(Ch(c, k) / 255.0); };
    out.Pixels()[i] = {f(0), f(1), f(2), f(3)};
  }
  return out;
}

Picture RandomWithAlpha(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Picture p(w, h);
  p.SetHasAlpha(true);
  for (std::size_t i = 0; i < p.PixelCount(); ++i) p.Pixels()[i] = rng();
  return p;
}

template <class Px>
struct Outputs {
  Picture mask;
  BasicPicture<Px> tile, preview;
};

template <class Px>
Outputs<Px> Execute(const BasicPicture<Px>& source, const CompositionParams& settings,
                    int threads = 0) {
  Outputs<Px> out;
  BasicExecuteTargets<Px> targets;
  targets.mask = &out.mask;
  targets.destination = &out.tile;
  targets.preview = &out.preview;
  targets.maskForEveryMethod = true;
  targets.previewCounts = [](const BasicPicture<Px>&) { return PreviewCounts{3, 2}; };
  PlainProgressBar bar;
  RunWithThreads(threads, [&] { ExecuteComposition(source, settings, bar, targets); });
  return out;
}

bool SameBytes(const Picture& a, const Picture& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::memcmp(a.Pixels(), b.Pixels(), a.PixelCount() * sizeof(Colour)) == 0;
}
bool SameBytes(const PictureF& a, const PictureF& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.HasAlpha() == b.HasAlpha() &&
         std::memcmp(a.Pixels(), b.Pixels(), a.PixelCount() * sizeof(ColourF)) == 0;
}

struct FoldCase {
  const char* name;
  int method;
  bool right;
  bool lower;
};

class FloatAgainst16 : public ::testing::TestWithParam<FoldCase> {};

// Every method the float fold has, in every pile order: the mask bytes are
// those of the 8- and 16-bit runs, Paste moves the values bit for bit, and the
// blends stay within one 8-bit step per layer of the pile of the 16-bit
// result (the integer blends round down at each layer; the float one does
// not, so it may only be above, never below by more than float rounding).
TEST_P(FloatAgainst16, AgreesWithinRoundingOnValuesEightBitsHold) {
  const FoldCase c = GetParam();
  const Picture eight = RandomWithAlpha(61, 47, 7);
  // Tiles that leave three layers across and two down, with a shift.
  const CompositionParams settings = Settings(3, 2, 52, 41, 20, 23, 7, 5, c.method, c.right,
                                              c.lower, c.method == MethodMaskEdgeColor ? 40 : 30);
  const int layers = ((52 + 19) / 20) * ((41 + 22) / 23);
  const Outputs<Colour> r8 = Execute(eight, settings);
  const Outputs<Colour16> r16 = Execute(To16(eight), settings);
  const Outputs<ColourF> rf = Execute(ToFloat(eight), settings);
  EXPECT_TRUE(SameBytes(rf.mask, r8.mask)) << "the mask is the same bytes at every depth";
  EXPECT_TRUE(SameBytes(r16.mask, r8.mask));
  ASSERT_EQ(rf.tile.Width(), 20);
  ASSERT_EQ(rf.tile.Height(), 23);
  EXPECT_TRUE(rf.tile.HasAlpha());
  double worst = 0;
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 20; ++x) {
      for (int k = 0; k < 4; ++k) {
        const double f = Ch(rf.tile.ReadPixel(x, y), k) * 255.0;
        const double w = Ch(r16.tile.ReadPixel(x, y), k) / 257.0;
        if (c.method == MethodPaste) {
          ASSERT_EQ(Ch(rf.tile.ReadPixel(x, y), k), static_cast<float>(w / 255.0))
              << x << "," << y << " channel " << k;
        }
        ASSERT_GT(f - w, -1e-3) << x << "," << y << " channel " << k;
        worst = std::max(worst, f - w);
      }
    }
  }
  EXPECT_LT(worst, layers) << "steps above the 16-bit fold";
  // The preview is the tile repeated.
  ASSERT_EQ(rf.preview.Width(), 60);
  ASSERT_EQ(rf.preview.Height(), 46);
  EXPECT_EQ(rf.preview.ReadPixel(45, 30), rf.tile.ReadPixel(5, 7));
}

INSTANTIATE_TEST_SUITE_P(
    MethodsAndPiles, FloatAgainst16,
    ::testing::Values(FoldCase{"PasteRightLower", MethodPaste, true, true},
                      FoldCase{"PasteLeftUpper", MethodPaste, false, false},
                      FoldCase{"FadeMixRightLower", MethodFadeMix, true, true},
                      FoldCase{"FadeMixRightUpper", MethodFadeMix, true, false},
                      FoldCase{"FadeMixLeftLower", MethodFadeMix, false, true},
                      FoldCase{"FadeMixLeftUpper", MethodFadeMix, false, false},
                      FoldCase{"EdgeColorRightLower", MethodMaskEdgeColor, true, true},
                      FoldCase{"EdgeColorLeftUpper", MethodMaskEdgeColor, false, false},
                      FoldCase{"EdgeColorLeftLower", MethodMaskEdgeColor, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FloatFold, EdgeColorMaskOfValuesOffTheEightBitGrid) {
  // Values between 8-bit steps weigh by their real distance: a colour 2.5
  // steps from an edge of grey 0.5 weighs 2.5 * 255 div (t + 1), which no
  // 8-bit picture can give.
  PictureF p(4, 4);
  const float grey = static_cast<float>(128 / 255.0);
  for (std::size_t i = 0; i < p.PixelCount(); ++i) p.Pixels()[i] = {grey, grey, grey, 0};
  const float off = grey + static_cast<float>(2.5 / 255.0);
  p.WritePixel(1, 1, {off, grey, grey, 0});
  p.WritePixel(2, 2, {grey + 1.0f, grey, grey, 0});  // far past t: 255
  BlendMask mask(4, 4);
  PlainProgressBar bar;
  BuildMask(mask, p, Settings(0, 0, 4, 4, 2, 2, 0, 0, MethodMaskEdgeColor, true, true, 1), bar);
  EXPECT_EQ(mask[0], 0);
  EXPECT_EQ(mask[1 + 4], static_cast<int>(std::floor(2.5 * 255 / 4)));
  EXPECT_EQ(mask[2 + 8], 255);
}

// Values outside 0..1 (HDR light, heights) pass through every step: the ends
// of the blend are the tile's and the source's values bit for bit, a mix of
// two values stays between them, and a run keeps them.
TEST(FloatFold, ValuesOutsideZeroToOneAreKept) {
  const ColourF t{12.5f, -3.0f, 1e6f, 0.25f};
  const ColourF s{0.75f, 40.0f, -1e-3f, 7.0f};
  PictureF tile(3, 1), src(3, 1);
  for (int x = 0; x < 3; ++x) {
    tile.WritePixel(x, 0, t);
    src.WritePixel(x, 0, s);
  }
  BlendMask mask(3, 1);
  mask[0] = 0;
  mask[1] = 255;
  mask[2] = 51;  // w = 0.2
  BlendBlock(tile, 0, 0, src, mask, {0, 0, 3, 1});
  EXPECT_EQ(tile.ReadPixel(0, 0), t);
  EXPECT_EQ(tile.ReadPixel(1, 0), s);
  const ColourF mix = tile.ReadPixel(2, 0);
  for (int k = 0; k < 4; ++k) {
    const double want = Ch(t, k) * 0.8 + Ch(s, k) * 0.2;
    EXPECT_NEAR(Ch(mix, k), want, 1e-6 * std::max(1.0, std::abs(want))) << "channel " << k;
  }

  // A whole run on a picture of values 2..3 with an alpha of 5: the tile
  // stays in 2..3, above what any integer depth holds.
  PictureF hdr(40, 30);
  hdr.SetHasAlpha(true);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(2.0f, 3.0f);
  for (std::size_t i = 0; i < hdr.PixelCount(); ++i) hdr.Pixels()[i] = {u(rng), u(rng), u(rng), 5};
  for (int method : {MethodPaste, MethodFadeMix, MethodMaskEdgeColor}) {
    const Outputs<ColourF> r =
        Execute(hdr, Settings(0, 0, 40, 30, 16, 12, 3, 4, method, true, true));
    for (std::size_t i = 0; i < r.tile.PixelCount(); ++i) {
      const ColourF c = r.tile.Pixels()[i];
      for (int k = 0; k < 3; ++k) {
        ASSERT_GE(Ch(c, k), 2.0f - 1e-5f) << "method " << method;
        ASSERT_LE(Ch(c, k), 3.0f + 1e-5f) << "method " << method;
      }
      ASSERT_NEAR(c.a, 5.0f, 1e-5f);
    }
  }
}

TEST(FloatFold, SameBytesWhateverTheThreadCount) {
  PictureF p(301, 257);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-0.5f, 4.0f);
  for (std::size_t i = 0; i < p.PixelCount(); ++i) p.Pixels()[i] = {u(rng), u(rng), u(rng), 0};
  for (int method : {MethodPaste, MethodFadeMix, MethodMaskEdgeColor}) {
    const CompositionParams settings =
        Settings(5, 9, 290, 240, 101, 77, 33, 12, method, method != MethodFadeMix, true, 60);
    const Outputs<ColourF> one = Execute(p, settings, 1);
    const Outputs<ColourF> many = Execute(p, settings, 4);
    EXPECT_TRUE(SameBytes(one.tile, many.tile)) << "method " << method;
    EXPECT_TRUE(SameBytes(one.preview, many.preview)) << "method " << method;
    EXPECT_TRUE(SameBytes(one.mask, many.mask)) << "method " << method;
  }
}

TEST(FloatFold, ShiftWrapMovesFloatsBitForBit) {
  PictureF src(6, 1), dst(6, 1);
  for (int x = 0; x < 6; ++x) src.WritePixel(x, 0, {x + 0.5f, -x * 1e9f, 1.0f / (x + 1), 2});
  ShiftWrap(dst, src, 2, 0);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(dst.ReadPixel((x + 2) % 6, 0), src.ReadPixel(x, 0));
}

// Seam Cut runs at float (it was refused here before it had a float form):
// its cut found on the picture's 16-bit copy, so that the mask picture of a
// picture 8 bits hold shows the cut the 16-bit picture's run shows.
TEST(FloatFold, SeamCutRunsWithItsCutAsTheMaskPicture) {
  const Picture p8 = RandomWithAlpha(24, 20, 5);
  const PictureF pf = ToFloat(p8);
  const Picture16 p16 = To16(p8);
  const CompositionParams settings =
      Settings(0, 0, 24, 20, 16, 14, 5, 3, MethodSeamCut, true, true);
  PictureF tileF;
  Picture maskF, mask16;
  ExecuteTargetsF targetsF;
  targetsF.destination = &tileF;
  targetsF.mask = &maskF;
  targetsF.maskForEveryMethod = true;
  PlainProgressBar bar;
  ExecuteComposition(pf, settings, bar, targetsF);
  Picture16 tile16;
  ExecuteTargets16 targets16;
  targets16.destination = &tile16;
  targets16.mask = &mask16;
  targets16.maskForEveryMethod = true;
  ExecuteComposition(p16, settings, bar, targets16);
  ASSERT_EQ(maskF.PixelCount(), mask16.PixelCount());
  EXPECT_EQ(std::memcmp(maskF.Pixels(), mask16.Pixels(), maskF.PixelCount() * sizeof(Colour)), 0);
  ASSERT_EQ(tileF.Width(), 16);
  ASSERT_EQ(tileF.Height(), 14);
  // The float bands are made by their own code: the fades differ a little,
  // within about two 8-bit steps on noise.
  double worst = 0, sum = 0;
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 16; ++x)
      for (int k = 0; k < 4; ++k) {
        const double d =
            std::abs(Ch(tileF.ReadPixel(x, y), k) * 65535.0 - Ch(tile16.ReadPixel(x, y), k));
        worst = std::max(worst, d);
        sum += d;
      }
  EXPECT_LT(worst, 2.5 * 257);
  EXPECT_LT(sum / (16 * 14 * 4), 0.5 * 257);
}

}  // namespace
}  // namespace sw
