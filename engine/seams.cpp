#include "engine/seams.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "engine/composition.h"
#include "engine/methods.h"
#include "engine/parallel.h"
#include "engine/vector_clones.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SW_AVX2_KERNELS 1
#else
#define SW_AVX2_KERNELS 0
#endif

namespace sw {
namespace {

// The scan keeps colour rows as three float planes (R, G, B, each `n` long,
// one after the other), so every kernel below is a plain loop over floats
// that the compiler vectorizes. Sums over a row go through per-column float
// accumulators that are flushed into doubles every kFlushRows rows: no
// floating-point reduction in a hot loop, and no precision lost on tall
// pictures.
constexpr int kFlushRows = 64;
// Rows per band of the scan: a multiple of kFlushRows, and tall enough that
// reloading a band's first rows costs little.
constexpr int kScanBandRows = 256;

SW_VECTOR_CLONES void Load16(const std::uint64_t* __restrict in, int n, std::size_t plane,
                             float* __restrict out) {
  constexpr float k = 1.0f / 257.0f;
  for (int x = 0; x < n; ++x) {
    const std::uint64_t c = in[x];
    out[x] = static_cast<float>(static_cast<std::uint32_t>(c & 0xFFFFu)) * k;
    out[plane + x] = static_cast<float>(static_cast<std::uint32_t>((c >> 16) & 0xFFFFu)) * k;
    out[2 * plane + x] = static_cast<float>(static_cast<std::uint32_t>((c >> 32) & 0xFFFFu)) * k;
  }
}

void LoadRow(const Colour16* in, int n, std::size_t plane, float* out) {
  Load16(in, n, plane, out);
}

SW_VECTOR_CLONES void AddRows(float* __restrict acc, const float* __restrict a, int count) {
  for (int i = 0; i < count; ++i) acc[i] += a[i];
}

SW_VECTOR_CLONES void AddSubRows(float* __restrict acc, const float* __restrict add,
                                 const float* __restrict sub, int count) {
  for (int i = 0; i < count; ++i) acc[i] += add[i] - sub[i];
}

// What one row adds, per channel: the sum of h and of h * h, h = value minus
// its 5 x 5 box mean; and the row change to the next row.
struct RowSums {
  double h[3] = {};
  double h2[3] = {};
  double rowChange = 0;
};

// Eight floats in vector lanes; the unaligned variant reads and writes rows
// at any column. Only used inside ScanRow (no vector crosses a call).
using Lanes = float __attribute__((vector_size(32)));
using UnalignedLanes = float __attribute__((vector_size(32), aligned(4)));
#define SW_LANES(p) (*reinterpret_cast<const UnalignedLanes*>(p))
double Total(const float (&v)[8]) {
  double s = 0;
  for (float f : v) s += f;
  return s;
}

// Everything a row adds, in one walk over its columns: the high-pass sums
// (from `box`, the three planes of 5-row column sums), and with `next` the
// column changes (into acc[x], x < n - 1) and the row change. Eight columns
// at a time in vector lanes; the two columns at each end, where the box is
// cut short and repeats the edge, one at a time.
SW_VECTOR_CLONES void ScanRow(const float* __restrict cur, const float* __restrict box,
                              const float* __restrict next, int n, std::size_t plane,
                              float* __restrict acc, RowSums& out) {
  constexpr float k = 1.0f / 25.0f;
  auto boxAt = [&](int c, int x) {
    const float* b = box + c * plane;
    float s = 0;
    for (int i = -2; i <= 2; ++i) s += b[std::clamp(x + i, 0, n - 1)];
    return s;
  };
  Lanes sh[3] = {}, sh2[3] = {}, rc = {};
  auto one = [&](int x) {
    for (int c = 0; c < 3; ++c) {
      const float h = cur[c * plane + x] - boxAt(c, x) * k;
      sh[c][0] += h;
      sh2[c][0] += h * h;
    }
    if (next == nullptr) return;
    float d2 = 0, e2 = 0;
    for (int c = 0; c < 3; ++c) {
      const float* r = cur + c * plane;
      const float e = next[c * plane + x] - r[x];
      e2 += e * e;
      if (x + 1 < n) {
        const float d = r[x + 1] - r[x];
        d2 += d * d;
      }
    }
    acc[x] += d2;
    rc[0] += e2;
  };
  const int lo = std::min(2, n);
  int x = 0;
  for (; x < lo; ++x) one(x);
  // x + 2 + 8 <= n keeps every read inside the row (cur[x + 8] included)
  for (; x + 10 <= n; x += 8) {
    Lanes d2 = {}, e2 = {};
    for (int c = 0; c < 3; ++c) {
      const float* b = box + c * plane + x;
      const float* r = cur + c * plane + x;
      const Lanes v = SW_LANES(r);
      const Lanes s =
          SW_LANES(b - 2) + SW_LANES(b - 1) + SW_LANES(b) + SW_LANES(b + 1) + SW_LANES(b + 2);
      const Lanes h = v - s * k;
      sh[c] += h;
      sh2[c] += h * h;
      if (next != nullptr) {
        const Lanes d = SW_LANES(r + 1) - v;
        const Lanes e = SW_LANES(next + c * plane + x) - v;
        d2 += d * d;
        e2 += e * e;
      }
    }
    if (next != nullptr) {
      *reinterpret_cast<UnalignedLanes*>(acc + x) += d2;
      rc += e2;
    }
  }
  for (; x < n; ++x) one(x);
  for (int c = 0; c < 3; ++c) {
    float h[8], h2[8];
    __builtin_memcpy(h, &sh[c], sizeof h);
    __builtin_memcpy(h2, &sh2[c], sizeof h2);
    out.h[c] = Total(h);
    out.h2[c] = Total(h2);
  }
  float r[8];
  __builtin_memcpy(r, &rc, sizeof r);
  out.rowChange = Total(r);
}
#undef SW_LANES

// The same scan for 8-bit pictures in 16-bit integers: channel values, sums of 5 rows (at most
// 1275) and 25 times the high-pass (at most 25 * 255 in size) all fit; squares are formed in 32
// bits.
SW_VECTOR_CLONES void Load8(const std::uint32_t* __restrict in, int n, std::size_t plane,
                            std::int16_t* __restrict out) {
  for (int x = 0; x < n; ++x) {
    const std::uint32_t c = in[x];
    out[x] = static_cast<std::int16_t>(c & 0xFFu);
    out[plane + x] = static_cast<std::int16_t>((c >> 8) & 0xFFu);
    out[2 * plane + x] = static_cast<std::int16_t>((c >> 16) & 0xFFu);
  }
}
void LoadRow(const Colour* in, int n, std::size_t plane, std::int16_t* out) {
  Load8(in, n, plane, out);
}

SW_VECTOR_CLONES void AddRows(std::int16_t* __restrict acc, const std::int16_t* __restrict a,
                              int count) {
  for (int i = 0; i < count; ++i) acc[i] = static_cast<std::int16_t>(acc[i] + a[i]);
}

SW_VECTOR_CLONES void AddSubRows(std::int16_t* __restrict acc, const std::int16_t* __restrict add,
                                 const std::int16_t* __restrict sub, int count) {
  for (int i = 0; i < count; ++i) acc[i] = static_cast<std::int16_t>(acc[i] + add[i] - sub[i]);
}

// Eight columns at a time: eight 16-bit values, widened to eight 32-bit ones
// for the squares (one register each with AVX2; wider types spill).
using Short8 = std::int16_t __attribute__((vector_size(16)));
using UnalignedShort8 = std::int16_t __attribute__((vector_size(16), aligned(2)));
using UShort8 = std::uint16_t __attribute__((vector_size(16)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
using UnalignedInt8 = std::int32_t __attribute__((vector_size(32), aligned(4)));
#define SW_SHORTS(p) (*reinterpret_cast<const UnalignedShort8*>(p))

// One column of the 8-bit scan, with the box cut short at the row's ends.
void EdgeColumn8(const std::int16_t* cur, const std::int16_t* box, const std::int16_t* next, int n,
                 std::size_t plane, int x, std::int32_t* acc, std::int64_t& sh2, std::int64_t& rc) {
  for (int c = 0; c < 3; ++c) {
    const std::int16_t* b = box + c * plane;
    int s = 0;
    for (int i = -2; i <= 2; ++i) s += b[std::clamp(x + i, 0, n - 1)];
    const int h = 25 * cur[c * plane + x] - s;
    sh2 += static_cast<std::int64_t>(h) * h;
  }
  if (next == nullptr) return;
  int d2 = 0, e2 = 0;
  for (int c = 0; c < 3; ++c) {
    const std::int16_t* r = cur + c * plane;
    const int e = next[c * plane + x] - r[x];
    e2 += e * e;
    if (x + 1 < n) {
      const int d = r[x + 1] - r[x];
      d2 += d * d;
    }
  }
  acc[x] += d2;
  rc += e2;
}

// Here RowSums::h stays 0 (Scan adds the sums of h from the picture's edges,
// where alone they are not 0) and RowSums::h2[0] holds the sum over all three
// channels.
SW_VECTOR_CLONES void ScanRow(const std::int16_t* __restrict cur,
                              const std::int16_t* __restrict box,
                              const std::int16_t* __restrict next, int n, std::size_t plane,
                              std::int32_t* __restrict acc, RowSums& out) {
  // Exact integer sums: the result does not depend on how many columns a
  // step takes, so every kernel below gives the same bits.
  std::int64_t sh2 = 0;
  std::int64_t rc = 0;
  auto one = [&](int x) { EdgeColumn8(cur, box, next, n, plane, x, acc, sh2, rc); };
  Int8 vrc = {};
  int steps = 0;
  Int8 vh2[3] = {};  // one a channel: three chains of additions, not one
  const int lo = std::min(2, n);
  int x = 0;
  for (; x < lo; ++x) one(x);
  for (; x + 10 <= n; x += 8) {
    Int8 d2 = {}, e2 = {};
    for (int c = 0; c < 3; ++c) {
      const std::int16_t* b = box + c * plane + x;
      const std::int16_t* r = cur + c * plane + x;
      const Short8 v = SW_SHORTS(r);
      const Short8 s =
          SW_SHORTS(b - 2) + SW_SHORTS(b - 1) + SW_SHORTS(b) + SW_SHORTS(b + 1) + SW_SHORTS(b + 2);
      const Int8 h = __builtin_convertvector(v * 25 - s, Int8);
      vh2[c] += h * h;
      if (next != nullptr) {
        // a change squared is at most 255^2 and fits 16 unsigned bits
        const auto d = reinterpret_cast<UShort8>(SW_SHORTS(r + 1) - v);
        const auto e = reinterpret_cast<UShort8>(SW_SHORTS(next + c * plane + x) - v);
        d2 += __builtin_convertvector(d * d, Int8);
        e2 += __builtin_convertvector(e * e, Int8);
      }
    }
    if (next != nullptr) {
      *reinterpret_cast<UnalignedInt8*>(acc + x) += d2;
      vrc += e2;
    }
    // Every 16 steps the lanes move on to 64 bits: a square of 25 times the
    // high-pass is at most 6375^2, and 32 bits hold 16 of them a lane with room
    // to spare (the row change, at most 3 * 255^2 a step, shares the flush).
    if (++steps == 16) {
      for (int j = 0; j < 8; ++j) {
        rc += vrc[j];
        sh2 += static_cast<std::int64_t>(vh2[0][j]) + vh2[1][j] + vh2[2][j];
      }
      vrc = Int8{};
      vh2[0] = vh2[1] = vh2[2] = Int8{};
      steps = 0;
    }
  }
  for (; x < n; ++x) one(x);
  for (int j = 0; j < 8; ++j) {
    sh2 += static_cast<std::int64_t>(vh2[0][j]) + vh2[1][j] + vh2[2][j];
    rc += vrc[j];
  }
  out.h2[0] = static_cast<double>(sh2) / 625;
  out.rowChange = static_cast<double>(rc);
}
#undef SW_SHORTS

#if SW_AVX2_KERNELS
// The same kernels written for AVX2 by hand: sixteen columns a step, the
// squares of the high-pass and of the row change formed and added in pairs by
// one instruction (vpmaddwd), and the colour rows split into planes while
// they are added into the box, so each row is read once. They give the very
// sums the portable kernels give (all of them exact integers).
__attribute__((target("avx2"))) inline __m256i LoadShorts(const std::int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// total (four 64-bit lanes) + the eight 32-bit lanes of v
__attribute__((target("avx2"))) inline __m256i Widen(__m256i total, __m256i v) {
  total = _mm256_add_epi64(total, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)));
  return _mm256_add_epi64(total, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)));
}

__attribute__((target("avx2"))) void ScanRowAvx2(const std::int16_t* __restrict cur,
                                                 const std::int16_t* __restrict box,
                                                 const std::int16_t* __restrict next, int n,
                                                 std::size_t plane, std::int32_t* __restrict acc,
                                                 const Colour* ahead, RowSums& out) {
  std::int64_t sh2 = 0;
  std::int64_t rc = 0;
  const int lo = std::min(2, n);
  int x = 0;
  for (; x < lo; ++x) EdgeColumn8(cur, box, next, n, plane, x, acc, sh2, rc);
  const __m256i k25 = _mm256_set1_epi16(25);
  __m256i vh[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  __m256i vrc = _mm256_setzero_si256();
  __m256i wide = _mm256_setzero_si256();  // four 64-bit lanes: h^2, then the row change
  __m256i wideRc = _mm256_setzero_si256();
  int steps = 0;
  // Columns [2, n - 2) sixteen at a time. A step reads columns at - 2 ..
  // at + 17, so at + 18 <= n; the last step, short of room, moves back to
  // n - 18 and drops the lanes the step before has done.
  const int end = n >= 20 ? n - 2 : lo;
  const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (; x < end; x += 16) {
    const int at = std::min(x, n - 18);
    const __m256i keep =
        _mm256_cmpgt_epi16(lane, _mm256_set1_epi16(static_cast<short>(x - at - 1)));
    __m256i d2lo = _mm256_setzero_si256(), d2hi = _mm256_setzero_si256();
    // a cache line of the next picture row to load (16 colours) a step:
    // reading the picture from memory overlaps the scan instead of stalling it
    if (ahead != nullptr) _mm_prefetch(reinterpret_cast<const char*>(ahead + at), _MM_HINT_T0);
    for (int c = 0; c < 3; ++c) {
      const std::int16_t* b = box + c * plane + at;
      const std::int16_t* r = cur + c * plane + at;
      const __m256i v = LoadShorts(r);
      const __m256i s =
          _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(LoadShorts(b - 2), LoadShorts(b - 1)),
                                            _mm256_add_epi16(LoadShorts(b + 1), LoadShorts(b + 2))),
                           LoadShorts(b));
      const __m256i h = _mm256_and_si256(_mm256_sub_epi16(_mm256_mullo_epi16(v, k25), s), keep);
      vh[c] = _mm256_add_epi32(vh[c], _mm256_madd_epi16(h, h));
      if (next != nullptr) {
        const __m256i d = _mm256_and_si256(_mm256_sub_epi16(LoadShorts(r + 1), v), keep);
        const __m256i e =
            _mm256_and_si256(_mm256_sub_epi16(LoadShorts(next + c * plane + at), v), keep);
        // a change squared is at most 255^2 and fits 16 unsigned bits
        const __m256i dd = _mm256_mullo_epi16(d, d);
        d2lo = _mm256_add_epi32(d2lo, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(dd)));
        d2hi = _mm256_add_epi32(d2hi, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(dd, 1)));
        vrc = _mm256_add_epi32(vrc, _mm256_madd_epi16(e, e));
      }
    }
    if (next != nullptr) {
      auto* a = reinterpret_cast<__m256i*>(acc + at);
      _mm256_storeu_si256(a, _mm256_add_epi32(_mm256_loadu_si256(a), d2lo));
      _mm256_storeu_si256(a + 1, _mm256_add_epi32(_mm256_loadu_si256(a + 1), d2hi));
    }
    // A pair of squares of 25 times the high-pass is at most 2 * 6375^2: 32
    // bits hold 16 steps of them a lane; then they move on to 64 bits.
    if (++steps == 16) {
      for (__m256i& v : vh) {
        wide = Widen(wide, v);
        v = _mm256_setzero_si256();
      }
      wideRc = Widen(wideRc, vrc);
      vrc = _mm256_setzero_si256();
      steps = 0;
    }
  }
  x = end;
  for (__m256i& v : vh) wide = Widen(wide, v);
  wideRc = Widen(wideRc, vrc);
  alignas(32) std::uint64_t t[4], u[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(t), wide);
  _mm256_store_si256(reinterpret_cast<__m256i*>(u), wideRc);
  for (int j = 0; j < 4; ++j) {
    sh2 += static_cast<std::int64_t>(t[j]);
    rc += static_cast<std::int64_t>(u[j]);
  }
  for (; x < n; ++x) EdgeColumn8(cur, box, next, n, plane, x, acc, sh2, rc);
  out.h2[0] = static_cast<double>(sh2) / 625;
  out.rowChange = static_cast<double>(rc);
}

// Loads a row into its ring slot `out` (three planes) and moves the box down
// a row: box += the new row - `sub`.
__attribute__((target("avx2"))) void LoadAddSubAvx2(const Colour* __restrict in, int n,
                                                    std::size_t plane, std::int16_t* __restrict out,
                                                    std::int16_t* __restrict box,
                                                    const std::int16_t* __restrict sub) {
  const __m256i m = _mm256_set1_epi32(0xFF);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x + 8));
    for (int c = 0; c < 3; ++c) {
      const __m256i ca = _mm256_and_si256(_mm256_srli_epi32(a, 8 * c), m);
      const __m256i cb = _mm256_and_si256(_mm256_srli_epi32(b, 8 * c), m);
      // packus works within 128-bit halves; the permute puts the columns back in order
      const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi32(ca, cb), 0xD8);
      const std::size_t at = c * plane + static_cast<std::size_t>(x);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), v);
      auto* bp = reinterpret_cast<__m256i*>(box + at);
      const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sub + at));
      _mm256_storeu_si256(bp, _mm256_add_epi16(_mm256_loadu_si256(bp), _mm256_sub_epi16(v, sv)));
    }
  }
  for (; x < n; ++x) {
    const std::uint32_t c = in[x];
    for (int k = 0; k < 3; ++k) {
      const std::size_t at = k * plane + static_cast<std::size_t>(x);
      out[at] = static_cast<std::int16_t>((c >> (8 * k)) & 0xFFu);
      box[at] = static_cast<std::int16_t>(box[at] + out[at] - sub[at]);
    }
  }
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

SW_VECTOR_CLONES void Flush(double* __restrict to, std::int32_t* __restrict from, int count) {
  for (int i = 0; i < count; ++i) {
    to[i] += static_cast<double>(from[i]);
    from[i] = 0;
  }
}

SW_VECTOR_CLONES void Flush(double* __restrict to, float* __restrict from, int count) {
  for (int i = 0; i < count; ++i) {
    to[i] += static_cast<double>(from[i]);
    from[i] = 0.0f;
  }
}

struct ScanResult {
  double highPass = 0;        // V(P)
  std::vector<double> colSq;  // sum_y |T(i+1 mod W, y) - T(i, y)|^2, per column i
  std::vector<double> rowSq;  // sum_x |T(x, j+1 mod H) - T(x, j)|^2, per row j
};

// One pass over `rect` of `picture`: the high-pass variance, and with
// `changes` the column and row changes (wrap included).
template <class Px>
ScanResult Scan(const BasicPicture<Px>& picture, const Rect& rect, bool changes) {
  // 8-bit pictures in 16-bit integers, 16-bit ones in floats (8-bit units).
  using T = std::conditional_t<sizeof(Px) == 4, std::int16_t, float>;
  using Acc = std::conditional_t<sizeof(Px) == 4, std::int32_t, float>;
  ScanResult out;
  const int n = rect.Width();
  const int H = rect.Height();
  if (n <= 0 || H <= 0) return out;
  // All rows live in one block, each plane a few cache lines longer than the
  // row: planes a power of two apart would fall on the same cache sets and
  // evict each other.
  const std::size_t plane = (static_cast<std::size_t>(n) + 15) / 16 * 16 + 48;
  const std::size_t rowFloats = 3 * plane + 16;

  // The rows go in bands of a fixed height, each band on a pool thread with
  // its own ring and sums, added up in band order afterwards: the same sums
  // in the same order however many threads ran them.
  struct Band {
    double totH[3] = {}, totH2[3] = {};
    double wrapCol = 0;  // the change from the last column to the first
    std::vector<double> colSq;
  };
  const int bands = (H + kScanBandRows - 1) / kScanBandRows;
  std::vector<Band> partial(static_cast<std::size_t>(bands));
  if (changes) {
    out.colSq.assign(static_cast<std::size_t>(n), 0.0);
    out.rowSq.assign(static_cast<std::size_t>(H), 0.0);
  }

#if SW_AVX2_KERNELS
  const bool fast = HasAvx2();
#endif
  auto runBand = [&](int b) {
    Band& band = partial[static_cast<std::size_t>(b)];
    const int y0 = b * kScanBandRows;
    const int y1 = std::min(H, y0 + kScanBandRows);
    // Ring of loaded rows: the box needs rows y-3 .. y+2, eight slots hold
    // them; then the box's column sums, the first row (for the wrap at the
    // last row) and the column changes.
    constexpr int kSlots = 8;
    std::vector<T> block((kSlots + 2) * rowFloats, T{0});
    T* const ring = block.data();
    T* const colBox = ring + kSlots * rowFloats;
    T* const first = colBox + rowFloats;
    std::vector<Acc> colAcc(changes ? plane : 0, Acc{0});
    int tags[kSlots];
    std::fill(tags, tags + kSlots, -1);
    auto get = [&](int y) -> const T* {
      y = std::clamp(y, 0, H - 1);
      T* slot = ring + static_cast<std::size_t>(y % kSlots) * rowFloats;
      if (tags[y % kSlots] != y) {
        LoadRow(picture.Row(rect.top + y) + rect.left, n, plane, slot);
        tags[y % kSlots] = y;
      }
      return slot;
    };
    if (changes) {
      band.colSq.assign(static_cast<std::size_t>(n), 0.0);
      if (y1 == H) {
        // The band that holds the last row needs the first for the wrap; a
        // slot of its own, so the ring is not disturbed.
        LoadRow(picture.Row(rect.top) + rect.left, n, plane, first);
      }
    }
    for (int y = y0; y < y1; ++y) {
      if (y == y0) {
        for (int j = -2; j <= 2; ++j) AddRows(colBox, get(y + j), static_cast<int>(rowFloats));
      } else {
        const T* sub = get(y - 3);
        const int a = std::min(y + 2, H - 1);
        bool done = false;
#if SW_AVX2_KERNELS
        if constexpr (std::is_same_v<Px, Colour>) {
          if (fast && tags[a % kSlots] != a) {
            T* slot = ring + static_cast<std::size_t>(a % kSlots) * rowFloats;
            LoadAddSubAvx2(picture.Row(rect.top + a) + rect.left, n, plane, slot, colBox, sub);
            tags[a % kSlots] = a;
            done = true;
          }
        }
#endif
        if (!done) AddSubRows(colBox, get(a), sub, static_cast<int>(rowFloats));
      }
      const T* cur = get(y);
      const T* next = !changes ? nullptr : y + 1 < H ? get(y + 1) : first;
      RowSums sums;
#if SW_AVX2_KERNELS
      if constexpr (std::is_same_v<Px, Colour>) {
        if (fast) {
          const int a = y + 3;  // the row the next step loads
          const Px* ahead = y + 1 < y1 && a < H ? picture.Row(rect.top + a) + rect.left : nullptr;
          ScanRowAvx2(cur, colBox, next, n, plane, colAcc.data(), ahead, sums);
        } else {
          ScanRow(cur, colBox, next, n, plane, colAcc.data(), sums);
        }
      } else {
        ScanRow(cur, colBox, next, n, plane, colAcc.data(), sums);
      }
#else
      ScanRow(cur, colBox, next, n, plane, colAcc.data(), sums);
#endif
      for (int c = 0; c < 3; ++c) {
        band.totH[c] += sums.h[c];
        band.totH2[c] += sums.h2[c];
      }
      if (changes) {
        out.rowSq[static_cast<std::size_t>(y)] = sums.rowChange;
        const std::size_t last = static_cast<std::size_t>(n) - 1;
        const double dr = static_cast<double>(cur[0]) - cur[last],
                     dg = static_cast<double>(cur[plane]) - cur[plane + last],
                     db = static_cast<double>(cur[2 * plane]) - cur[2 * plane + last];
        band.wrapCol += dr * dr + dg * dg + db * db;
        if ((y - y0 + 1) % kFlushRows == 0 || y + 1 == y1)
          Flush(band.colSq.data(), colAcc.data(), n);
      }
    }
  };
  ParallelRows(0, bands, 1, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) runBand(b);
  });

  double totH[3] = {}, totH2[3] = {};
  double wrapCol = 0;
  for (const Band& band : partial) {
    for (int c = 0; c < 3; ++c) {
      totH[c] += band.totH[c];
      totH2[c] += band.totH2[c];
    }
    wrapCol += band.wrapCol;
    if (changes) {
      for (int i = 0; i < n; ++i)
        out.colSq[static_cast<std::size_t>(i)] += band.colSq[static_cast<std::size_t>(i)];
    }
  }
  if (changes) out.colSq[static_cast<std::size_t>(n) - 1] = wrapCol;

  if constexpr (std::is_integral_v<T>) {
    // Summed over the picture, 25 h = sum of v (25 - cx cy), cx(x) the number
    // of 5-wide windows (edges repeated) that hold column x, likewise cy: 25
    // except within two lines of an edge.
    auto counts = [](int len) {
      std::vector<int> k(static_cast<std::size_t>(len), 0);
      for (int w = 0; w < len; ++w)
        for (int i = -2; i <= 2; ++i) ++k[std::clamp(w + i, 0, len - 1)];
      return k;
    };
    const std::vector<int> cx = counts(n), cy = counts(H);
    for (int y = 0; y < H; ++y) {
      const Px* row = picture.Row(rect.top + y) + rect.left;
      const bool edgeRow = cy[y] != 5;
      for (int x = 0; x < n; x = edgeRow || x + 1 < 2 || x + 1 >= n - 2 ? x + 1 : n - 2) {
        const int w = 25 - cx[x] * cy[y];
        if (w == 0) continue;
        for (int c = 0; c < 3; ++c)
          totH[c] += static_cast<double>(w) * ((row[x] >> (8 * c)) & 0xFF) / 25;
      }
    }
  }
  const double count = static_cast<double>(n) * H;
  double v = 0;
  // sum over channels of (mean of h^2 - (mean of h)^2), then / 3
  for (int c = 0; c < 3; ++c) {
    const double mean = totH[c] / count;
    v += totH2[c] / count - mean * mean;
  }
  out.highPass = std::max(0.0, v) / 3;
  return out;
}

double Ratio(double value, double reference) {
  if (reference > 0) return value / reference;
  return value == 0 ? 1.0 : std::numeric_limits<double>::infinity();
}

// scoreX/worstX from the squared changes of each line, the wrap at `wrap`.
void AxisScores(const std::vector<double>& sq, int lines, int wrap, double* score, double* worst) {
  std::vector<double> e(sq.size());
  for (std::size_t i = 0; i < sq.size(); ++i) e[i] = std::sqrt(sq[i] / lines);
  const double wrapChange = e[static_cast<std::size_t>(wrap)];
  double peak = 0;
  for (double v : e) peak = std::max(peak, v);
  std::vector<double> others;
  others.reserve(e.size());
  for (std::size_t i = 0; i < e.size(); ++i)
    if (static_cast<int>(i) != wrap) others.push_back(e[i]);
  double median = 0;
  if (!others.empty()) {
    const std::size_t mid = others.size() / 2;
    std::nth_element(others.begin(), others.begin() + mid, others.end());
    median = others[mid];
    if (others.size() % 2 == 0) {
      median = (median + *std::max_element(others.begin(), others.begin() + mid)) / 2;
    }
  }
  *score = Ratio(wrapChange, median);
  *worst = Ratio(peak, median);
}

}  // namespace

SeamVerdict Verdict(double score) {
  if (score <= 1.3) return SeamVerdict::Invisible;
  if (score <= 2.0) return SeamVerdict::Faint;
  return SeamVerdict::Visible;
}

std::string_view VerdictName(SeamVerdict verdict) {
  switch (verdict) {
    case SeamVerdict::Invisible:
      return "invisible";
    case SeamVerdict::Faint:
      return "faint";
    case SeamVerdict::Visible:
      break;
  }
  return "visible";
}

std::string SeamHint(const SeamScores& scores, int method, bool polished) {
  std::string axes;
  const SeamVerdict x = Verdict(scores.scoreX), y = Verdict(scores.scoreY);
  if (x == SeamVerdict::Invisible && y == SeamVerdict::Invisible) return axes;
  if (x != SeamVerdict::Invisible) axes = "x seam " + std::string(VerdictName(x));
  if (y != SeamVerdict::Invisible) {
    if (!axes.empty()) axes += ", ";
    axes += "y seam " + std::string(VerdictName(y));
  }
  const bool balanced = MethodOf(method).keepsDetail;
  const char* next = !balanced && !polished ? "Balanced Blend or Seam Polish"
                     : !polished            ? "Seam Polish"
                     : !balanced            ? "Balanced Blend"
                                            : "a larger overlap (a smaller tile)";
  return axes + ": try " + next;
}

template <class Px>
double HighPassVariance(const BasicPicture<Px>& picture, const Rect& rect) {
  return Scan(picture, rect, false).highPass;
}

template <class Px>
SeamScores MeasureSeams(const BasicPicture<Px>& tile, double regionHighPass, int shiftX,
                        int shiftY) {
  const int W = tile.Width();
  const int H = tile.Height();
  const ScanResult s = Scan(tile, Rect{0, 0, W, H}, true);
  SeamScores r;
  // The wrap of a tile shifted by m lies between lines m - 1 and m.
  const int wrapX = ((shiftX % W) + W - 1) % W;
  const int wrapY = ((shiftY % H) + H - 1) % H;
  AxisScores(s.colSq, H, wrapX, &r.scoreX, &r.worstX);
  AxisScores(s.rowSq, W, wrapY, &r.scoreY, &r.worstY);
  r.detail = Ratio(s.highPass, regionHighPass);
  return r;
}

template <class Px>
SeamScores MeasureSeams(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                        const Rect& region, int shiftX, int shiftY) {
  return MeasureSeams(tile, HighPassVariance(source, region), shiftX, shiftY);
}

template <class Px>
LineChanges MeasureLineChanges(const BasicPicture<Px>& picture, const Rect& rect) {
  LineChanges out;
  if (rect.Width() <= 0 || rect.Height() <= 0) return out;
  ScanResult s = Scan(picture, rect, true);
  out.columns = std::move(s.colSq);
  out.rows = std::move(s.rowSq);
  for (double& v : out.columns) v = std::sqrt(v / rect.Height());
  for (double& v : out.rows) v = std::sqrt(v / rect.Width());
  return out;
}

template LineChanges MeasureLineChanges(const Picture&, const Rect&);
template LineChanges MeasureLineChanges(const Picture16&, const Rect&);
template double HighPassVariance(const Picture&, const Rect&);
template double HighPassVariance(const Picture16&, const Rect&);
template SeamScores MeasureSeams(const Picture&, double, int, int);
template SeamScores MeasureSeams(const Picture16&, double, int, int);
template SeamScores MeasureSeams(const Picture&, const Picture&, const Rect&, int, int);
template SeamScores MeasureSeams(const Picture16&, const Picture16&, const Rect&, int, int);

}  // namespace sw
