#include "engine/balanced.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/buffer.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "engine/vector_clones.h"

namespace sw {
namespace {

// The local mean is a (2 kRadius + 1)^2 box: wide enough that the 5 x 5 detail
// lies well above it, narrow enough that the weights barely change across it.
constexpr int kRadius = 4;
constexpr float kBoxArea = (2 * kRadius + 1) * (2 * kRadius + 1);
// The running column sums of the box are summed afresh this often, so float
// rounding cannot drift over a tall tile.
constexpr int kRefreshRows = 32;

// One axis of the fold: the weight of each region line, the tile line it
// lands on, and the gain s of each tile line.
struct Axis {
  std::vector<float> weight;  // by region line i (pile-independent: w is symmetric)
  std::vector<float> gain;    // by tile line
  int align = 0;              // region line i lands on tile line (i + align) mod D
  std::vector<int> runs;      // [begin, end) pairs of tile lines with gain > 1
};

double Smooth(double z) {
  z = std::clamp(z, 0.0, 1.0);
  return z * z * (3 - 2 * z);
}

Axis MakeAxis(int S, int D, bool fromFarEdge) {
  Axis a;
  const int o = S - D;
  auto g = [o](int i) { return o == 0 ? (i >= 0 ? 1.0 : 0.0) : Smooth((i + 0.5) / o); };
  a.weight.resize(static_cast<std::size_t>(S));
  for (int i = 0; i < S; ++i) a.weight[i] = static_cast<float>(g(i) - g(i - D));
  // Piling from the far edge aligns the region's far edge with the tile's:
  // tile line (i - S) mod D.
  a.align = fromFarEdge ? (D - S % D) % D : 0;
  std::vector<double> sq(static_cast<std::size_t>(D), 0.0);
  for (int i = 0; i < S; ++i) {
    const double w = a.weight[i];
    sq[(i + a.align) % D] += w * w;
  }
  a.gain.resize(static_cast<std::size_t>(D));
  for (int t = 0; t < D; ++t) {
    // A line where one region line alone lands has weight 1 and gain 1
    // exactly. The gain restores the variance of uncorrelated stretches; at
    // most sqrt 2, the even two-way mix's: where more blocks overlap (a tile
    // far smaller than the region), a texture's stretches are seldom
    // uncorrelated (a periodic one repeats itself exactly), and the full gain
    // would blow its detail up many times over.
    a.gain[t] = sq[t] >= 1.0   ? 1.0f
                : sq[t] <= 0.5 ? static_cast<float>(std::sqrt(2.0))
                               : static_cast<float>(1.0 / std::sqrt(sq[t]));
  }
  for (int t = 0; t < D;) {
    if (a.gain[t] == 1.0f) {
      ++t;
      continue;
    }
    const int begin = t;
    while (t < D && a.gain[t] != 1.0f) ++t;
    a.runs.push_back(begin);
    a.runs.push_back(t);
  }
  return a;
}

// acc[c * plane + x] += w[x] * wy * channel c of src[x], c = 0 .. planes-1;
// with `add` false the products are stored instead (the first region row of
// a tile row covers all of it).
SW_VECTOR_CLONES void Accumulate8(float* __restrict acc, std::size_t plane, int planes,
                                  const std::uint32_t* __restrict src, const float* __restrict w,
                                  float wy, int n, bool add) {
  float* r = acc;
  float* g = acc + plane;
  float* b = acc + 2 * plane;
  float* a = acc + 3 * plane;
  if (add) {
    for (int x = 0; x < n; ++x) {
      const std::uint32_t c = src[x];
      const float k = w[x] * wy;
      r[x] += k * static_cast<float>(c & 0xFFu);
      g[x] += k * static_cast<float>((c >> 8) & 0xFFu);
      b[x] += k * static_cast<float>((c >> 16) & 0xFFu);
    }
    if (planes == 4)
      for (int x = 0; x < n; ++x) a[x] += w[x] * wy * static_cast<float>(src[x] >> 24);
  } else {
    for (int x = 0; x < n; ++x) {
      const std::uint32_t c = src[x];
      const float k = w[x] * wy;
      r[x] = k * static_cast<float>(c & 0xFFu);
      g[x] = k * static_cast<float>((c >> 8) & 0xFFu);
      b[x] = k * static_cast<float>((c >> 16) & 0xFFu);
    }
    if (planes == 4)
      for (int x = 0; x < n; ++x) a[x] = w[x] * wy * static_cast<float>(src[x] >> 24);
  }
}

SW_VECTOR_CLONES void Accumulate16(float* __restrict acc, std::size_t plane, int planes,
                                   const std::uint64_t* __restrict src, const float* __restrict w,
                                   float wy, int n, bool add) {
  for (int c = 0; c < planes; ++c) {
    float* o = acc + c * plane;
    const int shift = 16 * c;
    if (add) {
      for (int x = 0; x < n; ++x)
        o[x] +=
            w[x] * wy * static_cast<float>(static_cast<std::uint32_t>((src[x] >> shift) & 0xFFFFu));
    } else {
      for (int x = 0; x < n; ++x)
        o[x] =
            w[x] * wy * static_cast<float>(static_cast<std::uint32_t>((src[x] >> shift) & 0xFFFFu));
    }
  }
}

SW_VECTOR_CLONES void AccumulateF(float* __restrict acc, std::size_t plane, int planes,
                                  const ColourF* __restrict src, const float* __restrict w,
                                  float wy, int n, bool add) {
  for (int c = 0; c < planes; ++c) {
    float* o = acc + c * plane;
    const float* in = &src[0].r + c;
    if (add) {
      for (int x = 0; x < n; ++x) o[x] += w[x] * wy * in[4 * x];
    } else {
      for (int x = 0; x < n; ++x) o[x] = w[x] * wy * in[4 * x];
    }
  }
}

void Accumulate(float* acc, std::size_t plane, int planes, const ColourF* src, const float* w,
                float wy, int n, bool add) {
  AccumulateF(acc, plane, planes, src, w, wy, n, add);
}
void Accumulate(float* acc, std::size_t plane, int planes, const Colour* src, const float* w,
                float wy, int n, bool add) {
  Accumulate8(acc, plane, planes, src, w, wy, n, add);
}
void Accumulate(float* acc, std::size_t plane, int planes, const Colour16* src, const float* w,
                float wy, int n, bool add) {
  Accumulate16(acc, plane, planes, src, w, wy, n, add);
}

SW_VECTOR_CLONES void AddSub(float* __restrict acc, const float* __restrict add,
                             const float* __restrict sub, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) acc[i] += add[i] - sub[i];
}

// The range each colour channel keeps: the region's own, per channel. The
// gain that restores the variance can push a dark or bright pixel past what
// any block has (black specks on dark wood). So the push c = out - v (v the
// plain weighted mix, always inside the range) is softened where it would
// leave it: with room r between v and the end it heads for, c stays as it is
// up to r / 2, and beyond that goes on as r / 2 + h e / (e + h), h = r / 2,
// e = |c| - r / 2: it follows c there and never reaches the end, so no clipped
// patch appears; and where the gain is 1 (c = 0) nothing changes, so the
// sharpened parts meet the copied ones as before.
struct Range {
  float lo[3] = {0, 0, 0};
  float hi[3] = {0, 0, 0};
};

inline float Soften(float v, float c, float lo, float hi) {
  // v may lie a rounding error outside the range
  const float h = std::max(0.0f, (c < 0 ? v - lo : hi - v) * 0.5f);
  const float m = c < 0 ? -c : c;
  const float e = m - h;
  const float kept = e > 0 ? h + h * e / (e + h) : m;
  return v + (c < 0 ? -kept : kept);
}

// out = A + (s - 1) * (A - box / area), softened at the ends of [lo, hi], for x in [0, n) of one
// plane: `a` is the folded row and `sums` the box's column sums, both with kRadius columns of
// wrap-around before index 0 and after index n - 1. The nine-wide sum is three three-wide ones,
// three apart (`three` holds n + 6 of them).
static_assert(kRadius == 4, "the box is summed as 3 x 3 columns");
SW_VECTOR_CLONES void Sharpen(float* __restrict out, const float* __restrict a,
                              const float* __restrict sums, const float* __restrict gainX,
                              float gainY, int n, float* __restrict three, float lo, float hi) {
  constexpr float k = 1.0f / kBoxArea;
  for (int x = 0; x < n + 6; ++x) three[x] = sums[x - 4] + sums[x - 3] + sums[x - 2];
  for (int x = 0; x < n; ++x) {
    const float box = three[x] + three[x + 3] + three[x + 6];
    const float v = a[x];
    out[x] = Soften(v, (gainX[x] * gainY - 1.0f) * (v - box * k), lo, hi);
  }
}

Range RegionRange(const PictureF& source, const CompositionParams& p) {
  std::vector<Range> rows(static_cast<std::size_t>(p.Sy));
  ParallelRows(0, p.Sy, 64, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const ColourF* row = source.Row(p.Oy + y) + p.Ox;
      Range& r = rows[y];
      for (int c = 0; c < 3; ++c) r.lo[c] = r.hi[c] = (&row[0].r)[c];
      for (int x = 0; x < p.Sx; ++x) {
        for (int c = 0; c < 3; ++c) {
          const float v = (&row[x].r)[c];
          r.lo[c] = std::min(r.lo[c], v);
          r.hi[c] = std::max(r.hi[c], v);
        }
      }
    }
  });
  Range r = rows.front();
  for (const Range& row : rows)
    for (int c = 0; c < 3; ++c) {
      r.lo[c] = std::min(r.lo[c], row.lo[c]);
      r.hi[c] = std::max(r.hi[c], row.hi[c]);
    }
  return r;
}

template <class Px>
Range RegionRange(const BasicPicture<Px>& source, const CompositionParams& p) {
  constexpr int bits = sizeof(Px) == 8 ? 16 : 8;
  constexpr std::uint32_t mask = sizeof(Px) == 8 ? 0xFFFFu : 0xFFu;
  std::vector<Range> rows(static_cast<std::size_t>(p.Sy));
  ParallelRows(0, p.Sy, 64, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const Px* row = source.Row(p.Oy + y) + p.Ox;
      std::uint32_t lo[3] = {mask, mask, mask}, hi[3] = {0, 0, 0};
      for (int x = 0; x < p.Sx; ++x) {
        for (int c = 0; c < 3; ++c) {
          const auto v = static_cast<std::uint32_t>((row[x] >> (bits * c)) & mask);
          lo[c] = std::min(lo[c], v);
          hi[c] = std::max(hi[c], v);
        }
      }
      for (int c = 0; c < 3; ++c) {
        rows[y].lo[c] = static_cast<float>(lo[c]);
        rows[y].hi[c] = static_cast<float>(hi[c]);
      }
    }
  });
  Range r = rows.front();
  for (const Range& row : rows)
    for (int c = 0; c < 3; ++c) {
      r.lo[c] = std::min(r.lo[c], row.lo[c]);
      r.hi[c] = std::max(r.hi[c], row.hi[c]);
    }
  return r;
}

// Rounds to the nearest whole value in [0, top]. Clamped after a signed
// conversion, so the loops around it vectorize (the values are far inside
// the int range: at most a few times top).
inline std::int32_t Round(float v, std::int32_t top) {
  std::int32_t i = static_cast<std::int32_t>(v + 0.5f);
  i = i < 0 ? 0 : i;
  return i > top ? top : i;
}

SW_VECTOR_CLONES void Pack8(Colour* __restrict out, const float* __restrict r,
                            const float* __restrict g, const float* __restrict b, int n) {
  for (int x = 0; x < n; ++x) {
    out[x] = static_cast<Colour>(Round(r[x], 255)) | static_cast<Colour>(Round(g[x], 255)) << 8 |
             static_cast<Colour>(Round(b[x], 255)) << 16;
  }
}

// Columns [from, from + n) of the planes into out[0 .. n).
void Pack(Colour* out, const float* const* planes, const float* alpha, int from, int n) {
  Pack8(out, planes[0] + from, planes[1] + from, planes[2] + from, n);
  if (alpha != nullptr)
    for (int x = 0; x < n; ++x) out[x] |= static_cast<Colour>(Round(alpha[from + x], 255)) << 24;
}
void Pack(Colour16* out, const float* const* p, const float* alpha, int from, int n) {
  const float* planes[3] = {p[0] + from, p[1] + from, p[2] + from};
  if (alpha != nullptr) alpha += from;
  for (int x = 0; x < n; ++x) {
    Colour16 c = 0;
    for (int k = 0; k < 3; ++k) c |= static_cast<Colour16>(Round(planes[k][x], 65535)) << (16 * k);
    if (alpha != nullptr) c |= static_cast<Colour16>(Round(alpha[x], 65535)) << 48;
    out[x] = c;
  }
}

// Floats are kept as they are: the softened push keeps every colour inside
// the region's own range, and alpha is a mix of the source's.
void Pack(ColourF* out, const float* const* p, const float* alpha, int from, int n) {
  for (int x = 0; x < n; ++x) {
    out[x] = {p[0][from + x], p[1][from + x], p[2][from + x],
              alpha != nullptr ? alpha[from + x] : 0.0f};
  }
}

}  // namespace

template <class Px>
void ComposeBalanced(BasicPicture<Px>& destination, const BasicPicture<Px>& source,
                     const CompositionParams& p, ProgressBar& bar) {
  const int Dx = p.Dx, Dy = p.Dy;
  const Axis ax = MakeAxis(p.Sx, Dx, p.PileToRight);
  const Axis ay = MakeAxis(p.Sy, Dy, p.PileToLower);
  const int planes = source.HasAlpha() ? 4 : 3;
  auto wrap = [](int t, int d) { return ((t % d) + d) % d; };

  // Folded rows of the tile, made when first needed and kept in a ring long
  // enough for the box above and below. A plane of a row holds the Dx tile
  // columns with kRadius columns of wrap-around on each side (so the box needs
  // no edge cases), and a few spare floats so planes do not fall on the same
  // cache sets.
  const std::size_t plane = static_cast<std::size_t>(Dx) + 2 * kRadius + 24;
  const std::size_t rowFloats = plane * planes;
  constexpr int kSlots = 2 * kRadius + 8;
  // Rows where two or more region rows land (gain above 1) are sharpened
  // whole; in the other rows only the columns where two or more region
  // columns land ("run" columns), and the rest of such a row is its one
  // source pixel, copied. So a row far from every sharpened row is folded only
  // at the run columns and the kRadius columns around them ("near").
  enum Kind : std::uint8_t { kFar, kNear, kRun };
  std::vector<std::uint8_t> kind(static_cast<std::size_t>(Dx), kFar);
  for (std::size_t r = 0; r < ax.runs.size(); r += 2) {
    for (int x = ax.runs[r] - kRadius; x < ax.runs[r + 1] + kRadius; ++x) {
      auto& k = kind[wrap(x, Dx)];
      if (k == kFar) k = kNear;
    }
  }
  for (std::size_t r = 0; r < ax.runs.size(); r += 2)
    for (int x = ax.runs[r]; x < ax.runs[r + 1]; ++x) kind[x] = kRun;
  // Pieces of the tile row of one kind, each with the region column i0 that
  // lands on its first column from the first block; split where that column
  // comes round again, so region columns i0 .. i0 + n - 1 land on the piece.
  struct Piece {
    int c0, c1, i0;
    Kind kind;
  };
  std::vector<Piece> pieces;
  for (int c = 0; c < Dx;) {
    const int i0 = wrap(c - ax.align, Dx);
    int e = c + 1;
    while (e < Dx && kind[e] == kind[c] && wrap(e - ax.align, Dx) != 0) ++e;
    pieces.push_back({c, e, i0, static_cast<Kind>(kind[c])});
    c = e;
  }
  // Column ranges of the box's sums that the run columns read, in the padded
  // row (kRadius columns before 0 and after Dx - 1).
  std::vector<std::pair<int, int>> near;
  for (std::size_t r = 0; r < ax.runs.size(); r += 2) {
    const int b = std::max(ax.runs[r] - kRadius, -kRadius);
    const int e = std::min(ax.runs[r + 1] + kRadius, Dx + kRadius);
    if (!near.empty() && b <= near.back().second) {
      near.back().second = std::max(near.back().second, e);
    } else {
      near.emplace_back(b, e);
    }
  }
  std::vector<std::uint8_t> sharpRow(static_cast<std::size_t>(Dy), 0), fullRow(sharpRow);
  for (int ty = 0; ty < Dy; ++ty) {
    if (ay.gain[ty] == 1.0f) continue;
    sharpRow[ty] = 1;
    for (int k = -kRadius; k <= kRadius; ++k) fullRow[wrap(ty + k, Dy)] = 1;
  }

  destination.SetWidth(Dx);
  destination.SetHeight(Dy);
  destination.SetHasAlpha(source.HasAlpha());
  const int mx = p.Mx % Dx;
  const int my = p.My % Dy;
  const Range range = RegionRange(source, p);

  // The bar moves as ComposeTile's does: H - Sy first, then Dy once per row
  // of blocks (given once the rows are done).
  Advance(bar, source.Height() - p.Sy);
  const int blockRows = (p.Sy + Dy - 1) / Dy;

  // Bands of kRefreshRows tile rows run side by side on the pool. Each band
  // starts where the sequential walk sums the box afresh anyway, so every
  // row comes out the same whatever the number of threads.
  const int chunks = (Dy + kRefreshRows - 1) / kRefreshRows;
  ParallelRows(0, chunks, 1, [&](int k0, int k1) {
    Buffer work;
    {
      const std::uint64_t floats = static_cast<std::uint64_t>(rowFloats) * (kSlots + 2);
      if (floats > std::numeric_limits<std::size_t>::max() / sizeof(float)) {
        throw Error(msg::kSystemResources);
      }
      work.Reserve(static_cast<std::size_t>(floats) * sizeof(float), msg::kSystemResources);
    }
    float* const ring = reinterpret_cast<float*>(work.Data());
    float* const colSum = ring + kSlots * rowFloats;  // colour planes only
    float* const sharp = colSum + rowFloats;
    // Parts of a row that no step fills stay finite.
    std::memset(ring, 0, rowFloats * (kSlots + 2) * sizeof(float));
    int tags[kSlots];
    std::fill(tags, tags + kSlots, std::numeric_limits<int>::min());

    // Tile row `key` (any integer, taken mod Dy): the sum over the region rows
    // that land on it of their weight times the row folded across (all of it,
    // or only the run and near columns). Rows are kept by their unwrapped
    // number, so any 2 kRadius + 2 consecutive ones (all one step of the box
    // needs) are in the ring together.
    auto fold = [&](int key) -> const float* {
      const int slot = wrap(key, kSlots);
      float* row = ring + static_cast<std::size_t>(slot) * rowFloats;
      if (tags[slot] == key) return row + kRadius;
      tags[slot] = key;
      const int ty = wrap(key, Dy);
      const bool full = fullRow[ty] != 0;
      float* acc = row + kRadius;
      const int j0 = wrap(ty - ay.align, Dy);
      for (int j = j0; j < p.Sy; j += Dy) {
        const float wy = ay.weight[j];
        const Px* src = source.Row(p.Oy + j) + p.Ox;
        for (const Piece& piece : pieces) {
          if (!full && piece.kind == kFar) continue;
          const int len = piece.c1 - piece.c0;
          // The first block's columns are stored, the later blocks add.
          for (int i = piece.i0, m = 0; i < p.Sx; i += Dx, ++m) {
            Accumulate(acc + piece.c0, plane, planes, src + i, ax.weight.data() + i, wy,
                       std::min(len, p.Sx - i), j != j0 || m > 0);
          }
        }
      }
      for (int c = 0; c < planes; ++c) {
        float* q = acc + c * plane;
        for (int k = 1; k <= kRadius; ++k) {
          q[-k] = q[wrap(-k, Dx)];
          q[Dx - 1 + k] = q[wrap(Dx - 1 + k, Dx)];
        }
      }
      return acc;
    };

    std::vector<Px> line(static_cast<std::size_t>(Dx));
    std::vector<float> three(static_cast<std::size_t>(Dx) + 2 * kRadius);

    float* const sums = colSum + kRadius;
    // The box's column sums over rows ty - r .. ty + r (wrapping) for the
    // padded columns [b, e), afresh or moved on by one row.
    auto sumAfresh = [&](int ty, int b, int e) {
      for (int c = 0; c < 3; ++c) {
        float* o = sums + c * plane;
        std::fill(o + b, o + e, 0.0f);
        for (int k = -kRadius; k <= kRadius; ++k) {
          const float* r = fold(ty + k) + c * plane;
          for (int x = b; x < e; ++x) o[x] += r[x];
        }
      }
    };
    auto sumStep = [&](int ty, int b, int e) {
      const float* add = fold(ty + kRadius);
      const float* sub = fold(ty - kRadius - 1);
      for (int c = 0; c < 3; ++c) {
        AddSub(sums + c * plane + b, add + c * plane + b, sub + c * plane + b,
               static_cast<std::size_t>(e - b));
      }
    };
    for (int ty = k0 * kRefreshRows; ty < std::min(k1 * kRefreshRows, Dy); ++ty) {
      const int j0 = wrap(ty - ay.align, Dy);
      const Px* src = source.Row(p.Oy + j0) + p.Ox;
      const bool refresh = ty % kRefreshRows == 0;
      if (sharpRow[ty]) {
        // Whole row: the sums of every column, afresh where the row before
        // kept only some.
        if (refresh || ty == 0 || !sharpRow[ty - 1]) {
          sumAfresh(ty, -kRadius, Dx + kRadius);
        } else {
          sumStep(ty, -kRadius, Dx + kRadius);
        }
        const float* cur = fold(ty);
        const float gy = ay.gain[ty];
        const float* sharpened[3];
        for (int c = 0; c < 3; ++c) {
          Sharpen(sharp + c * plane, cur + c * plane, sums + c * plane, ax.gain.data(), gy, Dx,
                  three.data(), range.lo[c], range.hi[c]);
          sharpened[c] = sharp + c * plane;
        }
        Pack(line.data(), sharpened, planes == 4 ? cur + 3 * plane : nullptr, 0, Dx);
      } else {
        for (const auto& [b, e] : near) {
          if (refresh || ty == 0) {
            sumAfresh(ty, b, e);
          } else {
            sumStep(ty, b, e);
          }
        }
        const float* cur = near.empty() ? nullptr : fold(ty);
        for (const Piece& piece : pieces) {
          const int b = piece.c0, n = piece.c1 - piece.c0;
          if (piece.kind != kRun) {
            // One source pixel lands here, with weight 1: it stays as it is.
            std::memcpy(line.data() + b, src + piece.i0, static_cast<std::size_t>(n) * sizeof(Px));
            continue;
          }
          const float* sharpened[3];
          for (int c = 0; c < 3; ++c) {
            Sharpen(sharp + c * plane + b, cur + c * plane + b, sums + c * plane + b,
                    ax.gain.data() + b, 1.0f, n, three.data(), range.lo[c], range.hi[c]);
            sharpened[c] = sharp + c * plane;
          }
          Pack(line.data() + b, sharpened, planes == 4 ? cur + 3 * plane : nullptr, b, n);
        }
      }
      Px* dst = destination.Row((ty + my) % Dy);
      std::memcpy(dst + mx, line.data(), static_cast<std::size_t>(Dx - mx) * sizeof(Px));
      std::memcpy(dst, line.data() + (Dx - mx), static_cast<std::size_t>(mx) * sizeof(Px));
    }
  });
  for (int k = 0; k < blockRows; ++k) Advance(bar, Dy);
}

template void ComposeBalanced(Picture&, const Picture&, const CompositionParams&, ProgressBar&);
template void ComposeBalanced(Picture16&, const Picture16&, const CompositionParams&, ProgressBar&);
template void ComposeBalanced(PictureF&, const PictureF&, const CompositionParams&, ProgressBar&);

}  // namespace sw
