#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/exact_divide.h"
#include "engine/parallel.h"
#include "engine/tile_engine.h"
#include "engine/vector_clones.h"

namespace sw {
namespace {

// out[i] = a * f[i] div d, with the divider's multiply-and-shift.
SW_VECTOR_CLONES void ScaleRow(std::uint8_t* __restrict out, const std::uint32_t* __restrict f,
                               int count, std::uint32_t a, std::uint64_t m, int k) {
  for (int i = 0; i < count; ++i)
    out[i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(a * f[i]) * m) >> k);
}

SW_VECTOR_CLONES void ReverseCopy(std::uint8_t* __restrict out, const std::uint8_t* __restrict in,
                                  int count) {
  for (int i = 0; i < count; ++i) out[count - 1 - i] = in[i];
}

// Writes the values vals[0 .. count) of pile columns u0 .. u0 + count - 1 into
// the mask row `row` of the source: forward, or mirrored when piling to the
// right (pile column u is source column Ox + Sx - 1 - u).
void PutRow(std::uint8_t* row, const CompositionParams& p, int u0, const std::uint8_t* vals,
            int count) {
  if (count <= 0) return;
  if (!p.PileToRight) {
    std::memcpy(row + p.Ox + u0, vals, count);
  } else {
    ReverseCopy(row + (p.Ox + p.Sx - u0 - count), vals, count);
  }
}

void FillRow(std::uint8_t* row, const CompositionParams& p, int u0, int u1, std::uint8_t value) {
  if (u1 <= u0) return;
  const int x0 = p.PileToRight ? p.Ox + p.Sx - u1 : p.Ox + u0;
  std::memset(row + x0, value, u1 - u0);
}

void FadeMix(BlendMask& mask, int H, const CompositionParams& p, ProgressBar& bar) {
  const int Sx = p.Sx, Sy = p.Sy, Dx = p.Dx, Dy = p.Dy;
  const int ox = Sx - Dx, oy = Sy - Dy;
  const int kx = std::min(Dx, ox), ky = std::min(Dy, oy);
  const int step = H / 5;

  // F(u) for u >= Dx, kept by pile column.
  std::vector<std::uint32_t> F(static_cast<std::size_t>(std::max(Sx, 1)), 0);
  for (int u = Dx; u < Sx; ++u) F[u] = static_cast<std::uint32_t>((Sx - u) * 255 / (ox + 1));
  std::vector<std::uint8_t> vals(static_cast<std::size_t>(std::max(Sx, 1)));
  // Numerators are at most max(Sx, Sy) * 255.
  const auto largest = static_cast<std::uint32_t>(std::max(Sx, Sy)) * 255u;
  const ExactDivider byOy(static_cast<std::uint32_t>(oy + 1), largest);
  const ExactDivider byKy(static_cast<std::uint32_t>(ky + 1), largest);

  // Pass 1: u in [Dx, Sx), v in [oy, Dy): F(u), the same for every row.
  const int grain = BandRows(static_cast<std::size_t>(Sx));
  if (Dx < Sx && oy < Dy) {
    for (int u = Dx; u < Sx; ++u) vals[u - Dx] = static_cast<std::uint8_t>(F[u]);
    ParallelRows(oy, Dy, grain, [&](int v0, int v1) {
      for (int v = v0; v < v1; ++v) PutRow(mask.Row(PileY(p, v)), p, Dx, vals.data(), Sx - Dx);
    });
  }
  Advance(bar, step);
  // Pass 2: v in [Dy, Sy), u in [ox, Dx): (Sy - v) * 255 div (oy + 1).
  if (Dy < Sy && ox < Dx) {
    ParallelRows(Dy, Sy, grain, [&](int v0, int v1) {
      for (int v = v0; v < v1; ++v) {
        const auto value = static_cast<std::uint8_t>((Sy - v) * 255 / (oy + 1));
        FillRow(mask.Row(PileY(p, v)), p, ox, Dx, value);
      }
    });
  }
  Advance(bar, step);
  if (!(Dx < Sx && Dy < Sy)) return;

  // Pass 3: the far corner, (Sy - v) * F(u) div (oy + 1).
  ParallelRows(Dy, Sy, grain, [&](int v0, int v1) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(Sx - Dx));
    for (int v = v0; v < v1; ++v) {
      const auto a = static_cast<std::uint32_t>(Sy - v);
      ScaleRow(out.data(), F.data() + Dx, Sx - Dx, a, byOy.Multiplier(), byOy.Shift());
      PutRow(mask.Row(PileY(p, v)), p, Dx, out.data(), Sx - Dx);
    }
  });
  Advance(bar, step);
  // Pass 4: u in [0, kx), v in [Dy, Sy): (Sy - v) * G(u) div (oy + 1).
  {
    std::vector<std::uint32_t> G(static_cast<std::size_t>(std::max(kx, 1)));
    for (int u = 0; u < kx; ++u) G[u] = static_cast<std::uint32_t>((u + 1) * 255 / (kx + 1));
    ParallelRows(Dy, Sy, grain, [&](int v0, int v1) {
      std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(kx, 1)));
      for (int v = v0; v < v1; ++v) {
        const auto a = static_cast<std::uint32_t>(Sy - v);
        ScaleRow(out.data(), G.data(), kx, a, byOy.Multiplier(), byOy.Shift());
        PutRow(mask.Row(PileY(p, v)), p, 0, out.data(), kx);
      }
    });
  }
  Advance(bar, step);
  // Pass 5: u in [Dx, Sx), v in [0, ky): (v + 1) * F(u) div (ky + 1).
  ParallelRows(0, ky, grain, [&](int v0, int v1) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(Sx - Dx));
    for (int v = v0; v < v1; ++v) {
      const auto a = static_cast<std::uint32_t>(v + 1);
      ScaleRow(out.data(), F.data() + Dx, Sx - Dx, a, byKy.Multiplier(), byKy.Shift());
      PutRow(mask.Row(PileY(p, v)), p, Dx, out.data(), Sx - Dx);
    }
  });
  Advance(bar, step);
}

// The weight of a pixel by its distance d = |R - aR| + |G - aG| + |B - aB| to
// the edge average: 0 for d = 0, 255 for d > t, else d * 255 div (t + 1).
// At 16 bits, t and t + 1 are 257 times the 8-bit ones (tile_engine.h).
struct EdgeWeights {
  EdgeWeights(int t_, int divisor, std::uint32_t largest, int r, int g, int b)
      : t(t_), aR(r), aG(g), aB(b), div(static_cast<std::uint32_t>(divisor), largest) {}
  int t, aR, aG, aB;
  ExactDivider div;
};

SW_VECTOR_CLONES void EdgeWeightRow(std::uint8_t* __restrict out, const Colour* __restrict src,
                                    int count, const EdgeWeights& w) {
  const int t = w.t, aR = w.aR, aG = w.aG, aB = w.aB;
  // d * 255 <= 195075 and t + 1 <= 766 keep the multiplier below 2^32, so
  // the product is a 32 x 32 -> 64-bit one, which vector units have.
  const auto m = static_cast<std::uint32_t>(w.div.Multiplier());
  const int k = w.div.Shift();
  for (int x = 0; x < count; ++x) {
    const Colour c = src[x];
    const int d = std::abs(static_cast<int>(c & 0xFF) - aR) +
                  std::abs(static_cast<int>((c >> 8) & 0xFF) - aG) +
                  std::abs(static_cast<int>((c >> 16) & 0xFF) - aB);
    const auto q = static_cast<std::uint32_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(d * 255)) * m) >> k);
    out[x] = static_cast<std::uint8_t>(d == 0 ? 0u : d > t ? 255u : q);
  }
}

SW_VECTOR_CLONES void EdgeWeightRow(std::uint8_t* __restrict out, const Colour16* __restrict src,
                                    int count, const EdgeWeights& w) {
  const int t = w.t, aR = w.aR, aG = w.aG, aB = w.aB;
  // d * 255 <= 50134275 and 257 (t + 1) <= 196862: the multiplier (at most
  // about twice the largest numerator) stays below 2^32 here too.
  const auto m = static_cast<std::uint32_t>(w.div.Multiplier());
  const int k = w.div.Shift();
  for (int x = 0; x < count; ++x) {
    const Colour16 c = src[x];
    const int d = std::abs(static_cast<int>(c & 0xFFFF) - aR) +
                  std::abs(static_cast<int>((c >> 16) & 0xFFFF) - aG) +
                  std::abs(static_cast<int>((c >> 32) & 0xFFFF) - aB);
    const auto q = static_cast<std::uint32_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(d) * 255u) * m) >> k);
    out[x] = static_cast<std::uint8_t>(d == 0 ? 0u : d > t ? 255u : q);
  }
}

// Channel c (0 red, 1 green, 2 blue) of a pixel, and how far a colour is from
// one 8 bits hold (0 when each colour channel is a multiple of 257).
inline int Channel(Colour c, int i) {
  return static_cast<int>((c >> (8 * i)) & 0xFFu);
}
inline int Channel(Colour16 c, int i) {
  return static_cast<int>((c >> (16 * i)) & 0xFFFFu);
}
inline std::uint64_t Off8Bit(Colour) {
  return 0;
}
inline std::uint64_t Off8Bit(Colour16 c) {
  return (c ^ (c >> 8)) & 0x000000FF00FF00FFull;
}

template <class Px>
void MaskEdgeColor(BlendMask& mask, const BasicPicture<Px>& source, const CompositionParams& p,
                   ProgressBar& bar) {
  constexpr bool kWide = sizeof(Px) == sizeof(Colour16);
  const int H = source.Height();
  const int x0 = p.Ox, x1 = p.Ox + p.Sx - 1, y0 = p.Oy, y1 = p.Oy + p.Sy - 1;
  // 64-bit sums: the same averages wherever 32 bits suffice, and no overflow
  // on very large regions.
  std::int64_t sum[3] = {0, 0, 0};
  std::uint64_t off8 = 0;
  auto add = [&](Px c) {
    for (int i = 0; i < 3; ++i) sum[i] += Channel(c, i);
    off8 |= Off8Bit(c);
  };
  {
    const Px* top = source.Row(y0);
    const Px* bottom = source.Row(y1);
    for (int x = x0; x <= x1; ++x) {
      add(top[x]);
      add(bottom[x]);
    }
  }
  for (int y = y0; y <= y1; ++y) {
    const Px* row = source.Row(y);
    add(row[x0]);
    add(row[x1]);
  }
  const std::int64_t n = 2 * (static_cast<std::int64_t>(p.Sx) + p.Sy);
  int a[3];
  for (int i = 0; i < 3; ++i) {
    // An edge of colours 8 bits hold averages as 8 bits would, times 257.
    a[i] = static_cast<int>(kWide && off8 == 0 ? sum[i] / (257 * n) * 257 : sum[i] / n);
  }

  Advance(bar, H - p.Sy);

  const int t = 3 * p.MaskSmooth;
  const EdgeWeights weights =
      kWide ? EdgeWeights(257 * t, 257 * (t + 1), 3u * 65535u * 255u, a[0], a[1], a[2])
            : EdgeWeights(t, t + 1, 765u * 255u, a[0], a[1], a[2]);
  // Rows in chunks computed in parallel; the bar still moves by 1 per row,
  // in order, after each chunk.
  const int grain = BandRows(static_cast<std::size_t>(p.Sx) * sizeof(Px));
  const int chunk = grain * 4 * CurrentThreadCount();
  for (int c0 = y0; c0 <= y1; c0 += chunk) {
    const int c1 = std::min(y1 + 1, c0 + chunk);
    ParallelRows(c0, c1, grain, [&](int r0, int r1) {
      for (int y = r0; y < r1; ++y)
        EdgeWeightRow(mask.Row(y) + x0, source.Row(y) + x0, p.Sx, weights);
    });
    for (int y = c0; y < c1; ++y) Advance(bar, 1);
  }
}

// Mask Edge Color at float (the rule in tile_engine.h): channels in 8-bit
// steps (v * 255), with a value 8 bits hold (the float nearest k / 255)
// counted as exactly k, so such a picture gives the 8-bit bytes.
inline double Steps(float v) {
  const double k = std::nearbyint(static_cast<double>(v) * 255.0);
  if (k >= 0 && k <= 255 && static_cast<float>(k / 255.0) == v) return k;
  return static_cast<double>(v) * 255.0;
}
inline float Channel(const ColourF& c, int i) {
  return i == 0 ? c.r : i == 1 ? c.g : c.b;
}

void MaskEdgeColorF(BlendMask& mask, const PictureF& source, const CompositionParams& p,
                    ProgressBar& bar) {
  const int H = source.Height();
  const int x0 = p.Ox, x1 = p.Ox + p.Sx - 1, y0 = p.Oy, y1 = p.Oy + p.Sy - 1;
  double sum[3] = {0, 0, 0};
  bool eight = true;
  auto add = [&](const ColourF& c) {
    for (int i = 0; i < 3; ++i) {
      const double v = Steps(Channel(c, i));
      sum[i] += v;
      eight = eight && v == std::floor(v) && v >= 0 && v <= 255;
    }
  };
  // The same walk as at 8 and 16 bits: the sums are of the same values in
  // the same order.
  for (int x = x0; x <= x1; ++x) {
    add(source.Row(y0)[x]);
    add(source.Row(y1)[x]);
  }
  for (int y = y0; y <= y1; ++y) {
    add(source.Row(y)[x0]);
    add(source.Row(y)[x1]);
  }
  const double n = 2.0 * (static_cast<double>(p.Sx) + p.Sy);
  double a[3];
  for (int i = 0; i < 3; ++i) a[i] = eight ? std::floor(sum[i] / n) : sum[i] / n;

  Advance(bar, H - p.Sy);
  const int t = 3 * p.MaskSmooth;
  const int grain = BandRows(static_cast<std::size_t>(p.Sx) * sizeof(ColourF));
  const int chunk = grain * 4 * CurrentThreadCount();
  for (int c0 = y0; c0 <= y1; c0 += chunk) {
    const int c1 = std::min(y1 + 1, c0 + chunk);
    ParallelRows(c0, c1, grain, [&](int r0, int r1) {
      for (int y = r0; y < r1; ++y) {
        const ColourF* in = source.Row(y) + x0;
        std::uint8_t* out = mask.Row(y) + x0;
        for (int x = 0; x < p.Sx; ++x) {
          const double d = std::abs(Steps(in[x].r) - a[0]) + std::abs(Steps(in[x].g) - a[1]) +
                           std::abs(Steps(in[x].b) - a[2]);
          out[x] = static_cast<std::uint8_t>(d == 0  ? 0.0
                                             : d > t ? 255.0
                                                     : std::floor(d * 255.0 / (t + 1)));
        }
      }
    });
    for (int y = c0; y < c1; ++y) Advance(bar, 1);
  }
}

}  // namespace

template <class Px>
void BuildMask(BlendMask& mask, const BasicPicture<Px>& source, const CompositionParams& settings,
               ProgressBar& bar) {
  const int W = source.Width();
  const int H = source.Height();
  ParallelRows(0, H, BandRows(static_cast<std::size_t>(W)), [&](int y0, int y1) {
    std::memset(mask.Row(y0), 255, static_cast<std::size_t>(W) * (y1 - y0));
  });
  if (settings.Method == MethodFadeMix) {
    FadeMix(mask, H, settings, bar);
  } else if (settings.Method == MethodMaskEdgeColor) {
    if constexpr (BasicPicture<Px>::kFloat) {
      MaskEdgeColorF(mask, source, settings, bar);
    } else {
      MaskEdgeColor(mask, source, settings, bar);
    }
  }
}

void MaskToPicture(Picture& picture, const BlendMask& mask, int width, int height,
                   ProgressBar& bar) {
  picture.SetWidth(width);
  picture.SetHeight(height);
  picture.SetHasAlpha(false);
  // Rows in chunks rendered in parallel; the bar's batches of StepSize + 1
  // rows are counted afterwards, in order, as if the rows came one by one.
  const int grain = BandRows(static_cast<std::size_t>(width) * sizeof(Colour));
  const int chunk = grain * 4 * CurrentThreadCount();
  int count = 0;
  for (int c0 = 0; c0 < height; c0 += chunk) {
    const int c1 = std::min(height, c0 + chunk);
    ParallelRows(c0, c1, grain, [&](int r0, int r1) {
      for (int y = r0; y < r1; ++y) {
        const std::uint8_t* in = mask.Data() + static_cast<std::size_t>(y) * width;
        Colour* out = picture.Row(y);
        for (int x = 0; x < width; ++x) out[x] = Colour{in[x]} * 0x010101u;
      }
    });
    for (int y = c0; y < c1; ++y) {
      ++count;
      if (count > bar.StepSize()) {
        Advance(bar, count);
        count = 0;
      }
    }
  }
  Advance(bar, count);
}

template void BuildMask(BlendMask&, const Picture&, const CompositionParams&, ProgressBar&);
template void BuildMask(BlendMask&, const Picture16&, const CompositionParams&, ProgressBar&);
template void BuildMask(BlendMask&, const PictureF&, const CompositionParams&, ProgressBar&);

}  // namespace sw
