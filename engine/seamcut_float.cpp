#include "engine/seamcut_float.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"

namespace sw {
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

// One box pass of radius r over `n` values `stride` apart; a window that
// leaves the line is averaged over what it holds, unless the line goes round.
void BoxLine(float* v, int n, std::ptrdiff_t stride, int r, bool periodic,
             std::vector<double>& prefix, std::vector<float>& line) {
  line.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) line[static_cast<std::size_t>(i)] = v[i * stride];
  if (periodic) {
    const int pad = std::min(r, n);
    prefix.assign(static_cast<std::size_t>(n + 2 * pad) + 1, 0.0);
    for (int k = 0; k < n + 2 * pad; ++k)
      prefix[static_cast<std::size_t>(k) + 1] =
          prefix[static_cast<std::size_t>(k)] + line[static_cast<std::size_t>(Mod(k - pad, n))];
    for (int i = 0; i < n; ++i) {
      const int a = i + pad - std::min(r, pad), b = i + pad + std::min(r, pad) + 1;
      v[i * stride] = static_cast<float>((prefix[static_cast<std::size_t>(b)] -
                                          prefix[static_cast<std::size_t>(a)]) /
                                         (b - a));
    }
    return;
  }
  prefix.assign(static_cast<std::size_t>(n) + 1, 0.0);
  for (int k = 0; k < n; ++k)
    prefix[static_cast<std::size_t>(k) + 1] =
        prefix[static_cast<std::size_t>(k)] + line[static_cast<std::size_t>(k)];
  for (int i = 0; i < n; ++i) {
    const int a = std::max(0, i - r), b = std::min(n, i + r + 1);
    v[i * stride] = static_cast<float>(
        (prefix[static_cast<std::size_t>(b)] - prefix[static_cast<std::size_t>(a)]) / (b - a));
  }
}

// A rows x cols plane blurred in place by three box passes each way (about a
// Gaussian of `sigma`); columns go round when `periodic`.
void Blur(float* plane, int rows, int cols, int sigma, bool periodic) {
  const int r = BoxRadius(sigma);
  for (int pass = 0; pass < 3; ++pass) {
    ParallelRows(0, rows, BandRows(static_cast<std::size_t>(cols) * 16), [&](int y0, int y1) {
      std::vector<double> prefix;
      std::vector<float> line;
      for (int y = y0; y < y1; ++y)
        BoxLine(plane + static_cast<std::size_t>(y) * cols, cols, 1, r, periodic, prefix, line);
    });
    ParallelRows(0, cols, 8, [&](int x0, int x1) {
      std::vector<double> prefix;
      std::vector<float> line;
      for (int x = x0; x < x1; ++x) BoxLine(plane + x, rows, cols, r, false, prefix, line);
    });
  }
}

// The low and wide bands of the differences of a strip: for each of the
// three colour channels a rows x cols plane of each.
struct Bands {
  int rows = 0, cols = 0;
  std::vector<float> low, wide;  // [channel][row][col]
  std::size_t At(int ch, int row, int col) const {
    return (static_cast<std::size_t>(ch) * rows + row) * cols + col;
  }
};

template <class Diff>
Bands MakeBands(int rows, int cols, bool periodic, const Diff& diff) {
  Bands b;
  b.rows = rows;
  b.cols = cols;
  try {
    b.low.resize(3 * static_cast<std::size_t>(rows) * cols);
  } catch (const std::bad_alloc&) {
    throw Error(msg::kSystemResources);
  }
  ParallelRows(0, rows, BandRows(static_cast<std::size_t>(cols) * 48), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) diff(y, b);
  });
  try {
    b.wide = b.low;
  } catch (const std::bad_alloc&) {
    throw Error(msg::kSystemResources);
  }
  for (int ch = 0; ch < 3; ++ch) {
    Blur(b.low.data() + b.At(ch, 0, 0), rows, cols, SeamCut::kLowSigma, periodic);
    Blur(b.wide.data() + b.At(ch, 0, 0), rows, cols, SeamCut::kWideSigma, periodic);
  }
  return b;
}

float& Channel(ColourF& c, int ch) {
  return ch == 0 ? c.r : ch == 1 ? c.g : c.b;
}
float Channel(const ColourF& c, int ch) {
  return ch == 0 ? c.r : ch == 1 ? c.g : c.b;
}

// A pixel with the bands of one pair added in: kMid of the mid band (low
// minus wide) and kWide of the wide band.
ColourF Corrected(ColourF px, float kMid, float kWide, const Bands& b, int row, int col) {
  for (int ch = 0; ch < 3; ++ch) {
    const float l = b.low[b.At(ch, row, col)], w = b.wide[b.At(ch, row, col)];
    Channel(px, ch) += kMid * (l - w) + kWide * w;
  }
  return px;
}

}  // namespace

void ApplySeamCut(const SeamCut& cut, PictureF& destination, const PictureF& source,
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
    bx = MakeBands(Sy, ox, false, [&](int j, Bands& b) {
      const ColourF* row = regionRow(j);
      for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < ox; ++i)
          b.low[b.At(ch, j, i)] = Channel(row[i + Dx], ch) - Channel(row[i], ch);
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
    by = MakeBands(oy, Dx, true, [&](int q, Bands& b) {
      const ColourF* a = folded.Row(q);
      const ColourF* c = folded.Row(q + Dy);
      for (int ch = 0; ch < 3; ++ch)
        for (int t = 0; t < Dx; ++t) b.low[b.At(ch, q, t)] = Channel(c[t], ch) - Channel(a[t], ch);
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
  const int blockRows = (Sy + Dy - 1) / Dy;
  for (int k = 0; k < blockRows; ++k) Advance(bar, Dy);
}

}  // namespace sw
