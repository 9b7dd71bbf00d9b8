#include "engine/ghosting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/composition.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "engine/vector_clones.h"

namespace sw {
namespace {

// The random tries' numbers (splitmix64): seeded per patch, so a patch gets
// the same tries on any thread.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t operator()() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

constexpr int kPatch = GhostingMap::kPatch;
constexpr int kStep = GhostingMap::kStep;
constexpr int kCoarse = 4;                       // box average of the first step
constexpr int kCells = kPatch / kCoarse;         // a coarse patch is kCells x kCells
constexpr int kDims = kCells * kCells;           // 16
constexpr int kKeep = 8;                         // coarse positions kept a patch
constexpr int kFineRadius = kCoarse - 1;         // covers the grid's phase
constexpr int kGroup = 8;                        // patches scored together
constexpr int kBlock = 1024;                     // coarse positions scored at once
constexpr float kFlatDeviation = 0.25f;          // below: a flat patch
constexpr int kPropagations = 16;                // at most; until nothing improves
constexpr float kDoubtful = 0.95f;               // below: random tries too
constexpr int kRandomTries = 4;                  // a radius
constexpr int kPieceArea = kPatch * kPatch / 4;  // smaller pieces are not judged
constexpr int kPieceReach = 2;                   // patches round it whose matches seed a piece
constexpr int kPieceRadius = 2;                  // tried round each seed
constexpr int kPieceTries = 32;                  // random tries a radius, as in step 3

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
  double Spread(int x, int y) const { return Spread(x, y, kPatch, kPatch); }
  // The same of the bw x bh box at (x, y); its sum in *total.
  double Spread(int x, int y, int bw, int bh, double* total = nullptr) const {
    const std::size_t s = static_cast<std::size_t>(w) + 1;
    auto box = [&](const std::vector<double>& v) {
      const std::size_t a = static_cast<std::size_t>(y) * s + x;
      const std::size_t b = a + static_cast<std::size_t>(bh) * s;
      return v[b + bw] - v[b] - v[a + bw] + v[a];
    };
    const double s1 = box(sum);
    if (total != nullptr) *total = s1;
    return box(sum2) - s1 * s1 / (static_cast<double>(bw) * bh);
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

int Mod(int a, int n) {
  const int m = a % n;
  return m < 0 ? m + n : m;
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
                               const Rect& region, const std::function<bool()>& cancelled) {
  auto checkCancel = [&cancelled] {
    if (cancelled && cancelled()) throw Cancelled();
  };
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
  std::vector<float> tileLum(static_cast<std::size_t>(W) * H);
  {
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
    // Each cell is the mean of the 8 x 8 pixels around its 4 x 4 (cut short
    // at the region's edges): cells of neighbouring grid phases overlap by
    // three quarters or more, so a patch off the grid still finds its place.
    std::vector<float> down(static_cast<std::size_t>(cw) * ch);
    for (int b = 0; b < ch; ++b)
      for (int a = 0; a < cw; ++a) {
        const int x0 = std::max(0, a * kCoarse - kCoarse / 2);
        const int x1 = std::min(Sx, a * kCoarse + kCoarse + kCoarse / 2);
        const int y0 = std::max(0, b * kCoarse - kCoarse / 2);
        const int y1 = std::min(Sy, b * kCoarse + kCoarse + kCoarse / 2);
        float s = 0;
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) s += r.At(x, y);
        down[static_cast<std::size_t>(b) * cw + a] = s / static_cast<float>((x1 - x0) * (y1 - y0));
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
      checkCancel();
      for (int i0 = 0; i0 < map.cols; i0 += kGroup) {
        const int groups = std::min(kGroup, map.cols - i0);
        float keptScore[kGroup][kKeep];
        int keptAt[kGroup][kKeep];
        for (int g = 0; g < groups; ++g) {
          const int px = (i0 + g) * kStep, py = j * kStep;
          float* v = q.data() + g * kDims;
          for (int k = 0; k < kDims; ++k) {
            float s = 0;
            const int cy = py + (k / kCells) * kCoarse - kCoarse / 2;
            const int cx = px + (k % kCells) * kCoarse - kCoarse / 2;
            for (int y = 0; y < 2 * kCoarse; ++y) {
              const float* row = tileLum.data() + static_cast<std::size_t>(Mod(cy + y, H)) * W;
              for (int x = 0; x < 2 * kCoarse; ++x) s += row[Mod(cx + x, W)];
            }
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
    const std::vector<float> before = map.best;
    ParallelRows(0, map.rows, 4, [&](int j0, int j1) {
      for (int j = j0; j < j1; ++j) {
        checkCancel();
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
          if (best < kDoubtful) {
            // Near the threshold: random tries round the best so far, from
            // the region's size down to a few pixels, the same ones for this
            // patch and pass whatever the thread.
            SplitMix next{p * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(pass + 1)};
            for (int radius = std::max(Sx, Sy); radius >= 2; radius /= 2)
              for (int k = 0; k < kRandomTries; ++k) {
                const int cx =
                    std::max(0, bx) + static_cast<int>(next() % (2 * radius + 1)) - radius;
                const int cy =
                    std::max(0, by) + static_cast<int>(next() % (2 * radius + 1)) - radius;
                if (cx < 0 || cy < 0 || cx > Sx - kPatch || cy > Sy - kPatch) continue;
                search(p, cx, cy, 0, best, bx, by);
              }
          }
          map.best[p] = best;
          map.matchX[p] = bx;
          map.matchY[p] = by;
        }
      }
    });
    if (map.best == before) break;
  }

  // Step 4: a patch across the tile's wrap, judged by its pieces too.
  const int wrapCol = std::max(0, (W - kPatch) / kStep + 1);  // first column that crosses
  const int wrapRow = std::max(0, (H - kPatch) / kStep + 1);
  ParallelRows(0, map.rows, 4, [&](int j0, int j1) {
    std::vector<float> piece(static_cast<std::size_t>(kPatch) * kPatch);
    for (int j = j0; j < j1; ++j) {
      checkCancel();
      for (int i = 0; i < map.cols; ++i) {
        if (i < wrapCol && j < wrapRow) continue;
        const std::size_t p = static_cast<std::size_t>(j) * map.cols + i;
        if (flat[p] || map.best[p] >= 0.9999f) continue;
        const int x0 = i * kStep, y0 = j * kStep;
        // Cut where the patch crosses the tile's right and lower edges.
        const int cutX = x0 + kPatch > W ? W - x0 : kPatch;
        const int cutY = y0 + kPatch > H ? H - y0 : kPatch;
        const int xs[3] = {0, cutX, kPatch}, ys[3] = {0, cutY, kPatch};
        float worst = 1.0f;
        for (int b = 0; b < 2; ++b)
          for (int a = 0; a < 2; ++a) {
            const int px = xs[a], py = ys[b], pw = xs[a + 1] - px, ph = ys[b + 1] - py;
            if (pw <= 0 || ph <= 0 || pw * ph < kPieceArea) continue;
            if (pw > Sx || ph > Sy) {
              worst = -1.0f;
              continue;
            }
            // The piece's pixels, zero mean and unit length; a flat one is a copy.
            const int tx = (x0 + px) % W, ty = (y0 + py) % H;
            const int n = pw * ph;
            for (int y = 0; y < ph; ++y)
              for (int x = 0; x < pw; ++x)
                piece[static_cast<std::size_t>(y) * pw + x] =
                    tileLum[static_cast<std::size_t>((ty + y) % H) * W + (tx + x) % W];
            if (!Normalise(piece.data(), n, kFlatDeviation * kFlatDeviation * n)) continue;
            float best = -1.0f;
            int bx = -1, by = -1;
            auto tryAt = [&](int rx, int ry) {
              if (rx < 0 || ry < 0 || rx + pw > Sx || ry + ph > Sy) return;
              double total = 0;
              const double spread = r.Spread(rx, ry, pw, ph, &total);
              if (!(spread > 1e-3)) return;
              double d = 0;
              for (int y = 0; y < ph; ++y) {
                const float* row = r.lum.data() + static_cast<std::size_t>(ry + y) * Sx + rx;
                const float* q = piece.data() + static_cast<std::size_t>(y) * pw;
                for (int x = 0; x < pw; ++x) d += static_cast<double>(q[x]) * row[x];
              }
              const float c = static_cast<float>(d / std::sqrt(spread));
              if (c > best) {
                best = c;
                bx = rx;
                by = ry;
              }
            };
            // Seeds: where the patches round it matched, moved to the piece
            // (the content a copy shows continues across its patches).
            for (int dj = -kPieceReach; dj <= kPieceReach; ++dj)
              for (int di = -kPieceReach; di <= kPieceReach; ++di) {
                const int ni = Mod(i + di, map.cols), nj = Mod(j + dj, map.rows);
                const std::size_t np = static_cast<std::size_t>(nj) * map.cols + ni;
                if (map.matchX[np] < 0) continue;
                // The piece's place from the neighbour's corner, the short
                // way round the tile.
                int ox = Mod(tx - ni * kStep, W), oy = Mod(ty - nj * kStep, H);
                if (ox > W / 2) ox -= W;
                if (oy > H / 2) oy -= H;
                const int cx = map.matchX[np] + ox, cy = map.matchY[np] + oy;
                for (int y = cy - kPieceRadius; y <= cy + kPieceRadius; ++y)
                  for (int x = cx - kPieceRadius; x <= cx + kPieceRadius; ++x) tryAt(x, y);
              }
            if (best < kDoubtful) {
              // Near the threshold: random tries round the best so far, as
              // in step 3, more of them (there are few such pieces).
              SplitMix next{(p * 4 + static_cast<std::size_t>(b * 2 + a)) * 0xD1B54A32D192ED03ull};
              for (int radius = std::max(Sx, Sy); radius >= 2; radius /= 2)
                for (int k = 0; k < kPieceTries; ++k) {
                  const int cx =
                      std::max(0, bx) + static_cast<int>(next() % (2 * radius + 1)) - radius;
                  const int cy =
                      std::max(0, by) + static_cast<int>(next() % (2 * radius + 1)) - radius;
                  tryAt(cx, cy);
                }
              // And round the best, pixel by pixel, until nothing improves.
              for (int rounds = 0; rounds < 8 && bx >= 0; ++rounds) {
                const int ox = bx, oy = by;
                for (int y = oy - 1; y <= oy + 1; ++y)
                  for (int x = ox - 1; x <= ox + 1; ++x) tryAt(x, y);
                if (bx == ox && by == oy) break;
              }
            }
            worst = std::min(worst, std::clamp(best, -1.0f, 1.0f));
          }
        map.best[p] = std::max(map.best[p], worst);
      }
    }
  });
  return map;
}

template <class Px>
double MeasureGhosting(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                       const Rect& region, const std::function<bool()>& cancelled) {
  return MeasureGhostingMap(tile, source, region, cancelled).Share();
}

template GhostingMap MeasureGhostingMap(const Picture&, const Picture&, const Rect&,
                                        const std::function<bool()>&);
template GhostingMap MeasureGhostingMap(const Picture16&, const Picture16&, const Rect&,
                                        const std::function<bool()>&);
template double MeasureGhosting(const Picture&, const Picture&, const Rect&,
                                const std::function<bool()>&);
template double MeasureGhosting(const Picture16&, const Picture16&, const Rect&,
                                const std::function<bool()>&);

}  // namespace sw
