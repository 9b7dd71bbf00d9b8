// Seam Cut on a float picture through the tile job, as every front end runs
// it: the cut found on a 16-bit copy, applied to the floats, the passes at
// float after it. Against the 16-bit run of the same picture, with HDR values
// kept, the same bytes whatever the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/methods.h"
#include "engine/parallel.h"
#include "engine/seamcut.h"
#include "job/tilejob.h"

namespace sw {
namespace {

constexpr int kW = 96, kH = 80;

// A smooth random picture within 0..1 at 16-bit steps, not one 8 bits hold:
// structure for the cut to follow.
PictureF Smooth(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<float> noise(static_cast<std::size_t>(kW) * kH * 3);
  for (float& v : noise) v = static_cast<float>(rng() % 65536) / 65535.0f;
  PictureF p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float c[3] = {0, 0, 0};
      for (int k = -2; k <= 2; ++k)
        for (int l = -2; l <= 2; ++l) {
          const int xx = std::clamp(x + k, 0, kW - 1), yy = std::clamp(y + l, 0, kH - 1);
          for (int i = 0; i < 3; ++i)
            c[i] += noise[(static_cast<std::size_t>(yy) * kW + xx) * 3 + i] / 25;
        }
      auto q = [](float v) { return std::round(v * 65535.0f) / 65535.0f; };
      p.WritePixel(x, y, {q(c[0]), q(c[1]), q(c[2]), 0});
    }
  return p;
}

PictureF Stretched(const PictureF& p, float scale, float offset) {
  PictureF out = p.Clone();
  for (std::size_t i = 0; i < out.PixelCount(); ++i) {
    ColourF& c = out.Pixels()[i];
    c = {c.r * scale + offset, c.g * scale + offset, c.b * scale + offset, c.a};
  }
  return out;
}

TileJob Job() {
  TileJob job;
  job.tile = LengthPair{Length::Pixels(64), Length::Pixels(58)};
  job.shift = LengthPair{Length::Pixels(11), Length::Pixels(5)};
  job.method = MethodSeamCut;
  return job;
}

template <class Px>
TileOutputs<Px> RunJob(const TileJob& job, BasicPicture<Px> source, int threads = 0) {
  TileOutputs<Px> out;
  RunWithThreads(threads, [&] {
    PlainProgressBar bar;
    const ResolvedJob r = Resolve(job, source);
    out = Run(source, job, r, bar);
  });
  return out;
}

// The float tile is the 16-bit tile of the picture's 16-bit copy (the same
// cut; the float bands' fades made by their own code) within a few 16-bit
// steps, with the passes after the cut too. The fades' steepest weights (16
// pixels each side) make the worst pixel the largest: about 3.7 steps, 4.2
// polished.
TEST(FloatSeamCut, AgreesWithTheSixteenBitRun) {
  struct Case {
    const char* name;
    bool polish;
    std::optional<int> equalize;
    std::optional<int> flatten;
    bool right, lower;
    double worst, mean;  // in 16-bit steps
    int dx = 64, dy = 58;
  };
  const PictureF f = Smooth(3);
  // A tile of less than half the region's height (or width): the cut down
  // may start more than a tile in, so a tile row can show a row two tiles on.
  for (const Case& c :
       {Case{"plain", false, {}, {}, true, true, 4, 1},
        Case{"from the far edges", false, {}, {}, false, false, 4, 1},
        Case{"polish", true, {}, {}, true, true, 5, 1},
        Case{"equalize", false, 0, {}, true, true, 8, 2},
        Case{"flatten", false, {}, 12, false, true, 8, 2},
        Case{"more than two tiles down", false, {}, {}, true, true, 4, 1, 64, 30},
        Case{"and from the far edges", false, {}, {}, false, false, 4, 1, 64, 30},
        Case{"more than two tiles across", false, {}, {}, true, true, 4, 1, 32, 58}}) {
    SCOPED_TRACE(c.name);
    TileJob job = Job();
    job.tile = LengthPair{Length::Pixels(c.dx), Length::Pixels(c.dy)};
    job.polish = c.polish;
    job.equalizeRadius = c.equalize;
    job.flattenRadius = c.flatten;
    job.pileToRight = c.right;
    job.pileToLower = c.lower;
    job.scores = true;
    const TileOutputs<ColourF> tf = RunJob(job, f.Clone());
    const TileOutputs<Colour16> t16 = RunJob(job, Narrow16(f));
    ASSERT_EQ(tf.tile.Width(), c.dx);
    ASSERT_EQ(tf.tile.Height(), c.dy);
    ASSERT_EQ(t16.tile.PixelCount(), tf.tile.PixelCount());
    double worst = 0, sum = 0;
    for (std::size_t i = 0; i < tf.tile.PixelCount(); ++i) {
      const ColourF a = tf.tile.Pixels()[i];
      const Colour16 b = t16.tile.Pixels()[i];
      const float fa[3] = {a.r, a.g, a.b};
      for (int k = 0; k < 3; ++k) {
        const double d = std::abs(fa[k] * 65535.0 - static_cast<double>(b >> (16 * k) & 0xFFFF));
        worst = std::max(worst, d);
        sum += d;
      }
    }
    EXPECT_LE(worst, c.worst);
    EXPECT_LE(sum / (3.0 * tf.tile.PixelCount()), c.mean);
    ASSERT_TRUE(tf.verdict.has_value());
  }
}

// Values outside 0..1 are kept: the picture stretched to -3..5 gives its
// tile stretched alike (its 16-bit copy for the cut is the same), and the
// same bytes on one thread as on several.
TEST(FloatSeamCut, KeepsHdrValuesAndItsBytesWhateverTheThreads) {
  const PictureF f = Smooth(5);
  for (bool polish : {false, true}) {
    SCOPED_TRACE(polish ? "polish" : "plain");
    TileJob job = Job();
    job.polish = polish;
    const TileOutputs<ColourF> unit = RunJob(job, f.Clone());
    const TileOutputs<ColourF> hdr = RunJob(job, Stretched(f, 8, -3));
    const TileOutputs<ColourF> one = RunJob(job, Stretched(f, 8, -3), 1);
    ASSERT_EQ(hdr.tile.PixelCount(), unit.tile.PixelCount());
    float lo = 0, hi = 0;
    for (std::size_t i = 0; i < hdr.tile.PixelCount(); ++i) {
      const ColourF a = hdr.tile.Pixels()[i], b = unit.tile.Pixels()[i];
      ASSERT_NEAR(a.r, b.r * 8 - 3, 1e-4) << i;
      ASSERT_NEAR(a.g, b.g * 8 - 3, 1e-4) << i;
      ASSERT_NEAR(a.b, b.b * 8 - 3, 1e-4) << i;
      lo = std::min({lo, a.r, a.g, a.b});
      hi = std::max({hi, a.r, a.g, a.b});
    }
    EXPECT_LT(lo, -0.5f);
    EXPECT_GT(hi, 1.5f);
    ASSERT_EQ(one.tile.PixelCount(), hdr.tile.PixelCount());
    EXPECT_EQ(
        std::memcmp(one.tile.Pixels(), hdr.tile.Pixels(), hdr.tile.PixelCount() * sizeof(ColourF)),
        0);
  }
}

// What reads a float picture at 16 bits reads Narrow16's values, half steps
// rounded up as it rounds them: the cut is the cut of the 16-bit copy, the
// automatic tile and origin are its, and a pasted tile's verdict is the
// 16-bit run's to the last bit.
TEST(FloatSeamCut, ReadsTheSixteenBitCopysValues) {
  PictureF f = Smooth(7);
  const float edges[] = {std::nextafter(0.5f / 65535.0f, 0.0f),
                         0.5f / 65535.0f,
                         std::nextafter(1.5f / 65535.0f, 0.0f),
                         2.5f / 65535.0f,
                         0.0f,
                         1.0f};
  for (int i = 0; i < kW * kH; i += 7) {
    ColourF& c = f.Pixels()[i];
    c.g = edges[(i / 7) % std::size(edges)];
  }
  const Picture16 f16 = Narrow16(f);
  TileJob job = Job();
  const CompositionParams s = ResolveSettings(job, kW, kH);
  const SeamCut cut = MakeSeamCutAtFloat(f, s), reference = SeamCut::Make(f16, s);
  for (int j = 0; j < s.Sy; ++j) ASSERT_EQ(cut.ColumnStart(j), reference.ColumnStart(j)) << j;
  for (int t = 0; t < s.Dx; ++t) ASSERT_EQ(cut.RowStart(t), reference.RowStart(t)) << t;

  job.tile.reset();
  job.tileAuto = job.originAuto = true;
  PictureF g = f.Clone();
  Picture16 g16 = f16.Clone();
  EXPECT_EQ(Resolve(job, g).settings, Resolve(job, g16).settings);

  TileJob paste = Job();
  paste.method = MethodPaste;
  paste.scores = true;
  const TileOutputs<ColourF> tf = RunJob(paste, f.Clone());
  const TileOutputs<Colour16> t16 = RunJob(paste, f16.Clone());
  ASSERT_TRUE(tf.verdict && t16.verdict);
  EXPECT_EQ(tf.verdict->seams.scoreX, t16.verdict->seams.scoreX);
  EXPECT_EQ(tf.verdict->seams.scoreY, t16.verdict->seams.scoreY);
  EXPECT_EQ(tf.verdict->seams.detail, t16.verdict->seams.detail);
  EXPECT_EQ(tf.verdict->tileBanding, t16.verdict->tileBanding);
  EXPECT_EQ(tf.verdict->ghosting, t16.verdict->ghosting);
}

}  // namespace
}  // namespace sw
