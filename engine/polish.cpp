#include "engine/polish.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/buffer.h"
#include "engine/error.h"
#include "engine/messages.h"

namespace sw {
namespace {

using Complex = std::complex<float>;
static_assert(sizeof(Complex) == sizeof(kiss_fft_cpx));

struct FreeCfg {
  void operator()(kiss_fft_state* cfg) const { kiss_fft_free(cfg); }
};
using Cfg = std::unique_ptr<kiss_fft_state, FreeCfg>;

Cfg MakeCfg(int n, bool inverse) {
  Cfg cfg(kiss_fft_alloc(n, inverse ? 1 : 0, nullptr, nullptr));
  if (!cfg) throw Error(msg::kSystemResources);
  return cfg;
}

kiss_fft_cpx* Raw(Complex* p) {
  return reinterpret_cast<kiss_fft_cpx*>(p);
}

// Runs f(begin, end) over [0, n) split into bands, one thread a band. Every
// item is computed the same way whichever band holds it, so the result does
// not depend on the number of threads.
template <class F>
void Bands(int n, F f) {
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1,
                                 std::min(8, std::max(n, 1)));
  if (threads == 1 || n < 64) {
    f(0, n);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads) - 1);
  for (int t = 1; t < threads; ++t)
    pool.emplace_back([&f, n, t, threads] { f(n * t / threads, n * (t + 1) / threads); });
  f(0, n / threads);
  for (std::thread& th : pool) th.join();
}

template <class Px>
constexpr int kBits = BasicPicture<Px>::kChannelBits;
template <class Px>
constexpr Px kChannelMask = (Px{1} << kBits<Px>)-1;

template <class Px>
float Channel(Px c, int k) {
  return static_cast<float>((c >> (kBits<Px> * k)) & kChannelMask<Px>);
}

// Minus the jump at the wrap of a line of n values v(0 .. n-1): v(n-1) -
// v(0), plus the change across the wrap that the changes on either side lead
// to expect, exactly so where they follow a quadratic (four of them,
// (4 (c1 + c-1) - (c2 + c-2)) / 6), or their mean on short lines.
template <class F>
float Expected(int n, F v) {
  float d = v(n - 1) - v(0);
  if (n >= 5) {
    const float near = v(1) - v(0) + v(n - 1) - v(n - 2);
    const float far = v(2) - v(1) + v(n - 2) - v(n - 3);
    d += (4 * near - far) / 6;
  } else if (n >= 3) {
    d += 0.5f * (v(1) - v(0) + v(n - 1) - v(n - 2));
  }
  return d;
}

}  // namespace

template <class Px>
void PolishSeams(BasicPicture<Px>& tile, int shiftX, int shiftY) {
  const int W = tile.Width();
  const int H = tile.Height();
  if (W <= 0 || H <= 0) return;
  const int mx = shiftX % W, my = shiftY % H;
  // Unshifted pixel (x, y) is the tile's ((x + mx) mod W, (y + my) mod H).
  auto at = [&](int x, int y) { return tile.ReadPixel((x + mx) % W, (y + my) % H); };

  // Everything is had before the tile changes.
  const auto count = static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H);
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(Complex)) {
    throw Error(msg::kSystemResources);
  }
  Buffer work;
  work.Reserve(static_cast<std::size_t>(count) * sizeof(Complex), msg::kSystemResources);
  Complex* const z = reinterpret_cast<Complex*>(work.Data());
  const Cfg forwardW = MakeCfg(W, false), forwardH = MakeCfg(H, false);
  const Cfg inverseW = MakeCfg(W, true), inverseH = MakeCfg(H, true);

  // The eigenvalues of the periodic Laplacian are cx[q] + cy[r] - 4; a wrap
  // difference d(y) down the first and last column has the transform
  // D(r) * (1 - e^(2 pi i q / W)), and one across the rows E(q) * (1 -
  // e^(2 pi i r / H)).
  std::vector<float> cx(static_cast<std::size_t>(W)), cy(static_cast<std::size_t>(H));
  std::vector<Complex> ex(static_cast<std::size_t>(W)), ey(static_cast<std::size_t>(H));
  constexpr double kTwoPi = 2 * std::numbers::pi;
  for (int q = 0; q < W; ++q) {
    cx[q] = static_cast<float>(2 * std::cos(kTwoPi * q / W));
    ex[q] = Complex(1.0f) - std::polar(1.0f, static_cast<float>(kTwoPi * q / W));
  }
  for (int r = 0; r < H; ++r) {
    cy[r] = static_cast<float>(2 * std::cos(kTwoPi * r / H));
    ey[r] = Complex(1.0f) - std::polar(1.0f, static_cast<float>(kTwoPi * r / H));
  }
  const float norm = 1.0f / static_cast<float>(count);

  // Channels 0 and 1 share one complex transform (their smooth parts come
  // back as its real and imaginary parts, both being real), channel 2 has its
  // own.
  for (int pass = 0; pass < 2; ++pass) {
    const int c0 = pass == 0 ? 0 : 2;
    const int channels = pass == 0 ? 2 : 1;
    std::vector<Complex> D[2], E[2];
    for (int k = 0; k < channels; ++k) {
      // Down the wrap: the change from the last column to the first beyond
      // what the columns on either side lead to expect; across it the same
      // over rows. A tile that already wraps smoothly has none.
      std::vector<Complex> d(static_cast<std::size_t>(H)), e(static_cast<std::size_t>(W));
      const int c = c0 + k;
      for (int y = 0; y < H; ++y) d[y] = Expected(W, [&](int x) { return Channel(at(x, y), c); });
      for (int x = 0; x < W; ++x) e[x] = Expected(H, [&](int y) { return Channel(at(x, y), c); });
      D[k].resize(d.size());
      E[k].resize(e.size());
      kiss_fft(forwardH.get(), Raw(d.data()), Raw(D[k].data()));
      kiss_fft(forwardW.get(), Raw(e.data()), Raw(E[k].data()));
    }
    // The smooth part's transform, then its inverse along rows.
    Bands(H, [&](int r0, int r1) {
      std::vector<Complex> line(static_cast<std::size_t>(W));
      for (int r = r0; r < r1; ++r) {
        Complex* row = z + static_cast<std::size_t>(r) * W;
        for (int q = 0; q < W; ++q) {
          if (q == 0 && r == 0) {
            line[q] = 0;  // the mean stays
            continue;
          }
          const float k = norm / (cx[q] + cy[r] - 4.0f);
          const Complex a = (D[0][r] * ex[q] + E[0][q] * ey[r]) * k;
          const Complex b = channels == 2 ? (D[1][r] * ex[q] + E[1][q] * ey[r]) * k : Complex(0);
          line[q] = a + Complex(-b.imag(), b.real());  // a + i b
        }
        kiss_fft(inverseW.get(), Raw(line.data()), Raw(row));
      }
    });
    // Along columns, eight at a time (one cache line of each row).
    constexpr int kGroup = 8;
    Bands((W + kGroup - 1) / kGroup, [&](int g0, int g1) {
      std::vector<Complex> in(static_cast<std::size_t>(H) * kGroup),
          out(static_cast<std::size_t>(H));
      for (int g = g0; g < g1; ++g) {
        const int x0 = g * kGroup, n = std::min(kGroup, W - x0);
        for (int y = 0; y < H; ++y)
          for (int i = 0; i < n; ++i)
            in[static_cast<std::size_t>(i) * H + y] = z[static_cast<std::size_t>(y) * W + x0 + i];
        for (int i = 0; i < n; ++i) {
          kiss_fft(inverseH.get(), Raw(in.data() + static_cast<std::size_t>(i) * H),
                   Raw(out.data()));
          for (int y = 0; y < H; ++y) z[static_cast<std::size_t>(y) * W + x0 + i] = out[y];
        }
      }
    });
    // Subtract from the channels of this pass; alpha and the other channels
    // stay as they are.
    constexpr float top = static_cast<float>(kChannelMask<Px>);
    Bands(H, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        Px* row = tile.Row((y + my) % H);
        const Complex* s = z + static_cast<std::size_t>(y) * W;
        for (int x = 0; x < W; ++x) {
          Px& px = row[(x + mx) % W];
          for (int k = 0; k < channels; ++k) {
            const int shift = kBits<Px> * (c0 + k);
            float v = Channel(px, c0 + k) - (k == 0 ? s[x].real() : s[x].imag());
            v = v < 0 ? 0 : v > top ? top : v;
            px = (px & ~(kChannelMask<Px> << shift)) | static_cast<Px>(v + 0.5f) << shift;
          }
        }
      }
    });
  }
}

template void PolishSeams(Picture&, int, int);
template void PolishSeams(Picture16&, int, int);

}  // namespace sw
