#include "engine/seamcut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "engine/vector_clones.h"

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
  // A fixed cut never falls on the tile's wrap ((c + align) mod D = 0) while
  // another can be had: the wrap stays a continuation.
  if (a.lo == a.hi && a.o > 0 && Mod(a.lo + a.align, D) == 0) {
    a.lo = a.hi = a.lo > 0 ? a.lo - 1 : a.lo + 1;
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

// Both fades' weights for each cut a strip's lines use, from its wide fade's
// first pair on (the cut c's at at[c]): worked out once per shape of fade,
// which most cuts share, not at every pixel. A weight depends on the cut
// only through its fades' extents and the pair's place from the cut.
struct FadeWeights {
  std::vector<int> at;
  std::vector<float> mid, wide;
};
FadeWeights MakeFadeWeights(const Axis& a, const std::vector<int>& cuts) {
  FadeWeights w;
  w.at.assign(static_cast<std::size_t>(a.o) + 1, -1);
  std::map<std::array<int, 4>, int> shapes;
  for (int c : cuts) {
    if (w.at[static_cast<std::size_t>(c)] >= 0) continue;
    const Fade f = FadeAt(a, c, kWideCap), m = FadeAt(a, c, kMidCap);
    const auto [shape, fresh] =
        shapes.try_emplace({f.left, f.right, m.left, m.right}, static_cast<int>(w.mid.size()));
    w.at[static_cast<std::size_t>(c)] = shape->second;
    if (!fresh) continue;
    for (int i = c - f.left; i < c + f.right; ++i) {
      w.mid.push_back(Weight(a, c, i, kMidCap));
      w.wide.push_back(Weight(a, c, i, kWideCap));
    }
  }
  return w;
}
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

// (a + 2 c + b) / 4 in each colour channel, alpha as c has it; at float
// neither rounded nor clamped, so values outside 0..1 stay.
template <class Px>
Px Soft(Px a, Px c, Px b) {
  if constexpr (BasicPicture<Px>::kFloat) {
    return ColourF{0.25f * (a.r + 2 * c.r + b.r), 0.25f * (a.g + 2 * c.g + b.g),
                   0.25f * (a.b + 2 * c.b + b.b), c.a};
  } else {
    constexpr float top = static_cast<float>(kMask<Px>);
    Px out = c & (kMask<Px> << (3 * kBits<Px>));
    for (int ch = 0; ch < 3; ++ch) {
      float v = 0.25f * (Channel(a, ch) + 2 * Channel(c, ch) + Channel(b, ch));
      v = v < 0 ? 0 : v > top ? top : v;
      out |= static_cast<Px>(v + 0.5f) << (kBits<Px> * ch);
    }
    return out;
  }
}

// Squared colour distance (8-bit units at 8 bits, the picture's own else).
template <class Px>
float Dist2(Px a, Px b) {
  if constexpr (BasicPicture<Px>::kFloat) {
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
  } else {
    float d = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const float v = Channel(a, ch) - Channel(b, ch);
      d += v * v;
    }
    return d;
  }
}

// How far to soften the cut between was[2] and was[3]: not at all while the
// step there is at most sqrt 2 times as hard as the changes round it (the
// texture's own there: softening would only blur detail), fully from
// sqrt 6 times on (a smooth texture's grain meeting another stretch's), in
// between in proportion: a measure that does not jump keeps the 8-bit,
// 16-bit and float tiles alike.
template <class Px>
float SoftAmount(const Px* was) {
  const float own = 0.25f * (Dist2(was[0], was[1]) + Dist2(was[1], was[2]) + Dist2(was[3], was[4]) +
                             Dist2(was[4], was[5]));
  const float step = Dist2(was[2], was[3]);
  if (step <= 2.0f * own) return 0.0f;
  if (step >= 6.0f * own) return 1.0f;
  return (step - 2.0f * own) / (4.0f * own);
}

// c moved by `amount` of the way to Soft(a, c, b), alpha as c has it.
template <class Px>
Px SoftBy(Px a, Px c, Px b, float amount) {
  if constexpr (BasicPicture<Px>::kFloat) {
    return ColourF{c.r + amount * (0.25f * (a.r + 2 * c.r + b.r) - c.r),
                   c.g + amount * (0.25f * (a.g + 2 * c.g + b.g) - c.g),
                   c.b + amount * (0.25f * (a.b + 2 * c.b + b.b) - c.b), c.a};
  } else {
    constexpr float top = static_cast<float>(kMask<Px>);
    Px out = c & (kMask<Px> << (3 * kBits<Px>));
    for (int ch = 0; ch < 3; ++ch) {
      const float v0 = Channel(c, ch);
      float v = v0 + amount * (0.25f * (Channel(a, ch) + 2 * v0 + Channel(b, ch)) - v0);
      v = v < 0 ? 0 : v > top ? top : v;
      out |= static_cast<Px>(v + 0.5f) << (kBits<Px> * ch);
    }
    return out;
  }
}

// base + kMid * (mid band) + kWide * (wide band) in each colour channel, the
// mid band being low - wide.
template <class Px>
Px Corrected(Px base, float kMid, float kWide, const float* low, const float* wide) {
  constexpr float top = static_cast<float>(kMask<Px>);
  Px out = base & (kMask<Px> << (3 * kBits<Px>));  // alpha as it is
  for (int ch = 0; ch < 3; ++ch) {
    const float l = low[ch], w = wide[ch];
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

// A strip's costs, every one written before it is read: not zeroed first,
// so their pages are first touched by the threads that fill them.
template <class T>
struct Uninitialised {
  std::unique_ptr<T[]> v;
  std::size_t n = 0;
  Uninitialised() = default;
  explicit Uninitialised(std::size_t count) : n(count) {
    try {
      v.reset(new T[count]);
    } catch (const std::bad_alloc&) {
      throw Error(msg::kSystemResources);
    }
  }
  T* data() { return v.get(); }
  const T* data() const { return v.get(); }
  std::size_t size() const { return n; }
  T& operator[](std::size_t i) { return v[i]; }
  const T& operator[](std::size_t i) const { return v[i]; }
};

// Three passes of a box mean along the rows of `planes` planes of rows x
// cols (each row alone; plane k's radius r[k]), periodic or cut short at the
// ends. Rows are worked on kChunk at a time, side by side, so that their
// running sums (each row's in its own order) go in vector registers; every
// plane's chunks are handed out together, so small planes still fill the
// pool.
void BlurAlongRows(float* planes, int count, const int* r, int rows, int cols, bool periodic) {
  constexpr int kChunk = 16;
  const int chunks = (rows + kChunk - 1) / kChunk;
  const std::size_t plane = static_cast<std::size_t>(rows) * cols;
  int widest = 0;
  for (int k = 0; k < count; ++k) widest = std::max(widest, r[k]);
  const int maxPad = periodic ? widest : 0;
  ParallelRows(0, chunks * count, 1, [&](int g0, int g1) {
    std::vector<float> line(static_cast<std::size_t>(cols) * kChunk);
    std::vector<double> prefix(static_cast<std::size_t>(cols + 2 * maxPad + 1) * kChunk);
    for (int gg = g0; gg < g1; ++gg) {
      const int k = gg / chunks, g = gg % chunks, rk = r[k];
      const int pad = periodic ? rk : 0;
      const int y0 = g * kChunk, n = std::min(kChunk, rows - y0);
      float* base = planes + k * plane + static_cast<std::size_t>(y0) * cols;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < cols; ++x)
          line[static_cast<std::size_t>(x) * kChunk + y] =
              base[static_cast<std::size_t>(y) * cols + x];
      for (int pass = 0; pass < 3; ++pass) {
        // Periodic rows are summed with r values of wrap-around each side.
        std::fill(prefix.begin(), prefix.begin() + kChunk, 0.0);
        for (int x = -pad; x < cols + pad; ++x) {
          const int at = x < 0 || x >= cols ? Mod(x, cols) : x;
          const float* v = line.data() + static_cast<std::size_t>(at) * kChunk;
          const double* p = prefix.data() + static_cast<std::size_t>(x + pad) * kChunk;
          double* q = prefix.data() + static_cast<std::size_t>(x + pad + 1) * kChunk;
          for (int y = 0; y < kChunk; ++y) q[y] = p[y] + v[y];
        }
        for (int x = 0; x < cols; ++x) {
          float* v = line.data() + static_cast<std::size_t>(x) * kChunk;
          if (periodic) {
            const double* pa = prefix.data() + static_cast<std::size_t>(x) * kChunk;
            const double* pb = prefix.data() + static_cast<std::size_t>(x + 2 * rk + 1) * kChunk;
            const double width = 2 * rk + 1;
            for (int y = 0; y < kChunk; ++y) v[y] = static_cast<float>((pb[y] - pa[y]) / width);
          } else {
            const int a = std::max(0, x - rk), b = std::min(cols, x + rk + 1);
            const double* pa = prefix.data() + static_cast<std::size_t>(a) * kChunk;
            const double* pb = prefix.data() + static_cast<std::size_t>(b) * kChunk;
            const double width = b - a;
            for (int y = 0; y < kChunk; ++y) v[y] = static_cast<float>((pb[y] - pa[y]) / width);
          }
        }
      }
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < cols; ++x)
          base[static_cast<std::size_t>(y) * cols + x] =
              line[static_cast<std::size_t>(x) * kChunk + y];
    }
  });
}

// The same down the columns, cut short at the top and bottom; bands of
// columns of every plane, each column summed from the top.
void BlurDownColumns(float* planes, int count, const int* r, int rows, int cols) {
  constexpr int kChunk = 16;
  const int chunks = (cols + kChunk - 1) / kChunk;
  const std::size_t plane = static_cast<std::size_t>(rows) * cols;
  ParallelRows(0, chunks * count, 1, [&](int g0, int g1) {
    std::vector<double> prefix(static_cast<std::size_t>(rows + 1) * kChunk);
    for (int gg = g0; gg < g1; ++gg) {
      const int k = gg / chunks, g = gg % chunks, rk = r[k];
      float* base = planes + k * plane;
      const int x0 = g * kChunk, n = std::min(kChunk, cols - x0);
      for (int pass = 0; pass < 3; ++pass) {
        std::fill(prefix.begin(), prefix.begin() + n, 0.0);
        for (int y = 0; y < rows; ++y) {
          const float* row = base + static_cast<std::size_t>(y) * cols + x0;
          const double* p = prefix.data() + static_cast<std::size_t>(y) * kChunk;
          double* q = prefix.data() + static_cast<std::size_t>(y + 1) * kChunk;
          for (int x = 0; x < n; ++x) q[x] = p[x] + row[x];
        }
        for (int y = 0; y < rows; ++y) {
          const int a = std::max(0, y - rk), b = std::min(rows, y + rk + 1);
          const double* pa = prefix.data() + static_cast<std::size_t>(a) * kChunk;
          const double* pb = prefix.data() + static_cast<std::size_t>(b) * kChunk;
          float* row = base + static_cast<std::size_t>(y) * cols + x0;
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

// The low bands are smooth, so they are found on cells of kCell x kCell
// pixels and read back by linear interpolation: a fraction of the work.
constexpr int kCell = 4;

// Linear interpolation along one axis of n positions from its cells (the
// last one possibly shorter), each position between the centres of two
// cells; round the ends when periodic, else held at the end cells.
struct Lerp {
  int cells = 0;
  std::vector<int> k0, k1;
  std::vector<float> w;  // weight of k1
};
Lerp MakeLerp(int n, bool periodic) {
  Lerp l;
  l.cells = (n + kCell - 1) / kCell;
  auto centre = [&](int k) { return kCell * k + (std::min(kCell, n - kCell * k) - 1) * 0.5; };
  l.k0.resize(static_cast<std::size_t>(n));
  l.k1.resize(l.k0.size());
  l.w.resize(l.k0.size());
  const int last = l.cells - 1;
  int k = 0;
  for (int x = 0; x < n; ++x) {
    while (k < last && centre(k + 1) <= x) ++k;
    double a, b;
    int k0, k1;
    if (x < centre(0)) {
      k0 = last;
      k1 = 0;
      a = centre(last) - n;
      b = centre(0);
    } else if (k == last) {
      k0 = last;
      k1 = 0;
      a = centre(last);
      b = centre(0) + n;
    } else {
      k0 = k;
      k1 = k + 1;
      a = centre(k);
      b = centre(k + 1);
    }
    if (!periodic && (x < centre(0) || k == last)) {
      k0 = k1 = x < centre(0) ? 0 : last;
      a = 0;
      b = 1;
    }
    l.k0[x] = k0;
    l.k1[x] = k1;
    l.w[x] = k0 == k1 ? 0.0f : static_cast<float>((x - a) / (b - a));
  }
  return l;
}

// The two low bands of one overlap strip, on cells: band 0 the low band
// (kLowSigma), band 1 the wide one; each [band][channel][row][col]. Rows and
// columns are cells of the strip's own two axes.
struct Bands {
  int rows = 0, cols = 0;
  Lerp down, across;
  Uninitialised<float> v;
  // Kept when the cut is to be found: each cell's mean of d over its pixels
  // before the blurs ([ch][row][col]), and its mean of |d|^2 (the channels
  // summed; [row][col]).
  Uninitialised<float> means, energy;
  std::size_t Plane() const { return static_cast<std::size_t>(rows) * cols; }
  float* At(int band, int ch) { return v.data() + (band * 3 + ch) * Plane(); }
  const float* At(int band, int ch) const { return v.data() + (band * 3 + ch) * Plane(); }
  // Both bands at full-resolution row y, for every cell column: out[band][ch][col].
  void Row(int y, float* out) const {
    const int r0 = down.k0[y], r1 = down.k1[y];
    const float w = down.w[y];
    for (int b = 0; b < 2; ++b)
      for (int ch = 0; ch < 3; ++ch) {
        const float* p0 = At(b, ch) + static_cast<std::size_t>(r0) * cols;
        const float* p1 = At(b, ch) + static_cast<std::size_t>(r1) * cols;
        float* o = out + (b * 3 + ch) * cols;
        for (int c = 0; c < cols; ++c) o[c] = p0[c] + w * (p1[c] - p0[c]);
      }
  }
  // Row's cells c0 .. c1 alone (the rest of `out` left as it is).
  void RowPart(int y, int c0, int c1, float* out) const {
    const int r0 = down.k0[y], r1 = down.k1[y];
    const float w = down.w[y];
    for (int b = 0; b < 2; ++b)
      for (int ch = 0; ch < 3; ++ch) {
        const float* p0 = At(b, ch) + static_cast<std::size_t>(r0) * cols;
        const float* p1 = At(b, ch) + static_cast<std::size_t>(r1) * cols;
        float* o = out + (b * 3 + ch) * cols;
        for (int c = c0; c <= c1; ++c) o[c] = p0[c] + w * (p1[c] - p0[c]);
      }
  }
  // Band 0 in channel ch at full-resolution (y, x), as Row and then At give
  // it.
  float Low(int ch, int y, int x) const {
    const float* p0 = At(0, ch) + static_cast<std::size_t>(down.k0[y]) * cols;
    const float* p1 = At(0, ch) + static_cast<std::size_t>(down.k1[y]) * cols;
    const float w = down.w[y];
    const int c0 = across.k0[x], c1 = across.k1[x];
    const float a = p0[c0] + w * (p1[c0] - p0[c0]);
    const float b = p0[c1] + w * (p1[c1] - p0[c1]);
    return a + across.w[x] * (b - a);
  }
  // From a Row: the value at full-resolution column x.
  float At(const float* row, int band, int ch, int x) const {
    const float* o = row + (band * 3 + ch) * cols;
    const float a = o[across.k0[x]];
    return a + across.w[x] * (o[across.k1[x]] - a);
  }
};

// Cells of rows x cols pixels of differences; `diff(y, sums, squares)` adds
// row y's differences (cols of them, three channels, sums[ch][x]) and, unless
// squares is null, their squared norms (squares[x]); the cells are their
// means; then both blurs. Columns go round when `periodic`. With
// `energy`, the cells' means and mean squares are kept too.
template <class Diff>
Bands MakeBands(int rows, int cols, bool periodic, bool energy, const Diff& diff) {
  Bands b;
  b.down = MakeLerp(rows, false);
  b.across = MakeLerp(cols, periodic);
  b.rows = b.down.cells;
  b.cols = b.across.cells;
  // Every cell is written below, on the pool (which also first touches the
  // pages there, not in a zeroing pass on one thread).
  b.v = Uninitialised<float>(6 * b.Plane());
  if (energy) {
    b.energy = Uninitialised<float>(b.Plane());
    b.means = Uninitialised<float>(3 * b.Plane());
  }
  ParallelRows(0, b.rows, 1, [&](int r0, int r1) {
    std::vector<float> line = Floats(3 * static_cast<std::size_t>(cols));
    std::vector<float> squares = Floats(energy ? static_cast<std::size_t>(cols) : 0);
    for (int r = r0; r < r1; ++r) {
      const int y0 = r * kCell, y1 = std::min(rows, y0 + kCell);
      std::fill(line.begin(), line.end(), 0.0f);
      std::fill(squares.begin(), squares.end(), 0.0f);
      for (int y = y0; y < y1; ++y) diff(y, line.data(), energy ? squares.data() : nullptr);
      for (int ch = 0; ch < 3; ++ch) {
        float* cell = b.At(0, ch) + static_cast<std::size_t>(r) * b.cols;
        const float* l = line.data() + static_cast<std::size_t>(ch) * cols;
        for (int c = 0; c < b.cols; ++c) {
          const int x0 = c * kCell, x1 = std::min(cols, x0 + kCell);
          float sum = 0;
          for (int x = x0; x < x1; ++x) sum += l[x];
          cell[c] = sum / static_cast<float>((x1 - x0) * (y1 - y0));
        }
        // The wide band starts from the same means, and they are kept.
        std::copy(cell, cell + b.cols, cell + 3 * b.Plane());
        if (energy) {
          std::copy(cell, cell + b.cols,
                    b.means.data() + ch * b.Plane() + static_cast<std::size_t>(r) * b.cols);
        }
      }
      if (!energy) continue;
      float* cell = b.energy.data() + static_cast<std::size_t>(r) * b.cols;
      for (int c = 0; c < b.cols; ++c) {
        const int x0 = c * kCell, x1 = std::min(cols, x0 + kCell);
        float sum = 0;
        for (int x = x0; x < x1; ++x) sum += squares[static_cast<std::size_t>(x)];
        cell[c] = sum / static_cast<float>((x1 - x0) * (y1 - y0));
      }
    }
  });
  const int r0 = std::max(1, static_cast<int>(std::lround(BoxRadius(kSig1) / double(kCell))));
  const int r1 = std::max(1, static_cast<int>(std::lround(BoxRadius(kSig2) / double(kCell))));
  const int radii[6] = {r0, r0, r0, r1, r1, r1};
  BlurAlongRows(b.v.data(), 6, radii, b.rows, b.cols, periodic);
  BlurDownColumns(b.v.data(), 6, radii, b.rows, b.cols);
  return b;
}

// The blocks' colour differences b - a, as [ch][i] planes of n.
template <class Px>
[[gnu::always_inline]] inline void DifferencesOf(const Px* __restrict b, const Px* __restrict a,
                                                 float* __restrict d, int n) {
  for (int ch = 0; ch < 3; ++ch) {
    float* dc = d + static_cast<std::size_t>(ch) * n;
    for (int i = 0; i < n; ++i) dc[i] = Channel(b[i], ch) - Channel(a[i], ch);
  }
}
SW_VECTOR_CLONES void Differences(const std::uint32_t* b, const std::uint32_t* a, float* d, int n) {
  DifferencesOf(b, a, d, n);
}
SW_VECTOR_CLONES void Differences(const std::uint64_t* b, const std::uint64_t* a, float* d, int n) {
  DifferencesOf(b, a, d, n);
}
// The same added to sums (also [ch][i]) and, unless squares is null, their
// squared norms to squares[i].
template <class Px>
[[gnu::always_inline]] inline void AddDifferencesOf(const Px* __restrict b, const Px* __restrict a,
                                                    float* __restrict sums,
                                                    float* __restrict squares, int n) {
  for (int ch = 0; ch < 3; ++ch) {
    float* s = sums + static_cast<std::size_t>(ch) * n;
    for (int i = 0; i < n; ++i) s[i] += Channel(b[i], ch) - Channel(a[i], ch);
  }
  if (squares == nullptr) return;
  for (int i = 0; i < n; ++i) {
    const float r = Channel(b[i], 0) - Channel(a[i], 0);
    const float g = Channel(b[i], 1) - Channel(a[i], 1);
    const float u = Channel(b[i], 2) - Channel(a[i], 2);
    squares[i] += r * r + g * g + u * u;
  }
}
SW_VECTOR_CLONES void AddDifferences(const std::uint32_t* b, const std::uint32_t* a, float* sums,
                                     float* squares, int n) {
  AddDifferencesOf(b, a, sums, squares, n);
}
SW_VECTOR_CLONES void AddDifferences(const std::uint64_t* b, const std::uint64_t* a, float* sums,
                                     float* squares, int n) {
  AddDifferencesOf(b, a, sums, squares, n);
}

// A band's cells read back at n positions (as Bands::At reads one).
SW_VECTOR_CLONES void Expand(const float* __restrict cells, const int* __restrict k0,
                             const int* __restrict k1, const float* __restrict w,
                             float* __restrict out, int n) {
  for (int x = 0; x < n; ++x) {
    const float a = cells[k0[x]];
    out[x] = a + w[x] * (cells[k1[x]] - a);
  }
}

// One line of a strip's cut costs: out[i] = sum over the channels of
// h * h + kAlpha * l * l, h = d - l (d the blocks' difference, l its low
// band; [ch][i] planes of n), scaled to 8-bit units; the channels added in
// order, as a pixel at a time would.
SW_VECTOR_CLONES void CostLine(const float* __restrict d, const float* __restrict l,
                               float* __restrict out, int n, float scale) {
  for (int i = 0; i < n; ++i) out[i] = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const float* dc = d + static_cast<std::size_t>(ch) * n;
    const float* lc = l + static_cast<std::size_t>(ch) * n;
    for (int i = 0; i < n; ++i) {
      const float h = dc[i] - lc[i];
      out[i] += h * h + kAlpha * lc[i] * lc[i];
    }
  }
  for (int i = 0; i < n; ++i) out[i] = out[i] * scale * scale;
}

// One pair's cut cost, as CostLine gives it.
inline float PairCost(const float* d, const float* l, float scale) {
  float out = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const float h = d[ch] - l[ch];
    out += h * h + kAlpha * l[ch] * l[ch];
  }
  return out * scale * scale;
}

// One step of the path's dynamic programming over n states (acc padded
// with infinity at -1 and n): straight on first, then from below, then from
// above, so equal costs always go the same way. e holds the pair costs from
// the first state's pair - 1 on. Four states at a time in vector registers
// (the same sums in the same order as one at a time), the rest one by one.
using V4d = double __attribute__((vector_size(32)));
using V4l = long long __attribute__((vector_size(32)));
using V4f = float __attribute__((vector_size(16)));
using V4c = signed char __attribute__((vector_size(4)));

SW_VECTOR_CLONES void Step(const double* __restrict acc, double* __restrict next,
                           std::int8_t* __restrict step, const float* __restrict e,
                           const double* __restrict pull, int n) {
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    V4d a, b, c, pl;
    V4f e0, e1;
    std::memcpy(&a, acc + k, sizeof a);
    std::memcpy(&b, acc + k - 1, sizeof b);
    std::memcpy(&c, acc + k + 1, sizeof c);
    std::memcpy(&pl, pull + k, sizeof pl);
    std::memcpy(&e0, e + k, sizeof e0);
    std::memcpy(&e1, e + k + 1, sizeof e1);
    const V4l below = b < a;
    V4d best = below ? b : a;
    const V4l above = c < best;
    best = above ? c : best;
    const V4l from = above ? V4l{} + 1 : below;  // below is -1 where true
    const V4c from8 = __builtin_convertvector(from, V4c);
    std::memcpy(step + k, &from8, sizeof from8);
    const V4d sum =
        best + ((__builtin_convertvector(e0, V4d) + __builtin_convertvector(e1, V4d)) + pl);
    std::memcpy(next + k, &sum, sizeof sum);
  }
  for (; k < n; ++k) {
    const double a = acc[k], b = acc[k - 1], c = acc[k + 1];
    double best = a;
    std::int8_t from = 0;
    best = b < best ? b : best;
    from = b < a ? -1 : from;
    from = c < best ? 1 : from;
    best = c < best ? c : best;
    step[k] = from;
    next[k] = best + (static_cast<double>(e[k]) + e[k + 1] + pull[k]);
  }
}

// The cheapest path through `lines` lines of `o` pair costs e (line-major):
// one cut c in [lo, hi] a line, moving at most one a line. The cost of c is
// e(c - 1) + e(c), plus the pull towards the middle. `cyclic`: the last
// line's cut is also within one of the first's (the lines go round).
std::vector<int> FindPath(const Uninitialised<float>& e, int lines, const Axis& a, bool cyclic) {
  const int o = a.o, lo = a.lo, hi = a.hi;
  std::vector<int> path(static_cast<std::size_t>(lines), lo);
  if (lo == hi || lines == 0) return path;
  const int n = hi - lo + 1;
  // The mean cost: each line summed alone (on the pool), then the lines in
  // order, so the sum never depends on the number of threads.
  std::vector<double> sums(static_cast<std::size_t>(lines));
  ParallelRows(0, lines, BandRows(static_cast<std::size_t>(o) * 4), [&](int s0, int s1) {
    for (int s = s0; s < s1; ++s) {
      const float* row = e.data() + static_cast<std::size_t>(s) * o;
      double sum = 0;
      for (int i = 0; i < o; ++i) sum += row[i];
      sums[static_cast<std::size_t>(s)] = sum;
    }
  });
  double mean = 0;
  for (double v : sums) mean += v;
  mean = 2 * mean / static_cast<double>(e.size());
  const double mid = 0.5 * (lo + hi), half = std::max(1.0, 0.5 * (hi - lo));
  std::vector<double> pull(static_cast<std::size_t>(n));
  // A cut on the tile's own wrap (possible only when the region holds more
  // than two tiles) is barred: the wrap stays a continuation.
  constexpr double kBarred = 1e30;
  for (int k = 0; k < n; ++k) {
    const double z = (lo + k - mid) / half;
    pull[k] = Mod(lo + k + a.align, a.D) == 0 ? kBarred : kPull * mean * z * z;
  }
  auto cost = [&](int line, int k) {
    const float* row = e.data() + static_cast<std::size_t>(line) * o;
    return static_cast<double>(row[lo + k - 1]) + row[lo + k] + pull[k];
  };
  Uninitialised<std::int8_t> step(static_cast<std::size_t>(lines) * n);
  // Padded with a never-taken value at both ends, so every state has two
  // neighbours.
  std::vector<double> accPad(static_cast<std::size_t>(n) + 2), nextPad(accPad.size());
  accPad.front() = accPad.back() = nextPad.front() = nextPad.back() =
      std::numeric_limits<double>::infinity();
  double* acc = accPad.data() + 1;
  double* next = nextPad.data() + 1;
  constexpr double kNever = std::numeric_limits<double>::infinity();

  // Lines in the order order(0), order(1), ...; the first line's cut fixed
  // to `start` when it is not negative. Returns the path's cut per step.
  auto solve = [&](int first, int start, int endNear) {
    auto line = [&](int s) { return (first + s) % lines; };
    for (int k = 0; k < n; ++k) {
      acc[k] = start < 0 || k == start - lo ? cost(line(0), k) : kNever;
    }
    for (int s = 1; s < lines; ++s) {
      Step(acc, next, step.data() + static_cast<std::size_t>(s) * n,
           e.data() + static_cast<std::size_t>(line(s)) * o + lo - 1, pull.data(), n);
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

// The cheapest path through `lines` lines where line s may take the cuts
// [first[s], first[s] + width) at costs cost[s * width + k] (+ pull[k] when
// given; infinite where never): moving at most one a line, equal costs going
// straight on first, then down, then up, as Step does. `cyclic`: the last
// line's cut is also within one of the first's.
std::vector<int> CorridorPath(int lines, const std::vector<int>& first, int width,
                              const std::vector<double>& cost, bool cyclic,
                              const double* pull = nullptr) {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  // Padded with never-taken states, so that a corridor moved by less than
  // kPad - 1 reads its neighbours without a test.
  constexpr int kPad = 16;
  std::vector<double> accPad(static_cast<std::size_t>(width) + 2 * kPad, kNever);
  std::vector<double> nextPad(accPad.size(), kNever);
  double* acc = accPad.data() + kPad;
  double* next = nextPad.data() + kPad;
  std::vector<std::int8_t> step(static_cast<std::size_t>(lines) * width);
  auto costAt = [&](int l, int k) {
    const double c = cost[static_cast<std::size_t>(l) * width + k];
    return pull != nullptr ? c + pull[k] : c;
  };
  auto solve = [&](int head, int start, int endNear) {
    auto line = [&](int s) { return (head + s) % lines; };
    for (int k = 0; k < width; ++k) {
      acc[k] = start < 0 || first[line(0)] + k == start ? costAt(line(0), k) : kNever;
    }
    for (int s = 1; s < lines; ++s) {
      const int l = line(s), shift = first[l] - first[line(s - 1)];
      std::int8_t* st = step.data() + static_cast<std::size_t>(s) * width;
      const bool near = shift > -(kPad - 1) && shift < kPad - 1;
      for (int k = 0; k < width; ++k) {
        const int kp = k + shift;
        double a, b, u;
        if (near) {
          a = acc[kp];
          b = acc[kp - 1];
          u = acc[kp + 1];
        } else {
          auto at = [&](int i) { return i >= 0 && i < width ? acc[i] : kNever; };
          a = at(kp);
          b = at(kp - 1);
          u = at(kp + 1);
        }
        // Selects, not branches: which way is cheaper is not predictable.
        const bool down = b < a;
        double best = down ? b : a;
        int from = down ? -1 : 0;
        const bool up = u < best;
        best = up ? u : best;
        from = up ? 1 : from;
        st[k] = static_cast<std::int8_t>(from);
        next[k] = best + costAt(l, k);
      }
      std::swap(acc, next);
    }
    const int last = line(lines - 1);
    int end = -1;
    for (int pass = 0; pass < 2 && end < 0; ++pass)
      for (int k = 0; k < width; ++k) {
        if (acc[k] == kNever) continue;
        if (pass == 0 && endNear >= 0 && std::abs(first[last] + k - endNear) > 1) continue;
        if (end < 0 || acc[k] < acc[end]) end = k;
      }
    if (end < 0) end = 0;
    std::vector<int> cut(static_cast<std::size_t>(lines));
    for (int s = lines - 1, k = end; s >= 0; --s) {
      const int l = line(s);
      cut[l] = first[l] + k;
      if (s > 0) k = cut[l] + step[static_cast<std::size_t>(s) * width + k] - first[line(s - 1)];
    }
    return cut;
  };
  std::vector<int> path = solve(0, -1, -1);
  if (!cyclic || lines < 2) return path;
  // Round the lines: start where the open path's cut is cheapest, keep its
  // cut there, and end next to it.
  int head = 0;
  double cheapest = kNever;
  for (int s = 0; s < lines; ++s) {
    const double c = costAt(s, path[s] - first[s]);
    if (c < cheapest) {
      cheapest = c;
      head = s;
    }
  }
  return solve(head, path[head], path[head]);
}

// Strips with more cuts than this are solved coarse to fine (below); smaller
// ones exactly over every cut.
constexpr int kExactStates = 128;
// The coarse cells' side in pixels (two band cells), and how far the fine
// path may stray from the coarse one, each side.
constexpr int kCoarse = 2 * kCell;
constexpr int kCorridor = 12;

// The path of a large strip. First on coarse cells: each cell's cost is its
// pixels' mean of |d - l|^2 + kAlpha |l|^2 (from the bands' cell means and
// mean squares, l taken as constant over a band cell), the path found
// exactly over every cell; then at full resolution, exactly, within
// kCorridor cuts of it, the pair costs worked out only there
// (`pairCosts(line, i0, n, out)` writes e(i0 .. i0 + n - 1) of one line).
// The bands' rows run along the lines, or across them when `transposed`.
template <class PairCosts>
std::vector<int> FindPathCoarse(const Bands& b, bool transposed, int lines, const Axis& a,
                                bool cyclic, float scale, const PairCosts& pairCosts) {
  const int lo = a.lo, hi = a.hi, o = a.o;
  // Coarse: lines of kCoarse / kCell line cells, states of as many state
  // cells, those reaching into [lo, hi]. A band cell's cost is found from
  // its statistics; the coarse cells' means and each coarse line's sum are
  // made on the pool, the sums then added in order.
  constexpr int g = kCoarse / kCell;
  const int lineCells = transposed ? b.cols : b.rows;
  const int stateCells = transposed ? b.rows : b.cols;
  const int coarseLines = (lineCells + g - 1) / g;
  const int k0 = lo / kCoarse, k1 = hi / kCoarse, width = k1 - k0 + 1;
  std::vector<double> coarse(static_cast<std::size_t>(coarseLines) * width);
  std::vector<double> lineSums(static_cast<std::size_t>(coarseLines));
  std::vector<int> lineCounts(lineSums.size());
  ParallelRows(0, coarseLines, 8, [&](int P0, int P1) {
    for (int P = P0; P < P1; ++P) {
      double total = 0;
      int cells = 0;
      for (int K = k0; K <= k1; ++K) {
        double sum = 0;
        int count = 0;
        for (int lc = P * g; lc < std::min(lineCells, P * g + g); ++lc)
          for (int sc = K * g; sc < std::min(stateCells, K * g + g); ++sc, ++count) {
            const std::size_t at = transposed ? static_cast<std::size_t>(sc) * b.cols + lc
                                              : static_cast<std::size_t>(lc) * b.cols + sc;
            double v = b.energy[at];
            for (int ch = 0; ch < 3; ++ch) {
              const double l = b.At(0, ch)[at], m = b.means[ch * b.Plane() + at];
              v += -2 * l * m + (1 + kAlpha) * l * l;
            }
            sum += std::max(0.0, v) * scale * scale;
          }
        coarse[static_cast<std::size_t>(P) * width + (K - k0)] = 2 * sum / std::max(1, count);
        total += sum;
        cells += count;
      }
      lineSums[static_cast<std::size_t>(P)] = total;
      lineCounts[static_cast<std::size_t>(P)] = cells;
    }
  });
  double mean = 0;
  long long counted = 0;
  for (int P = 0; P < coarseLines; ++P) {
    mean += lineSums[static_cast<std::size_t>(P)];
    counted += lineCounts[static_cast<std::size_t>(P)];
  }
  mean = 2 * mean / static_cast<double>(std::max(1LL, counted));
  const double mid = 0.5 * (lo + hi), half = std::max(1.0, 0.5 * (hi - lo));
  auto pull = [&](double c) {
    const double z = (c - mid) / half;
    return kPull * mean * z * z;
  };
  std::vector<double> coarsePull(static_cast<std::size_t>(width));
  for (int K = k0; K <= k1; ++K) {
    coarsePull[K - k0] = pull(std::clamp(K * kCoarse + 0.5 * kCoarse, double(lo), double(hi)));
  }
  const std::vector<int> coarsePath =
      CorridorPath(coarseLines, std::vector<int>(static_cast<std::size_t>(coarseLines), k0), width,
                   coarse, cyclic, coarsePull.data());

  // Fine: the corridor round each line's coarse cell.
  constexpr int fine = 2 * kCorridor + 1;
  constexpr double kNever = std::numeric_limits<double>::infinity();
  constexpr double kBarred = 1e30;
  std::vector<int> first(static_cast<std::size_t>(lines));
  std::vector<double> cost(static_cast<std::size_t>(lines) * fine);
  ParallelRows(0, lines, 64, [&](int s0, int s1) {
    std::vector<float> e(fine + 1);
    for (int s = s0; s < s1; ++s) {
      const int K = coarsePath[static_cast<std::size_t>(s / kCoarse)];
      const int centre = std::clamp(K * kCoarse + kCoarse / 2, lo, hi);
      const int f = centre - kCorridor;
      first[static_cast<std::size_t>(s)] = f;
      // Pairs f - 1 .. f + fine - 1, those inside the overlap.
      const int i0 = std::max(0, f - 1), i1 = std::min(o, f + fine);
      pairCosts(s, i0, i1 - i0, e.data() + (i0 - (f - 1)));
      double* out = cost.data() + static_cast<std::size_t>(s) * fine;
      for (int k = 0; k < fine; ++k) {
        const int c = f + k;
        if (c < lo || c > hi) {
          out[k] = kNever;
        } else if (Mod(c + a.align, a.D) == 0) {
          out[k] = kBarred;
        } else {
          out[k] = static_cast<double>(e[k]) + e[k + 1] + pull(c);
        }
      }
    }
  });
  return CorridorPath(lines, first, fine, cost, cyclic);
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
  const int ox = ax.o, oy = ay.o;
  const float scale = kBits<Px> == 8 ? 1.0f : 1.0f / 257.0f;  // costs in 8-bit units
  if (bar != nullptr) Advance(*bar, source.Height() - p.Sy);
  auto regionRow = [&](int j) { return source.Row(p.Oy + j) + p.Ox; };

  // Large strips' paths are found coarse to fine, from the bands' cell
  // statistics.
  const bool findX = given == nullptr && ax.hi - ax.lo + 1 > kExactStates;
  const bool findY = given == nullptr && ay.hi - ay.lo + 1 > kExactStates;

  // Across: the bands of the overlap of each region row with the one Dx on,
  // on rows j and pairs i.
  Bands bx;
  if (ox > 0) {
    bx = MakeBands(Sy, ox, false, findX, [&](int j, float* sums, float* squares) {
      const Px* row = regionRow(j);
      AddDifferences(row + Dx, row, sums, squares, ox);
    });
  }
  const std::size_t rowFloats = 6 * static_cast<std::size_t>(std::max(bx.cols, 1));
  if (given != nullptr) {
    cut.columnStart_ = given->columnStart_;
  } else if (ax.lo == ax.hi) {
    cut.columnStart_.assign(static_cast<std::size_t>(Sy), ax.lo);
  } else if (findX) {
    cut.columnStart_ =
        FindPathCoarse(bx, false, Sy, ax, false, scale, [&](int j, int i0, int n, float* out) {
          const Px* row = regionRow(j);
          for (int i = i0; i < i0 + n; ++i) {
            float d[3], l[3];
            for (int ch = 0; ch < 3; ++ch) {
              d[ch] = Channel(row[i + Dx], ch) - Channel(row[i], ch);
              l[ch] = bx.Low(ch, j, i);
            }
            out[i - i0] = PairCost(d, l, scale);
          }
        });
  } else {
    Uninitialised<float> e(static_cast<std::size_t>(ox) * Sy);
    ParallelRows(0, Sy, BandRows(static_cast<std::size_t>(ox) * 24), [&](int j0, int j1) {
      std::vector<float> low(rowFloats), d(3 * static_cast<std::size_t>(ox)), l(d.size());
      for (int j = j0; j < j1; ++j) {
        const Px* row = regionRow(j);
        bx.Row(j, low.data());
        Differences(row + Dx, row, d.data(), ox);
        for (int ch = 0; ch < 3; ++ch) {
          Expand(low.data() + static_cast<std::size_t>(ch) * bx.cols, bx.across.k0.data(),
                 bx.across.k1.data(), bx.across.w.data(),
                 l.data() + static_cast<std::size_t>(ch) * ox, ox);
        }
        CostLine(d.data(), l.data(), e.data() + static_cast<std::size_t>(j) * ox, ox, scale);
      }
    });
    cut.columnStart_ = FindPath(e, Sy, ax, false);
  }

  // The faded pixels of each region row's cut (pairs [c - left, c + right)
  // of its wide fade), made once: every folded row below is then two copies
  // and these.
  constexpr std::size_t kFadeSpan = 2 * kWideCap;
  // Each row's span is written before it is read.
  Uninitialised<Px> faded(ox > 0 ? static_cast<std::size_t>(Sy) * kFadeSpan : 0);
  if (ox > 0) {
    const FadeWeights weights = MakeFadeWeights(ax, cut.columnStart_);
    const std::vector<int>& weightsAt = weights.at;
    const std::vector<float>&midWeights = weights.mid, &wideWeights = weights.wide;
    ParallelRows(0, Sy, BandRows(kFadeSpan * 64), [&](int j0, int j1) {
      std::vector<float> low(rowFloats);
      for (int j = j0; j < j1; ++j) {
        const Px* row = regionRow(j);
        const int c = cut.columnStart_[static_cast<std::size_t>(j)];
        const Fade f = FadeAt(ax, c, kWideCap);
        Px* out = faded.data() + static_cast<std::size_t>(j) * kFadeSpan;
        // Only the cells these pairs read (the strip does not go round).
        bx.RowPart(j, bx.across.k0[static_cast<std::size_t>(c - f.left)],
                   bx.across.k1[static_cast<std::size_t>(c + f.right - 1)], low.data());
        const float* mids = midWeights.data() + weightsAt[static_cast<std::size_t>(c)];
        const float* wides = wideWeights.data() + weightsAt[static_cast<std::size_t>(c)];
        for (int i = c - f.left; i < c + f.right; ++i) {
          const float mid = mids[i - (c - f.left)], wide = wides[i - (c - f.left)];
          float l[3], w[3];
          for (int ch = 0; ch < 3; ++ch) {
            l[ch] = bx.At(low.data(), 0, ch, i);
            w[ch] = bx.At(low.data(), 1, ch, i);
          }
          out[i - (c - f.left)] = i >= c ? Corrected(row[i], mid, wide, l, w)
                                         : Corrected(row[i + Dx], mid - 1.0f, wide - 1.0f, l, w);
        }
      }
    });
  }

  // Region row j folded across into Dx pixels (tile columns): continuous
  // across the wrap, the cut's low bands faded.
  // With `shift`, tile column t is written at (t + shift) mod Dx.
  auto across = [&](int j, Px* out, int shift = 0) {
    const Px* row = regionRow(j);
    const int c = cut.columnStart_[static_cast<std::size_t>(j)];
    // Region columns [c, c + Dx) from tile column (c + align) mod Dx on.
    const int t0 = Mod(c + ax.align + shift, Dx);
    std::memcpy(out + t0, row + c, static_cast<std::size_t>(Dx - t0) * sizeof(Px));
    std::memcpy(out, row + c + (Dx - t0), static_cast<std::size_t>(t0) * sizeof(Px));
    if (ox == 0) return;
    const Fade f = FadeAt(ax, c, kWideCap);
    const Px* in = faded.data() + static_cast<std::size_t>(j) * kFadeSpan;
    for (int i = c - f.left; i < c + f.right; ++i)
      out[Mod(i + ax.align + shift, Dx)] = in[i - (c - f.left)];
  };

  // One pixel of what `across` gives.
  auto acrossAt = [&](int j, int t) {
    const Px* row = regionRow(j);
    const int c = cut.columnStart_[static_cast<std::size_t>(j)];
    if (ox > 0) {
      const Fade f = FadeAt(ax, c, kWideCap);
      const int i = (c - f.left) + Mod(t - ax.align - (c - f.left), Dx);
      if (i < c + f.right)
        return faded[static_cast<std::size_t>(j) * kFadeSpan + (i - (c - f.left))];
    }
    return row[c + Mod(t - ax.align - c, Dx)];
  };

  // Down: the same over the folded rows, tile columns being the lines (they
  // go round): bands on pair rows q and tile columns t.
  Bands by;
  if (oy > 0) {
    by = MakeBands(oy, Dx, true, findY, [&](int q, float* sums, float* squares) {
      thread_local std::vector<Px> a, b;
      a.resize(static_cast<std::size_t>(Dx));
      b.resize(a.size());
      across(q, a.data());
      across(q + Dy, b.data());
      AddDifferences(b.data(), a.data(), sums, squares, Dx);
    });
  }
  const std::size_t rowFloatsY = 6 * static_cast<std::size_t>(std::max(by.cols, 1));
  if (given != nullptr) {
    cut.rowStart_ = given->rowStart_;
  } else if (ay.lo == ay.hi) {
    cut.rowStart_.assign(static_cast<std::size_t>(Dx), ay.lo);
  } else if (findY) {
    cut.rowStart_ =
        FindPathCoarse(by, true, Dx, ay, true, scale, [&](int t, int q0, int n, float* out) {
          for (int q = q0; q < q0 + n; ++q) {
            const Px near = acrossAt(q, t), far = acrossAt(q + Dy, t);
            float d[3], l[3];
            for (int ch = 0; ch < 3; ++ch) {
              d[ch] = Channel(far, ch) - Channel(near, ch);
              l[ch] = by.Low(ch, q, t);
            }
            out[q - q0] = PairCost(d, l, scale);
          }
        });
  } else {
    // Costs by blocks of pair rows, each block turned into the lines by
    // tile column that the path runs along.
    Uninitialised<float> e(static_cast<std::size_t>(oy) * Dx);
    constexpr int kBlock = 16;
    ParallelRows(0, (oy + kBlock - 1) / kBlock, 1, [&](int g0, int g1) {
      std::vector<Px> a(static_cast<std::size_t>(Dx)), b(a.size());
      std::vector<float> lowY(rowFloatsY);
      std::vector<float> d(3 * static_cast<std::size_t>(Dx)), l(d.size());
      std::vector<float> block(static_cast<std::size_t>(kBlock) * Dx);
      for (int g = g0; g < g1; ++g) {
        const int q0 = g * kBlock, q1 = std::min(oy, q0 + kBlock);
        for (int q = q0; q < q1; ++q) {
          across(q, a.data());
          across(q + Dy, b.data());
          by.Row(q, lowY.data());
          Differences(b.data(), a.data(), d.data(), Dx);
          for (int ch = 0; ch < 3; ++ch) {
            Expand(lowY.data() + static_cast<std::size_t>(ch) * by.cols, by.across.k0.data(),
                   by.across.k1.data(), by.across.w.data(),
                   l.data() + static_cast<std::size_t>(ch) * Dx, Dx);
          }
          CostLine(d.data(), l.data(), block.data() + static_cast<std::size_t>(q - q0) * Dx, Dx,
                   scale);
        }
        for (int t = 0; t < Dx; ++t)
          for (int q = q0; q < q1; ++q)
            e[static_cast<std::size_t>(t) * oy + q] =
                block[static_cast<std::size_t>(q - q0) * Dx + t];
      }
    });
    cut.rowStart_ = FindPath(e, Dx, ay, true);
  }
  if (given != nullptr) {
    cut.softAcross_ = given->softAcross_;
    cut.softDown_ = given->softDown_;
  } else {
    // How hard each place of the cut is, from the region pixels the tile
    // shows on each side of it (their fine grain; the fades change little of
    // it).
    Px was[6];
    constexpr int kNeeds = 4 * kSoftLines;  // as SoftenCut: a tile this wide at least
    if (ox > 0 && Dx >= kNeeds) {
      cut.softAcross_.resize(static_cast<std::size_t>(Sy));
      for (int j = 0; j < Sy; ++j) {
        const Px* row = regionRow(j);
        const int c = cut.columnStart_[static_cast<std::size_t>(j)];
        for (int k = 0; k < 3; ++k) {
          was[k] = row[c + Dx - 3 + k];
          was[3 + k] = row[c + k];
        }
        cut.softAcross_[static_cast<std::size_t>(j)] = SoftAmount(was);
      }
    }
    if (oy > 0 && Dy >= kNeeds) {
      cut.softDown_.resize(static_cast<std::size_t>(Dx));
      auto shown = [&](int rho, int t) {
        const int c = cut.columnStart_[static_cast<std::size_t>(rho)];
        return regionRow(rho)[c + Mod(t - ax.align - c, Dx)];
      };
      for (int t = 0; t < Dx; ++t) {
        const int r = cut.rowStart_[static_cast<std::size_t>(t)];
        for (int k = 0; k < 3; ++k) {
          was[k] = shown(r + Dy - 3 + k, t);
          was[3 + k] = shown(r + k, t);
        }
        cut.softDown_[static_cast<std::size_t>(t)] = SoftAmount(was);
      }
    }
  }
  if (bar == nullptr) return cut;

  destination.SetWidth(Dx);
  destination.SetHeight(Dy);
  destination.SetHasAlpha(source.HasAlpha());
  const int mx = p.Mx % Dx, my = p.My % Dy;
  int highest = 0;  // the largest row start: rows u below it also need row u + Dy
  for (int r : cut.rowStart_) highest = std::max(highest, r);
  std::vector<Fade> fades(static_cast<std::size_t>(Dx));
  for (int t = 0; t < Dx; ++t)
    fades[t] = FadeAt(ay, cut.rowStart_[static_cast<std::size_t>(t)], kWideCap);
  // Rows u from here on take every column from row u itself, unfaded (a row
  // at or past r + right of its column's cut r needs neither the later row
  // nor a fade, its pair u - Dy lying before the fade).
  int plainFrom = 0;
  for (int t = 0; t < Dx; ++t) {
    plainFrom = std::max(plainFrom, cut.rowStart_[static_cast<std::size_t>(t)] + fades[t].right);
  }
  const FadeWeights weights = MakeFadeWeights(ay, cut.rowStart_);
  const std::vector<int>& weightsAt = weights.at;
  const std::vector<float>&midWeights = weights.mid, &wideWeights = weights.wide;
  const bool simple = oy > 0 && oy < Dy;
  std::vector<int> rows(cut.rowStart_), fadeFrom(rows.size()), fadeSpan(rows.size());
  for (int t = 0; t < Dx; ++t) {
    fadeFrom[t] = rows[t] - fades[t].left;
    fadeSpan[t] = fades[t].left + fades[t].right;
  }
  ParallelRows(0, Dy, BandRows(static_cast<std::size_t>(Dx) * sizeof(Px) * 3), [&](int y0, int y1) {
    std::vector<Px> line(static_cast<std::size_t>(Dx)), near(line.size()), far(line.size());
    std::vector<float> lowY(rowFloatsY), lowFar(rowFloatsY);
    int farRow = -1;  // the pair row lowFar holds
    for (int ty = y0; ty < y1; ++ty) {
      const int u = Mod(ty - ay.align, Dy);
      Px* dst = destination.Row((ty + my) % Dy);
      if (u >= plainFrom) {
        // Past every column's cut and fade: the folded row as it is.
        across(u, dst, mx);
        continue;
      }
      across(u, near.data());
      const bool twoRows = u < highest && u + Dy < Sy;
      if (twoRows) across(u + Dy, far.data());
      if (simple) {
        // Less than two tiles' worth down: the pair of row u is u itself,
        // and a column takes the later row above its cut.
        bool haveLow = false;
        auto pixel = [&](int t) {
          const int r = rows[static_cast<std::size_t>(t)];
          Px px = u >= r ? near[static_cast<std::size_t>(t)] : far[static_cast<std::size_t>(t)];
          const auto k = static_cast<unsigned>(u - fadeFrom[static_cast<std::size_t>(t)]);
          if (k >= static_cast<unsigned>(fadeSpan[static_cast<std::size_t>(t)])) return px;
          if (!haveLow) {
            by.Row(u, lowY.data());
            haveLow = true;
          }
          const std::size_t at =
              static_cast<std::size_t>(weightsAt[static_cast<std::size_t>(r)]) + k;
          const float side = u >= r ? 0.0f : 1.0f;
          float l[3], w[3];
          for (int ch = 0; ch < 3; ++ch) {
            l[ch] = by.At(lowY.data(), 0, ch, t);
            w[ch] = by.At(lowY.data(), 1, ch, t);
          }
          return Corrected(px, midWeights[at] - side, wideWeights[at] - side, l, w);
        };
        for (int t = 0; t < Dx - mx; ++t) dst[t + mx] = pixel(t);
        for (int t = Dx - mx; t < Dx; ++t) dst[t + mx - Dx] = pixel(t);
        continue;
      }
      if (oy > 0) by.Row(std::min(u, oy - 1), lowY.data());
      for (int t = 0; t < Dx; ++t) {
        const int r = cut.rowStart_[static_cast<std::size_t>(t)];
        const int rho = u >= r ? u : r <= Dy ? u + Dy : r + Mod(u - r, Dy);
        // A column whose cut starts more than a tile in (a region over two
        // tiles tall) shows a row two or more tiles on, which only it needs.
        Px px = rho == u        ? near[static_cast<std::size_t>(t)]
                : rho == u + Dy ? far[static_cast<std::size_t>(t)]
                                : acrossAt(rho, t);
        if (oy > 0) {
          const Fade& f = fades[static_cast<std::size_t>(t)];
          // The pair this row belongs to, if the fade reaches it.
          const int q = rho < r + f.right ? rho : rho - Dy;
          if (q >= r - f.left && q < r + f.right) {
            const std::size_t at =
                static_cast<std::size_t>(weightsAt[static_cast<std::size_t>(r)] + q - (r - f.left));
            const float mid = midWeights[at], wide = wideWeights[at];
            const float side = q >= r ? 0.0f : 1.0f;
            const float* bands = lowY.data();
            if (q != u) {
              if (q != farRow) by.Row(q, lowFar.data());
              farRow = q;
              bands = lowFar.data();
            }
            float l[3], w[3];
            for (int ch = 0; ch < 3; ++ch) {
              l[ch] = by.At(bands, 0, ch, t);
              w[ch] = by.At(bands, 1, ch, t);
            }
            px = Corrected(px, mid - side, wide - side, l, w);
          }
        }
        line[static_cast<std::size_t>(t)] = px;
      }
      std::memcpy(dst + mx, line.data(), static_cast<std::size_t>(Dx - mx) * sizeof(Px));
      std::memcpy(dst, line.data() + (Dx - mx), static_cast<std::size_t>(mx) * sizeof(Px));
    }
  });
  cut.SoftenWrap(destination);
  cut.SoftenCut(destination);
  const int blockRows = (p.Sy + Dy - 1) / Dy;
  for (int k = 0; k < blockRows; ++k) Advance(*bar, Dy);
  return cut;
}

template <class Px>
void SeamCut::SoftenWrap(BasicPicture<Px>& tile) const {
  const CompositionParams& p = settings_;
  const int W = tile.Width(), H = tile.Height();
  if (W != p.Dx || H != p.Dy) return;
  const auto soft = Soft<Px>;
  constexpr int kLines = 2 * kSoftLines;
  // Along x: the unshifted columns W - kSoftLines .. kSoftLines - 1 round
  // the wrap, which lie at mx - kSoftLines .. of the shifted tile.
  if (p.Sx > p.Dx && W >= 2 * kLines) {
    const int mx = p.Mx % W;
    ParallelRows(0, H, BandRows(static_cast<std::size_t>(kLines) * sizeof(Px) * 64),
                 [&](int y0, int y1) {
                   for (int y = y0; y < y1; ++y) {
                     Px* row = tile.Row(y);
                     Px was[kLines + 2];
                     for (int k = 0; k < kLines + 2; ++k)
                       was[k] = row[Mod(mx - kSoftLines - 1 + k, W)];
                     for (int k = 0; k < kLines; ++k)
                       row[Mod(mx - kSoftLines + k, W)] = soft(was[k], was[k + 1], was[k + 2]);
                   }
                 });
  }
  if (p.Sy > p.Dy && H >= 2 * kLines) {
    const int my = p.My % H;
    std::vector<Px> was(static_cast<std::size_t>(kLines + 2) * W);
    for (int k = 0; k < kLines + 2; ++k) {
      std::memcpy(was.data() + static_cast<std::size_t>(k) * W,
                  tile.Row(Mod(my - kSoftLines - 1 + k, H)),
                  static_cast<std::size_t>(W) * sizeof(Px));
    }
    for (int k = 0; k < kLines; ++k) {
      Px* row = tile.Row(Mod(my - kSoftLines + k, H));
      const Px* a = was.data() + static_cast<std::size_t>(k) * W;
      for (int x = 0; x < W; ++x) row[x] = soft(a[x], a[x + W], a[x + 2 * W]);
    }
  }
}

template <class Px>
void SeamCut::SoftenCut(BasicPicture<Px>& tile) const {
  const CompositionParams& p = settings_;
  const int W = tile.Width(), H = tile.Height();
  if (W != p.Dx || H != p.Dy || columnStart_.empty() || rowStart_.empty()) return;
  constexpr int kLines = 2 * kSoftLines;
  const Axis ax = MakeAxis(p.Sx, p.Dx, p.PileToRight);
  const Axis ay = MakeAxis(p.Sy, p.Dy, p.PileToLower);
  const int mx = p.Mx % W, my = p.My % H;
  // The intermediate row (a region row folded across) unshifted tile pixel
  // (t, ty) shows.
  auto shown = [&](int t, int ty) { return Choice(t, ty).y; };
  // Across: in tile row ty, intermediate row rho's cut lies between tile
  // columns b - 1 and b, b = (c + align) mod W; it is a place in this row
  // when both columns show rho. The rows that can show up are u, u + H, ...
  if (ax.o > 0 && W >= 2 * kLines && softAcross_.size() == static_cast<std::size_t>(p.Sy)) {
    ParallelRows(0, H, BandRows(static_cast<std::size_t>(W) * sizeof(Px)), [&](int y0, int y1) {
      for (int ty = y0; ty < y1; ++ty) {
        Px* row = tile.Row((ty + my) % H);
        for (int rho = Mod(ty - ay.align, H); rho < p.Sy; rho += H) {
          const int b = Mod(columnStart_[static_cast<std::size_t>(rho)] + ax.align, W);
          if (b == 0) continue;  // on the wrap, which SoftenWrap has done
          if (shown(b, ty) != rho || shown(b - 1, ty) != rho) continue;
          const float amount = softAcross_[static_cast<std::size_t>(rho)];
          if (amount == 0.0f) continue;
          Px was[kLines + 2];
          for (int k = 0; k < kLines + 2; ++k) was[k] = row[Mod(b - kSoftLines - 1 + k + mx, W)];
          for (int k = 0; k < kLines; ++k)
            row[Mod(b - kSoftLines + k + mx, W)] = SoftBy(was[k], was[k + 1], was[k + 2], amount);
        }
      }
    });
  }
  // Down: tile column t's cut lies between tile rows b - 1 and b,
  // b = (r + align) mod H.
  if (ay.o > 0 && H >= 2 * kLines && softDown_.size() == static_cast<std::size_t>(W)) {
    // A few pixels a column: not worth threads.
    for (int t = 0; t < W; ++t) {
      const int b = Mod(rowStart_[static_cast<std::size_t>(t)] + ay.align, H);
      if (b == 0) continue;
      const float amount = softDown_[static_cast<std::size_t>(t)];
      if (amount == 0.0f) continue;
      const int x = (t + mx) % W;
      Px was[kLines + 2];
      for (int k = 0; k < kLines + 2; ++k)
        was[k] = tile.Row(Mod(b - kSoftLines - 1 + k + my, H))[x];
      for (int k = 0; k < kLines; ++k)
        tile.Row(Mod(b - kSoftLines + k + my, H))[x] =
            SoftBy(was[k], was[k + 1], was[k + 2], amount);
    }
  }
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
template void SeamCut::SoftenWrap(Picture&) const;
template void SeamCut::SoftenWrap(Picture16&) const;
template void SeamCut::SoftenWrap(PictureF&) const;
template void SeamCut::SoftenCut(Picture&) const;
template void SeamCut::SoftenCut(Picture16&) const;
template void SeamCut::SoftenCut(PictureF&) const;
template void SeamCut::Apply(Picture&, const Picture&, ProgressBar&) const;
template void SeamCut::Apply(Picture16&, const Picture16&, ProgressBar&) const;
template SeamCut SeamCut::Compose(Picture&, const Picture&, const CompositionParams&, ProgressBar&);
template SeamCut SeamCut::Compose(Picture16&, const Picture16&, const CompositionParams&,
                                  ProgressBar&);

}  // namespace sw
