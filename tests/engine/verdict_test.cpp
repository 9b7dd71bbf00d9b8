#include "engine/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "engine/balanced.h"
#include "engine/equalize.h"
#include "engine/execute.h"
#include "engine/parallel.h"
#include "engine/period.h"
#include "engine_test_util.h"
#include "textures.h"

namespace sw {
namespace {

// Bricks 64 x 32, every other row half a brick on, with 3-pixel mortar
// lines much darker than the faces: lines a texture has of its own.
Picture Bricks(int n, unsigned seed = 5) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 6);
  Picture p(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int row = y / 32;
      const int bx = (x + (row % 2) * 32) % 64, by = y % 32;
      const bool mortar = bx < 3 || by < 3;
      const double v = (mortar ? 60 : 150) + noise(rng);
      const auto q = [](double c) {
        return static_cast<Colour>(std::clamp(std::lround(c), 0L, 255L));
      };
      p.WritePixel(x, y, q(v * 1.1) | q(v * 0.8) << 8 | q(v * 0.6) << 16);
    }
  return p;
}

// Pink noise (each octave's amplitude its scale): broad soft patches over
// finer grain, as a photograph of stone or clouds has them.
Picture NaturalTexture(int n) {
  const std::vector<float> f = test::Noise(n, 1.0, 21);
  Picture p(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float* v = &f[(static_cast<std::size_t>(y) * n + x) * 3];
      p.WritePixel(x, y, test::Rgb(130 + 30 * v[0], 115 + 30 * v[1], 95 + 30 * v[2]));
    }
  return p;
}

// `p` under light that rises by half across it and down.
Picture Lit(const Picture& p) {
  Picture out = p.Clone();
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) {
      const double k = 0.75 + 0.5 * (x + y) / (p.Width() + p.Height());
      const Colour c = p.ReadPixel(x, y);
      out.WritePixel(x, y,
                     test::Rgb((c & 0xFF) * k, ((c >> 8) & 0xFF) * k, ((c >> 16) & 0xFF) * k));
    }
  return out;
}

CompositionParams Fold(int n, int tile, int method, int shift = 0) {
  return test::Settings(0, 0, n, n, tile, tile, shift, shift, method, true, true);
}

bool Names(const TileVerdict& v, ProblemKind kind, char axis = 0) {
  return std::any_of(v.problems.begin(), v.problems.end(), [&](const TileProblem& p) {
    return p.kind == kind && (axis == 0 || p.axis == axis);
  });
}

std::string Describe(const TileVerdict& v) {
  std::string s = std::string(v.Name()) + ":";
  for (const TileProblem& p : v.problems) s += " [" + p.text + "]";
  return s + " (banding " + std::to_string(v.tileBanding) + " tile, " +
         std::to_string(v.regionBanding) + " region)";
}

// What a viewer of the 3 x 3 repeat sees, case by case: the verdict names it,
// and says nothing where there is nothing.
TEST(JudgeTile, NamesWhatAViewerSees) {
  struct Case {
    const char* name;
    Picture source;
    CompositionParams settings;
    bool polish;
    std::vector<ProblemKind> named;  // each must be there
    bool clean;
    bool equalize = false;
  };
  const Case cases[] = {
      // Paste butts the blocks: a hard line inside the tile where the second
      // block begins, far above any line the smooth texture has.
      {"paste",
       test::Texture("smooth", 256),
       Fold(256, 192, MethodPaste),
       false,
       {ProblemKind::InteriorSeam},
       false},
      // Fade Mix over the whole tile (the tile half the region) averages
      // the detail away.
      {"blurred",
       test::Texture("detailed", 256),
       Fold(256, 128, MethodFadeMix, 64),
       false,
       {ProblemKind::Blurred},
       false},
      // Fade Mix on smooth texture: the wrap shows, and its large light and
      // dark shapes repeat as a grid.
      {"smooth fade mix",
       test::Texture("smooth", 256),
       Fold(256, 192, MethodFadeMix, 96),
       false,
       {ProblemKind::WrapSeam, ProblemKind::Banding},
       false},
      // The same texture's good tile keeps its noise's large swells as the
      // region has them: the texture's own, nothing the repeat adds.
      {"own swells",
       test::Texture("detailed", 256),
       Fold(256, 192, MethodBalancedBlend, 96),
       true,
       {},
       true},
      // A natural texture's broad light and dark patches (pink noise, as
      // stone, ground or clouds have them), folded well: not banding.
      {"natural large shapes",
       NaturalTexture(256),
       Fold(256, 192, MethodBalancedBlend, 96),
       true,
       {},
       true},
      // Lighting across the region folds into a light and a dark patch per
      // tile, which the region never had at the tile's scale.
      {"lit fade mix",
       Lit(test::Texture("detailed", 256)),
       Fold(256, 192, MethodFadeMix, 96),
       false,
       {ProblemKind::Banding},
       false},
      {"clean",
       test::Texture("detailed", 256),
       Fold(256, 192, MethodBalancedBlend, 96),
       true,
       {},
       true,
       true},
      {"clean periodic",
       test::Texture("periodic", 256),
       Fold(256, 230, MethodBalancedBlend, 115),
       true,
       {},
       true},
      // Strong mortar lines of the texture's own, folded by its period:
      // no seam, inside or at the wrap, though every mortar line is a hard
      // change.
      {"bricks", Bricks(256), Fold(256, 192, MethodBalancedBlend, 96), false, {}, true},
  };
  for (const Case& c : cases) {
    Picture tile;
    TileVerdict v = JudgeSettings(c.source, c.settings, c.polish, {}, &tile);
    if (c.equalize) {
      Equalize(tile);
      v = JudgeTile(tile, c.source, {0, 0, 256, 256}, c.settings.Mx, c.settings.My,
                    c.settings.Method, c.polish);
    }
    const std::string where = std::string(c.name) + " -> " + Describe(v);
    EXPECT_EQ(v.Clean(), c.clean) << where;
    for (ProblemKind k : c.named) {
      EXPECT_TRUE(Names(v, k)) << where;
    }
    if (c.clean) {
      EXPECT_EQ(v.Name(), "clean") << where;
    }
    // Seams first, each over its limit, each with a hint.
    for (std::size_t i = 0; i < v.problems.size(); ++i) {
      EXPECT_GT(v.problems[i].severity, 1.0) << where;
      EXPECT_FALSE(v.problems[i].hint.empty()) << where;
      const bool seam = v.problems[i].kind == ProblemKind::WrapSeam ||
                        v.problems[i].kind == ProblemKind::InteriorSeam;
      if (seam && i > 0) {
        EXPECT_TRUE(v.problems[i - 1].kind == ProblemKind::WrapSeam ||
                    v.problems[i - 1].kind == ProblemKind::InteriorSeam)
            << where;
      }
    }
  }
}

// Where the interior seam is: the column where Paste's second block begins
// (the first block fills tile columns 0 .. 191 from the region's right edge;
// the 64 columns left over land from the right-hand end of the tile back).
TEST(JudgeTile, PlacesAnInteriorSeamAtItsColumn) {
  const Picture src = test::Texture("smooth", 256);
  for (const int shift : {0, 50}) {
    const CompositionParams p = Fold(256, 192, MethodPaste, shift);
    const TileVerdict v = JudgeSettings(src, p, false);
    ASSERT_TRUE(Names(v, ProblemKind::InteriorSeam, 'x')) << Describe(v);
    const auto it = std::find_if(v.problems.begin(), v.problems.end(), [](const TileProblem& q) {
      return q.kind == ProblemKind::InteriorSeam && q.axis == 'x';
    });
    EXPECT_EQ(it->at, (128 + shift) % 192) << Describe(v);
    EXPECT_EQ(it->at, v.innerXAt);
    EXPECT_NE(it->text.find("column " + std::to_string(it->at)), std::string::npos) << it->text;
    EXPECT_NE(it->hint.find("Paste"), std::string::npos) << it->hint;
  }
}

// Ghosting and banding are read from the caller's figure and the tile alone.
TEST(JudgeTile, GhostingOnlyWhenMeasuredAndBandingOfAnAddedPattern) {
  const Picture src = test::Texture("detailed", 256);
  Picture tile;
  const CompositionParams p = Fold(256, 192, MethodBalancedBlend, 96);
  JudgeSettings(src, p, true, {}, &tile);
  Equalize(tile);
  const TileVerdict plain =
      JudgeTile(tile, src, {0, 0, 256, 256}, 96, 96, MethodBalancedBlend, true);
  ASSERT_TRUE(plain.Clean()) << Describe(plain);
  EXPECT_FALSE(plain.ghosting.has_value());
  const TileVerdict ghosted =
      JudgeTile(tile, src, {0, 0, 256, 256}, 96, 96, MethodBalancedBlend, true, 0.3);
  ASSERT_EQ(ghosted.problems.size(), 1u);
  EXPECT_EQ(ghosted.problems[0].kind, ProblemKind::Ghosting);
  EXPECT_NEAR(ghosted.problems[0].figure, 0.3, 1e-12);
  EXPECT_EQ(ghosted.Name(), "ghosting");

  // One light and dark swell across the tile, 3 % up and down: the root mean
  // square contrast is 3 % / sqrt 2 over a mean of about 128, on top of what
  // the tile has.
  auto withSwell = [](const Picture& t, double amplitude) {
    Picture out = t.Clone();
    for (int y = 0; y < out.Height(); ++y)
      for (int x = 0; x < out.Width(); ++x) {
        const double d = amplitude * 128 * std::sin(2 * M_PI * x / out.Width());
        const Colour c = out.ReadPixel(x, y);
        Colour o = 0;
        for (int k = 0; k < 3; ++k) {
          const long v = std::lround(((c >> (8 * k)) & 0xFF) + d);
          o |= static_cast<Colour>(std::clamp(v, 0L, 255L)) << (8 * k);
        }
        out.WritePixel(x, y, o);
      }
    return out;
  };
  EXPECT_NEAR(MeasureBanding(withSwell(tile, 0.03)),
              std::hypot(plain.tileBanding, 0.03 / std::sqrt(2.0)), 0.003);

  // The limit against what a viewer sees: on a texture with no large shapes
  // of its own (fine grain), a repeated swell of 2 % root mean square
  // contrast is named, one of 1 % is not.
  std::mt19937 rng(4);
  std::normal_distribution<double> grain(0, 25);
  Picture fine(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const double v = grain(rng);
      fine.WritePixel(x, y, test::Rgb(128 + v, 128 + v, 128 + v));
    }
  Picture fineTile;
  const TileVerdict fineClean = JudgeSettings(fine, p, true, {}, &fineTile);
  ASSERT_TRUE(fineClean.Clean()) << Describe(fineClean);
  EXPECT_LT(fineClean.regionBanding, 0.01);
  for (const auto& [rms, named] : {std::pair{0.01, false}, std::pair{0.02, true}}) {
    const TileVerdict v = JudgeTile(withSwell(fineTile, rms * std::sqrt(2.0)), fine,
                                    {0, 0, 256, 256}, 96, 96, MethodBalancedBlend, true);
    EXPECT_EQ(Names(v, ProblemKind::Banding), named) << rms << ": " << Describe(v);
    if (named) {
      EXPECT_EQ(v.Name(), "banding");
      EXPECT_NE(v.problems.front().hint.find("Equalize"), std::string::npos);
    }
  }
  // What the region has of its own is no banding: the texture's own swells
  // (the detailed texture's noise) at the scale of the tile.
  EXPECT_GT(plain.regionBanding, 0.1);
  const TileVerdict folded = JudgeSettings(src, p, true);
  EXPECT_GT(folded.tileBanding, 0.1);
  EXPECT_LT(folded.banding, kBandingLimit) << Describe(folded);
  // A flat tile and a one-pixel one have none.
  EXPECT_EQ(MeasureBanding(Picture(1, 1)), 0);
  Picture flat(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) flat.WritePixel(x, y, 0x808080u);
  EXPECT_NEAR(MeasureBanding(flat), 0, 1e-9);
}

// Every figure of a verdict, for comparing two bit for bit.
std::vector<double> Figures(const TileVerdict& v) {
  std::vector<double> f{v.seams.scoreX,     v.seams.scoreY, v.seams.worstX,  v.seams.worstY,
                        v.seams.detail,     v.innerX,       v.innerY,        double(v.innerXAt),
                        double(v.innerYAt), v.tileBanding,  v.regionBanding, v.banding};
  for (const TileProblem& p : v.problems)
    f.insert(f.end(), {double(p.kind), double(p.axis), p.figure, double(p.at), p.severity});
  return f;
}

std::vector<std::string> Texts(const TileVerdict& v) {
  std::vector<std::string> t;
  for (const TileProblem& p : v.problems) t.insert(t.end(), {p.text, p.hint});
  return t;
}

// The verdict and the period search split their passes over threads (rows,
// and the two axes side by side); what they find is the same, bit for bit,
// on one thread as on many. Over 1024 pixels a side, so the period search
// reduces the region and refines at full resolution.
TEST(JudgeTile, OneThreadAndManyGiveTheSameVerdictAndPeriod) {
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0, 20);
  Picture grain(1100, 1040);  // aperiodic: grain under a ramp
  for (int y = 0; y < grain.Height(); ++y)
    for (int x = 0; x < grain.Width(); ++x) {
      const double v = (100 + noise(rng)) * (0.7 + 0.6 * x / grain.Width());
      grain.WritePixel(x, y, test::Rgb(v, v * 0.9, v * 0.8));
    }
  const Picture bricks = Bricks(1100);  // periodic, 64 x 64
  Picture16 wide(1100, 1100);
  for (int y = 0; y < 1100; ++y)
    for (int x = 0; x < 1100; ++x) {
      const Colour c = bricks.ReadPixel(x, y);
      Colour16 w = 0;
      for (int k = 0; k < 3; ++k)
        w |= static_cast<Colour16>(((c >> (8 * k)) & 0xFF) * 257 + (x * 7 + y) % 200) << (16 * k);
      wide.WritePixel(x, y, w);
    }
  auto check = [](const auto& src, int method, const char* name) {
    SCOPED_TRACE(name);
    const int n = std::min(src.Width(), src.Height());
    const CompositionParams p = Fold(n, n * 3 / 4, method, n / 3);
    const Rect region{0, 0, n, n};
    struct Run {
      TileVerdict verdict;
      PeriodEstimate period;
      TileSizeChoice size;
    };
    auto run = [&](int threads) {
      Run r;
      RunWithThreads(threads, [&] {
        r.verdict = JudgeSettings(src, p, method == MethodBalancedBlend);
        r.period = FindPeriod(src, region);
        r.size = ChooseTileSize(src, region, DefaultTileRange(n), DefaultTileRange(n));
      });
      return r;
    };
    const Run one = run(1), many = run(8);
    EXPECT_EQ(Figures(one.verdict), Figures(many.verdict)) << Describe(one.verdict);
    EXPECT_EQ(Texts(one.verdict), Texts(many.verdict));
    for (const auto& [a, b] :
         {std::pair{one.period, many.period}, std::pair{one.size.period, many.size.period}}) {
      EXPECT_EQ(a.x, b.x);
      EXPECT_EQ(a.y, b.y);
      EXPECT_EQ(a.confidenceX, b.confidenceX);
      EXPECT_EQ(a.confidenceY, b.confidenceY);
    }
    EXPECT_EQ(one.size.width, many.size.width);
    EXPECT_EQ(one.size.height, many.size.height);
    return one.period;
  };
  EXPECT_EQ(check(grain, MethodFadeMix, "grain").x, 0);
  const PeriodEstimate brickPeriod = check(bricks, MethodBalancedBlend, "bricks");
  EXPECT_EQ(brickPeriod.x, 64);
  EXPECT_EQ(brickPeriod.y, 64);
  check(wide, MethodFadeMix, "16 bits");
}

// Equalize takes the tile's large-scale pattern out and keeps the rest.
TEST(Equalize, TakesOutTheBandingAndKeepsMeanDetailAndSeams) {
  for (const char* name : {"smooth", "detailed", "lit"}) {
    const Picture src = test::Texture(name, 256);
    for (const int method : {MethodFadeMix, MethodBalancedBlend}) {
      const bool polish = method == MethodBalancedBlend;
      const CompositionParams p = Fold(256, 192, method, 96);
      Picture tile;
      const TileVerdict before = JudgeSettings(src, p, polish, {}, &tile);
      auto meanOf = [](const Picture& t) {
        double s = 0;
        for (std::size_t i = 0; i < t.PixelCount(); ++i) s += t.Pixels()[i] & 0xFF;
        return s / t.PixelCount();
      };
      const double mean = meanOf(tile);
      // As Execute runs it: with the region's period and the tile's shift.
      const PeriodEstimate period = FindPeriod(src, {0, 0, 256, 256});
      Picture equalized = tile.Clone();
      Equalize(equalized, 0, period.x, period.y, p.Mx, p.My);
      const TileVerdict after = JudgeTile(equalized, src, {0, 0, 256, 256}, 96, 96, method, polish);
      const std::string where = std::string(name) + " method " + std::to_string(method);
      EXPECT_LE(after.tileBanding, before.tileBanding / 3) << where;
      EXPECT_LE(after.banding, before.banding / 3 + 1e-12) << where;
      EXPECT_GE(after.seams.detail / before.seams.detail, 0.99) << where;
      // The wrap is untouched, but on smooth texture much of every line's
      // change is the large shapes taken out, so the ratio to the median
      // line can rise a little; never into another verdict.
      for (const auto& [was, is] : {std::pair{before.seams.scoreX, after.seams.scoreX},
                                    std::pair{before.seams.scoreY, after.seams.scoreY}}) {
        EXPECT_LE(is, was * 1.25) << where;
        EXPECT_EQ(Verdict(is), Verdict(was)) << where;
      }
      EXPECT_NEAR(meanOf(equalized), mean, 0.5) << where;
      // A radius of its own takes out less, but still most.
      Picture blurred = tile.Clone();
      Equalize(blurred, 4);
      EXPECT_LE(MeasureBanding(blurred), before.tileBanding / 2) << where;

      // The same run through Execute, and at 16 bits.
      Picture viaExecute;
      BasicExecuteTargets<Colour> targets;
      targets.destination = &viaExecute;
      targets.polish = polish;
      targets.equalize = 0.0;
      PlainProgressBar bar;
      ExecuteComposition(src, p, bar, targets);
      EXPECT_EQ(viaExecute.PixelCount(), equalized.PixelCount());
      EXPECT_TRUE(std::equal(viaExecute.Pixels(), viaExecute.Pixels() + viaExecute.PixelCount(),
                             equalized.Pixels()))
          << where;
      Picture16 deep(tile.Width(), tile.Height());
      for (std::size_t i = 0; i < tile.PixelCount(); ++i) {
        Colour16 v = 0;
        for (int k = 0; k < 3; ++k)
          v |= Colour16((tile.Pixels()[i] >> (8 * k)) & 0xFF) * 257 << (16 * k);
        deep.Pixels()[i] = v;
      }
      Equalize(deep, 0, period.x, period.y, p.Mx, p.My);
      int off = 0;
      for (std::size_t i = 0; i < tile.PixelCount(); ++i)
        for (int k = 0; k < 3; ++k) {
          const double a = double((deep.Pixels()[i] >> (16 * k)) & 0xFFFF) / 257;
          const double b = (equalized.Pixels()[i] >> (8 * k)) & 0xFF;
          off = std::max(off, static_cast<int>(std::lround(std::abs(a - b))));
        }
      EXPECT_LE(off, 1) << where;
    }
  }
  Picture tiny(1, 5);
  tiny.WritePixel(0, 2, 0xFFu);
  Equalize(tiny);
  EXPECT_EQ(tiny.ReadPixel(0, 2), 0xFFu);
}

// A texture with channels at the range's ends (its blue at 0 over much of
// it, its red at 255 in places, as lava, grass or dark stone have them)
// under broad light and dark patches: Equalize holds its change back where
// a channel has no room, so the grain there keeps its amplitude, and still
// takes out most of the pattern.
TEST(Equalize, KeepsTheDetailOfChannelsAtTheRangesEnds) {
  const int n = 256;
  const std::vector<float> f = test::Noise(n, 0.4, 17);
  Picture src(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float* v = &f[(static_cast<std::size_t>(y) * n + x) * 3];
      const double swell = 0.25 * std::sin(2 * M_PI * x / 150.0) * std::cos(2 * M_PI * y / 170.0);
      const double k = 1 + swell;
      src.WritePixel(x, y,
                     test::Rgb((215 + 40 * v[0]) * k, (120 + 30 * v[1]) * k, (12 + 25 * v[2]) * k));
    }
  const Rect region{0, 0, n, n};
  for (const int method : {MethodFadeMix, MethodBalancedBlend}) {
    const CompositionParams p = Fold(n, 192, method, 96);
    Picture tile;
    JudgeSettings(src, p, method == MethodBalancedBlend, {}, &tile);
    const SeamScores before = MeasureSeams(tile, src, region, 96, 96);
    const double band = MeasureBanding(tile);
    Picture equalized = tile.Clone();
    Equalize(equalized);
    const SeamScores after = MeasureSeams(equalized, src, region, 96, 96);
    EXPECT_GE(after.detail / before.detail, 0.99) << method;
    EXPECT_LE(MeasureBanding(equalized), band / 3) << method;
    EXPECT_LE(std::max(after.scoreX, after.scoreY), std::max(before.scoreX, before.scoreY) * 1.05)
        << method;
  }
}

// Vertical planks 40 pixels wide with a dark 2-pixel gap, grain and noise.
Picture Planks(int w, int h, unsigned seed = 3) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 5);
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int plank = x / 40, u = x % 40;
      const double grain =
          12 * std::sin(0.7 * u + 0.05 * y + plank) + 8 * std::sin(0.11 * y + plank);
      const double v = (u < 2 ? 40 : 140 + 15 * (plank % 3) + grain) + noise(rng);
      const auto q = [](double c) {
        return static_cast<Colour>(std::clamp(std::lround(c), 0L, 255L));
      };
      p.WritePixel(x, y, q(v) | q(v * 0.75) << 8 | q(v * 0.5) << 16);
    }
  return p;
}

// The origin moves only to a better tile by the full verdict, never a worse.
TEST(PickOrigin, KeepsTheGivenOriginUnlessACandidateIsBetter) {
  const Picture planks = Planks(400, 300);
  for (const int method : {MethodFadeMix, MethodBalancedBlend, MethodPaste}) {
    const bool polish = method == MethodBalancedBlend;
    // Region 300 x 200, tile 210 x 150: the fold is not a multiple of the
    // planks; candidates put a gap on the wrap or not.
    CompositionParams p = test::Settings(20, 30, 300, 200, 210, 150, 105, 75, method, true, true);
    std::vector<std::pair<int, int>> candidates;
    for (int x = 0; x <= 100; x += 7) candidates.emplace_back(x, 30);
    const OriginPick pick = PickOrigin(planks, p, polish, candidates);
    EXPECT_FALSE(pick.given.BetterThan(pick.chosen)) << method;
    for (const auto& [x, y] : candidates) {
      CompositionParams q = p;
      q.Ox = x;
      q.Oy = y;
      EXPECT_FALSE(JudgeSettings(planks, q, polish).BetterThan(pick.chosen)) << method << " " << x;
    }
    if (pick.moved) {
      EXPECT_TRUE(pick.chosen.BetterThan(pick.given));
    } else {
      EXPECT_EQ(pick.x, p.Ox);
      EXPECT_EQ(pick.y, p.Oy);
    }
    // Offered only worse places, it stays where it is.
    const OriginPick kept = PickOrigin(planks, p, polish, {{pick.x, pick.y}});
    p.Ox = pick.x;
    p.Oy = pick.y;
    const OriginPick again = PickOrigin(planks, p, polish, candidates);
    EXPECT_FALSE(again.moved) << method;
    (void)kept;
  }
}

// Balanced Blend's variance gain keeps every channel inside the region's own
// range: a dark texture with fine, strong grain (darkest red 13) gets no
// black specks.
TEST(ComposeBalancedRange, StaysWithinTheRegionsRangeOnADarkTexture) {
  std::mt19937 rng(9);
  std::normal_distribution<double> grain(0, 1);
  const int n = 256;
  Picture dark(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double g = 0.6 * std::sin(0.9 * x + 0.2 * std::sin(0.05 * y)) + 0.8 * grain(rng);
      const double r = std::clamp(40 + 18 * g, 13.0, 120.0);
      dark.WritePixel(x, y,
                      Colour(std::lround(r)) | Colour(std::lround(r * 0.6 + 2)) << 8 |
                          Colour(std::lround(r * 0.35 + 1)) << 16);
    }
  Colour lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (std::size_t i = 0; i < dark.PixelCount(); ++i)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min<Colour>(lo[k], (dark.Pixels()[i] >> (8 * k)) & 0xFF);
      hi[k] = std::max<Colour>(hi[k], (dark.Pixels()[i] >> (8 * k)) & 0xFF);
    }
  ASSERT_EQ(lo[0], 13u);
  for (const int tile : {192, 170, 140}) {
    const CompositionParams p = Fold(n, tile, MethodBalancedBlend, tile / 2);
    PlainProgressBar bar;
    Picture out;
    ComposeBalanced(out, dark, p, bar);
    int below = 0, above = 0;
    for (std::size_t i = 0; i < out.PixelCount(); ++i)
      for (int k = 0; k < 3; ++k) {
        const Colour v = (out.Pixels()[i] >> (8 * k)) & 0xFF;
        below += v < lo[k];
        above += v > hi[k];
      }
    EXPECT_EQ(below, 0) << tile;
    EXPECT_EQ(above, 0) << tile;
    const SeamScores s = MeasureSeams(out, dark, {0, 0, n, n}, p.Mx, p.My);
    EXPECT_GE(s.detail, 0.95) << tile;
    EXPECT_LE(s.scoreX, 1.3) << tile;
    EXPECT_LE(s.scoreY, 1.3) << tile;
  }
}

}  // namespace
}  // namespace sw
