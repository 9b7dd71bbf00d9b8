#include "engine/ghosting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/parallel.h"
#include "engine/tile_engine.h"
#include "textures.h"

namespace sw {
namespace {

double Luma(Colour c) {
  return 0.299 * (c & 0xFF) + 0.587 * ((c >> 8) & 0xFF) + 0.114 * ((c >> 16) & 0xFF);
}

// The definition, by exhaustive search: every patch of the tile against
// every position of the region, in double.
std::vector<double> BruteForce(const Picture& tile, const Picture& src, const Rect& region) {
  const int W = tile.Width(), H = tile.Height();
  const int cols = (W + 7) / 8, rows = (H + 7) / 8;
  auto normalise = [](double* v) {
    double m = 0, s = 0;
    for (int k = 0; k < 256; ++k) m += v[k];
    m /= 256;
    for (int k = 0; k < 256; ++k) s += (v[k] - m) * (v[k] - m);
    for (int k = 0; k < 256; ++k) v[k] = s > 0 ? (v[k] - m) / std::sqrt(s) : 0;
    return s;
  };
  std::vector<double> patches;
  for (int y = region.top; y + 16 <= region.bottom; ++y)
    for (int x = region.left; x + 16 <= region.right; ++x) {
      const std::size_t at = patches.size();
      patches.resize(at + 256);
      for (int k = 0; k < 256; ++k) patches[at + k] = Luma(src.ReadPixel(x + k % 16, y + k / 16));
      if (normalise(&patches[at]) <= 1e-3) patches.resize(at);
    }
  std::vector<double> best, q(256);
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      for (int k = 0; k < 256; ++k)
        q[k] = Luma(tile.ReadPixel((8 * i + k % 16) % W, (8 * j + k / 16) % H));
      if (normalise(q.data()) < 0.0625 * 256) {
        best.push_back(1);
        continue;
      }
      double top = -1;
      for (std::size_t at = 0; at < patches.size(); at += 256) {
        double d = 0;
        for (int k = 0; k < 256; ++k) d += q[k] * patches[at + k];
        top = std::max(top, d);
      }
      best.push_back(top);
    }
  return best;
}

Colour Mix(Colour a, Colour b) {
  Colour out = 0;
  for (int k = 0; k < 3; ++k)
    out |= (((a >> 8 * k) & 0xFF) + ((b >> 8 * k) & 0xFF) + 1) / 2 << 8 * k;
  return out;
}

// Tiles of a 96 x 96 region: a copy of one stretch (its wrapping patches are
// not in the region), an even mix of two stretches, and half of each.
Picture MakeTile(const Picture& src, int kind) {
  Picture tile(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const Colour a = src.ReadPixel(x + 4, y + 2), b = src.ReadPixel(x + 30, y + 31);
      tile.WritePixel(x, y, kind == 0 ? a : kind == 1 || x >= 32 ? Mix(a, b) : a);
    }
  return tile;
}

// The fast search finds what the exhaustive one finds: never better than
// the definition allows, every copy found, and the same share below 0.9.
TEST(Ghosting, AgreesWithExhaustiveSearch) {
  for (const char* name : {"detailed", "smooth", "periodic"}) {
    const Picture src = test::Texture(name, 96);
    const Rect region{0, 0, 96, 96};
    for (int kind = 0; kind < 3; ++kind) {
      const Picture tile = MakeTile(src, kind);
      const GhostingMap map = MeasureGhostingMap(tile, src, region);
      const std::vector<double> want = BruteForce(tile, src, region);
      ASSERT_EQ(map.best.size(), want.size());
      int disagree = 0, below = 0;
      for (std::size_t p = 0; p < want.size(); ++p) {
        EXPECT_LE(map.best[p], want[p] + 1e-4) << name << " kind " << kind << " patch " << p;
        // A copy is found as such (a periodic texture's other repeats are
        // nearly as good, and may be taken instead).
        if (want[p] > 0.999) {
          EXPECT_GT(map.best[p], 0.98) << name << " kind " << kind << " patch " << p;
        }
        disagree += (map.best[p] < 0.9) != (want[p] < 0.9);
        below += want[p] < 0.9;
      }
      EXPECT_LE(disagree, 1) << name << " kind " << kind << " (" << below << " below 0.9)";
      if (kind == 1 && std::string(name) == "detailed") {
        EXPECT_GT(below, 50) << "a mix is a ghost";
      }
    }
  }
}

// A tile whose every wrapping patch is somewhere in the source scores 0;
// an even mix of two unrelated stretches about 0.7 a patch.
TEST(Ghosting, CopiesAndMixes) {
  const Picture src = test::Texture("detailed", 160);
  Picture tile(80, 72);
  tile.CopyRectangle({0, 0, 80, 72}, src, {40, 50, 120, 122});
  Picture repeated;
  TileRepeat(repeated, tile, 2, 2);
  const GhostingMap copies = MeasureGhostingMap(tile, repeated, {0, 0, 160, 144});
  EXPECT_EQ(copies.Share(), 0.0);
  EXPECT_EQ(copies.cols, 10);
  EXPECT_EQ(copies.rows, 9);
  for (float b : copies.best) EXPECT_GT(b, 0.999f);

  Picture mixed(80, 72);
  for (int y = 0; y < 72; ++y)
    for (int x = 0; x < 80; ++x)
      mixed.WritePixel(x, y, Mix(src.ReadPixel(x, y), src.ReadPixel(x + 75, y + 80)));
  const GhostingMap ghosts = MeasureGhostingMap(mixed, src, {0, 0, 160, 160});
  EXPECT_GT(ghosts.Share(), 0.85);
  double mean = 0;
  for (float b : ghosts.best) mean += b;
  mean /= ghosts.best.size();
  EXPECT_NEAR(mean, 0.72, 0.1);
  EXPECT_EQ(MeasureGhosting(mixed, src, {0, 0, 160, 160}), ghosts.Share());
}

// The same figures at 16 bits (each channel times 257), and whatever the
// number of threads.
TEST(Ghosting, DepthAndThreadsDoNotMatter) {
  const Picture src = test::Texture("lit", 128);
  Picture tile(72, 56);
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < 72; ++x)
      tile.WritePixel(x, y,
                      x < 40 ? src.ReadPixel(x + 9, y + 3)
                             : Mix(src.ReadPixel(x + 9, y + 3), src.ReadPixel(x, y + 70)));
  const Rect region{4, 4, 124, 124};
  GhostingMap one, many;
  RunWithThreads(1, [&] { one = MeasureGhostingMap(tile, src, region); });
  RunWithThreads(4, [&] { many = MeasureGhostingMap(tile, src, region); });
  EXPECT_EQ(one.best, many.best);
  EXPECT_EQ(one.matchX, many.matchX);

  auto widen = [](const Picture& p) {
    Picture16 w(p.Width(), p.Height());
    for (int y = 0; y < p.Height(); ++y)
      for (int x = 0; x < p.Width(); ++x) {
        const Colour c = p.ReadPixel(x, y);
        w.WritePixel(
            x, y, ((c & 0xFFull) | ((c >> 8) & 0xFFull) << 16 | ((c >> 16) & 0xFFull) << 32) * 257);
      }
    return w;
  };
  const GhostingMap wide = MeasureGhostingMap(widen(tile), widen(src), region);
  ASSERT_EQ(wide.best.size(), one.best.size());
  for (std::size_t p = 0; p < one.best.size(); ++p) EXPECT_NEAR(wide.best[p], one.best[p], 1e-4);
  EXPECT_EQ(wide.Share(), one.Share());
}

// Edge cases: a flat tile has nothing to double; a region smaller than a
// patch matches nothing; a tile smaller than a patch wraps onto itself.
TEST(Ghosting, EdgeCases) {
  const Picture src = test::Texture("detailed", 64);
  Picture flat(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) flat.WritePixel(x, y, 0x336699);
  EXPECT_EQ(MeasureGhosting(flat, src, {0, 0, 64, 64}), 0.0);

  Picture tile(24, 24);
  tile.CopyRectangle({0, 0, 24, 24}, src, {10, 10, 34, 34});
  const GhostingMap none = MeasureGhostingMap(tile, src, {0, 0, 15, 64});
  EXPECT_EQ(none.Share(), 1.0);
  for (float b : none.best) EXPECT_EQ(b, -1.0f);

  Picture small(8, 8);
  small.CopyRectangle({0, 0, 8, 8}, src, {20, 20, 28, 28});
  Picture repeated;
  TileRepeat(repeated, small, 4, 4);
  const GhostingMap wraps = MeasureGhostingMap(small, repeated, {0, 0, 32, 32});
  EXPECT_EQ(wraps.best.size(), 1u);
  EXPECT_GT(wraps.best[0], 0.999f);
  EXPECT_TRUE(MeasureGhostingMap(Picture(), src, {0, 0, 64, 64}).best.empty());
}

}  // namespace
}  // namespace sw
