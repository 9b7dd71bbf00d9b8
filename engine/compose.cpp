#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/error.h"
#include "engine/exact_divide.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "engine/tile_engine.h"
#include "engine/vector_clones.h"

// The 16-bit blend has a hand-written AVX2 form, picked at run time. Left out
// under AddressSanitizer, so that the sanitised tests run the portable form
// that machines without AVX2 use.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define SW_BLEND16_AVX2 1
#include <immintrin.h>
#else
#define SW_BLEND16_AVX2 0
#endif

namespace sw {
namespace {

// One row of BlendBlock, 8 bits a channel. Red and blue are mixed together
// in two 16-bit lanes of one word, green and alpha in two lanes of another
// (each product sum is at most 255 * 255, so no lane carries into the next);
// m = 0 gives T and m = 255 gives S exactly, so the rule's three cases (keep,
// take, mix) need no branch.
SW_VECTOR_CLONES void BlendRow(Colour* __restrict tile, const Colour* __restrict src,
                               const std::uint8_t* __restrict weight, int count) {
  for (int x = 0; x < count; ++x) {
    const std::uint32_t m = weight[x];
    const std::uint32_t im = 255 - m;
    const std::uint32_t t = tile[x];
    const std::uint32_t s = src[x];
    std::uint32_t rb = (t & 0x00FF00FFu) * im + (s & 0x00FF00FFu) * m;
    std::uint32_t ga = ((t >> 8) & 0x00FF00FFu) * im + ((s >> 8) & 0x00FF00FFu) * m;
    rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    ga = ((ga + 0x00010001u + ((ga >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    tile[x] = rb | (ga << 8);
  }
}

// N div 255, exact for 0 <= N <= 255 * 65535 (every 16-bit blend sum), in
// 32-bit arithmetic: (N + 1) * 257 + ((N + 1) >> 8) stays below 2^32 there.
inline std::uint32_t Div255Wide(std::uint32_t n) {
  return ((n + 1) * 257u + ((n + 1) >> 8)) >> 16;
}

// Bits that are 0 in (c ^ (c >> 8)) & kLowBytes16 for every channel of a
// 16-bit pixel that is a multiple of 257 (high byte equal to low byte).
constexpr std::uint64_t kLowBytes16 = 0x00FF00FF00FF00FFull;

// One pixel of the 16-bit blend (the rule in tile_engine.h).
inline Colour16 Blend16(Colour16 t, Colour16 s, std::uint32_t m) {
  const std::uint32_t im = 255 - m;
  // All ones when 8 bits hold both pixels, else 0.
  const std::uint32_t eight =
      ((((t ^ (t >> 8)) | (s ^ (s >> 8))) & kLowBytes16) == 0) ? 0xFFFFFFFFu : 0u;
  std::uint64_t out = 0;
  for (int c = 0; c < 64; c += 16) {
    const auto tc = static_cast<std::uint32_t>((t >> c) & 0xFFFFu);
    const auto sc = static_cast<std::uint32_t>((s >> c) & 0xFFFFu);
    const std::uint32_t q = Div255Wide(tc * im + sc * m);
    // q rounded down to a multiple of 257: q div 257 = (q * 0xFF01) >> 24.
    const std::uint32_t q8 = ((q * 0xFF01u) >> 24) * 257u;
    out |= static_cast<std::uint64_t>((q & ~eight) | (q8 & eight)) << c;
  }
  return out;
}

// The same, four pixels (sixteen channels) at a time in 32-bit lanes:
// compilers do not vectorise the scalar form across its channels. With
// n1 = N + 1: N div 255 = (n1 * 257 + (n1 >> 8)) >> 16 and N div 65535 =
// (n1 + (n1 >> 16)) >> 16, both exact for N <= 255 * 65535 (checked over that
// whole range), and 257 * (N div 65535) = q - q mod 257 for q = N div 255.
typedef std::uint16_t U16x16 __attribute__((vector_size(32)));
typedef std::int16_t I16x16 __attribute__((vector_size(32)));
typedef std::uint32_t U32x16 __attribute__((vector_size(64)));
typedef std::int32_t I32x16 __attribute__((vector_size(64)));
typedef std::uint64_t U64x4 __attribute__((vector_size(32)));

SW_VECTOR_CLONES void BlendRowLanes(Colour16* __restrict tile, const Colour16* __restrict src,
                                    const std::uint8_t* __restrict weight, int count) {
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    U64x4 t64, s64;
    std::uint32_t w4;
    std::memcpy(&t64, tile + x, sizeof t64);
    std::memcpy(&s64, src + x, sizeof s64);
    std::memcpy(&w4, weight + x, sizeof w4);
    const U64x4 off = ((t64 ^ (t64 >> 8)) | (s64 ^ (s64 >> 8))) & kLowBytes16;
    // All ones in the four lanes of each pixel 8 bits hold on both sides.
    const auto eight = __builtin_convertvector(reinterpret_cast<I16x16>(off == 0), I32x16);
    const auto t = __builtin_convertvector(reinterpret_cast<U16x16>(t64), U32x16);
    const auto s = __builtin_convertvector(reinterpret_cast<U16x16>(s64), U32x16);
    // Each pixel's weight byte in its four lanes (little-endian: byte i of
    // w4 is the weight of pixel x + i).
    const U32x16 kByte = {0, 0, 0, 0, 8, 8, 8, 8, 16, 16, 16, 16, 24, 24, 24, 24};
    const U32x16 m = ((U32x16{} + w4) >> kByte) & 0xFFu;
    // T * (255 - m) + S * m + 1, in wrapping unsigned arithmetic.
    const U32x16 n1 = (t << 8) - t + (s - t) * m + 1;
    const U32x16 q = ((n1 << 8) + n1 + (n1 >> 8)) >> 16;
    const U32x16 q8 = (n1 + (n1 >> 16)) >> 16;
    const U32x16 rest = q - (q8 << 8) - q8;
    const U32x16 out = q - (rest & reinterpret_cast<U32x16>(eight));
    const U16x16 packed = __builtin_convertvector(out, U16x16);
    std::memcpy(tile + x, &packed, sizeof packed);
  }
  for (; x < count; ++x) tile[x] = Blend16(tile[x], src[x], weight[x]);
}

#if SW_BLEND16_AVX2
// The same with AVX2's multiply-add of 16-bit pairs: one instruction forms
// (T - 32768) * (255 - m) + (S - 32768) * m for four channel pairs, which the
// portable form needs widening, two multiplies and adds for; and the packing
// back keeps the pixel order, so no lane crossing is needed. A third fewer
// instructions a pixel.
// With n1 = N + 1 in each lane: N div 255, and 257 * (N div 65535).
__attribute__((target("avx2"))) inline __m256i Div255Avx2(__m256i n1) {
  return _mm256_srli_epi32(
      _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(n1, 8), n1), _mm256_srli_epi32(n1, 8)),
      16);
}
__attribute__((target("avx2"))) inline __m256i Times257Div65535Avx2(__m256i n1) {
  const __m256i q = _mm256_srli_epi32(_mm256_add_epi32(n1, _mm256_srli_epi32(n1, 16)), 16);
  return _mm256_add_epi32(_mm256_slli_epi32(q, 8), q);
}

__attribute__((target("avx2"))) void BlendRowAvx2(Colour16* __restrict tile,
                                                  const Colour16* __restrict src,
                                                  const std::uint8_t* __restrict weight,
                                                  int count) {
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i lowBytes = _mm256_set1_epi64x(static_cast<long long>(kLowBytes16));
  // N + 1 = the multiply-add's sum + 32768 * 255 + 1.
  const __m256i unbias = _mm256_set1_epi32(32768 * 255 + 1);
  const __m256i pixels02 = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
  const __m256i pixels13 = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  const __m128i full = _mm_set1_epi32(255);
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tile + x));
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
    std::int32_t w4;
    std::memcpy(&w4, weight + x, sizeof w4);
    // (255 - m) | m << 16 for each of the four pixels, then each pixel's pair
    // in the four lanes of its channels.
    const __m128i m = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(w4));
    const __m256i pairs =
        _mm256_castsi128_si256(_mm_or_si128(_mm_sub_epi32(full, m), _mm_slli_epi32(m, 16)));
    const __m256i w02 = _mm256_permutevar8x32_epi32(pairs, pixels02);
    const __m256i w13 = _mm256_permutevar8x32_epi32(pairs, pixels13);
    const __m256i tb = _mm256_xor_si256(t, bias);
    const __m256i sb = _mm256_xor_si256(s, bias);
    // Within each 128-bit half: low = pixel 0 (2), high = pixel 1 (3).
    const __m256i n02 =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(tb, sb), w02), unbias);
    const __m256i n13 =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(tb, sb), w13), unbias);
    const __m256i q = _mm256_packus_epi32(Div255Avx2(n02), Div255Avx2(n13));
    const __m256i q8 = _mm256_packus_epi32(Times257Div65535Avx2(n02), Times257Div65535Avx2(n13));
    const __m256i off =
        _mm256_and_si256(_mm256_or_si256(_mm256_xor_si256(t, _mm256_srli_epi64(t, 8)),
                                         _mm256_xor_si256(s, _mm256_srli_epi64(s, 8))),
                         lowBytes);
    const __m256i eight = _mm256_cmpeq_epi64(off, _mm256_setzero_si256());
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(tile + x), _mm256_blendv_epi8(q, q8, eight));
  }
  for (; x < count; ++x) tile[x] = Blend16(tile[x], src[x], weight[x]);
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

void BlendRow(Colour16* __restrict tile, const Colour16* __restrict src,
              const std::uint8_t* __restrict weight, int count) {
#if SW_BLEND16_AVX2
  if (kHaveAvx2) return BlendRowAvx2(tile, src, weight, count);
#endif
  BlendRowLanes(tile, src, weight, count);
}

// The float blend (the rule in tile_engine.h): w = m / 255 from a table, so
// m = 0 gives T and m = 255 gives S exactly; no clamping.
struct FloatWeights {
  float take[256];
  float keep[256];
  FloatWeights() {
    for (int m = 0; m < 256; ++m) {
      take[m] = static_cast<float>(m) / 255.0f;
      keep[m] = 1.0f - take[m];
    }
  }
};
const FloatWeights kFloatWeights;

SW_VECTOR_CLONES void BlendRow(ColourF* __restrict tile, const ColourF* __restrict src,
                               const std::uint8_t* __restrict weight, int count) {
  float* t = &tile[0].r;
  const float* s = &src[0].r;
  for (int i = 0; i < 4 * count; ++i) {
    const std::uint8_t m = weight[i / 4];
    t[i] = t[i] * kFloatWeights.keep[m] + s[i] * kFloatWeights.take[m];
  }
}

// One column or row of blocks: source span [begin, end) and where it lands on
// the work tile.
struct Span {
  int begin;
  int end;
  int tileStart;
};

// The blocks along one axis, in walk order: from `origin` forward when the
// pile starts at the low edge, from origin + size backward otherwise.
std::vector<Span> Spans(int origin, int size, int tile, bool fromFarEdge) {
  std::vector<Span> spans;
  spans.reserve(static_cast<std::size_t>(size / tile + 1));
  if (!fromFarEdge) {
    for (int s = origin; s < origin + size; s += tile) {
      const int w = s + tile <= origin + size ? tile : origin + size - s;
      spans.push_back({s, s + w, 0});
    }
  } else {
    for (int s = origin + size; s > origin; s -= tile) {
      const int w = s - tile >= origin ? tile : s - origin;
      spans.push_back({s - w, s, tile - w});
    }
  }
  return spans;
}

}  // namespace

template <class Px>
void ShiftWrap(BasicPicture<Px>& dst, const BasicPicture<Px>& src, int mx, int my) {
  const int W = dst.Width();
  const int H = dst.Height();
  dst.SetHasAlpha(src.HasAlpha());
  // Each of the four copies in bands of rows, side by side.
  auto copy = [&](const Rect& d, const Rect& s) {
    const int grain = BandRows(static_cast<std::size_t>(s.Width()) * sizeof(Px));
    ParallelRows(0, s.Height(), grain, [&](int y0, int y1) {
      dst.CopyRectangle({d.left, d.top + y0, d.right, d.top + y1}, src,
                        {s.left, s.top + y0, s.right, s.top + y1});
    });
  };
  if (mx < W && my < H) copy({mx, my, W, H}, {0, 0, W - mx, H - my});
  if (mx > 0 && my > 0) copy({0, 0, mx, my}, {W - mx, H - my, W, H});
  if (mx > 0 && my < H) copy({0, my, mx, H}, {W - mx, 0, W, H - my});
  if (my > 0 && mx < W) copy({mx, 0, W, my}, {0, H - my, W - mx, H});
}

template <class Px>
void BlendBlock(BasicPicture<Px>& tile, int offsetX, int offsetY, const BasicPicture<Px>& source,
                const BlendMask& mask, const Rect& sourceRect) {
  const int w = sourceRect.Width();
  const int h = sourceRect.Height();
  if (w <= 0 || h <= 0) return;
  for (int y = 0; y < h; ++y) {
    BlendRow(tile.Row(offsetY + y) + offsetX, source.Row(sourceRect.top + y) + sourceRect.left,
             mask.Row(sourceRect.top + y) + sourceRect.left, w);
  }
}

std::vector<PileBlock> PileBlocks(const CompositionParams& p, int* blockRows) {
  const std::vector<Span> cols = Spans(p.Ox, p.Sx, p.Dx, p.PileToRight);
  const std::vector<Span> rows = Spans(p.Oy, p.Sy, p.Dy, p.PileToLower);
  std::vector<PileBlock> blocks;
  blocks.reserve(cols.size() * rows.size());
  for (const Span& r : rows) {
    for (const Span& c : cols) {
      const int w = c.end - c.begin;
      const int h = r.end - r.begin;
      blocks.push_back({{c.begin, r.begin, c.end, r.end},
                        {c.tileStart, r.tileStart, c.tileStart + w, r.tileStart + h}});
    }
  }
  if (blockRows != nullptr) *blockRows = static_cast<int>(rows.size());
  return blocks;
}

template <class Px>
void ComposeTile(BasicPicture<Px>& destination, const BasicPicture<Px>& source,
                 const BlendMask& mask, const CompositionParams& p, ProgressBar& bar) {
  // Spans per axis, not a list of blocks: a 1-pixel tile on a large region
  // has billions of blocks.
  const std::vector<Span> cols = Spans(p.Ox, p.Sx, p.Dx, p.PileToRight);
  const std::vector<Span> rows = Spans(p.Oy, p.Sy, p.Dy, p.PileToLower);

  // The work tile is composed in place in the destination, at its shifted
  // position: work tile pixel (tx, ty) lives at ((tx + Mx) mod Dx,
  // (ty + My) mod Dy). Every pixel comes out as piling onto a separate tile
  // and shifting it afterwards would make it, without a second picture and a
  // second copy. Each block's tile rectangle splits into at most four parts.
  destination.SetWidth(p.Dx);
  destination.SetHeight(p.Dy);
  destination.SetHasAlpha(source.HasAlpha());
  const int mx = p.Mx % p.Dx;
  const int my = p.My % p.Dy;
  auto place = [&](const Span& c, const Span& r, bool copy) {
    const int w = c.end - c.begin;
    const int h = r.end - r.begin;
    // Along each axis: tile positions [start, start + n) split where
    // t + shift reaches the tile size.
    struct Part {
      int from;  // offset into the block
      int to;    // destination position
      int n;
    };
    auto split = [](int start, int n, int shift, int size, Part out[2]) {
      const int cut = size - shift;  // tile positions >= cut wrap to the front
      int parts = 0;
      if (start < cut) {
        const int k = std::min(n, cut - start);
        out[parts++] = {0, start + shift, k};
      }
      if (start + n > cut) {
        const int first = std::max(start, cut);
        out[parts++] = {first - start, first + shift - size, start + n - first};
      }
      return parts;
    };
    Part xs[2], ys[2];
    const int nx = split(c.tileStart, w, mx, p.Dx, xs);
    const int ny = split(r.tileStart, h, my, p.Dy, ys);
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const Rect src{c.begin + xs[i].from, r.begin + ys[j].from, c.begin + xs[i].from + xs[i].n,
                       r.begin + ys[j].from + ys[j].n};
        if (copy) {
          destination.CopyRectangle({xs[i].to, ys[j].to, xs[i].to + xs[i].n, ys[j].to + ys[j].n},
                                    source, src);
        } else {
          BlendBlock(destination, xs[i].to, ys[j].to, source, mask, src);
        }
      }
    }
  };

  Advance(bar, source.Height() - p.Sy);
  // Within a row of blocks every block covers the same tile rows, one over
  // the other in walk order; the rows themselves are independent. So each
  // band of rows lays every block of the row in order, and bands run side by
  // side: each tile pixel sees the same blends in the same order as before.
  const int grain = BandRows(static_cast<std::size_t>(p.Sx) * sizeof(Px));
  bool first = true;
  for (const Span& r : rows) {
    ParallelRows(0, r.end - r.begin, grain, [&](int k0, int k1) {
      const Span band{r.begin + k0, r.begin + k1, r.tileStart + k0};
      bool firstBlock = first;
      for (const Span& c : cols) {
        place(c, band, p.Method == MethodPaste || firstBlock);
        firstBlock = false;
      }
    });
    first = false;
    Advance(bar, p.Dy);
  }
}

template <class Px>
void TileRepeat(BasicPicture<Px>& target, const BasicPicture<Px>& picture, int cols, int rows) {
  if (cols < 1) cols = 1;
  if (rows < 1) rows = 1;
  const int W = picture.Width();
  const int H = picture.Height();
  const auto tw = static_cast<std::int64_t>(cols) * W;
  const auto th = static_cast<std::int64_t>(rows) * H;
  // A size past the picture type's range cannot be created, like any other
  // too-large picture.
  if (tw > std::numeric_limits<int>::max() || th > std::numeric_limits<int>::max()) {
    throw Error(msg::kSystemResources);
  }
  target.SetWidth(static_cast<int>(tw));
  target.SetHeight(static_cast<int>(th));
  target.SetHasAlpha(picture.HasAlpha());
  if (W == 0 || H == 0) return;
  // Same pixels as one CopyRectangle per cell in row order: the first band of
  // copies is built row by row, the later bands are copies of it.
  const std::size_t rowBytes = static_cast<std::size_t>(W) * sizeof(Px);
  const std::size_t fullRowBytes = static_cast<std::size_t>(tw) * sizeof(Px);
  const int grain = BandRows(fullRowBytes);
  ParallelRows(0, H, grain, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const Px* in = picture.Row(y);
      Px* out = target.Row(y);
      for (int c = 0; c < cols; ++c)
        std::memcpy(out + static_cast<std::size_t>(c) * W, in, rowBytes);
    }
  });
  ParallelRows(H, static_cast<int>(th), grain, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) std::memcpy(target.Row(y), target.Row(y % H), fullRowBytes);
  });
}

#define SW_INSTANTIATE(Px)                                                                         \
  template void ShiftWrap(BasicPicture<Px>&, const BasicPicture<Px>&, int, int);                   \
  template void BlendBlock(BasicPicture<Px>&, int, int, const BasicPicture<Px>&, const BlendMask&, \
                           const Rect&);                                                           \
  template void ComposeTile(BasicPicture<Px>&, const BasicPicture<Px>&, const BlendMask&,          \
                            const CompositionParams&, ProgressBar&);                               \
  template void TileRepeat(BasicPicture<Px>&, const BasicPicture<Px>&, int, int);
SW_INSTANTIATE(Colour)
SW_INSTANTIATE(Colour16)
SW_INSTANTIATE(ColourF)
#undef SW_INSTANTIATE

PreviewCounts CountPreview(int viewWidth, int viewHeight, int pictureWidth, int pictureHeight) {
  PreviewCounts n;
  n.cols = pictureWidth > 0 ? viewWidth / pictureWidth : 2;
  n.rows = pictureHeight > 0 ? viewHeight / pictureHeight : 2;
  if (n.cols < 2) n.cols = 2;
  if (n.rows < 2) n.rows = 2;
  return n;
}

}  // namespace sw
