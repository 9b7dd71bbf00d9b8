#include "job/material.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/eightbits.h"
#include "engine/equalize.h"
#include "engine/error.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "engine/methods.h"
#include "engine/parallel.h"
#include "engine/period.h"
#include "engine/polish.h"
#include "engine/seamcut.h"
#include "engine/seamcut_float.h"
#include "engine/tile_engine.h"
#include "engine/vector_clones.h"

namespace sw {
namespace {

template <class Px>
constexpr float kTop = static_cast<float>((std::uint64_t{1} << BasicPicture<Px>::kChannelBits) - 1);

template <class Px>
float ChannelOf(Px c, int k) {
  constexpr int bits = BasicPicture<Px>::kChannelBits;
  return static_cast<float>((c >> (bits * k)) & ((Px{1} << bits) - 1));
}

int Width(const MapPicture& p) {
  return std::visit([](const auto& q) { return q.Width(); }, p);
}
int Height(const MapPicture& p) {
  return std::visit([](const auto& q) { return q.Height(); }, p);
}
bool IsFloat(const MapPicture& p) {
  return std::holds_alternative<PictureF>(p);
}

// A float map at 16 bits for its verdict, scaled so that [lo, hi] fills
// 0..65535: a height in metres keeps its shapes.
struct Range {
  float lo = 0, hi = 1;
};
Range RangeOf(const PictureF& p) {
  // Band by band on every core: min and max are exact in any order.
  const int grain = BandRows(static_cast<std::size_t>(p.Width()) * sizeof(ColourF));
  const int bands = (p.Height() + grain - 1) / grain;
  std::vector<Range> found(static_cast<std::size_t>(bands), {std::numeric_limits<float>::max(),
                                                             std::numeric_limits<float>::lowest()});
  ParallelRows(0, bands, 1, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      Range& f = found[static_cast<std::size_t>(b)];
      for (int y = b * grain; y < std::min(p.Height(), (b + 1) * grain); ++y) {
        for (const ColourF* c = p.Row(y); c != p.Row(y) + p.Width(); ++c) {
          f.lo = std::min({f.lo, c->r, c->g, c->b});
          f.hi = std::max({f.hi, c->r, c->g, c->b});
        }
      }
    }
  });
  float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
  for (const Range& f : found) lo = std::min(lo, f.lo), hi = std::max(hi, f.hi);
  if (!(hi > lo)) return {lo, lo + 1};
  return {lo, hi};
}
Picture16 Scaled16(const PictureF& p, Range r) {
  return FloatTo16(p, r.lo, r.hi);
}

// The ghosting measure and verdict of a tile against its source, as the
// tile job's Run measures them.
template <class Px>
TileVerdict Judge(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                  const CompositionParams& s, bool polish, std::optional<double> ghosting) {
  const Rect region{s.Ox, s.Oy, s.Ox + s.Sx, s.Oy + s.Sy};
  return JudgeTile(tile, source, region, s.Mx, s.My, s.Method, polish, ghosting);
}
template <class Px>
std::optional<double> Ghosting(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                               const CompositionParams& s) {
  const Rect region{s.Ox, s.Oy, s.Ox + s.Sx, s.Oy + s.Sy};
  return AffordableGhosting<Px>()(tile, source, region);
}

template <class Px>
void PolishAtDepth(BasicPicture<Px>& tile, int mx, int my) {
  if constexpr (std::is_same_v<Px, Colour16>) {
    if (HoldsEightBits(tile)) {
      Picture narrow = Narrow(tile);
      PolishSeams(narrow, mx, my);
      Widen(narrow, tile);
      return;
    }
  }
  PolishSeams(tile, mx, my);
}

struct MapPlan {
  const CompositionParams* settings;
  const SeamCut* cut;     // with Seam Cut
  const BlendMask* mask;  // the guide's, for the methods that read one
  bool polish;
  std::optional<double> equalize;
  bool scores;
};

// The method's compose function on `source` with the guide's mask (Mask
// Edge Color's weights come from the guide's edge colour, so every map is
// weighed alike), the bar where ExecuteComposition has it.
template <class Px>
void Compose(BasicPicture<Px>& tile, const BasicPicture<Px>& source, const MapPlan& plan,
             ProgressBar& bar) {
  const MethodRow& method = MethodOf(plan.settings->Method);
  bar.SetMax(3 * source.Height());
  bar.SetPosition(2 * bar.Max() / 3);
  if constexpr (std::is_same_v<Px, Colour16>) {
    method.compose16(tile, source, *plan.mask, *plan.settings, bar);
  } else if constexpr (std::is_same_v<Px, ColourF>) {
    method.composeF(tile, source, *plan.mask, *plan.settings, bar);
  } else {
    method.compose(tile, source, *plan.mask, *plan.settings, bar);
  }
}

// An 8- or 16-bit map (colour or data) folded as a single run folds it; with
// Seam Cut through the guide's cut.
template <class Px>
MapTile FoldInteger(const BasicPicture<Px>& source, const MapPlan& plan, ProgressBar& bar) {
  const CompositionParams& s = *plan.settings;
  BasicPicture<Px> tile;
  if (plan.cut != nullptr) {
    plan.cut->Apply(tile, source, bar);
  } else {
    Compose(tile, source, plan, bar);
  }
  if (plan.polish) PolishAtDepth(tile, s.Mx, s.My);
  MapTile out;
  std::optional<double> ghosting;
  if (plan.scores) ghosting = Ghosting(tile, source, s);
  if (plan.equalize) {
    const PeriodEstimate period = FindPeriod(source, Rect{s.Ox, s.Oy, s.Ox + s.Sx, s.Oy + s.Sy});
    Equalize(tile, *plan.equalize, period.x, period.y, s.Mx, s.My);
  }
  if (plan.scores) out.verdict = Judge(tile, source, s, plan.polish, ghosting);
  out.tile = std::move(tile);
  return out;
}

// A float picture (a float map, or a normal map's vectors) folded at float.
PictureF FoldFloat(const PictureF& source, const MapPlan& plan, ProgressBar& bar) {
  PictureF tile;
  if (plan.cut != nullptr) {
    ApplySeamCut(*plan.cut, tile, source, bar);
  } else {
    Compose(tile, source, plan, bar);
  }
  return tile;
}

// One decoded vector (x, y, z, alpha; y up) renormalised (a zero vector
// becomes straight up) and encoded at the depth of Px with its green
// convention: EncodeNormals' pixel.
template <class Px>
Px EncodePixel(const float* in, float ySign) {
  float nx = in[0], ny = in[1], nz = in[2];
  const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (len > 1e-12f) {
    nx /= len, ny /= len, nz /= len;
  } else {
    nx = ny = 0, nz = 1;
  }
  ny *= ySign;
  if constexpr (BasicPicture<Px>::kFloat) {
    return {(nx + 1) / 2, (ny + 1) / 2, (nz + 1) / 2, in[3]};
  } else {
    constexpr float top = kTop<Px>;
    constexpr int bits = BasicPicture<Px>::kChannelBits;
    auto q = [&](float n) {
      return static_cast<Px>(std::clamp((n + 1) * 0.5f * top + 0.5f, 0.0f, top));
    };
    const Px a = static_cast<Px>(std::clamp(in[3] * top + 0.5f, 0.0f, top));
    return q(nx) | q(ny) << bits | q(nz) << (2 * bits) | a << (3 * bits);
  }
}

// 1 / sqrt(v) for v > 0 to about 1e-6 of itself (far below an 8-bit
// step), in arithmetic the compiler vectorises (a sqrt call may set errno,
// which keeps it from doing so): the bit pattern's first guess and two
// Newton steps.
inline float InverseSqrt(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits = 0x5F3759DFu - (bits >> 1);
  float r;
  std::memcpy(&r, &bits, sizeof r);
  r = r * (1.5f - 0.5f * v * r * r);
  r = r * (1.5f - 0.5f * v * r * r);
  return r;
}

// An 8-bit channel of a unit vector's component n, rounded: (n + 1) / 2 of
// 255.
inline std::uint32_t Encode8Bits(float n) {
  float v = (n + 1) * 127.5f + 0.5f;
  v = v < 0.0f ? 0.0f : v;
  v = v > 255.0f ? 255.0f : v;
  return static_cast<std::uint32_t>(static_cast<int>(v));
}

// A row of a folded 16-bit normal map (values 256 v + 128) as unit vectors
// at 8 bits; a zero vector becomes straight up. Whole pixels read and
// written (R, G, B, A from the low end), which the compiler vectorises.
SW_VECTOR_CLONES void Renormalise16To8(const Colour16* __restrict in, Colour* __restrict out,
                                       int count) {
  // v = (u - 128) / 256, n = 2 v / 255 - 1.
  constexpr float k = 2.0f / (256.0f * 255.0f);
  constexpr float c = 1.0f + 128.0f * k;
  for (int x = 0; x < count; ++x) {
    const auto lo = static_cast<std::uint32_t>(in[x]);
    const auto hi = static_cast<std::uint32_t>(in[x] >> 32);
    const float nx = static_cast<float>(static_cast<int>(lo & 0xFFFF)) * k - c;
    const float ny = static_cast<float>(static_cast<int>(lo >> 16)) * k - c;
    const float nz = static_cast<float>(static_cast<int>(hi & 0xFFFF)) * k - c;
    const float len2 = nx * nx + ny * ny + nz * nz;
    // Selects as arithmetic, so the loop stays free of branches.
    const float zero = len2 < 1e-12f ? 1.0f : 0.0f;
    const float inv = InverseSqrt(len2 + zero) * (1.0f - zero);
    out[x] = Encode8Bits(nx * inv) | Encode8Bits(ny * inv) << 8 |
             Encode8Bits(nz * inv + zero) << 16 | (hi >> 24) << 24;
  }
}

// An 8-bit normal map under Seam Cut or Balanced Blend (which do not pile)
// is folded at 16 bits (each value v as 256 v + 128,
// the middle of its step at a 256 times finer one; not times 257, which the
// 16-bit blend would take for 8-bit content and round as such): the
// decoding is affine and every method's weights sum to one, so this is the
// fold of its vectors within a 16-bit step, at half the memory traffic of
// floats. The tile's vectors are
// then renormalised into 8 bits; the green sign, applied on decoding and
// again on encoding, cancels.
MapTile FoldNormals8(const Picture& source, const MapPlan& plan, ProgressBar& bar) {
  Picture16 wide(source.Width(), source.Height());
  wide.SetHasAlpha(source.HasAlpha());
  ParallelRows(
      0, source.Height(), BandRows(static_cast<std::size_t>(source.Width()) * 12),
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const Colour* in = source.Row(y);
          Colour16* out = wide.Row(y);
          for (int x = 0; x < source.Width(); ++x) {
            const Colour16 c = in[x];
            out[x] =
                ((c & 0xFF) | (c & 0xFF00) << 8 | (c & 0xFF0000) << 16 | (c & 0xFF000000) << 24)
                    << 8 |
                0x0080008000800080ull;
          }
        }
      });
  Picture16 folded;
  if (plan.cut != nullptr) {
    plan.cut->Apply(folded, wide, bar);
  } else {
    Compose(folded, wide, plan, bar);
  }
  wide.Release();
  // Seam Polish on the encoded values, as affine in them as in the vectors
  // (never taken for 8-bit content: no value is a multiple of 257 times v).
  if (plan.polish) PolishSeams(folded, plan.settings->Mx, plan.settings->My);
  Picture tile(folded.Width(), folded.Height());
  tile.SetHasAlpha(folded.HasAlpha());
  ParallelRows(0, folded.Height(), BandRows(static_cast<std::size_t>(folded.Width()) * 12),
               [&](int y0, int y1) {
                 for (int y = y0; y < y1; ++y) {
                   Renormalise16To8(folded.Row(y), tile.Row(y), folded.Width());
                 }
               });
  MapTile out;
  if (plan.scores) {
    out.verdict =
        Judge(tile, source, *plan.settings, plan.polish, Ghosting(tile, source, *plan.settings));
  }
  out.tile = std::move(tile);
  return out;
}

// The fold of a normal map by the pile of blocks (Paste, Fade Mix, Mask Edge
// Color) in one pass over the tile's rows. Each tile row is decoded from the
// map's blocks straight into a row of floats and blended there as the float
// ComposeTile blends the decoded picture (the same floats in the same
// order, so the same result), then handed on to be renormalised and encoded
// (or kept, for Seam Polish): no decoded copy of the map and no tile of
// vectors are made, which at 4096 x 4096 are 256 and 150 MB of memory
// written and read again. The green sign is left out: applied on decoding
// and again on encoding, it cancels (negation is exact).
//
// The row is held as four planes of floats (x, y, z, alpha), so that the
// loops read and write whole pixels and whole floats, which the compiler
// vectorises without shuffles. A pixel's channels (R, G, B, A from the low
// end) decode to x, y, z = v * scale - 1 and alpha v / top, DecodeNormals'
// arithmetic; the blend is the float one (tile_engine.h), w = m / 255.
struct Decoding {
  float scale;
  float top;
};

inline float Channel(Colour c, int k) {
  return static_cast<float>(static_cast<int>((c >> (8 * k)) & 0xFF));
}
inline float Channel(Colour16 c, int k) {
  return static_cast<float>(static_cast<int>((c >> (16 * k)) & 0xFFFF));
}
inline float Channel(const ColourF& c, int k) {
  return k == 0 ? c.r : k == 1 ? c.g : k == 2 ? c.b : c.a;
}

// The row loops for each pixel type, in both vector forms.
#define SW_DECODED_ROWS(Px)                                                                    \
  SW_VECTOR_CLONES void CopyDecodedRow(float* __restrict vx, float* __restrict vy,             \
                                       float* __restrict vz, float* __restrict va,             \
                                       const Px* __restrict in, int count, Decoding d) {       \
    for (int x = 0; x < count; ++x) {                                                          \
      vx[x] = Channel(in[x], 0) * d.scale - 1;                                                 \
      vy[x] = Channel(in[x], 1) * d.scale - 1;                                                 \
      vz[x] = Channel(in[x], 2) * d.scale - 1;                                                 \
      va[x] = Channel(in[x], 3) / d.top;                                                       \
    }                                                                                          \
  }                                                                                            \
  SW_VECTOR_CLONES void BlendDecodedRow(                                                       \
      float* __restrict vx, float* __restrict vy, float* __restrict vz, float* __restrict va,  \
      const Px* __restrict in, const std::uint8_t* __restrict weight, int count, Decoding d) { \
    for (int x = 0; x < count; ++x) {                                                          \
      const float take = static_cast<float>(weight[x]) / 255.0f;                               \
      const float keep = 1.0f - take;                                                          \
      vx[x] = vx[x] * keep + (Channel(in[x], 0) * d.scale - 1) * take;                         \
      vy[x] = vy[x] * keep + (Channel(in[x], 1) * d.scale - 1) * take;                         \
      vz[x] = vz[x] * keep + (Channel(in[x], 2) * d.scale - 1) * take;                         \
      va[x] = va[x] * keep + Channel(in[x], 3) / d.top * take;                                 \
    }                                                                                          \
  }
SW_DECODED_ROWS(Colour)
SW_DECODED_ROWS(Colour16)
SW_DECODED_ROWS(ColourF)
#undef SW_DECODED_ROWS

// A row of vectors renormalised into 8-bit pixels; a zero vector becomes
// straight up. EncodePixel's rule with the fast inverse square root (within
// 1e-6, far below a step), which vectorises.
SW_VECTOR_CLONES void EncodeRow8(const float* __restrict vx, const float* __restrict vy,
                                 const float* __restrict vz, const float* __restrict va,
                                 Colour* __restrict out, int count) {
  for (int x = 0; x < count; ++x) {
    const float nx = vx[x], ny = vy[x], nz = vz[x];
    const float len2 = nx * nx + ny * ny + nz * nz;
    const float zero = len2 < 1e-24f ? 1.0f : 0.0f;
    const float inv = InverseSqrt(len2 + zero) * (1.0f - zero);
    float a = va[x] * 255.0f + 0.5f;
    a = a < 0.0f ? 0.0f : a;
    a = a > 255.0f ? 255.0f : a;
    out[x] = Encode8Bits(nx * inv) | Encode8Bits(ny * inv) << 8 |
             Encode8Bits(nz * inv + zero) << 16 |
             static_cast<std::uint32_t>(static_cast<int>(a)) << 24;
  }
}

// A row of vectors into 16-bit pixels: EncodePixel<Colour16> for each, with
// AVX2 where the processor has it (left out under AddressSanitizer, so that
// the sanitised tests run the portable loop). The compiler does not
// vectorise the portable loop (sqrt may set errno, a division by zero may
// trap); the instructions' square root and division are IEEE's, as the
// scalar ones are, and the steps the same, so the bytes are the same.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define SW_ENCODE16_AVX2 1
// clamp(v * 65535 + 0.5, 0, 65535), truncated.
__attribute__((target("avx2"))) inline __m256i Quantise16(__m256 v) {
  const __m256 top = _mm256_set1_ps(65535.0f);
  return _mm256_cvttps_epi32(
      _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(v, top), _mm256_set1_ps(0.5f)),
                                  _mm256_setzero_ps()),
                    top));
}
// A component n / len (where ok, else `otherwise`) as (n + 1) / 2, quantised.
__attribute__((target("avx2"))) inline __m256i Component16(__m256 n, __m256 len, __m256 ok,
                                                           __m256 otherwise) {
  const __m256 unit = _mm256_blendv_ps(otherwise, _mm256_div_ps(n, len), ok);
  return Quantise16(_mm256_mul_ps(_mm256_add_ps(unit, _mm256_set1_ps(1.0f)), _mm256_set1_ps(0.5f)));
}

__attribute__((target("avx2"))) int EncodeRow16Avx2(const float* vx, const float* vy,
                                                    const float* vz, const float* va, Colour16* out,
                                                    int count) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f),
               tiny = _mm256_set1_ps(1e-12f);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256 nx = _mm256_loadu_ps(vx + x), ny = _mm256_loadu_ps(vy + x),
                 nz = _mm256_loadu_ps(vz + x);
    const __m256 len = _mm256_sqrt_ps(_mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(nx, nx), _mm256_mul_ps(ny, ny)), _mm256_mul_ps(nz, nz)));
    const __m256 ok = _mm256_cmp_ps(len, tiny, _CMP_GT_OQ);
    const __m256i r = Component16(nx, len, ok, zero), g = Component16(ny, len, ok, zero),
                  b = Component16(nz, len, ok, one);
    const __m256i a = Quantise16(_mm256_loadu_ps(va + x));
    const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi32(g, 16));
    const __m256i ba = _mm256_or_si256(b, _mm256_slli_epi32(a, 16));
    // Pixels 0, 1, 4, 5 and 2, 3, 6, 7, then in order.
    const __m256i lo = _mm256_unpacklo_epi32(rg, ba), hi = _mm256_unpackhi_epi32(rg, ba);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 4),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return x;
}
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#else
#define SW_ENCODE16_AVX2 0
#endif

void EncodeRow16(const float* vx, const float* vy, const float* vz, const float* va, Colour16* out,
                 int count) {
  int x = 0;
#if SW_ENCODE16_AVX2
  if (kHaveAvx2) x = EncodeRow16Avx2(vx, vy, vz, va, out, count);
#endif
  for (; x < count; ++x) {
    const float p[4] = {vx[x], vy[x], vz[x], va[x]};
    out[x] = EncodePixel<Colour16>(p, 1.0f);
  }
}

// Four planes of a row, from column x on.
struct Vectors {
  const float* x;
  const float* y;
  const float* z;
  const float* a;
};

bool Piles(int method) {
  return method == MethodPaste || method == MethodFadeMix || method == MethodMaskEdgeColor;
}

// The pile of `source`'s decoded vectors, tile row by tile row: emit(y, x,
// vectors, n) gets n vectors (Vectors' planes) for tile row y from column x
// on, the shift applied; it is called for each row once or twice (the
// wrap), on any thread. The bar as ComposeTile advances it.
template <class Px, class Emit>
void PileVectors(const BasicPicture<Px>& source, const MapPlan& plan, ProgressBar& bar,
                 const Emit& emit) {
  const CompositionParams& s = *plan.settings;
  bar.SetMax(3 * source.Height());
  bar.SetPosition(2 * bar.Max() / 3);
  // The blocks along each axis in the engine's walk order: its list for one
  // row of blocks and for one column.
  CompositionParams across = s, down = s;
  across.Oy = 0, across.Sy = across.Dy = 1;
  down.Ox = 0, down.Sx = down.Dx = 1;
  const std::vector<PileBlock> cols = PileBlocks(across), rows = PileBlocks(down);
  const bool paste = s.Method == MethodPaste;
  if (!paste && cols.size() * rows.size() > 1 && plan.mask->Size() == 0) {
    throw Error(msg::kInvalidBitmap, "the blend has no mask");
  }
  const Decoding d =
      BasicPicture<Px>::kFloat ? Decoding{2.0f, 1.0f} : Decoding{2.0f / kTop<Px>, kTop<Px>};
  const int mx = s.Mx % s.Dx, my = s.My % s.Dy;
  const std::size_t w = static_cast<std::size_t>(s.Dx);
  Advance(bar, source.Height() - s.Sy);
  ParallelRows(0, s.Dy, BandRows(w * 16), [&](int y0, int y1) {
    std::vector<float> acc(4 * w);
    float* const vx = acc.data();
    float* const vy = vx + w;
    float* const vz = vy + w;
    float* const va = vz + w;
    for (int y = y0; y < y1; ++y) {
      // The unshifted tile row this row shows, and every block's line of it
      // in walk order; the first block (which covers the whole tile) is
      // copied.
      const int ty = (y - my + s.Dy) % s.Dy;
      bool first = true;
      for (const PileBlock& r : rows) {
        const int k = ty - r.tile.top;
        if (k < 0 || k >= r.tile.Height()) continue;
        const int sy = r.source.top + k;
        for (const PileBlock& c : cols) {
          const int t = c.tile.left;
          const Px* from = source.Row(sy) + c.source.left;
          if (first || paste) {
            CopyDecodedRow(vx + t, vy + t, vz + t, va + t, from, c.source.Width(), d);
          } else {
            BlendDecodedRow(vx + t, vy + t, vz + t, va + t, from,
                            plan.mask->Row(sy) + c.source.left, c.source.Width(), d);
          }
          first = false;
        }
      }
      emit(y, mx, Vectors{vx, vy, vz, va}, s.Dx - mx);
      const int u = s.Dx - mx;
      if (mx > 0) emit(y, 0, Vectors{vx + u, vy + u, vz + u, va + u}, mx);
    }
  });
  for (std::size_t i = 0; i < rows.size(); ++i) Advance(bar, s.Dy);
}

// A normal map's tile by the pile: encoded as each row is made; with Seam
// Polish, kept as vectors, polished and then encoded.
template <class Px>
BasicPicture<Px> PileNormals(const BasicPicture<Px>& source, GreenAxis green, const MapPlan& plan,
                             ProgressBar& bar) {
  const CompositionParams& s = *plan.settings;
  BasicPicture<Px> encoded;
  if (plan.polish) {
    const float ySign = green == GreenAxis::kUp ? 1.0f : -1.0f;
    PictureF tile(s.Dx, s.Dy);
    tile.SetHasAlpha(source.HasAlpha());
    PileVectors(source, plan, bar, [&](int y, int x, const Vectors& v, int n) {
      ColourF* out = tile.Row(y) + x;
      for (int i = 0; i < n; ++i) out[i] = {v.x[i], ySign * v.y[i], v.z[i], v.a[i]};
    });
    PolishSeams(tile, s.Mx, s.My);
    EncodeNormals(tile, green, encoded);
    return encoded;
  }
  encoded.SetSize(s.Dx, s.Dy);
  encoded.SetHasAlpha(source.HasAlpha());
  PileVectors(source, plan, bar, [&](int y, int x, const Vectors& v, int n) {
    Px* out = encoded.Row(y) + x;
    if constexpr (std::is_same_v<Px, Colour>) {
      EncodeRow8(v.x, v.y, v.z, v.a, out, n);
    } else if constexpr (std::is_same_v<Px, Colour16>) {
      EncodeRow16(v.x, v.y, v.z, v.a, out, n);
    } else {
      for (int i = 0; i < n; ++i) {
        const float p[4] = {v.x[i], v.y[i], v.z[i], v.a[i]};
        out[i] = EncodePixel<Px>(p, 1.0f);
      }
    }
  });
  return encoded;
}

// A normal map: by the pile in one pass where the method piles; else an
// 8-bit map through FoldNormals8, a 16-bit or float one folded (and
// polished) at float as vectors. The verdict on the encoded tile (a float
// map's on 16-bit copies).
template <class Px>
MapTile FoldNormals(const BasicPicture<Px>& source, GreenAxis green, const MapPlan& plan,
                    ProgressBar& bar) {
  BasicPicture<Px> encoded;
  if (plan.cut == nullptr && Piles(plan.settings->Method)) {
    encoded = PileNormals(source, green, plan, bar);
  } else if constexpr (std::is_same_v<Px, Colour>) {
    return FoldNormals8(source, plan, bar);
  } else {
    PictureF tile;
    {
      const PictureF vectors = DecodeNormals(source, green);
      tile = FoldFloat(vectors, plan, bar);
    }
    if (plan.polish) PolishSeams(tile, plan.settings->Mx, plan.settings->My);
    EncodeNormals(tile, green, encoded);
  }
  MapTile out;
  if (plan.scores) {
    if constexpr (BasicPicture<Px>::kFloat) {
      const Picture16 t = Scaled16(encoded, Range{}), f = Scaled16(source, Range{});
      out.verdict = Judge(t, f, *plan.settings, plan.polish, Ghosting(t, f, *plan.settings));
    } else {
      out.verdict = Judge(encoded, source, *plan.settings, plan.polish,
                          Ghosting(encoded, source, *plan.settings));
    }
  }
  out.tile = std::move(encoded);
  return out;
}

// A float map (colour or data) at float; the analyses (the period for
// Equalize, the verdict) read 16-bit copies, the verdict's scaled by the
// source's range.
MapTile FoldFloatMap(const PictureF& source, const MapPlan& plan, ProgressBar& bar) {
  const CompositionParams& s = *plan.settings;
  MapTile out;
  PictureF tile = FoldFloat(source, plan, bar);
  if (plan.polish) PolishSeams(tile, s.Mx, s.My);
  const Range r = plan.scores ? RangeOf(source) : Range{};
  Picture16 from;
  std::optional<double> ghosting;
  Picture16 judged;  // the tile at 16 bits, as the ghosting read it
  if (plan.scores) {
    from = Scaled16(source, r);
    judged = Scaled16(tile, r);
    ghosting = Ghosting(judged, from, s);
  }
  if (plan.equalize) {
    PictureF part(s.Sx, s.Sy);
    part.CopyRectangle({0, 0, s.Sx, s.Sy}, source, {s.Ox, s.Oy, s.Ox + s.Sx, s.Oy + s.Sy});
    const PeriodEstimate period = FindPeriod(Scaled16(part, Range{}), {0, 0, s.Sx, s.Sy});
    Equalize(tile, *plan.equalize, period.x, period.y, s.Mx, s.My);
  }
  if (plan.scores) {
    // Equalize changed the tile after the ghosting's copy.
    if (plan.equalize) judged = Scaled16(tile, r);
    out.verdict = Judge(judged, from, s, plan.polish, ghosting);
  }
  out.tile = std::move(tile);
  return out;
}

// A normal map's alpha is no coverage: where it is not opaque it holds a
// height (games pack one there), so it is folded as a data map's channels
// are, not as alpha (which the methods take as it is, or mix with plain
// weights): the tile's alpha is then the height map's tile of those values.
template <class Px>
void FoldAlphaAsData(const BasicPicture<Px>& source, MapPlan plan, MapTile& out, ProgressBar& bar) {
  BasicPicture<Px> alpha(source.Width(), source.Height());
  ParallelRows(0, source.Height(), BandRows(static_cast<std::size_t>(source.Width()) * 16),
               [&](int y0, int y1) {
                 for (int y = y0; y < y1; ++y) {
                   const Px* in = source.Row(y);
                   Px* grey = alpha.Row(y);
                   for (int x = 0; x < source.Width(); ++x) {
                     if constexpr (BasicPicture<Px>::kFloat) {
                       grey[x] = {in[x].a, in[x].a, in[x].a, 1};
                     } else {
                       constexpr int bits = BasicPicture<Px>::kChannelBits;
                       const Px a = in[x] >> (3 * bits);
                       grey[x] = a | a << bits | a << (2 * bits);
                     }
                   }
                 }
               });
  plan.scores = false;
  plan.equalize.reset();
  MapTile folded;
  if constexpr (BasicPicture<Px>::kFloat) {
    folded = FoldFloatMap(alpha, plan, bar);
  } else {
    folded = FoldInteger(alpha, plan, bar);
  }
  const auto& from = std::get<BasicPicture<Px>>(folded.tile);
  auto& tile = std::get<BasicPicture<Px>>(out.tile);
  ParallelRows(0, tile.Height(), BandRows(static_cast<std::size_t>(tile.Width()) * 16),
               [&](int y0, int y1) {
                 for (int y = y0; y < y1; ++y) {
                   const Px* a = from.Row(y);
                   Px* to = tile.Row(y);
                   for (int x = 0; x < tile.Width(); ++x) {
                     if constexpr (BasicPicture<Px>::kFloat) {
                       to[x].a = a[x].r;
                     } else {
                       constexpr int bits = BasicPicture<Px>::kChannelBits;
                       constexpr Px mask = (Px{1} << bits) - 1;
                       to[x] = (to[x] & ~(mask << (3 * bits))) | (a[x] & mask) << (3 * bits);
                     }
                   }
                 }
               });
}

std::string Size(const MapPicture& p) {
  return std::to_string(Width(p)) + " x " + std::to_string(Height(p));
}

}  // namespace

template <class Px>
PictureF DecodeNormals(const BasicPicture<Px>& encoded, GreenAxis green) {
  PictureF v(encoded.Width(), encoded.Height());
  v.SetHasAlpha(encoded.HasAlpha());
  const float ySign = green == GreenAxis::kUp ? 1.0f : -1.0f;
  ParallelRows(
      0, encoded.Height(), BandRows(static_cast<std::size_t>(encoded.Width()) * 16),
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const Px* in = encoded.Row(y);
          ColourF* out = v.Row(y);
          for (int x = 0; x < encoded.Width(); ++x) {
            if constexpr (BasicPicture<Px>::kFloat) {
              out[x] = {in[x].r * 2 - 1, ySign * (in[x].g * 2 - 1), in[x].b * 2 - 1, in[x].a};
            } else {
              constexpr float k = 2.0f / kTop<Px>;
              out[x] = {ChannelOf(in[x], 0) * k - 1, ySign * (ChannelOf(in[x], 1) * k - 1),
                        ChannelOf(in[x], 2) * k - 1, ChannelOf(in[x], 3) / kTop<Px>};
            }
          }
        }
      });
  return v;
}

template <class Px>
void EncodeNormals(const PictureF& vectors, GreenAxis green, BasicPicture<Px>& encoded) {
  encoded.SetSize(vectors.Width(), vectors.Height());
  encoded.SetHasAlpha(vectors.HasAlpha());
  const float ySign = green == GreenAxis::kUp ? 1.0f : -1.0f;
  ParallelRows(0, vectors.Height(), BandRows(static_cast<std::size_t>(vectors.Width()) * 16),
               [&](int y0, int y1) {
                 for (int y = y0; y < y1; ++y) {
                   const ColourF* in = vectors.Row(y);
                   Px* out = encoded.Row(y);
                   for (int x = 0; x < vectors.Width(); ++x) {
                     out[x] = EncodePixel<Px>(&in[x].r, ySign);
                   }
                 }
               });
}

template PictureF DecodeNormals(const Picture&, GreenAxis);
template PictureF DecodeNormals(const Picture16&, GreenAxis);
template PictureF DecodeNormals(const PictureF&, GreenAxis);
template void EncodeNormals(const PictureF&, GreenAxis, Picture&);
template void EncodeNormals(const PictureF&, GreenAxis, Picture16&);
template void EncodeNormals(const PictureF&, GreenAxis, PictureF&);

std::size_t MaterialWorkingBytes(const std::vector<MaterialMap>& maps, const TileJob&) {
  // The largest map's float vectors and its tile at float, plus every tile
  // (each at most its map's size).
  std::size_t largest = 0, tiles = 0;
  for (const MaterialMap& m : maps) {
    const std::size_t n = static_cast<std::size_t>(Width(m.picture)) * Height(m.picture);
    const std::size_t bytes = std::visit(
        [&](const auto& p) { return n * sizeof(typename std::decay_t<decltype(p)>::Pixel); },
        m.picture);
    tiles += bytes;
    if (m.kind == MapKind::kNormal || IsFloat(m.picture)) largest = std::max(largest, 3 * 16 * n);
  }
  return largest + tiles;
}

MaterialOutputs RunMaterial(std::vector<MaterialMap>& maps, const TileJob& job, std::size_t guide,
                            ProgressBar& bar) {
  if (maps.empty()) throw MaterialError("a material needs at least one map");
  if (guide >= maps.size()) throw MaterialError("the guide is not one of the maps");
  MaterialMap& g = maps[guide];
  for (const MaterialMap& m : maps) {
    if (Width(m.picture) != Width(g.picture) || Height(m.picture) != Height(g.picture)) {
      throw MaterialError(m.name + " is " + Size(m.picture) + " pixels, the guide " + g.name + " " +
                          Size(g.picture) + ": the maps of a material are of one size");
    }
  }
  // A method without a form at float is refused where a map folds at float
  // (a normal map's vectors, a float map), before anything is folded.
  const MethodRow& method = MethodOf(job.method);
  for (const MaterialMap& m : maps) {
    const bool atFloat = m.kind == MapKind::kNormal || IsFloat(m.picture);
    if (atFloat && method.composeF == nullptr) {
      throw MaterialError(
          std::string(method.label) + " has no form for vectors or floats: " +
          std::string(m.kind == MapKind::kNormal ? "the normal map " : "the float map ") + m.name +
          " cannot be folded with it");
    }
  }

  // The geometry, on the guide: flattened first when it is a colour map
  // (the search reads it as it is folded).
  TileJob guideJob = job;
  guideJob.maskPicture = guideJob.preview = false;
  if (g.kind != MapKind::kColour) guideJob.flattenRadius.reset();
  MaterialOutputs out;
  out.resolved = std::visit([&](auto& picture) { return Resolve(guideJob, picture); }, g.picture);
  const CompositionParams& s = out.resolved.settings;
  double lightingRadius = out.resolved.lightingRadius;
  if (job.flattenRadius && lightingRadius == 0) {
    lightingRadius =
        *job.flattenRadius > 0 ? *job.flattenRadius : DefaultLightingRadius(s.Sx, s.Sy);
  }
  for (std::size_t i = 0; i < maps.size(); ++i) {
    if (i == guide || maps[i].kind != MapKind::kColour || !job.flattenRadius) continue;
    std::visit([&](auto& picture) { FlattenLighting(picture, lightingRadius); }, maps[i].picture);
  }

  const auto started = std::chrono::steady_clock::now();
  std::optional<SeamCut> cut;
  if (job.method == MethodSeamCut) {
    cut = std::visit(
        [&](const auto& picture) {
          if constexpr (std::decay_t<decltype(picture)>::kFloat) {
            // As a single run of the guide cuts it.
            return MakeSeamCutAtFloat(picture, s);
          } else {
            return SeamCut::Make(picture, s);
          }
        },
        g.picture);
  }
  // The mask, made once on the guide, for the methods that weigh by it.
  BlendMask mask;
  const bool oneBlock = s.Dx == s.Sx && s.Dy == s.Sy;
  if (method.readsMask && !oneBlock && !cut) {
    mask.Allocate(Width(g.picture), Height(g.picture));
    bar.SetMax(3 * Height(g.picture));
    bar.SetPosition(0);
    std::visit([&](const auto& picture) { BuildMask(mask, picture, s, bar); }, g.picture);
  }
  out.tiles.reserve(maps.size());
  for (const MaterialMap& m : maps) {
    const auto mapStarted = std::chrono::steady_clock::now();
    MapPlan plan{&s, cut ? &*cut : nullptr, &mask, false, std::nullopt, job.scores};
    plan.polish = job.polish;
    if (m.kind == MapKind::kColour) plan.equalize = out.resolved.equalize;
    out.tiles.push_back(std::visit(
        [&](const auto& picture) -> MapTile {
          using P = std::decay_t<decltype(picture)>;
          if (m.kind == MapKind::kNormal) {
            MapTile normals = FoldNormals(picture, m.green, plan, bar);
            if (picture.HasAlpha()) FoldAlphaAsData(picture, plan, normals, bar);
            return normals;
          }
          if constexpr (P::kFloat) {
            return FoldFloatMap(picture, plan, bar);
          } else {
            return FoldInteger(picture, plan, bar);
          }
        },
        m.picture));
    MapTile& made = out.tiles.back();
    made.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - mapStarted).count();
    made.resolved = out.resolved;
    made.resolved.lightingRadius =
        m.kind == MapKind::kColour && job.flattenRadius ? lightingRadius : 0;
    made.resolved.polish = plan.polish;
    made.resolved.equalize = plan.equalize;
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return out;
}

}  // namespace sw
