#include "engine/seamcut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"

namespace sw {
namespace {

// The pull towards the strip's middle, as a share of the mean cost at the
// strip's ends: enough to settle a flat texture, too little to move a cut
// off a real match.
constexpr double kPull = 0.05;

int Mod(int a, int n) {
  const int m = a % n;
  return m < 0 ? m + n : m;
}

double Smooth(double z) {
  z = std::clamp(z, 0.0, 1.0);
  return z * z * (3 - 2 * z);
}

// One axis of the fold and the range the cut may take on it.
struct Axis {
  int S = 0, D = 0, o = 0, align = 0;
  int lo = 0, hi = 0;  // the cut c lies in [lo, hi]
};

Axis MakeAxis(int S, int D, bool fromFarEdge) {
  Axis a;
  a.S = S;
  a.D = D;
  a.o = S - D;
  a.align = fromFarEdge ? (D - S % D) % D : 0;
  if (a.o >= 2) {
    const int margin = std::max(1, std::min(SeamCut::kLowSigma, a.o / 4));
    a.lo = margin;
    a.hi = a.o - margin;
    if (a.lo > a.hi) a.lo = a.hi = a.o / 2;
  } else {
    a.lo = a.hi = a.o;  // no overlap: c = 0; one column: c = 1
  }
  return a;
}

// A band's fade at a cut c: pairs [c - left, c + right) are touched, at
// most `cap` on a side and D in all, so each lands on a tile line of its own.
struct Fade {
  int left = 0, right = 0;
};
Fade FadeAt(const Axis& a, int c, int cap) {
  Fade f;
  f.left = std::min({c, a.D / 2, cap});
  f.right = std::min({a.o - c, a.D - f.left, cap});
  return f;
}

// Weight of the later block at pair i: 1 before the fade, 1/2 at the cut, 0
// after.
float Weight(const Axis& a, int c, int i, int cap) {
  const Fade f = FadeAt(a, c, cap);
  double s;
  if (i < c - f.left) return 1.0f;
  if (i >= c + f.right) return 0.0f;
  if (i < c) {
    s = 0.5 * (i - (c - f.left) + 0.5) / f.left;
  } else {
    s = 0.5 + 0.5 * (i - c + 0.5) / f.right;
  }
  return static_cast<float>(1.0 - Smooth(s));
}

constexpr int kSig1 = SeamCut::kLowSigma;
constexpr int kSig2 = SeamCut::kWideSigma;
constexpr int kMidCap = SeamCut::kMidFade;
constexpr int kWideCap = SeamCut::kWideFade;
// The low band's share in the cut's cost: where the two blocks' light and
// large shapes differ, the fades have more to hide, so the cut prefers where
// they agree too.
constexpr float kAlpha = 0.25f;

template <class Px>
constexpr int kBits = BasicPicture<Px>::kChannelBits;
template <class Px>
constexpr Px kMask = (Px{1} << kBits<Px>)-1;

template <class Px>
float Channel(Px c, int k) {
  return static_cast<float>((c >> (kBits<Px> * k)) & kMask<Px>);
}

// base + kMid * (mid band) + kWide * (wide band) in each colour channel, the
// mid band being low - wide.
template <class Px>
Px Corrected(Px base, float kMid, float kWide, const float* low, const float* wide,
             std::size_t plane, std::size_t at) {
  constexpr float top = static_cast<float>(kMask<Px>);
  Px out = base & (kMask<Px> << (3 * kBits<Px>));  // alpha as it is
  for (int ch = 0; ch < 3; ++ch) {
    const float l = low[ch * plane + at], w = wide[ch * plane + at];
    float v = Channel(base, ch) + kMid * (l - w) + kWide * w;
    v = v < 0 ? 0 : v > top ? top : v;
    out |= static_cast<Px>(v + 0.5f) << (kBits<Px> * ch);
  }
  return out;
}

// Floats that may be many: sw::Error instead of std::bad_alloc.
std::vector<float> Floats(std::size_t n) {
  try {
    return std::vector<float>(n);
  } catch (const std::bad_alloc&) {
    throw Error(msg::kSystemResources);
  }
}

// Three passes of a box mean of radius r along the rows of a rows x cols
// plane (each row alone), periodic or cut short at the ends.
void BlurAlongRows(float* plane, int rows, int cols, int r, bool periodic) {
  ParallelRows(0, rows, BandRows(static_cast<std::size_t>(cols) * 32), [&](int y0, int y1) {
    std::vector<double> prefix(static_cast<std::size_t>(cols) + 1);
    for (int y = y0; y < y1; ++y) {
      float* row = plane + static_cast<std::size_t>(y) * cols;
      for (int pass = 0; pass < 3; ++pass) {
        prefix[0] = 0;
        for (int x = 0; x < cols; ++x) prefix[x + 1] = prefix[x] + row[x];
        const double total = prefix[cols];
        // Sum over [a, b) with a and b taken round the row.
        auto upTo = [&](int k) {
          const int q = k >= 0 ? k / cols : -((-k + cols - 1) / cols);
          return q * total + prefix[k - q * cols];
        };
        for (int x = 0; x < cols; ++x) {
          if (periodic) {
            row[x] = static_cast<float>((upTo(x + r + 1) - upTo(x - r)) / (2 * r + 1));
          } else {
            const int a = std::max(0, x - r), b = std::min(cols, x + r + 1);
            row[x] = static_cast<float>((prefix[b] - prefix[a]) / (b - a));
          }
        }
      }
    }
  });
}

// The same down the columns, cut short at the top and bottom; bands of
// columns, each column summed from the top.
void BlurDownColumns(float* plane, int rows, int cols, int r) {
  constexpr int kChunk = 64;
  ParallelRows(0, (cols + kChunk - 1) / kChunk, 1, [&](int g0, int g1) {
    std::vector<double> prefix(static_cast<std::size_t>(rows + 1) * kChunk);
    for (int g = g0; g < g1; ++g) {
      const int x0 = g * kChunk, n = std::min(kChunk, cols - x0);
      for (int pass = 0; pass < 3; ++pass) {
        std::fill(prefix.begin(), prefix.begin() + n, 0.0);
        for (int y = 0; y < rows; ++y) {
          const float* row = plane + static_cast<std::size_t>(y) * cols + x0;
          const double* p = prefix.data() + static_cast<std::size_t>(y) * kChunk;
          double* q = prefix.data() + static_cast<std::size_t>(y + 1) * kChunk;
          for (int x = 0; x < n; ++x) q[x] = p[x] + row[x];
        }
        for (int y = 0; y < rows; ++y) {
          const int a = std::max(0, y - r), b = std::min(rows, y + r + 1);
          const double* pa = prefix.data() + static_cast<std::size_t>(a) * kChunk;
          const double* pb = prefix.data() + static_cast<std::size_t>(b) * kChunk;
          float* row = plane + static_cast<std::size_t>(y) * cols + x0;
          const double inv = 1.0 / (b - a);
          for (int x = 0; x < n; ++x) row[x] = static_cast<float>((pb[x] - pa[x]) * inv);
        }
      }
    }
  });
}

// Box radius whose three passes make a Gaussian of about the given sigma
// (three boxes of width w have variance (w^2 - 1) / 4).
int BoxRadius(int sigma) {
  return std::max(1, static_cast<int>(std::lround(sigma - 0.5)));
}

// The cheapest path through `lines` lines of `o` pair costs e (line-major):
// one cut c in [lo, hi] a line, moving at most one a line. The cost of c is
// e(c - 1) + e(c), plus the pull towards the middle. `cyclic`: the last
// line's cut is also within one of the first's (the lines go round).
std::vector<int> FindPath(const std::vector<float>& e, int lines, int o, int lo, int hi,
                          bool cyclic) {
  std::vector<int> path(static_cast<std::size_t>(lines), lo);
  if (lo == hi || lines == 0) return path;
  const int n = hi - lo + 1;
  double mean = 0;
  for (float v : e) mean += v;
  mean = 2 * mean / static_cast<double>(e.size());
  const double mid = 0.5 * (lo + hi), half = std::max(1.0, 0.5 * (hi - lo));
  std::vector<double> pull(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    const double z = (lo + k - mid) / half;
    pull[k] = kPull * mean * z * z;
  }
  auto cost = [&](int line, int k) {
    const float* row = e.data() + static_cast<std::size_t>(line) * o;
    return static_cast<double>(row[lo + k - 1]) + row[lo + k] + pull[k];
  };
  std::vector<std::int8_t> step(static_cast<std::size_t>(lines) * n);
  std::vector<double> acc(static_cast<std::size_t>(n)), next(acc.size());
  constexpr double kNever = std::numeric_limits<double>::infinity();

  // Lines in the order order(0), order(1), ...; the first line's cut fixed
  // to `start` when it is not negative. Returns the path's cut per step.
  auto solve = [&](int first, int start, int endNear) {
    auto line = [&](int s) { return (first + s) % lines; };
    for (int k = 0; k < n; ++k) {
      acc[k] = start < 0 || k == start - lo ? cost(line(0), k) : kNever;
    }
    for (int s = 1; s < lines; ++s) {
      std::int8_t* st = step.data() + static_cast<std::size_t>(s) * n;
      for (int k = 0; k < n; ++k) {
        // Straight on first, then from below, then from above: equal costs
        // always go the same way.
        double best = acc[k];
        std::int8_t from = 0;
        if (k > 0 && acc[k - 1] < best) {
          best = acc[k - 1];
          from = -1;
        }
        if (k + 1 < n && acc[k + 1] < best) {
          best = acc[k + 1];
          from = 1;
        }
        st[k] = from;
        next[k] = best + cost(line(s), k);
      }
      std::swap(acc, next);
    }
    int end = -1;
    for (int k = 0; k < n; ++k) {
      if (endNear >= 0 && std::abs(lo + k - endNear) > 1) continue;
      if (end < 0 || acc[k] < acc[end]) end = k;
    }
    std::vector<int> cut(static_cast<std::size_t>(lines));
    for (int s = lines - 1, k = end; s >= 0; --s) {
      cut[line(s)] = lo + k;
      if (s > 0) k += step[static_cast<std::size_t>(s) * n + k];
    }
    return cut;
  };
  path = solve(0, -1, -1);
  if (!cyclic || lines < 2) return path;
  // Round the lines: start where the open path's cut is cheapest, keep its
  // cut there, and end next to it.
  int first = 0;
  double cheapest = kNever;
  for (int s = 0; s < lines; ++s) {
    const double c = cost(s, path[s] - lo);
    if (c < cheapest) {
      cheapest = c;
      first = s;
    }
  }
  const int start = path[first];
  return solve(first, start, start);
}

}  // namespace

SeamCut::LowWeights SeamCut::WeightAcross(int j, int i) const {
  const Axis a = MakeAxis(settings_.Sx, settings_.Dx, settings_.PileToRight);
  const int c = columnStart_[static_cast<std::size_t>(j)];
  return {Weight(a, c, i, kMidCap), Weight(a, c, i, kWideCap)};
}

SeamCut::LowWeights SeamCut::WeightDown(int t, int i) const {
  const Axis a = MakeAxis(settings_.Sy, settings_.Dy, settings_.PileToLower);
  const int r = rowStart_[static_cast<std::size_t>(t)];
  return {Weight(a, r, i, kMidCap), Weight(a, r, i, kWideCap)};
}

SeamCut::Pixel SeamCut::Choice(int tx, int ty) const {
  const CompositionParams& p = settings_;
  const Axis ax = MakeAxis(p.Sx, p.Dx, p.PileToRight);
  const Axis ay = MakeAxis(p.Sy, p.Dy, p.PileToLower);
  const int r = rowStart_[static_cast<std::size_t>(tx)];
  const int row = r + Mod(ty - ay.align - r, p.Dy);
  const int c = columnStart_[static_cast<std::size_t>(row)];
  return {c + Mod(tx - ax.align - c, p.Dx), row};
}

void SeamCut::ToMask(BlendMask& mask) const {
  const CompositionParams& p = settings_;
  mask.Allocate(sourceWidth_, sourceHeight_);
  std::memset(mask.Data(), 255, mask.Size());
  for (int y = 0; y < p.Sy; ++y) std::memset(mask.Row(p.Oy + y) + p.Ox, 0, p.Sx);
  for (int ty = 0; ty < p.Dy; ++ty)
    for (int tx = 0; tx < p.Dx; ++tx) {
      const Pixel c = Choice(tx, ty);
      mask.Row(p.Oy + c.y)[p.Ox + c.x] = 255;
    }
}

template <class Px>
SeamCut SeamCut::Run(BasicPicture<Px>& destination, const BasicPicture<Px>& source,
                     const CompositionParams& p, const SeamCut* given, ProgressBar* bar) {
  SeamCut cut;
  cut.settings_ = p;
  cut.sourceWidth_ = source.Width();
  cut.sourceHeight_ = source.Height();
  const Axis ax = MakeAxis(p.Sx, p.Dx, p.PileToRight);
  const Axis ay = MakeAxis(p.Sy, p.Dy, p.PileToLower);
  const int Dx = p.Dx, Dy = p.Dy, Sy = p.Sy;
  const int radius = BoxRadius(kSig1), wideRadius = BoxRadius(kSig2);
  const float scale = kBits<Px> == 8 ? 1.0f : 1.0f / 257.0f;  // costs in 8-bit units
  if (bar != nullptr) Advance(*bar, source.Height() - p.Sy);

  // Across: the low band of each row's overlap, then the cut per row.
  const int ox = ax.o;
  const std::size_t planeX = static_cast<std::size_t>(ox) * Sy;
  std::vector<float> lowX = Floats(3 * planeX), wideX = Floats(3 * planeX);
  auto regionRow = [&](int j) { return source.Row(p.Oy + j) + p.Ox; };
  if (ox > 0) {
    ParallelRows(0, Sy, BandRows(static_cast<std::size_t>(ox) * 24), [&](int j0, int j1) {
      for (int j = j0; j < j1; ++j) {
        const Px* row = regionRow(j);
        for (int ch = 0; ch < 3; ++ch) {
          float* d = lowX.data() + ch * planeX + static_cast<std::size_t>(j) * ox;
          for (int i = 0; i < ox; ++i) d[i] = Channel(row[i + Dx], ch) - Channel(row[i], ch);
        }
      }
    });
    std::copy(lowX.begin(), lowX.end(), wideX.begin());
    for (int ch = 0; ch < 3; ++ch) {
      BlurAlongRows(lowX.data() + ch * planeX, Sy, ox, radius, false);
      BlurDownColumns(lowX.data() + ch * planeX, Sy, ox, radius);
      BlurAlongRows(wideX.data() + ch * planeX, Sy, ox, wideRadius, false);
      BlurDownColumns(wideX.data() + ch * planeX, Sy, ox, wideRadius);
    }
  }
  if (given != nullptr) {
    cut.columnStart_ = given->columnStart_;
  } else if (ax.lo == ax.hi) {
    cut.columnStart_.assign(static_cast<std::size_t>(Sy), ax.lo);
  } else {
    std::vector<float> e = Floats(planeX);
    ParallelRows(0, Sy, BandRows(static_cast<std::size_t>(ox) * 24), [&](int j0, int j1) {
      for (int j = j0; j < j1; ++j) {
        const Px* row = regionRow(j);
        const std::size_t at = static_cast<std::size_t>(j) * ox;
        for (int i = 0; i < ox; ++i) {
          float s = 0;
          for (int ch = 0; ch < 3; ++ch) {
            const float l = lowX[ch * planeX + at + i];
            const float h = Channel(row[i + Dx], ch) - Channel(row[i], ch) - l;
            s += h * h + kAlpha * l * l;
          }
          e[at + i] = s * scale * scale;
        }
      }
    });
    cut.columnStart_ = FindPath(e, Sy, ox, ax.lo, ax.hi, false);
  }

  // The region folded across: Dx x Sy, each row continuous across the wrap.
  BasicPicture<Px> across(Dx, Sy);
  across.SetHasAlpha(source.HasAlpha());
  ParallelRows(0, Sy, BandRows(static_cast<std::size_t>(Dx) * sizeof(Px)), [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
      const Px* row = regionRow(j);
      Px* out = across.Row(j);
      const int c = cut.columnStart_[static_cast<std::size_t>(j)];
      // Region columns [c, c + Dx) from tile column (c + align) mod Dx on.
      const int t0 = Mod(c + ax.align, Dx);
      std::memcpy(out + t0, row + c, static_cast<std::size_t>(Dx - t0) * sizeof(Px));
      std::memcpy(out, row + c + (Dx - t0), static_cast<std::size_t>(t0) * sizeof(Px));
      if (ox == 0) continue;
      const Fade f = FadeAt(ax, c, kWideCap);
      const std::size_t at = static_cast<std::size_t>(j) * ox;
      for (int i = c - f.left; i < c + f.right; ++i) {
        const float mid = Weight(ax, c, i, kMidCap), wide = Weight(ax, c, i, kWideCap);
        const int t = Mod(i + ax.align, Dx);
        out[t] = i >= c ? Corrected(row[i], mid, wide, lowX.data(), wideX.data(), planeX, at + i)
                        : Corrected(row[i + Dx], mid - 1.0f, wide - 1.0f, lowX.data(),
                                    wideX.data(), planeX, at + i);
      }
    }
  });
  lowX = std::vector<float>();
  wideX = std::vector<float>();

  // Down: the same over the folded rows, with tile columns as the lines
  // (which go round). Planes are [pair row][tile column].
  const int oy = ay.o;
  const std::size_t planeY = static_cast<std::size_t>(oy) * Dx;
  std::vector<float> lowY = Floats(3 * planeY), wideY = Floats(3 * planeY);
  if (oy > 0) {
    ParallelRows(0, oy, BandRows(static_cast<std::size_t>(Dx) * 24), [&](int q0, int q1) {
      for (int q = q0; q < q1; ++q) {
        const Px* a = across.Row(q);
        const Px* b = across.Row(q + Dy);
        for (int ch = 0; ch < 3; ++ch) {
          float* d = lowY.data() + ch * planeY + static_cast<std::size_t>(q) * Dx;
          for (int t = 0; t < Dx; ++t) d[t] = Channel(b[t], ch) - Channel(a[t], ch);
        }
      }
    });
    std::copy(lowY.begin(), lowY.end(), wideY.begin());
    for (int ch = 0; ch < 3; ++ch) {
      BlurAlongRows(lowY.data() + ch * planeY, oy, Dx, radius, true);
      BlurDownColumns(lowY.data() + ch * planeY, oy, Dx, radius);
      BlurAlongRows(wideY.data() + ch * planeY, oy, Dx, wideRadius, true);
      BlurDownColumns(wideY.data() + ch * planeY, oy, Dx, wideRadius);
    }
  }
  if (given != nullptr) {
    cut.rowStart_ = given->rowStart_;
  } else if (ay.lo == ay.hi) {
    cut.rowStart_.assign(static_cast<std::size_t>(Dx), ay.lo);
  } else {
    // Costs by tile column, for the path across them.
    std::vector<float> e = Floats(planeY);
    ParallelRows(0, Dx, BandRows(static_cast<std::size_t>(oy) * 24), [&](int t0, int t1) {
      for (int q = 0; q < oy; ++q) {
        const Px* a = across.Row(q);
        const Px* b = across.Row(q + Dy);
        const std::size_t at = static_cast<std::size_t>(q) * Dx;
        for (int t = t0; t < t1; ++t) {
          float s = 0;
          for (int ch = 0; ch < 3; ++ch) {
            const float l = lowY[ch * planeY + at + t];
            const float h = Channel(b[t], ch) - Channel(a[t], ch) - l;
            s += h * h + kAlpha * l * l;
          }
          e[static_cast<std::size_t>(t) * oy + q] = s * scale * scale;
        }
      }
    });
    cut.rowStart_ = FindPath(e, Dx, oy, ay.lo, ay.hi, true);
  }
  if (bar == nullptr) return cut;

  destination.SetWidth(Dx);
  destination.SetHeight(Dy);
  destination.SetHasAlpha(source.HasAlpha());
  const int mx = p.Mx % Dx, my = p.My % Dy;
  ParallelRows(0, Dy, BandRows(static_cast<std::size_t>(Dx) * sizeof(Px) * 2), [&](int y0,
                                                                                    int y1) {
    std::vector<Px> line(static_cast<std::size_t>(Dx));
    for (int ty = y0; ty < y1; ++ty) {
      const int u = Mod(ty - ay.align, Dy);
      for (int t = 0; t < Dx; ++t) {
        const int r = cut.rowStart_[static_cast<std::size_t>(t)];
        const int rho = r + Mod(u - r, Dy);
        Px px = across.Row(rho)[t];
        if (oy > 0) {
          const Fade f = FadeAt(ay, r, kWideCap);
          // The pair this row belongs to, if the fade reaches it.
          const int q = rho < r + f.right ? rho : rho - Dy;
          if (q >= r - f.left && q < r + f.right) {
            const float mid = Weight(ay, r, q, kMidCap), wide = Weight(ay, r, q, kWideCap);
            const float side = q >= r ? 0.0f : 1.0f;
            px = Corrected(px, mid - side, wide - side, lowY.data(), wideY.data(), planeY,
                           static_cast<std::size_t>(q) * Dx + t);
          }
        }
        line[static_cast<std::size_t>(t)] = px;
      }
      Px* dst = destination.Row((ty + my) % Dy);
      std::memcpy(dst + mx, line.data(), static_cast<std::size_t>(Dx - mx) * sizeof(Px));
      std::memcpy(dst, line.data() + (Dx - mx), static_cast<std::size_t>(mx) * sizeof(Px));
    }
  });
  const int blockRows = (p.Sy + Dy - 1) / Dy;
  for (int k = 0; k < blockRows; ++k) Advance(*bar, Dy);
  return cut;
}

template <class Px>
SeamCut SeamCut::Make(const BasicPicture<Px>& source, const CompositionParams& settings) {
  BasicPicture<Px> unused;
  return Run(unused, source, settings, nullptr, nullptr);
}

template <class Px>
void SeamCut::Apply(BasicPicture<Px>& destination, const BasicPicture<Px>& source,
                    ProgressBar& bar) const {
  Run(destination, source, settings_, this, &bar);
}

template <class Px>
SeamCut SeamCut::Compose(BasicPicture<Px>& destination, const BasicPicture<Px>& source,
                         const CompositionParams& settings, ProgressBar& bar) {
  return Run(destination, source, settings, nullptr, &bar);
}

template SeamCut SeamCut::Make(const Picture&, const CompositionParams&);
template SeamCut SeamCut::Make(const Picture16&, const CompositionParams&);
template void SeamCut::Apply(Picture&, const Picture&, ProgressBar&) const;
template void SeamCut::Apply(Picture16&, const Picture16&, ProgressBar&) const;
template SeamCut SeamCut::Compose(Picture&, const Picture&, const CompositionParams&,
                                  ProgressBar&);
template SeamCut SeamCut::Compose(Picture16&, const Picture16&, const CompositionParams&,
                                  ProgressBar&);

}  // namespace sw
