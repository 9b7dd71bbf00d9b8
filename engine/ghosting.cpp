#include "engine/ghosting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "engine/vector_clones.h"

namespace sw {
namespace {

constexpr int kPatch = GhostingMap::kPatch;
constexpr int kStep = GhostingMap::kStep;
constexpr int kCoarse = 4;                // box average of the first step
constexpr int kCells = kPatch / kCoarse;  // a coarse patch is kCells x kCells
constexpr int kDims = kCells * kCells;    // 16
constexpr int kKeep = 6;                  // coarse positions kept a patch
constexpr int kFineRadius = kCoarse - 1;  // covers the grid's phase
constexpr int kGroup = 8;                 // patches scored together
constexpr int kBlock = 1024;              // coarse positions scored at once
constexpr float kFlatDeviation = 0.25f;   // below: a flat patch
constexpr int kPropagations = 2;

template <class Px>
float Luma(Px c) {
  constexpr int bits = BasicPicture<Px>::kChannelBits;
  constexpr Px mask = (Px{1} << bits) - 1;
  const float r = static_cast<float>(c & mask);
  const float g = static_cast<float>((c >> bits) & mask);
  const float b = static_cast<float>((c >> (2 * bits)) & mask);
  const float l = 0.299f * r + 0.587f * g + 0.114f * b;
  return bits == 8 ? l : l / 257.0f;
}

// The region's luminance with running sums of it and of its square, so a
// patch's mean and deviation cost four look-ups.
struct Region {
  int w = 0, h = 0;
  std::vector<float> lum;
  std::vector<double> sum, sum2;  // (w + 1) x (h + 1), sum[x + y (w + 1)] over [0, x) x [0, y)

  float At(int x, int y) const { return lum[static_cast<std::size_t>(y) * w + x]; }
  // Sum of squared deviations from the mean of the patch at (x, y).
  double Spread(int x, int y) const {
    const std::size_t s = static_cast<std::size_t>(w) + 1;
    auto box = [&](const std::vector<double>& v) {
      const std::size_t a = static_cast<std::size_t>(y) * s + x;
      const std::size_t b = a + static_cast<std::size_t>(kPatch) * s;
      return v[b + kPatch] - v[b] - v[a + kPatch] + v[a];
    };
    const double s1 = box(sum);
    return box(sum2) - s1 * s1 / (kPatch * kPatch);
  }
};

SW_VECTOR_CLONES float Dot(const float* __restrict q, const float* __restrict row,
                           std::size_t stride) {
  float acc[kPatch] = {};
  for (int y = 0; y < kPatch; ++y) {
    const float* r = row + y * stride;
    const float* a = q + y * kPatch;
    for (int x = 0; x < kPatch; ++x) acc[x] += a[x] * r[x];
  }
  float s = 0;
  for (float v : acc) s += v;
  return s;
}

// scores[g * n + k] = sum_d q[g][d] * planes[d][k] for k < n.
SW_VECTOR_CLONES void Score(const float* __restrict q, int groups, const float* __restrict planes,
                            std::size_t planeSize, int n, float* __restrict scores) {
  for (int g = 0; g < groups; ++g) {
    float* out = scores + static_cast<std::size_t>(g) * kBlock;
    const float* qg = q + g * kDims;
    for (int k = 0; k < n; ++k) out[k] = qg[0] * planes[k];
    for (int d = 1; d < kDims; ++d) {
      const float w = qg[d];
      const float* p = planes + d * planeSize;
      for (int k = 0; k < n; ++k) out[k] += w * p[k];
    }
  }
}

// Zero mean, unit length; false (and all zeros) when it has no spread.
bool Normalise(float* v, int n, float minSpread) {
  double m = 0;
  for (int i = 0; i < n; ++i) m += v[i];
  m /= n;
  double s = 0;
  for (int i = 0; i < n; ++i) s += (v[i] - m) * (v[i] - m);
  if (!(s > minSpread)) {
    std::fill(v, v + n, 0.0f);
    return false;
  }
  const double k = 1 / std::sqrt(s);
  for (int i = 0; i < n; ++i) v[i] = static_cast<float>((v[i] - m) * k);
  return true;
}

}  // namespace

double GhostingMap::Share(double threshold) const {
  if (best.empty()) return 0;
  std::size_t below = 0;
  for (float b : best) below += b < threshold ? 1 : 0;
  return static_cast<double>(below) / static_cast<double>(best.size());
}

template <class Px>
GhostingMap MeasureGhostingMap(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                               const Rect& region) {
  GhostingMap map;
  const int W = tile.Width(), H = tile.Height();
  if (W <= 0 || H <= 0) return map;
  map.cols = (W + kStep - 1) / kStep;
  map.rows = (H + kStep - 1) / kStep;
  const std::size_t patches = static_cast<std::size_t>(map.cols) * map.rows;
  map.best.assign(patches, -1.0f);
  map.matchX.assign(patches, -1);
  map.matchY.assign(patches, -1);

  // Tile patches as zero-mean unit vectors, row after row; flat ones are
  // copies by definition.
  constexpr int kSize = kPatch * kPatch;
  constexpr float kFlat = kFlatDeviation * kFlatDeviation * kSize;
  std::vector<float> queries(patches * kSize);
  std::vector<std::uint8_t> flat(patches, 0);
  {
    std::vector<float> tileLum(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        tileLum[static_cast<std::size_t>(y) * W + x] = Luma(tile.ReadPixel(x, y));
    for (std::size_t p = 0; p < patches; ++p) {
      const int x0 = static_cast<int>(p % map.cols) * kStep,
                y0 = static_cast<int>(p / map.cols) * kStep;
      float* q = queries.data() + p * kSize;
      for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < kPatch; ++x)
          q[y * kPatch + x] = tileLum[static_cast<std::size_t>((y0 + y) % H) * W + (x0 + x) % W];
      if (!Normalise(q, kSize, kFlat)) {
        flat[p] = 1;
        map.best[p] = 1.0f;
      }
    }
  }

  const int Sx = region.Width(), Sy = region.Height();
  if (Sx < kPatch || Sy < kPatch) return map;

  Region r;
  r.w = Sx;
  r.h = Sy;
  const std::size_t count = static_cast<std::size_t>(Sx) * Sy;
  try {
    r.lum.resize(count);
    r.sum.assign((count + Sx + Sy + 1), 0.0);
    r.sum2.assign(r.sum.size(), 0.0);
  } catch (const std::bad_alloc&) {
    throw Error(msg::kSystemResources);
  }
  for (int y = 0; y < Sy; ++y) {
    const Px* row = source.Row(region.top + y) + region.left;
    float* l = r.lum.data() + static_cast<std::size_t>(y) * Sx;
    for (int x = 0; x < Sx; ++x) l[x] = Luma(row[x]);
  }
  {
    const std::size_t s = static_cast<std::size_t>(Sx) + 1;
    for (int y = 0; y < Sy; ++y) {
      double a = 0, b = 0;
      for (int x = 0; x < Sx; ++x) {
        const double v = r.At(x, y);
        a += v;
        b += v * v;
        r.sum[(y + 1) * s + x + 1] = r.sum[y * s + x + 1] + a;
        r.sum2[(y + 1) * s + x + 1] = r.sum2[y * s + x + 1] + b;
      }
    }
  }

  // Coarse positions: every region position on the 4-pixel grid, as a
  // normalised 4 x 4 vector of 4 x 4 box means, one plane per component.
  const int cw = Sx / kCoarse, ch = Sy / kCoarse;
  const int na = cw - kCells + 1, nb = ch - kCells + 1;
  const std::size_t nCoarse = static_cast<std::size_t>(na) * nb;
  std::vector<float> planes;
  {
    std::vector<float> down(static_cast<std::size_t>(cw) * ch);
    for (int b = 0; b < ch; ++b)
      for (int a = 0; a < cw; ++a) {
        float s = 0;
        for (int y = 0; y < kCoarse; ++y)
          for (int x = 0; x < kCoarse; ++x) s += r.At(a * kCoarse + x, b * kCoarse + y);
        down[static_cast<std::size_t>(b) * cw + a] = s / (kCoarse * kCoarse);
      }
    planes.resize(nCoarse * kDims);
    float v[kDims];
    for (int b = 0; b < nb; ++b)
      for (int a = 0; a < na; ++a) {
        for (int k = 0; k < kDims; ++k)
          v[k] = down[static_cast<std::size_t>(b + k / kCells) * cw + a + k % kCells];
        Normalise(v, kDims, 1e-6f);
        const std::size_t n = static_cast<std::size_t>(b) * na + a;
        for (int k = 0; k < kDims; ++k) planes[k * nCoarse + n] = v[k];
      }
  }

  // Full correlation of query p with the region patch at (x, y); a patch
  // with no spread correlates with nothing.
  auto correlate = [&](std::size_t p, int x, int y) {
    const double spread = r.Spread(x, y);
    if (!(spread > 1e-3)) return 0.0f;
    const float d =
        Dot(queries.data() + p * kSize, r.lum.data() + static_cast<std::size_t>(y) * Sx + x,
            static_cast<std::size_t>(Sx));
    return std::clamp(static_cast<float>(d / std::sqrt(spread)), -1.0f, 1.0f);
  };
  // Tries every position within `radius` of (cx, cy) for patch p; keeps the
  // first of equal bests, so the order of the tries fixes the result.
  auto search = [&](std::size_t p, int cx, int cy, int radius, float& best, int& bx, int& by) {
    const int x0 = std::max(0, cx - radius), x1 = std::min(Sx - kPatch, cx + radius);
    const int y0 = std::max(0, cy - radius), y1 = std::min(Sy - kPatch, cy + radius);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float c = correlate(p, x, y);
        if (c > best) {
          best = c;
          bx = x;
          by = y;
        }
      }
  };

  // Steps 1 and 2, band by band of patch rows.
  ParallelRows(0, map.rows, 1, [&](int j0, int j1) {
    std::vector<float> scores(static_cast<std::size_t>(kGroup) * kBlock);
    std::vector<float> q(static_cast<std::size_t>(kGroup) * kDims);
    for (int j = j0; j < j1; ++j) {
      for (int i0 = 0; i0 < map.cols; i0 += kGroup) {
        const int groups = std::min(kGroup, map.cols - i0);
        float keptScore[kGroup][kKeep];
        int keptAt[kGroup][kKeep];
        for (int g = 0; g < groups; ++g) {
          const std::size_t p = static_cast<std::size_t>(j) * map.cols + i0 + g;
          const float* full = queries.data() + p * kSize;
          float* v = q.data() + g * kDims;
          for (int k = 0; k < kDims; ++k) {
            float s = 0;
            const int cy = (k / kCells) * kCoarse, cx = (k % kCells) * kCoarse;
            for (int y = 0; y < kCoarse; ++y)
              for (int x = 0; x < kCoarse; ++x) s += full[(cy + y) * kPatch + cx + x];
            v[k] = s;
          }
          Normalise(v, kDims, 1e-12f);
          std::fill(keptScore[g], keptScore[g] + kKeep, -std::numeric_limits<float>::infinity());
          std::fill(keptAt[g], keptAt[g] + kKeep, -1);
        }
        for (std::size_t n0 = 0; n0 < nCoarse; n0 += kBlock) {
          const int n = static_cast<int>(std::min<std::size_t>(kBlock, nCoarse - n0));
          Score(q.data(), groups, planes.data() + n0, nCoarse, n, scores.data());
          for (int g = 0; g < groups; ++g) {
            const float* s = scores.data() + static_cast<std::size_t>(g) * kBlock;
            float* ks = keptScore[g];
            int* ka = keptAt[g];
            for (int k = 0; k < n; ++k) {
              if (!(s[k] > ks[kKeep - 1])) continue;
              int at = kKeep - 1;
              while (at > 0 && s[k] > ks[at - 1]) {
                ks[at] = ks[at - 1];
                ka[at] = ka[at - 1];
                --at;
              }
              ks[at] = s[k];
              ka[at] = static_cast<int>(n0) + k;
            }
          }
        }
        for (int g = 0; g < groups; ++g) {
          const std::size_t p = static_cast<std::size_t>(j) * map.cols + i0 + g;
          if (flat[p]) continue;
          float best = -1.0f;
          int bx = -1, by = -1;
          for (int k = 0; k < kKeep && keptAt[g][k] >= 0; ++k) {
            const int a = keptAt[g][k] % na, b = keptAt[g][k] / na;
            search(p, a * kCoarse, b * kCoarse, kFineRadius, best, bx, by);
          }
          map.best[p] = best;
          map.matchX[p] = bx;
          map.matchY[p] = by;
        }
      }
    }
  });

  // Step 3: each pass reads the last one's matches only.
  for (int pass = 0; pass < kPropagations; ++pass) {
    const std::vector<int> mx = map.matchX, my = map.matchY;
    ParallelRows(0, map.rows, 4, [&](int j0, int j1) {
      for (int j = j0; j < j1; ++j)
        for (int i = 0; i < map.cols; ++i) {
          const std::size_t p = static_cast<std::size_t>(j) * map.cols + i;
          if (flat[p] || map.best[p] >= 0.9999f) continue;
          float best = map.best[p];
          int bx = map.matchX[p], by = map.matchY[p];
          const struct { int di, dj; } near[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
          for (const auto& n : near) {
            const int ni = (i + n.di + map.cols) % map.cols, nj = (j + n.dj + map.rows) % map.rows;
            const std::size_t np = static_cast<std::size_t>(nj) * map.cols + ni;
            if (mx[np] < 0) continue;
            search(p, mx[np] - n.di * kStep, my[np] - n.dj * kStep, 1, best, bx, by);
          }
          map.best[p] = best;
          map.matchX[p] = bx;
          map.matchY[p] = by;
        }
    });
  }
  return map;
}

template <class Px>
double MeasureGhosting(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                       const Rect& region) {
  return MeasureGhostingMap(tile, source, region).Share();
}

template GhostingMap MeasureGhostingMap(const Picture&, const Picture&, const Rect&);
template GhostingMap MeasureGhostingMap(const Picture16&, const Picture16&, const Rect&);
template double MeasureGhosting(const Picture&, const Picture&, const Rect&);
template double MeasureGhosting(const Picture16&, const Picture16&, const Rect&);

}  // namespace sw
