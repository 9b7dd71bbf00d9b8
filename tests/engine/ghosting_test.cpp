#include "engine/ghosting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/composition.h"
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
  // The best correlation of the tile's pw x ph piece at (tx, ty) (wrapping)
  // with any region box of that size; 1 for a flat piece.
  auto pieceBest = [&](int tx, int ty, int pw, int ph) {
    const int n = pw * ph;
    auto norm = [n](std::vector<double>& v) {
      double m = 0, s = 0;
      for (double x : v) m += x;
      m /= n;
      for (double x : v) s += (x - m) * (x - m);
      for (double& x : v) x = s > 0 ? (x - m) / std::sqrt(s) : 0;
      return s;
    };
    std::vector<double> a(n), b(n);
    for (int k = 0; k < n; ++k) a[k] = Luma(tile.ReadPixel((tx + k % pw) % W, (ty + k / pw) % H));
    if (norm(a) <= 0.0625 * n) return 1.0;
    double top = -1;
    for (int y = region.top; y + ph <= region.bottom; ++y)
      for (int x = region.left; x + pw <= region.right; ++x) {
        for (int k = 0; k < n; ++k) b[k] = Luma(src.ReadPixel(x + k % pw, y + k / pw));
        if (norm(b) <= 1e-3) continue;
        double d = 0;
        for (int k = 0; k < n; ++k) d += a[k] * b[k];
        top = std::max(top, d);
      }
    return top;
  };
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
      // Across the tile's wrap: also the worst of its pieces (a quarter of
      // a patch or more), cut where it crosses.
      const int x0 = 8 * i, y0 = 8 * j;
      if (x0 + 16 > W || y0 + 16 > H) {
        const int cx = x0 + 16 > W ? W - x0 : 16, cy = y0 + 16 > H ? H - y0 : 16;
        const int xs[3] = {0, cx, 16}, ys[3] = {0, cy, 16};
        double worst = 1;
        for (int b = 0; b < 2; ++b)
          for (int a = 0; a < 2; ++a) {
            const int pw = xs[a + 1] - xs[a], ph = ys[b + 1] - ys[b];
            if (pw <= 0 || ph <= 0 || pw * ph < 64) continue;
            worst = std::min(worst, pieceBest((x0 + xs[a]) % W, (y0 + ys[b]) % H, pw, ph));
          }
        top = std::max(top, worst);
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
// not in the region, but each of their pieces is), an even mix of two
// stretches, and half of each.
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
      // A smooth texture's best match is a broad, low hill that the search
      // may miss by a little: a mix just above 0.9 can count as a ghost.
      EXPECT_LE(disagree, std::string(name) == "smooth" ? 4 : 1)
          << name << " kind " << kind << " (" << below << " below 0.9)";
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

// A straight crop of a texture that does not tile: the patches across its
// wrap hold two stretches butting at the seam (the seam scores' concern),
// each piece a copy, so no ghost; a blend across the wrap still is one.
TEST(Ghosting, AStraightCropHasNoGhostsAtItsWrap) {
  for (const char* name : {"detailed", "smooth", "lit"}) {
    const Picture src = test::Texture(name, 160);
    const Rect region{0, 0, 160, 160};
    for (const auto& [w, h] : {std::pair{96, 88}, std::pair{100, 93}}) {
      Picture crop(w, h);
      crop.CopyRectangle({0, 0, w, h}, src, {30, 41, 30 + w, 41 + h});
      const GhostingMap map = MeasureGhostingMap(crop, src, region);
      EXPECT_EQ(map.Share(), 0.0) << name << " " << w << "x" << h;

      // The last 12 columns an even mix with another stretch: the patches
      // over them (the grid's last two columns, the last across the wrap)
      // are ghosts, but on smooth texture, where a mix of broad shapes
      // looks like a broad shape.
      Picture blended = crop.Clone();
      for (int y = 0; y < h; ++y)
        for (int x = w - 12; x < w; ++x)
          blended.WritePixel(x, y, Mix(crop.ReadPixel(x, y), src.ReadPixel(x - w + 40, y + 60)));
      const GhostingMap ghosts = MeasureGhostingMap(blended, src, region);
      int over = 0;
      for (int j = 0; j < ghosts.rows; ++j)
        for (int i = ghosts.cols - 2; i < ghosts.cols; ++i)
          over += ghosts.best[static_cast<std::size_t>(j) * ghosts.cols + i] < 0.9;
      if (std::string(name) != "smooth") {
        EXPECT_GE(over, 2 * ghosts.rows * 2 / 3) << name << " " << w << "x" << h;
      }
      EXPECT_GT(ghosts.Share(), map.Share()) << name;
    }
  }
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

// Copies off the search's 4-pixel grid are found as copies too, whatever
// the phase (a tile folded from the region's far edge lands off it).
TEST(Ghosting, FindsCopiesAtEveryPhase) {
  const Picture src = test::Texture("detailed", 200);
  for (int phase = 0; phase < 4; ++phase) {
    Picture tile(96, 80);
    tile.CopyRectangle({0, 0, 96, 80}, src,
                       {41 + phase, 57 + 3 * phase % 4, 137 + phase, 137 + 3 * phase % 4});
    const GhostingMap map = MeasureGhostingMap(tile, src, {0, 0, 200, 200});
    for (int j = 0; j + 2 < map.rows; ++j)
      for (int i = 0; i + 2 < map.cols; ++i)
        EXPECT_GT(map.best[static_cast<std::size_t>(j) * map.cols + i], 0.999f)
            << "phase " << phase << " patch " << i << "," << j;
  }
}

// Asked between rows, a cancel stops the search with Cancelled; one never
// given changes nothing.
TEST(Ghosting, StopsWhenCancelled) {
  const Picture src = test::Texture("detailed", 128);
  Picture tile(80, 72);
  tile.CopyRectangle({0, 0, 80, 72}, src, {20, 30, 100, 102});
  const Rect region{0, 0, 128, 128};
  std::atomic<int> asked{0};
  const GhostingMap plain = MeasureGhostingMap(tile, src, region);
  const GhostingMap going = MeasureGhostingMap(tile, src, region, [&] {
    ++asked;
    return false;
  });
  EXPECT_GE(asked.load(), 9) << "once a row of patches at least";
  EXPECT_EQ(going.best, plain.best);
  for (const int after : {0, 5, 12}) {
    std::atomic<int> left{after};
    EXPECT_THROW(MeasureGhosting(tile, src, region, [&] { return left-- <= 0; }), Cancelled)
        << after;
  }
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
