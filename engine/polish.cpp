#include "engine/polish.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/buffer.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"

namespace sw {
namespace {

using Complex = std::complex<float>;
static_assert(sizeof(Complex) == sizeof(kiss_fft_cpx));

struct FreeCfg {
  void operator()(kiss_fft_state* cfg) const { kiss_fft_free(cfg); }
};
using Cfg = std::unique_ptr<kiss_fft_state, FreeCfg>;

struct FreeRealCfg {
  void operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }
};
using RealCfg = std::unique_ptr<kiss_fftr_state, FreeRealCfg>;

Cfg MakeCfg(int n, bool inverse) {
  Cfg cfg(kiss_fft_alloc(n, inverse ? 1 : 0, nullptr, nullptr));
  if (!cfg) throw Error(msg::kSystemResources);
  return cfg;
}

kiss_fft_cpx* Raw(Complex* p) {
  return reinterpret_cast<kiss_fft_cpx*>(p);
}

// Whether KissFFT does n points in about n log n: all its prime factors small
// (it works through any other factor p at p operations a point).
bool FastSize(int n) {
  for (int p : {2, 3, 5, 7, 11, 13})
    while (n % p == 0) n /= p;
  return n == 1;
}

// The transform of lines of n complex values, forward or inverse, not
// normalised. Fast sizes go to KissFFT as they are; any other (a prime
// width, say) through Bluestein's chirp, as a convolution of a fast size, so
// that no size costs n^2. Run may be called from several threads at once,
// each with its own scratch.
class LineFft {
 public:
  LineFft(int n, bool inverse) : n_(n) {
    if (FastSize(n)) {
      direct_ = MakeCfg(n, inverse);
      return;
    }
    m_ = kiss_fft_next_fast_size(2 * n - 1);
    forward_ = MakeCfg(m_, false);
    backward_ = MakeCfg(m_, true);
    // w_j = e^(-+ i pi j^2 / n), with j^2 taken mod 2n so the angle stays
    // exact on long lines.
    chirp_.resize(static_cast<std::size_t>(n));
    const double sign = inverse ? 1.0 : -1.0;
    for (int j = 0; j < n; ++j) {
      const auto jj = static_cast<std::int64_t>(j) * j % (2 * static_cast<std::int64_t>(n));
      chirp_[j] = std::polar(1.0f, static_cast<float>(sign * std::numbers::pi * jj / n));
    }
    std::vector<Complex> b(static_cast<std::size_t>(m_), Complex(0));
    b[0] = std::conj(chirp_[0]);
    for (int j = 1; j < n; ++j) b[j] = b[m_ - j] = std::conj(chirp_[j]);
    kernel_.resize(b.size());
    kiss_fft(forward_.get(), Raw(b.data()), Raw(kernel_.data()));
    const float scale = 1.0f / static_cast<float>(m_);
    for (Complex& k : kernel_) k *= scale;
  }

  // Complex values of scratch that Run needs.
  std::size_t ScratchSize() const { return 2 * static_cast<std::size_t>(m_); }

  // out = the transform of in; the two do not overlap.
  void Run(const Complex* in, Complex* out, Complex* scratch) const {
    if (direct_) {
      kiss_fft(direct_.get(), reinterpret_cast<const kiss_fft_cpx*>(in), Raw(out));
      return;
    }
    Complex* a = scratch;
    Complex* f = scratch + m_;
    for (int j = 0; j < n_; ++j) a[j] = in[j] * chirp_[j];
    std::fill(a + n_, a + m_, Complex(0));
    kiss_fft(forward_.get(), Raw(a), Raw(f));
    for (int j = 0; j < m_; ++j) f[j] *= kernel_[j];
    kiss_fft(backward_.get(), Raw(f), Raw(a));
    for (int k = 0; k < n_; ++k) out[k] = a[k] * chirp_[k];
  }

 private:
  int n_;
  int m_ = 0;
  Cfg direct_, forward_, backward_;
  std::vector<Complex> chirp_, kernel_;
};

template <class Px>
constexpr int kBits = BasicPicture<Px>::kChannelBits;
template <class Px>
constexpr Px kChannelMask = (Px{1} << kBits<Px>)-1;

template <class Px>
float Channel(Px c, int k) {
  return static_cast<float>((c >> (kBits<Px> * k)) & kChannelMask<Px>);
}
float Channel(const ColourF& c, int k) {
  return k == 0 ? c.r : k == 1 ? c.g : c.b;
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

  // All the work is done before the tile changes: a failure (memory) leaves
  // it as it was. The first two channels' smooth parts come back together
  // in one complex picture, the third's in floats.
  const auto count = static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H);
  if (count > std::numeric_limits<std::size_t>::max() / (sizeof(Complex) + sizeof(float))) {
    throw Error(msg::kSystemResources);
  }
  const auto pixels = static_cast<std::size_t>(count);
  Buffer work, third;
  work.Reserve(pixels * sizeof(Complex), msg::kSystemResources);
  third.Reserve(pixels * sizeof(float), msg::kSystemResources);
  Complex* const z = reinterpret_cast<Complex*>(work.Data());
  float* const s2 = reinterpret_cast<float*>(third.Data());
  const LineFft forwardW(W, false), forwardH(H, false);
  const LineFft inverseW(W, true), inverseH(H, true);
  const std::size_t scratchSize = std::max({forwardW.ScratchSize(), forwardH.ScratchSize(),
                                            inverseW.ScratchSize(), inverseH.ScratchSize()});
  // The third channel alone has a real result: with an even width (whose
  // half is a fast size) its inverse needs only half the columns and real
  // transforms along the rows.
  const bool realRows = W % 2 == 0 && FastSize(W / 2);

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
  // Bands of lines for the pool: a few hundred kilobytes of work each.
  const int grainW = BandRows(static_cast<std::size_t>(W) * 64);
  const int grainH = BandRows(static_cast<std::size_t>(H) * 64);
  constexpr int kGroup = 8;  // lines gathered together: one cache line of each

  // A grey tile (R = G = B everywhere: a data map, a grey photograph) has one
  // smooth part for all three; taking it from one transform keeps the tile
  // grey (the paired transform's rounding differs from the single one's by a
  // step here and there) and halves the work.
  std::atomic<bool> colour{false};
  ParallelRows(0, H, BandRows(static_cast<std::size_t>(W) * 16), [&](int y0, int y1) {
    for (int y = y0; y < y1 && !colour.load(std::memory_order_relaxed); ++y) {
      const Px* row = tile.Row(y);
      for (int x = 0; x < W; ++x) {
        const float r = Channel(row[x], 0);
        if (r != Channel(row[x], 1) || r != Channel(row[x], 2)) {
          colour.store(true, std::memory_order_relaxed);
          break;
        }
      }
    }
  });
  const bool grey = !colour.load();

  // Pass 0: channel 2 alone; pass 1: channels 0 and 1.
  for (int pass = 0; pass < (grey ? 1 : 2); ++pass) {
    const int c0 = pass == 0 ? 2 : 0;
    const int channels = pass == 0 ? 1 : 2;
    std::vector<Complex> D[2], E[2];
    {
      std::vector<Complex> scratch(scratchSize);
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
        forwardH.Run(d.data(), D[k].data(), scratch.data());
        forwardW.Run(e.data(), E[k].data(), scratch.data());
      }
    }
    // The transform of the smooth part at (q, r).
    auto spectrum = [&](int q, int r, int k) {
      if (q == 0 && r == 0) return Complex(0);  // the mean stays
      return (D[k][r] * ex[q] + E[k][q] * ey[r]) * (norm / (cx[q] + cy[r] - 4.0f));
    };
    if (channels == 1 && realRows) {
      // Columns q = 0 .. W/2 (the rest mirror them), one after the other,
      // inverted along r; then each row, now a half spectrum, by a real
      // inverse along q.
      const int half = W / 2 + 1;
      ParallelRows(0, half, grainH, [&](int q0, int q1) {
        std::vector<Complex> in(static_cast<std::size_t>(H)), scratch(scratchSize);
        for (int q = q0; q < q1; ++q) {
          for (int r = 0; r < H; ++r) in[r] = spectrum(q, r, 0);
          inverseH.Run(in.data(), z + static_cast<std::size_t>(q) * H, scratch.data());
        }
      });
      ParallelRows(0, (H + kGroup - 1) / kGroup, std::max(1, grainW / kGroup), [&](int g0, int g1) {
        // A real transform keeps a work buffer in its state: one for each band.
        RealCfg cfg(kiss_fftr_alloc(W, 1, nullptr, nullptr));
        if (!cfg) throw Error(msg::kSystemResources);
        std::vector<Complex> rows(static_cast<std::size_t>(half) * kGroup);
        for (int g = g0; g < g1; ++g) {
          const int y0 = g * kGroup, n = std::min(kGroup, H - y0);
          for (int q = 0; q < half; ++q)
            for (int i = 0; i < n; ++i)
              rows[static_cast<std::size_t>(i) * half + q] =
                  z[static_cast<std::size_t>(q) * H + y0 + i];
          for (int i = 0; i < n; ++i) {
            kiss_fftri(cfg.get(), Raw(rows.data() + static_cast<std::size_t>(i) * half),
                       s2 + static_cast<std::size_t>(y0 + i) * W);
          }
        }
      });
      continue;
    }
    // Along rows: the spectrum (two channels as a + i b, whose inverse has
    // the one as its real part and the other as its imaginary part, both
    // being real) inverted along q.
    ParallelRows(0, H, grainW, [&](int r0, int r1) {
      std::vector<Complex> line(static_cast<std::size_t>(W)), scratch(scratchSize);
      for (int r = r0; r < r1; ++r) {
        for (int q = 0; q < W; ++q) {
          const Complex a = spectrum(q, r, 0);
          const Complex b = channels == 2 ? spectrum(q, r, 1) : Complex(0);
          line[q] = a + Complex(-b.imag(), b.real());
        }
        inverseW.Run(line.data(), z + static_cast<std::size_t>(r) * W, scratch.data());
      }
    });
    // Along columns, eight at a time.
    ParallelRows(0, (W + kGroup - 1) / kGroup, std::max(1, grainH / kGroup), [&](int g0, int g1) {
      std::vector<Complex> in(static_cast<std::size_t>(H) * kGroup),
          out(static_cast<std::size_t>(H));
      std::vector<Complex> scratch(scratchSize);
      for (int g = g0; g < g1; ++g) {
        const int x0 = g * kGroup, n = std::min(kGroup, W - x0);
        for (int y = 0; y < H; ++y)
          for (int i = 0; i < n; ++i)
            in[static_cast<std::size_t>(i) * H + y] = z[static_cast<std::size_t>(y) * W + x0 + i];
        for (int i = 0; i < n; ++i) {
          inverseH.Run(in.data() + static_cast<std::size_t>(i) * H, out.data(), scratch.data());
          for (int y = 0; y < H; ++y) z[static_cast<std::size_t>(y) * W + x0 + i] = out[y];
        }
      }
    });
    if (channels == 1) {
      for (std::size_t i = 0; i < pixels; ++i) s2[i] = z[i].real();
    }
  }

  // Subtract; alpha stays as it is. Floats are neither rounded nor clamped.
  auto subtract = [&](Px& px, int c, float smoothValue) {
    if constexpr (BasicPicture<Px>::kFloat) {
      (c == 0 ? px.r : c == 1 ? px.g : px.b) -= smoothValue;
    } else {
      constexpr float top = static_cast<float>(kChannelMask<Px>);
      const int shift = kBits<Px> * c;
      float v = Channel(px, c) - smoothValue;
      v = v < 0 ? 0 : v > top ? top : v;
      px = (px & ~(kChannelMask<Px> << shift)) | static_cast<Px>(v + 0.5f) << shift;
    }
  };
  ParallelRows(0, H, BandRows(static_cast<std::size_t>(W) * 16), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      Px* row = tile.Row((y + my) % H);
      const Complex* s01 = z + static_cast<std::size_t>(y) * W;
      const float* s = s2 + static_cast<std::size_t>(y) * W;
      for (int x = 0; x < W; ++x) {
        Px& px = row[(x + mx) % W];
        subtract(px, 0, grey ? s[x] : s01[x].real());
        subtract(px, 1, grey ? s[x] : s01[x].imag());
        subtract(px, 2, s[x]);
      }
    }
  });
}

template void PolishSeams(Picture&, int, int);
template void PolishSeams(Picture16&, int, int);
template void PolishSeams(PictureF&, int, int);

}  // namespace sw
