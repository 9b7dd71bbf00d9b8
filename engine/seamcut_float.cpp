#include "engine/seamcut_float.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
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

template <class T>
std::vector<T> Many(std::size_t n, T value = T()) {
  try {
    return std::vector<T>(n, value);
  } catch (const std::bad_alloc&) {
    throw Error(msg::kSystemResources);
  }
}

// The bands are smooth: they are blurred on cells of kCell x kCell pixels
// and read back by bilinear interpolation, only where a fade needs them.
constexpr int kCell = 4;

// One box pass of radius r along `lanes` (at most kLanes) lines of n values
// side by side, value x of line l at v[x * stride + l] (a window leaving a
// line averages what it holds, unless the lines go round). Each line is
// summed in its own order, as one line alone would be; side by side, the
// sums and divisions go in vector registers.
constexpr int kLanes = 16;
void BoxLanes(float* v, int n, std::ptrdiff_t stride, int lanes, int r, bool periodic,
              std::vector<double>& prefix) {
  const int pad = periodic ? std::min(r, n) : 0;
  prefix.assign((static_cast<std::size_t>(n + 2 * pad) + 1) * kLanes, 0.0);
  for (int k = 0; k < n + 2 * pad; ++k) {
    const int at = k < pad || k >= n + pad ? Mod(k - pad, n) : k - pad;
    const float* in = v + at * stride;
    const double* p = prefix.data() + static_cast<std::size_t>(k) * kLanes;
    double* q = prefix.data() + static_cast<std::size_t>(k + 1) * kLanes;
    for (int l = 0; l < lanes; ++l) q[l] = p[l] + in[l];
  }
  for (int i = 0; i < n; ++i) {
    int a, b;
    if (periodic) {
      a = i + pad - std::min(r, pad), b = i + pad + std::min(r, pad) + 1;
    } else {
      a = std::max(0, i - r), b = std::min(n, i + r + 1);
    }
    const double* pa = prefix.data() + static_cast<std::size_t>(a) * kLanes;
    const double* pb = prefix.data() + static_cast<std::size_t>(b) * kLanes;
    const double width = b - a;
    float* out = v + i * stride;
    for (int l = 0; l < lanes; ++l) out[l] = static_cast<float>((pb[l] - pa[l]) / width);
  }
}

// Where pixel i lies among `cells` cells' centres: the two cells and the
// weight of the second.
struct Place {
  int k0 = 0, k1 = 0;
  float w = 0;
};
Place Locate(int i, int cells, bool round) {
  Place p;
  const float u = (static_cast<float>(i) + 0.5f) / kCell - 0.5f;
  const int k = static_cast<int>(std::floor(u));
  p.w = u - static_cast<float>(k);
  if (round) {
    p.k0 = Mod(k, cells), p.k1 = Mod(k + 1, cells);
  } else {
    p.k0 = std::clamp(k, 0, cells - 1), p.k1 = std::clamp(k + 1, 0, cells - 1);
    if (k < 0 || k + 1 > cells - 1) p.w = k < 0 ? 0.0f : 1.0f;
    if (p.k0 == p.k1) p.w = 0;
  }
  return p;
}

// The low and wide bands of a strip's differences (rows x cols pairs), as
// blurred cells of the three colour channels.
struct Bands {
  int rows = 0, cols = 0;        // the strip, in pixels
  int crows = 0, ccols = 0;      // in cells
  bool periodic = false;         // along the columns
  std::vector<float> low, wide;  // [channel][cell row][cell column]
  std::vector<Place> across;     // by strip column
  std::size_t At(int ch, int r, int c) const {
    return (static_cast<std::size_t>(ch) * crows + r) * ccols + c;
  }
  Place Down(int row) const { return Locate(row, crows, false); }
  // The bands of the three channels at pixel (row, col) of the strip, `at`
  // being Down(row).
  void Read(const Place& at, int col, float* l, float* wd) const {
    const int r0 = at.k0, r1 = at.k1;
    const float wr = at.w;
    const Place& x = across[static_cast<std::size_t>(col)];
    const int c0 = x.k0, c1 = x.k1;
    const float wc = x.w;
    for (int ch = 0; ch < 3; ++ch) {
      auto value = [&](const std::vector<float>& p) {
        const float a = p[At(ch, r0, c0)] * (1 - wc) + p[At(ch, r0, c1)] * wc;
        const float b = p[At(ch, r1, c0)] * (1 - wc) + p[At(ch, r1, c1)] * wc;
        return a * (1 - wr) + b * wr;
      };
      l[ch] = value(low);
      wd[ch] = value(wide);
    }
  }
};

// Gives `b` the size of a strip of rows x cols pairs, its cells zero.
void StartBands(Bands& b, int rows, int cols, bool periodic) {
  b.rows = rows;
  b.cols = cols;
  b.periodic = periodic;
  b.crows = (rows + kCell - 1) / kCell;
  b.ccols = (cols + kCell - 1) / kCell;
  const std::size_t plane = static_cast<std::size_t>(b.crows) * b.ccols;
  b.low = Many<float>(3 * plane, 0.0f);
  b.across = Many<Place>(static_cast<std::size_t>(cols));
  for (int x = 0; x < cols; ++x)
    b.across[static_cast<std::size_t>(x)] = Locate(x, b.ccols, periodic);
}

// Adds one strip row's differences `d` (three channels of `cols` floats one
// after the other) to cell row r. A cell row's strip rows are added in
// order, then it is made their mean (EndCellRow): each cell's sum in the
// order of its pixels, row by row.
void AddToCells(Bands& b, int r, const float* d) {
  const int cols = b.cols;
  for (int ch = 0; ch < 3; ++ch) {
    const float* dc = d + static_cast<std::size_t>(ch) * cols;
    float* cell = b.low.data() + b.At(ch, r, 0);
    const int whole = cols / kCell;
    for (int c = 0; c < whole; ++c) {
      float sum = cell[c];
      for (int k = 0; k < kCell; ++k) sum += dc[c * kCell + k];
      cell[c] = sum;
    }
    for (int x = whole * kCell; x < cols; ++x) cell[x / kCell] += dc[x];
  }
}
void EndCellRow(Bands& b, int r) {
  const int lines = std::min(b.rows, (r + 1) * kCell) - r * kCell;
  for (int ch = 0; ch < 3; ++ch)
    for (int c = 0; c < b.ccols; ++c) {
      const int n = lines * (std::min(b.cols, (c + 1) * kCell) - c * kCell);
      b.low[b.At(ch, r, c)] /= static_cast<float>(n);
    }
}

// The wide band from the cells' means, then both bands blurred.
void BlurBands(Bands& b) {
  const bool periodic = b.periodic;
  b.wide = Many<float>(b.low.size());
  std::copy(b.low.begin(), b.low.end(), b.wide.begin());
  // Six planes (each band's three channels), each blurred by three passes
  // along its rows then down its columns, in that order; every line of a
  // step is done alone, so the steps' lines go to the pool.
  float* planes[6];
  int radius[6];
  for (int ch = 0; ch < 3; ++ch) {
    planes[ch] = b.low.data() + b.At(ch, 0, 0);
    planes[3 + ch] = b.wide.data() + b.At(ch, 0, 0);
    radius[ch] =
        std::max(1, static_cast<int>(std::lround(BoxRadius(SeamCut::kLowSigma) / double(kCell))));
    radius[3 + ch] =
        std::max(1, static_cast<int>(std::lround(BoxRadius(SeamCut::kWideSigma) / double(kCell))));
  }
  const int rowChunks = (b.crows + kLanes - 1) / kLanes;
  const int columnChunks = (b.ccols + kLanes - 1) / kLanes;
  for (int pass = 0; pass < 3; ++pass) {
    // Along the rows: kLanes rows turned into lanes, blurred, turned back.
    ParallelRows(0, 6 * rowChunks, 1, [&](int g0, int g1) {
      std::vector<double> prefix;
      std::vector<float> lines(static_cast<std::size_t>(b.ccols) * kLanes);
      for (int g = g0; g < g1; ++g) {
        const int k = g / rowChunks, y0 = (g % rowChunks) * kLanes;
        const int n = std::min(kLanes, b.crows - y0);
        float* rows = planes[k] + static_cast<std::size_t>(y0) * b.ccols;
        for (int l = 0; l < n; ++l)
          for (int x = 0; x < b.ccols; ++x)
            lines[static_cast<std::size_t>(x) * kLanes + l] =
                rows[static_cast<std::size_t>(l) * b.ccols + x];
        BoxLanes(lines.data(), b.ccols, kLanes, n, radius[k], periodic, prefix);
        for (int l = 0; l < n; ++l)
          for (int x = 0; x < b.ccols; ++x)
            rows[static_cast<std::size_t>(l) * b.ccols + x] =
                lines[static_cast<std::size_t>(x) * kLanes + l];
      }
    });
    // Down the columns, which lie side by side already.
    ParallelRows(0, 6 * columnChunks, 1, [&](int g0, int g1) {
      std::vector<double> prefix;
      for (int g = g0; g < g1; ++g) {
        const int k = g / columnChunks, x0 = (g % columnChunks) * kLanes;
        BoxLanes(planes[k] + x0, b.crows, b.ccols, std::min(kLanes, b.ccols - x0), radius[k], false,
                 prefix);
      }
    });
  }
}

// `makeDiff()` gives a callable (one for each band of rows, with buffers of
// its own) whose `diff(row, d)` writes the strip row's differences, three
// channels of `cols` floats one after the other, into d.
template <class MakeDiff>
Bands MakeBands(int rows, int cols, bool periodic, const MakeDiff& makeDiff) {
  Bands b;
  StartBands(b, rows, cols, periodic);
  ParallelRows(0, b.crows, 1, [&](int r0, int r1) {
    auto diff = makeDiff();
    std::vector<float> d(3 * static_cast<std::size_t>(cols));
    for (int r = r0; r < r1; ++r) {
      for (int y = r * kCell; y < std::min(rows, (r + 1) * kCell); ++y) {
        diff(y, d.data());
        AddToCells(b, r, d.data());
      }
      EndCellRow(b, r);
    }
  });
  BlurBands(b);
  return b;
}

float& Channel(ColourF& c, int ch) {
  return ch == 0 ? c.r : ch == 1 ? c.g : c.b;
}

// A pixel with the bands of one pair added in: kMid of the mid band (low
// minus wide) and kWide of the wide band.
ColourF Corrected(ColourF px, float kMid, float kWide, const Bands& b, const Place& row, int col) {
  float l[3], w[3];
  b.Read(row, col, l, w);
  for (int ch = 0; ch < 3; ++ch) Channel(px, ch) += kMid * (l[ch] - w[ch]) + kWide * w[ch];
  return px;
}

// The cut's weights for every cut a strip's lines use, from the wide fade's
// first pair on (cut c's at at[c]): made once per shape of the two fades,
// which most cuts share, instead of at every pixel. A weight depends on the
// cut only through its fades' extents and the pair's place from the cut.
struct Weights {
  std::vector<int> at;
  std::vector<float> mid, wide;
};
template <class Weight>
Weights MakeWeights(int D, int o, int lines, const std::vector<int>& cuts, const Weight& weight) {
  Weights w;
  w.at.assign(static_cast<std::size_t>(o) + 1, -1);
  std::map<std::array<int, 4>, int> shapes;
  for (int line = 0; line < lines; ++line) {
    const int c = cuts[static_cast<std::size_t>(line)];
    if (w.at[static_cast<std::size_t>(c)] >= 0) continue;
    const Fade f = FadeAt(D, o, c, SeamCut::kWideFade), m = FadeAt(D, o, c, SeamCut::kMidFade);
    const auto [shape, fresh] =
        shapes.try_emplace({f.left, f.right, m.left, m.right}, static_cast<int>(w.mid.size()));
    w.at[static_cast<std::size_t>(c)] = shape->second;
    if (!fresh) continue;
    for (int i = c - f.left; i < c + f.right; ++i) {
      const SeamCut::LowWeights lw = weight(line, i);
      w.mid.push_back(lw.mid);
      w.wide.push_back(lw.wide);
    }
  }
  return w;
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

  // Across: each region row folded into Dx tile columns through its cut. The
  // folded rows are made where they are needed (the down pass's bands, the
  // tile's rows), not kept: a picture of them all would cost more in fresh
  // pages than making the few rows the down pass reads twice.
  std::vector<int> columnStart = Many<int>(static_cast<std::size_t>(Sy));
  for (int j = 0; j < Sy; ++j) columnStart[static_cast<std::size_t>(j)] = cut.ColumnStart(j);
  Bands bx;
  Weights wx;
  if (ox > 0) {
    bx = MakeBands(Sy, ox, false, [&] {
      return [&](int j, float* d) {
        const ColourF* row = regionRow(j);
        for (int i = 0; i < ox; ++i) {
          d[i] = row[i + Dx].r - row[i].r;
          d[ox + i] = row[i + Dx].g - row[i].g;
          d[2 * ox + i] = row[i + Dx].b - row[i].b;
        }
      };
    });
    wx = MakeWeights(Dx, ox, Sy, columnStart, [&](int j, int i) { return cut.WeightAcross(j, i); });
  }
  // Folded row j into out, its tile column t at (t + turn) mod Dx.
  auto foldRow = [&](int j, ColourF* out, int turn) {
    const ColourF* row = regionRow(j);
    const int c = columnStart[static_cast<std::size_t>(j)];
    const int s = Mod(c + alignX + turn, Dx);  // where column c lands
    std::copy(row + c, row + c + (Dx - s), out + s);
    std::copy(row + c + (Dx - s), row + c + Dx, out);
    if (ox == 0) return;
    const Fade f = FadeAt(Dx, ox, c, SeamCut::kWideFade);
    const std::size_t at = static_cast<std::size_t>(wx.at[static_cast<std::size_t>(c)]);
    const float* mid = wx.mid.data() + at;
    const float* wide = wx.wide.data() + at;
    const Place down = bx.Down(j);
    for (int i = c - f.left, k = 0; i < c + f.right; ++i, ++k) {
      int to = i + alignX + turn;
      to = to >= Dx ? to % Dx : to;
      out[to] = i >= c ? Corrected(row[i], mid[k], wide[k], bx, down, i)
                       : Corrected(row[i + Dx], mid[k] - 1.0f, wide[k] - 1.0f, bx, down, i);
    }
  };
  // One pixel of folded row j: tile column t, as foldRow makes it.
  auto foldPixel = [&](int j, int t) {
    const ColourF* row = regionRow(j);
    const int c = columnStart[static_cast<std::size_t>(j)];
    const int i = c + Mod(t - alignX - c, Dx);
    if (ox == 0) return row[i];
    const Fade f = FadeAt(Dx, ox, c, SeamCut::kWideFade);
    const std::size_t at = static_cast<std::size_t>(wx.at[static_cast<std::size_t>(c)]);
    if (i < c + f.right) {
      const std::size_t k = at + static_cast<std::size_t>(i - (c - f.left));
      return Corrected(row[i], wx.mid[k], wx.wide[k], bx, bx.Down(j), i);
    }
    if (i - Dx >= c - f.left) {
      const std::size_t k = at + static_cast<std::size_t>(i - Dx - (c - f.left));
      return Corrected(row[i], wx.mid[k] - 1.0f, wx.wide[k] - 1.0f, bx, bx.Down(j), i - Dx);
    }
    return row[i];
  };

  // Down: the folded rows folded into Dy tile rows, tile columns going round.
  destination.SetSize(Dx, Dy);
  destination.SetHasAlpha(source.HasAlpha());
  const int mx = p.Mx % Dx, my = p.My % Dy;
  auto tileRow = [&](int u) { return destination.Row((Mod(u + alignY, Dy) + my) % Dy); };
  std::vector<int> rowStart = Many<int>(static_cast<std::size_t>(Dx));
  for (int t = 0; t < Dx; ++t) rowStart[static_cast<std::size_t>(t)] = cut.RowStart(t);
  Bands by;
  Weights wy;
  std::vector<Fade> fades = Many<Fade>(static_cast<std::size_t>(Dx));
  if (oy > 0) {
    StartBands(by, oy, Dx, true);
    wy = MakeWeights(Dy, oy, Dx, rowStart, [&](int t, int i) { return cut.WeightDown(t, i); });
    for (int t = 0; t < Dx; ++t)
      fades[static_cast<std::size_t>(t)] =
          FadeAt(Dy, oy, rowStart[static_cast<std::size_t>(t)], SeamCut::kWideFade);
  }
  // Each tile row u gets folded row u, and the down strip's cells their
  // differences, cell row by cell row: pair q's near row is the tile row just
  // made (while q < Dy), so only the far one is made apart.
  const int groups = (std::max(Dy, oy) + kCell - 1) / kCell;
  ParallelRows(0, groups, 1, [&](int g0, int g1) {
    std::vector<ColourF> nearRow, farRow;
    std::vector<float> d;
    for (int g = g0; g < g1; ++g) {
      for (int y = g * kCell; y < (g + 1) * kCell; ++y) {
        if (y < Dy) foldRow(y, tileRow(y), mx);
        if (y >= oy) continue;
        const ColourF* a;
        int turn;
        if (y < Dy) {
          a = tileRow(y);
          turn = mx;
        } else {
          nearRow.resize(static_cast<std::size_t>(Dx));
          foldRow(y, nearRow.data(), 0);
          a = nearRow.data();
          turn = 0;
        }
        farRow.resize(static_cast<std::size_t>(Dx));
        foldRow(y + Dy, farRow.data(), 0);
        const ColourF* c = farRow.data();
        d.resize(3 * static_cast<std::size_t>(Dx));
        for (int t = 0; t < Dx; ++t) {
          const ColourF& n = a[t < Dx - turn ? t + turn : t + turn - Dx];
          d[static_cast<std::size_t>(t)] = c[t].r - n.r;
          d[static_cast<std::size_t>(Dx + t)] = c[t].g - n.g;
          d[static_cast<std::size_t>(2 * Dx + t)] = c[t].b - n.b;
        }
        AddToCells(by, g, d.data());
      }
      if (g * kCell < oy) EndCellRow(by, g);
    }
  });
  if (oy > 0) BlurBands(by);
  // Tile row u takes column t from folded row u, unfaded, from row
  // rowStart + right on (before it, the column shows a later row or a fade).
  std::vector<int> plainFrom = Many<int>(static_cast<std::size_t>(Dx));
  int allPlainFrom = 0;
  for (int t = 0; t < Dx; ++t) {
    const auto k = static_cast<std::size_t>(t);
    plainFrom[k] = rowStart[k] + fades[k].right;
    allPlainFrom = std::max(allPlainFrom, plainFrom[k]);
  }
  // The columns that show a later row or a fade in tile rows u before it.
  ParallelRows(0, std::min(allPlainFrom, Dy),
               BandRows(static_cast<std::size_t>(Dx) * sizeof(ColourF) * 3), [&](int u0, int u1) {
                 std::vector<ColourF> far;
                 for (int u = u0; u < u1; ++u) {
                   ColourF* dst = tileRow(u);
                   bool haveFar = false;  // folded row u + Dy in `far`
                   int placeRow = -1;     // the pair row `place` locates
                   Place place;
                   for (int t = 0; t < Dx; ++t) {
                     if (u >= plainFrom[static_cast<std::size_t>(t)]) continue;
                     const int r = rowStart[static_cast<std::size_t>(t)];
                     // The first row from r on that lands on tile row u.
                     int rho = u;
                     if (rho < r) {
                       rho += Dy;
                       if (rho < r) rho += (r - rho + Dy - 1) / Dy * Dy;
                     }
                     ColourF& out = dst[t < Dx - mx ? t + mx : t + mx - Dx];
                     ColourF px = out;
                     if (rho == u + Dy) {
                       if (!haveFar) {
                         far.resize(static_cast<std::size_t>(Dx));
                         foldRow(u + Dy, far.data(), 0);
                         haveFar = true;
                       }
                       px = far[static_cast<std::size_t>(t)];
                     } else if (rho != u) {
                       px = foldPixel(rho, t);
                     }
                     if (oy > 0) {
                       const Fade& f = fades[static_cast<std::size_t>(t)];
                       const int q = rho < r + f.right ? rho : rho - Dy;
                       if (q >= r - f.left && q < r + f.right) {
                         const std::size_t k =
                             static_cast<std::size_t>(wy.at[static_cast<std::size_t>(r)]) +
                             static_cast<std::size_t>(q - (r - f.left));
                         const float side = q >= r ? 0.0f : 1.0f;
                         if (q != placeRow) place = by.Down(placeRow = q);
                         px = Corrected(px, wy.mid[k] - side, wy.wide[k] - side, by, place, t);
                       }
                     }
                     out = px;
                   }
                 }
               });
  // The wrap's lines softened as at 8 and 16 bits.
  cut.SoftenWrap(destination);
  cut.SoftenCut(destination);
  const int blockRows = (Sy + Dy - 1) / Dy;
  for (int k = 0; k < blockRows; ++k) Advance(bar, Dy);
}

}  // namespace sw
