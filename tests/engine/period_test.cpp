#include "engine/period.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "engine/seams.h"
#include "texture_util.h"

namespace sw {
namespace {

using test::Rgb;

// A motif of soft blobs and two grooves, periodic by construction (the blobs
// wrap round the cell), as the project's periodic test texture is made.
struct Motif {
  int width, height;
  std::vector<double> rgb;  // width * height * 3
  double At(int x, int y, int c) const {
    x = ((x % width) + width) % width;
    y = ((y % height) + height) % height;
    return rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c];
  }
};

Motif MakeMotif(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  Motif m{width, height, std::vector<double>(static_cast<std::size_t>(width) * height * 3)};
  for (std::size_t i = 0; i < m.rgb.size(); ++i) m.rgb[i] = 90 - 10 * (i % 3);
  const double maxRadius = std::max(3.0, std::min({14.0, width / 4.0, height / 4.0}));
  for (int blob = 0; blob < 6; ++blob) {
    const double x0 = unit(rng) * width, y0 = unit(rng) * height;
    const double r = 2 + unit(rng) * (maxRadius - 2);
    const double amp[3] = {30 + 90 * unit(rng), 30 + 90 * unit(rng), 30 + 90 * unit(rng)};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const double dx = std::min(std::abs(x - x0), width - std::abs(x - x0));
        const double dy = std::min(std::abs(y - y0), height - std::abs(y - y0));
        const double k = std::exp(-(dx * dx + dy * dy) / (2 * r * r));
        for (int c = 0; c < 3; ++c) m.rgb[(std::size_t(y) * width + x) * 3 + c] += k * amp[c];
      }
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        double& v = m.rgb[(std::size_t(y) * width + x) * 3 + c];
        if (y < 2) v *= 0.6;
        if (x < 2) v *= 0.8;
      }
  return m;
}

enum class Harm { kNone, kNoise, kRamp, kJpeg };

// Emulates JPEG quality 75: each channel's 8 x 8 blocks through the DCT,
// quantised with the standard luminance table scaled for quality 75.
void Jpeg75(Picture& p) {
  static const int kTable[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                 58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                 22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                 77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                 103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
  double q[64];
  for (int i = 0; i < 64; ++i) q[i] = std::clamp((kTable[i] * 50 + 50) / 100, 1, 255);
  double basis[8][8];
  for (int k = 0; k < 8; ++k)
    for (int n = 0; n < 8; ++n)
      basis[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * M_PI / 16);
  for (int by = 0; by + 8 <= p.Height(); by += 8)
    for (int bx = 0; bx + 8 <= p.Width(); bx += 8)
      for (int c = 0; c < 3; ++c) {
        double block[8][8], coef[8][8];
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            block[y][x] = ((p.ReadPixel(bx + x, by + y) >> 8 * c) & 0xFF) - 128.0;
        for (int u = 0; u < 8; ++u)
          for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
              for (int x = 0; x < 8; ++x) s += basis[u][y] * basis[v][x] * block[y][x];
            coef[u][v] = std::round(s / q[u * 8 + v]) * q[u * 8 + v];
          }
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u)
              for (int v = 0; v < 8; ++v) s += basis[u][y] * basis[v][x] * coef[u][v];
            const Colour value = static_cast<Colour>(std::clamp(std::lround(s + 128), 0l, 255l));
            Colour px = p.ReadPixel(bx + x, by + y);
            px = (px & ~(Colour(0xFF) << 8 * c)) | value << 8 * c;
            p.WritePixel(bx + x, by + y, px);
          }
      }
}

// The motif repeated over a w x h picture, starting part-way into a cell.
Picture Tiled(const Motif& m, int w, int h, Harm harm, unsigned seed = 1) {
  std::mt19937 rng(seed);
  double sd = 0;
  {
    // The motif's own spread (of luma), the unit the noise is given in.
    double s = 0, q = 0;
    const double n = double(m.width) * m.height;
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x) {
        const double l = (m.At(x, y, 0) + m.At(x, y, 1) + m.At(x, y, 2)) / 3;
        s += l, q += l * l;
      }
    sd = std::sqrt(q / n - (s / n) * (s / n));
  }
  std::normal_distribution<double> noise(0, 0.8 * sd);
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double c[3];
      for (int k = 0; k < 3; ++k) c[k] = m.At(x + 5, y + 3, k);
      if (harm == Harm::kNoise)
        for (double& v : c) v += noise(rng);
      if (harm == Harm::kRamp)
        for (double& v : c) v *= 0.6 + 0.8 * x / w;
      p.WritePixel(x, y, Rgb(c[0], c[1], c[2]));
    }
  if (harm == Harm::kJpeg) Jpeg75(p);
  return p;
}

struct PeriodicCase {
  int px, py;
};

class PeriodicTexture : public testing::TestWithParam<PeriodicCase> {};

// Every degradation the period must survive, on a 512 x 512 region inside a
// larger picture.
TEST_P(PeriodicTexture, GivesTheExactPeriod) {
  const auto [px, py] = GetParam();
  const Motif motif = MakeMotif(px, py, static_cast<unsigned>(px * 1000 + py));
  const Rect region{37, 23, 37 + 512, 23 + 512};
  for (const Harm harm : {Harm::kNone, Harm::kNoise, Harm::kRamp, Harm::kJpeg}) {
    const Picture p = Tiled(motif, 600, 560, harm);
    const PeriodEstimate e = FindPeriod(p, region);
    const std::string what = "harm " + std::to_string(static_cast<int>(harm));
    EXPECT_EQ(e.x, px) << what;
    EXPECT_EQ(e.y, py) << what;
    EXPECT_GE(e.Confidence(), kPeriodicConfidence) << what;
  }
}

// From the smallest period to two repeats a side (the largest), square and not.
INSTANTIATE_TEST_SUITE_P(Periods, PeriodicTexture,
                         testing::Values(PeriodicCase{16, 16}, PeriodicCase{40, 24},
                                         PeriodicCase{97, 61}, PeriodicCase{70, 100},
                                         PeriodicCase{128, 128}, PeriodicCase{200, 256},
                                         PeriodicCase{256, 256}),
                         [](const auto& info) {
                           return std::to_string(info.param.px) + "x" +
                                  std::to_string(info.param.py);
                         });

TEST(FindPeriod, NonSquareRegionsAndSixteenBits) {
  const Motif motif = MakeMotif(97, 61, 7);
  const Picture p = Tiled(motif, 700, 300, Harm::kNoise);
  PeriodEstimate e = FindPeriod(p, Rect{0, 0, 700, 300});
  EXPECT_EQ(e.x, 97);
  EXPECT_EQ(e.y, 61);

  Picture16 deep(p.Width(), p.Height());
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    const Colour c = p.Pixels()[i];
    deep.Pixels()[i] = Colour16(c & 0xFF) * 257 | Colour16((c >> 8) & 0xFF) * 257 << 16 |
                       Colour16((c >> 16) & 0xFF) * 257 << 32;
  }
  e = FindPeriod(deep, Rect{0, 0, 700, 300});
  EXPECT_EQ(e.x, 97);
  EXPECT_EQ(e.y, 61);
}

TEST(FindPeriod, LargeRegionsAreReducedAndRefinedAtFullResolution) {
  // 2500 x 1800: analysed at a third of the size, the period found exactly.
  const Motif motif = MakeMotif(97, 61, 3);
  const Picture p = Tiled(motif, 2500, 1800, Harm::kNoise);
  const PeriodEstimate e = FindPeriod(p, Rect{0, 0, 2500, 1800});
  EXPECT_EQ(e.x, 97);
  EXPECT_EQ(e.y, 61);
}

TEST(FindPeriod, HalfDropGivesTheRectangularSuperPeriod) {
  // Columns of 30 x 40 cells, every other column dropped by half a cell:
  // the picture repeats every 60 across and 40 down.
  const Motif motif = MakeMotif(30, 40, 11);
  Picture p(512, 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      const int drop = (x / 30) % 2 ? 20 : 0;
      p.WritePixel(
          x, y, Rgb(motif.At(x, y + drop, 0), motif.At(x, y + drop, 1), motif.At(x, y + drop, 2)));
    }
  const PeriodEstimate e = FindPeriod(p, Rect{0, 0, 512, 512});
  EXPECT_EQ(e.x, 60);
  EXPECT_EQ(e.y, 40);
}

TEST(FindPeriod, StochasticTexturesHaveNoPeriod) {
  std::mt19937 rng(4);
  Picture whiteNoise(512, 512);
  for (std::size_t i = 0; i < whiteNoise.PixelCount(); ++i)
    whiteNoise.Pixels()[i] = rng() & 0xFFFFFF;
  const Picture& white = whiteNoise;
  const Picture pink = test::Detailed(512, 21);
  const Picture lit = test::Lit(test::Detailed(512, 22));
  const Picture smooth = test::Detailed(512, 23, 1.6);
  for (const Picture* p : {&white, &pink, &lit, &smooth}) {
    const PeriodEstimate e = FindPeriod(*p, Rect{0, 0, 512, 512});
    EXPECT_LE(e.confidenceX, 0.1);
    EXPECT_LE(e.confidenceY, 0.1);
    EXPECT_FALSE(e.Found());
  }
}

TEST(FindPeriod, APeriodLongerThanHalfTheRegionIsNone) {
  const Motif motif = MakeMotif(300, 280, 5);
  const Picture p = Tiled(motif, 512, 512, Harm::kNone);
  const PeriodEstimate e = FindPeriod(p, Rect{0, 0, 512, 512});
  EXPECT_FALSE(e.Found()) << e.x << " x " << e.y;
  // The same motif in a region twice its size is found.
  const Picture q = Tiled(motif, 600, 560, Harm::kNone);
  const PeriodEstimate f = FindPeriod(q, Rect{0, 0, 600, 560});
  EXPECT_EQ(f.x, 300);
  EXPECT_EQ(f.y, 280);
}

TEST(FindPeriod, FlatAndTinyRegionsHaveNoPeriod) {
  Picture flat(300, 200);
  for (std::size_t i = 0; i < flat.PixelCount(); ++i) flat.Pixels()[i] = 0x406080;
  for (const Rect r : {Rect{0, 0, 300, 200}, Rect{10, 10, 13, 200}, Rect{5, 5, 5, 5}}) {
    const PeriodEstimate e = FindPeriod(flat, r);
    EXPECT_FALSE(e.Found());
    EXPECT_EQ(e.Confidence(), 0);
  }
  // A strip so long that, reduced for its length, it is under 4 samples high.
  Picture strip(5000, 4);
  for (std::size_t i = 0; i < strip.PixelCount(); ++i) strip.Pixels()[i] = i % 7 * 30;
  EXPECT_FALSE(FindPeriod(strip, Rect{0, 0, 5000, 4}).Found());
  EXPECT_EQ(ChooseTileSize(strip, Rect{0, 0, 5000, 4}, SizeRange{100, 200}, SizeRange{1, 3}).width,
            200);
  // A region reaching past the picture is clipped to it.
  const Motif motif = MakeMotif(40, 24, 9);
  const Picture p = Tiled(motif, 300, 200, Harm::kNone);
  const PeriodEstimate e = FindPeriod(p, Rect{-50, -50, 400, 400});
  EXPECT_EQ(e.x, 40);
  EXPECT_EQ(e.y, 24);
}

TEST(ChooseTileSize, PeriodicTexturesGiveTheLargestMultipleInTheRange) {
  const Motif motif = MakeMotif(97, 61, 13);
  const Picture p = Tiled(motif, 1024, 1024, Harm::kNoise);
  const Rect region{0, 0, 1024, 1024};
  TileSizeChoice c = ChooseTileSize(p, region, DefaultTileRange(1024), DefaultTileRange(1024));
  EXPECT_TRUE(c.periodicX && c.periodicY);
  EXPECT_EQ(c.width, 9 * 97);    // 873 in 614..921
  EXPECT_EQ(c.height, 15 * 61);  // 915
  // A range no multiple falls in: the nearest multiple.
  c = ChooseTileSize(p, region, SizeRange{700, 710}, SizeRange{700, 710});
  EXPECT_EQ(c.width, 679);   // 7 * 97, 21 below (776 is 66 above)
  EXPECT_EQ(c.height, 732);  // 12 * 61, 22 above (671 is 29 below)
}

TEST(ChooseTileSize, WithoutAPeriodTheFoldBlendsTheMostAlikeStretches) {
  // Noise whose right 330 columns repeat the columns 690 to the left, and
  // whose bottom 250 rows repeat the rows 650 up: folding at 690 x 650
  // blends identical stretches.
  const Picture base = test::Detailed(1024, 31);
  Picture p(1020, 900);
  for (int y = 0; y < 900; ++y)
    for (int x = 0; x < 1020; ++x) {
      const int sx = x >= 690 ? x - 690 : x, sy = y >= 650 ? y - 650 : y;
      p.WritePixel(x, y, base.ReadPixel(sx, sy));
    }
  const TileSizeChoice c =
      ChooseTileSize(p, Rect{0, 0, 1020, 900}, DefaultTileRange(1020), DefaultTileRange(900));
  EXPECT_FALSE(c.periodicX || c.periodicY);
  EXPECT_EQ(c.width, 690);
  EXPECT_EQ(c.height, 650);
}

TEST(ChooseTileSize, Ranges) {
  EXPECT_EQ(DefaultTileRange(1000).min, 600);
  EXPECT_EQ(DefaultTileRange(1000).max, 900);
  EXPECT_EQ(DefaultTileRange(1).min, 1);
  EXPECT_EQ(DefaultTileRange(1).max, 1);
  // A flat region: the largest size allowed; ranges clipped to the region.
  Picture flat(100, 80);
  for (std::size_t i = 0; i < flat.PixelCount(); ++i) flat.Pixels()[i] = 0x808080;
  const TileSizeChoice c =
      ChooseTileSize(flat, Rect{0, 0, 100, 80}, SizeRange{50, 500}, SizeRange{0, 60});
  EXPECT_EQ(c.width, 100);
  EXPECT_EQ(c.height, 60);
}

}  // namespace
}  // namespace sw

namespace sw {
namespace {

Picture Cut(const Picture& p, int x, int y, int w, int h) {
  Picture t(w, h);
  t.CopyRectangle(Rect{0, 0, w, h}, p, Rect{x, y, x + w, y + h});
  return t;
}

TEST(FindOrigin, PicksTheOriginMeasureSeamsScoresBest) {
  // A periodic texture with noise: the tile (two periods) wraps with a
  // different seam at each phase. Brute force with MeasureSeams is the oracle,
  // on the tile at the region's origin, and with the pile flags on the one at
  // its far edges less the tile (where the fold starts).
  const Motif motif = MakeMotif(40, 24, 17);
  const Picture p = Tiled(motif, 400, 300, Harm::kNoise);
  for (const bool far : {false, true}) {
    const Rect region{30, 20, 330, 220};
    const OriginChoice o = FindOrigin(p, region, 80, 48, 40, 24, far, far);
    const int offX = far ? 300 - 80 : 0, offY = far ? 200 - 48 : 0;
    double bestX = 1e9, bestY = 1e9;
    int atX = -1, atY = -1;
    for (int x = 30; x < 70; ++x) {
      const double s = MeasureSeams(Cut(p, x + offX, 20 + offY, 80, 48), p, region).scoreX;
      if (s < bestX) bestX = s, atX = x;
    }
    for (int y = 20; y < 44; ++y) {
      const double s = MeasureSeams(Cut(p, atX + offX, y + offY, 80, 48), p, region).scoreY;
      if (s < bestY) bestY = s, atY = y;
    }
    EXPECT_EQ(o.x, atX) << far;
    EXPECT_EQ(o.y, atY) << far;
    const SeamScores there = MeasureSeams(Cut(p, o.x + offX, o.y + offY, 80, 48), p, region);
    EXPECT_NEAR(o.scoreX, there.scoreX, 1e-4) << far;
    EXPECT_NEAR(o.scoreY, there.scoreY, 1e-4) << far;
  }
}

TEST(FindOrigin, FindsTheOneSeamlessPhase) {
  // Smooth noise in which column 350 repeats column 150 and row 210 repeats
  // row 90. A 200 x 120 tile cut from (151, 91) wraps from column 350 (that
  // is, 150) to 151 and from row 210 (90) to 91: like its own neighbouring
  // lines, which no other phase does.
  Picture p = test::Detailed(512, 41, 1.6);
  for (int y = 0; y < 512; ++y) p.WritePixel(350, y, p.ReadPixel(150, y));
  for (int x = 0; x < 512; ++x) p.WritePixel(x, 210, p.ReadPixel(x, 90));
  const OriginChoice o = FindOrigin(p, Rect{100, 60, 400, 360}, 200, 120, 100, 100);
  EXPECT_EQ(o.x, 151);
  EXPECT_EQ(o.y, 91);
  EXPECT_LT(o.scoreX, 1.3);
  EXPECT_LT(o.scoreY, 1.3);
}

TEST(FindOrigin, StaysInsideThePicture) {
  const Motif motif = MakeMotif(40, 24, 19);
  const Picture p = Tiled(motif, 300, 200, Harm::kNoise);
  // Against the right and bottom edges: the candidates lie to the left and
  // above, one span of them.
  OriginChoice o = FindOrigin(p, Rect{250, 170, 300, 200}, 40, 24, 40, 24);
  EXPECT_GE(o.x, 210);
  EXPECT_LE(o.x, 250);
  EXPECT_GE(o.y, 146);
  EXPECT_LE(o.y, 170);
  // A region as large as the picture cannot move.
  o = FindOrigin(p, Rect{0, 0, 300, 200}, 120, 72, 40, 24);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 0);
  // Spans beyond the picture are its size.
  o = FindOrigin(p, Rect{10, 10, 100, 100}, 40, 24, 1 << 30, 1 << 30);
  EXPECT_LE(o.x, 200);
  EXPECT_LE(o.y, 100);
  // A tile one pixel wide keeps the origin on that axis.
  o = FindOrigin(p, Rect{10, 10, 100, 100}, 1, 24, 40, 24);
  EXPECT_EQ(o.x, 10);
}

}  // namespace
}  // namespace sw
