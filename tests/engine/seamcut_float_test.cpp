// ApplySeamCut against the straightforward version it was made from (kept
// here as it was: one pass per pixel, the bands made on one thread, the
// folded picture made whole): the same bits for every kind of fold, whatever
// the thread count.
#include "engine/seamcut_float.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/methods.h"
#include "engine/parallel.h"
#include "engine/seamcut.h"

namespace sw {
namespace reference {
namespace {

int Mod(int a, int n) {
  const int m = a % n;
  return m < 0 ? m + n : m;
}

// The pairs a band's fade touches around a cut c, as the integer Apply
// places them: at most `cap` on a side and D in all.
struct Fade {
  int left = 0, right = 0;
};
Fade FadeAt(int D, int o, int c, int cap) {
  Fade f;
  f.left = std::min({c, D / 2, cap});
  f.right = std::min({o - c, D - f.left, cap});
  return f;
}

int BoxRadius(int sigma) {
  return std::max(1, static_cast<int>(std::lround(sigma - 0.5)));
}

// The bands are smooth: they are blurred on cells of kCell x kCell pixels
// and read back by bilinear interpolation, only where a fade needs them.
constexpr int kCell = 4;

// One box pass of radius r along a line of `n` values `stride` apart (a
// window leaving the line averages what it holds, unless the line goes
// round).
void BoxLine(float* v, int n, std::ptrdiff_t stride, int r, bool periodic,
             std::vector<double>& prefix) {
  const int pad = periodic ? std::min(r, n) : 0;
  prefix.assign(static_cast<std::size_t>(n + 2 * pad) + 1, 0.0);
  for (int k = 0; k < n + 2 * pad; ++k)
    prefix[static_cast<std::size_t>(k) + 1] =
        prefix[static_cast<std::size_t>(k)] +
        v[static_cast<std::ptrdiff_t>(Mod(k - pad, n)) * stride];
  for (int i = 0; i < n; ++i) {
    int a, b;
    if (periodic) {
      a = i + pad - std::min(r, pad), b = i + pad + std::min(r, pad) + 1;
    } else {
      a = std::max(0, i - r), b = std::min(n, i + r + 1);
    }
    v[static_cast<std::ptrdiff_t>(i) * stride] = static_cast<float>(
        (prefix[static_cast<std::size_t>(b)] - prefix[static_cast<std::size_t>(a)]) / (b - a));
  }
}

// The low and wide bands of a strip's differences (rows x cols pairs), as
// blurred cells of the three colour channels.
struct Bands {
  int rows = 0, cols = 0;        // the strip, in pixels
  int crows = 0, ccols = 0;      // in cells
  bool periodic = false;         // along the columns
  std::vector<float> low, wide;  // [channel][cell row][cell column]
  std::size_t At(int ch, int r, int c) const {
    return (static_cast<std::size_t>(ch) * crows + r) * ccols + c;
  }
  // Where pixel i lies among the cells' centres: the two cells and the
  // weight of the second.
  void Locate(int i, int cells, bool round, int& k0, int& k1, float& w) const {
    const float u = (static_cast<float>(i) + 0.5f) / kCell - 0.5f;
    const int k = static_cast<int>(std::floor(u));
    w = u - static_cast<float>(k);
    if (round) {
      k0 = Mod(k, cells), k1 = Mod(k + 1, cells);
    } else {
      k0 = std::clamp(k, 0, cells - 1), k1 = std::clamp(k + 1, 0, cells - 1);
      if (k < 0 || k + 1 > cells - 1) w = k < 0 ? 0.0f : 1.0f;
      if (k0 == k1) w = 0;
    }
  }
  // The bands of channel `ch` at pixel (row, col) of the strip.
  void Read(int row, int col, float* l, float* wd) const {
    int r0, r1, c0, c1;
    float wr, wc;
    Locate(row, crows, false, r0, r1, wr);
    Locate(col, ccols, periodic, c0, c1, wc);
    for (int ch = 0; ch < 3; ++ch) {
      auto at = [&](const std::vector<float>& p) {
        const float a = p[At(ch, r0, c0)] * (1 - wc) + p[At(ch, r0, c1)] * wc;
        const float b = p[At(ch, r1, c0)] * (1 - wc) + p[At(ch, r1, c1)] * wc;
        return a * (1 - wr) + b * wr;
      };
      l[ch] = at(low);
      wd[ch] = at(wide);
    }
  }
};

// `diff(row, d)` writes the strip row's differences, three channels of
// `cols` floats one after the other, into d.
template <class Diff>
Bands MakeBands(int rows, int cols, bool periodic, const Diff& diff) {
  Bands b;
  b.rows = rows;
  b.cols = cols;
  b.periodic = periodic;
  b.crows = (rows + kCell - 1) / kCell;
  b.ccols = (cols + kCell - 1) / kCell;
  try {
    b.low.assign(3 * static_cast<std::size_t>(b.crows) * b.ccols, 0.0f);
  } catch (const std::bad_alloc&) {
    throw Error(msg::kSystemResources);
  }
  ParallelRows(0, b.crows, 1, [&](int r0, int r1) {
    std::vector<float> d(3 * static_cast<std::size_t>(cols));
    for (int r = r0; r < r1; ++r) {
      const int y0 = r * kCell, y1 = std::min(rows, y0 + kCell);
      for (int y = y0; y < y1; ++y) {
        diff(y, d.data());
        for (int ch = 0; ch < 3; ++ch) {
          const float* dc = d.data() + static_cast<std::size_t>(ch) * cols;
          float* cell = b.low.data() + b.At(ch, r, 0);
          for (int x = 0; x < cols; ++x) cell[x / kCell] += dc[x];
        }
      }
      for (int ch = 0; ch < 3; ++ch)
        for (int c = 0; c < b.ccols; ++c) {
          const int n = (y1 - y0) * (std::min(cols, (c + 1) * kCell) - c * kCell);
          b.low[b.At(ch, r, c)] /= static_cast<float>(n);
        }
    }
  });
  b.wide = b.low;
  auto blur = [&](std::vector<float>& plane, int sigma) {
    const int r = std::max(1, static_cast<int>(std::lround(BoxRadius(sigma) / double(kCell))));
    std::vector<double> prefix;
    for (int ch = 0; ch < 3; ++ch) {
      float* p = plane.data() + b.At(ch, 0, 0);
      for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < b.crows; ++y)
          BoxLine(p + static_cast<std::size_t>(y) * b.ccols, b.ccols, 1, r, periodic, prefix);
        for (int x = 0; x < b.ccols; ++x) BoxLine(p + x, b.crows, b.ccols, r, false, prefix);
      }
    }
  };
  blur(b.low, SeamCut::kLowSigma);
  blur(b.wide, SeamCut::kWideSigma);
  return b;
}

float& Channel(ColourF& c, int ch) {
  return ch == 0 ? c.r : ch == 1 ? c.g : c.b;
}

// A pixel with the bands of one pair added in: kMid of the mid band (low
// minus wide) and kWide of the wide band.
ColourF Corrected(ColourF px, float kMid, float kWide, const Bands& b, int row, int col) {
  float l[3], w[3];
  b.Read(row, col, l, w);
  for (int ch = 0; ch < 3; ++ch) Channel(px, ch) += kMid * (l[ch] - w[ch]) + kWide * w[ch];
  return px;
}

}  // namespace

void ReferenceApplySeamCut(const SeamCut& cut, PictureF& destination, const PictureF& source,
                           ProgressBar& bar) {
  const CompositionParams& p = cut.Settings();
  const int Sx = p.Sx, Sy = p.Sy, Dx = p.Dx, Dy = p.Dy;
  const int ox = Sx - Dx, oy = Sy - Dy;
  const int alignX = p.PileToRight ? (Dx - Sx % Dx) % Dx : 0;
  const int alignY = p.PileToLower ? (Dy - Sy % Dy) % Dy : 0;
  Advance(bar, source.Height() - Sy);
  auto regionRow = [&](int j) { return source.Row(p.Oy + j) + p.Ox; };

  // Across: each region row folded into Dx tile columns through its cut.
  Bands bx;
  if (ox > 0) {
    bx = MakeBands(Sy, ox, false, [&](int j, float* d) {
      const ColourF* row = regionRow(j);
      for (int i = 0; i < ox; ++i) {
        d[i] = row[i + Dx].r - row[i].r;
        d[ox + i] = row[i + Dx].g - row[i].g;
        d[2 * ox + i] = row[i + Dx].b - row[i].b;
      }
    });
  }
  PictureF folded;
  folded.SetSize(Dx, Sy);
  ParallelRows(0, Sy, BandRows(static_cast<std::size_t>(Dx) * sizeof(ColourF)),
               [&](int j0, int j1) {
                 for (int j = j0; j < j1; ++j) {
                   const ColourF* row = regionRow(j);
                   ColourF* out = folded.Row(j);
                   const int c = cut.ColumnStart(j);
                   for (int i = c; i < c + Dx; ++i) out[Mod(i + alignX, Dx)] = row[i];
                   if (ox == 0) continue;
                   const Fade f = FadeAt(Dx, ox, c, SeamCut::kWideFade);
                   for (int i = c - f.left; i < c + f.right; ++i) {
                     const SeamCut::LowWeights w = cut.WeightAcross(j, i);
                     out[Mod(i + alignX, Dx)] =
                         i >= c ? Corrected(row[i], w.mid, w.wide, bx, j, i)
                                : Corrected(row[i + Dx], w.mid - 1.0f, w.wide - 1.0f, bx, j, i);
                   }
                 }
               });
  bx = Bands();

  // Down: the folded rows folded into Dy tile rows, tile columns going round.
  Bands by;
  if (oy > 0) {
    by = MakeBands(oy, Dx, true, [&](int q, float* d) {
      const ColourF* a = folded.Row(q);
      const ColourF* c = folded.Row(q + Dy);
      for (int t = 0; t < Dx; ++t) {
        d[t] = c[t].r - a[t].r;
        d[Dx + t] = c[t].g - a[t].g;
        d[2 * Dx + t] = c[t].b - a[t].b;
      }
    });
  }
  destination.SetSize(Dx, Dy);
  destination.SetHasAlpha(source.HasAlpha());
  const int mx = p.Mx % Dx, my = p.My % Dy;
  ParallelRows(0, Dy, BandRows(static_cast<std::size_t>(Dx) * sizeof(ColourF) * 3),
               [&](int y0, int y1) {
                 for (int ty = y0; ty < y1; ++ty) {
                   const int u = Mod(ty - alignY, Dy);
                   ColourF* dst = destination.Row((ty + my) % Dy);
                   for (int t = 0; t < Dx; ++t) {
                     const int r = cut.RowStart(t);
                     const int rho = r + Mod(u - r, Dy);
                     ColourF px = folded.Row(rho)[t];
                     if (oy > 0) {
                       const Fade f = FadeAt(Dy, oy, r, SeamCut::kWideFade);
                       const int q = rho < r + f.right ? rho : rho - Dy;
                       if (q >= r - f.left && q < r + f.right) {
                         const SeamCut::LowWeights w = cut.WeightDown(t, q);
                         const float side = q >= r ? 0.0f : 1.0f;
                         px = Corrected(px, w.mid - side, w.wide - side, by, q, t);
                       }
                     }
                     dst[(t + mx) % Dx] = px;
                   }
                 }
               });
  // The wrap's lines softened as at 8 and 16 bits.
  cut.SoftenWrap(destination);
  cut.SoftenCut(destination);
  const int blockRows = (Sy + Dy - 1) / Dy;
  for (int k = 0; k < blockRows; ++k) Advance(bar, Dy);
}

}  // namespace reference

namespace {

// Smooth random content with fine noise, stretched past 0..1 as a height
// map or an HDR picture is, and a varying alpha: the cut has structure to
// follow and every band something to fade.
PictureF Content(int w, int h, unsigned seed, bool alpha) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  PictureF p(w, h);
  p.SetHasAlpha(alpha);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float u = static_cast<float>(x) / w, v = static_cast<float>(y) / h;
      p.WritePixel(x, y,
                   {3.0f * std::sin(7 * u + 2 * v) - 0.5f + noise(rng),
                    std::cos(5 * v - 3 * u) * 0.4f + 0.5f + noise(rng),
                    0.5f + 0.5f * std::sin(11 * u * v) + noise(rng) * 4,
                    alpha ? 0.5f + 0.5f * std::sin(9 * u + 4 * v) : 0.0f});
    }
  return p;
}

struct Fold {
  const char* name;
  int w, h;            // the source
  int ox, oy, sx, sy;  // the region
  int dx, dy, mx, my;  // the tile and its shift
  bool right, lower;
};

// Folds of every kind: both overhangs with each pile, shifts of 0, some and a
// whole tile, one axis with no overhang (each way), an overhang of one line,
// regions of more than two tiles, tiles too small for a whole fade, a region
// inside a larger source.
const Fold kFolds[] = {
    {"both overhangs", 180, 150, 0, 0, 180, 150, 120, 100, 60, 50, true, true},
    {"piles off", 180, 150, 0, 0, 180, 150, 120, 100, 17, 81, false, false},
    {"piles mixed", 180, 150, 0, 0, 180, 150, 120, 100, 0, 0, true, false},
    {"whole-tile shift", 180, 150, 0, 0, 180, 150, 120, 100, 120, 100, false, true},
    {"across only", 160, 90, 0, 0, 160, 90, 100, 90, 33, 7, true, true},
    {"down only", 90, 160, 0, 0, 90, 160, 90, 100, 7, 33, false, true},
    {"one line over", 81, 65, 0, 0, 81, 65, 80, 64, 3, 9, true, true},
    {"more than two tiles", 200, 170, 0, 0, 200, 170, 61, 53, 12, 40, true, true},
    {"more than two, piles off", 200, 170, 0, 0, 200, 170, 61, 53, 5, 0, false, false},
    {"tiny tiles", 40, 36, 0, 0, 40, 36, 5, 3, 2, 1, true, true},
    {"tiles of one", 12, 9, 0, 0, 12, 9, 1, 1, 0, 0, false, true},
    {"tile of eight", 30, 26, 0, 0, 30, 26, 8, 8, 3, 5, true, false},
    {"region inside", 230, 190, 21, 13, 170, 160, 110, 90, 44, 12, true, true},
    {"wide overlaps", 300, 260, 0, 0, 300, 260, 150, 130, 75, 65, true, true},
};

CompositionParams Params(const Fold& f) {
  CompositionParams p;
  p.Ox = f.ox;
  p.Oy = f.oy;
  p.Sx = f.sx;
  p.Sy = f.sy;
  p.Dx = f.dx;
  p.Dy = f.dy;
  p.Mx = f.mx;
  p.My = f.my;
  p.Method = MethodSeamCut;
  p.PileToRight = f.right;
  p.PileToLower = f.lower;
  return p;
}

// The bits, NaN or not: -0 and 0 differ too.
void ExpectSameBits(const PictureF& a, const PictureF& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  EXPECT_EQ(a.HasAlpha(), b.HasAlpha());
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      ASSERT_EQ(std::memcmp(a.Row(y) + x, b.Row(y) + x, sizeof(ColourF)), 0)
          << "at " << x << "," << y << ": " << a.ReadPixel(x, y).r << " vs " << b.ReadPixel(x, y).r;
}

TEST(SeamCutFloat, AppliesTheCutBitForBitAsTheStraightforwardVersion) {
  unsigned seed = 1;
  for (const Fold& f : kFolds) {
    SCOPED_TRACE(f.name);
    const PictureF src = Content(f.w, f.h, seed, seed % 2 == 0);
    ++seed;
    const CompositionParams p = Params(f);
    const SeamCut cut = MakeSeamCutAtFloat(src, p);
    PictureF want, one, many;
    PlainProgressBar wantBar, oneBar, manyBar;
    RunWithThreads(1, [&] { reference::ReferenceApplySeamCut(cut, want, src, wantBar); });
    RunWithThreads(1, [&] { ApplySeamCut(cut, one, src, oneBar); });
    RunWithThreads(5, [&] { ApplySeamCut(cut, many, src, manyBar); });
    ExpectSameBits(one, want);
    ExpectSameBits(many, want);
    EXPECT_EQ(oneBar.Position(), wantBar.Position());
    EXPECT_EQ(manyBar.Position(), wantBar.Position());
  }
}

// A cut made on one map applied to another of the same size (a material's
// maps share one cut): the other map's own bands, the same bits as the
// straightforward version; a destination used before keeps nothing of it.
TEST(SeamCutFloat, AppliesACutMadeOnAnotherPicture) {
  const Fold f = kFolds[0];
  const CompositionParams p = Params(f);
  const PictureF guide = Content(f.w, f.h, 40, false), map = Content(f.w, f.h, 41, true);
  const SeamCut cut = MakeSeamCutAtFloat(guide, p);
  PictureF want, got;
  PlainProgressBar bar;
  reference::ReferenceApplySeamCut(cut, want, map, bar);
  ApplySeamCut(cut, got, guide, bar);
  ApplySeamCut(cut, got, map, bar);
  ExpectSameBits(got, want);
}

}  // namespace
}  // namespace sw
