/*
 * Turns a tile into a plane of its large-scale light and dark and hands that plane to the shared
 * take-off steps. Pixels become luminance in 8-bit units, which is either blurred by three
 * wrap-around box passes each way and centred on 0, or cut down to its lowest Fourier harmonics,
 * less the mean and the texture's own repeat. Equalize scales the result to channel units before
 * passing it on, with a callback that measures the pattern again on a changed tile. Work split
 * among threads writes to separate rows or columns, so no locking is needed.
 */
#include "engine/equalize.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/equalize_steps.h"
#include "engine/parallel.h"

namespace sw {
namespace {

// Box width of each of three passes whose sum has variance sigma^2: a box of
// width w has variance (w^2 - 1) / 12. Odd, so the box is centred; at most
// the length (wider than the line is its mean).
int BoxWidth(double sigma, int length) {
  // Three passes add up to 3 (w^2 - 1) / 12, so w = sqrt(4 sigma^2 + 1). For sigma 5 that is
  // 10.05, rounded to 10 and raised to the odd 11. Width 1 makes BoxPass return at once.
  if (sigma <= 0) return 1;
  int w = static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma + 1)));
  if (w % 2 == 0) ++w;
  // The cap is odd too, so clamping cannot bring back an even width: a line of 8 allows 7. A box
  // no wider than the line also never counts a value twice.
  const int top = length % 2 == 1 ? length : length - 1;
  return std::clamp(w, 1, std::max(1, top));
}

// One wrap-around box pass over `n` values `stride` apart, into `tmp` and back.
void BoxPass(float* line, std::size_t stride, int n, int w, std::vector<double>& tmp) {
  if (w <= 1 || n <= 1) return;
  const int r = w / 2;
  tmp.resize(static_cast<std::size_t>(n));
  double sum = 0;
  auto at = [&](int i) -> double {
    // The second modulo brings negative indices into range: with n = 8, -1 reads element 7.
    return line[static_cast<std::size_t>(((i % n) + n) % n) * stride];
  };
  for (int i = -r; i <= r; ++i) sum += at(i);
  for (int i = 0; i < n; ++i) {
    tmp[static_cast<std::size_t>(i)] = sum / w;
    // Slides the window one step: the value entering on the right is added, the one leaving on the
    // left dropped. The line must still hold its old values here, which is why results wait in
    // `tmp`.
    sum += at(i + r + 1) - at(i - r);
  }
  for (int i = 0; i < n; ++i)
    line[static_cast<std::size_t>(i) * stride] = static_cast<float>(tmp[i]);
}

// The pixel's size selects the depth. Red sits in the lowest bits, and at 16 bits the factor 1/257
// brings 65535 to 255, so both depths give the same units.
template <class Px>
float Luma(Px c) {
  if constexpr (sizeof(Px) == 4) {
    return 0.299f * static_cast<float>(c & 0xFFu) + 0.587f * static_cast<float>((c >> 8) & 0xFFu) +
           0.114f * static_cast<float>((c >> 16) & 0xFFu);
  } else {
    constexpr float k = 1.0f / 257.0f;
    return k * (0.299f * static_cast<float>(c & 0xFFFFu) +
                0.587f * static_cast<float>((c >> 16) & 0xFFFFu) +
                0.114f * static_cast<float>((c >> 32) & 0xFFFFu));
  }
}

// Floats: the same weights in 8-bit units (1 is 255), values outside 0..1 as
// they are.
float Luma(const ColourF& c) {
  return 255.0f * (0.299f * c.r + 0.587f * c.g + 0.114f * c.b);
}

}  // namespace

bool OwnHarmonic(int kx, int ky, int width, int height, int periodX, int periodY) {
  if (periodX <= 0 || periodY <= 0) return false;
  auto whole = [](int k, int length, int period) {
    if (k == 0) return true;
    // With width 256 and period 64, k = 4 gives one period a cycle and counts as the texture's
    // own; k = 2 gives 0.5 and does not. The floor of 0.9 rejects cycles far shorter than a
    // period, whose count near 0 would otherwise round to a whole number.
    const double cycles = std::abs(static_cast<double>(k)) * period / length;  // periods a cycle
    return cycles >= 0.9 && std::abs(cycles - std::round(cycles)) <= 0.1;
  };
  return (kx != 0 || ky != 0) && whole(kx, width, periodX) && whole(ky, height, periodY);
}

Plane LowHarmonics(const Plane& plane, int harmonics, int periodX, int periodY) {
  const int W = plane.width, H = plane.height;
  Plane out(W, H);
  if (W < 1 || H < 1) return out;
  // Staying at or below (W - 1) / 2 keeps out the half-length harmonic, which is its own conjugate
  // and would be wrongly doubled on the way back.
  const int kx = std::clamp(harmonics, 0, (W - 1) / 2);
  const int ky = std::clamp(harmonics, 0, (H - 1) / 2);
  auto table = [](int n, double sign) {
    std::vector<std::complex<double>> t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) t[i] = std::polar(1.0, sign * 2 * M_PI * i / n);
    return t;
  };
  const auto fx = table(W, -1), fy = table(H, -1), bx = table(W, 1), by = table(H, 1);
  const std::size_t rowsK = static_cast<std::size_t>(kx + 1);
  const std::size_t colsK = static_cast<std::size_t>(2 * ky + 1);
  // Rows first (kx = 0 .. K; the negative ones are their conjugates), then
  // down the columns of those (ky = -K .. K).
  std::vector<std::complex<double>> rows(rowsK * H);
  ParallelRows(0, H, 16, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* l = plane.Row(y);
      for (int k = 0; k <= kx; ++k) {
        std::complex<double> s = 0;
        std::size_t at = 0;
        for (int x = 0; x < W; ++x) {
          // `at` follows k * x modulo W through the table. As k is less than W, one subtraction is
          // enough to wrap it.
          s += static_cast<double>(l[x]) * fx[at];
          at += static_cast<std::size_t>(k);
          if (at >= static_cast<std::size_t>(W)) at -= W;
        }
        rows[static_cast<std::size_t>(k) * H + y] = s;
      }
    }
  });
  std::vector<std::complex<double>> c(rowsK * colsK);
  for (int k = 0; k <= kx; ++k)
    for (int j = -ky; j <= ky; ++j) {
      std::complex<double> s = 0;
      // A negative j becomes the equivalent positive step: j = -1 with H = 8 walks the table by 7.
      const std::size_t step = static_cast<std::size_t>((j % H + H) % H);
      std::size_t at = 0;
      for (int y = 0; y < H; ++y) {
        s += rows[static_cast<std::size_t>(k) * H + y] * fy[at];
        at += step;
        if (at >= static_cast<std::size_t>(H)) at -= H;
      }
      c[static_cast<std::size_t>(k) * colsK + static_cast<std::size_t>(j + ky)] = s;
    }
  c[static_cast<std::size_t>(ky)] = 0;  // the mean stays out
  for (int k = 0; k <= kx; ++k)
    for (int j = -ky; j <= ky; ++j)
      if (OwnHarmonic(k, j, W, H, periodX, periodY))
        c[static_cast<std::size_t>(k) * colsK + static_cast<std::size_t>(j + ky)] = 0;
  // Back: the columns of each kx at every row, then across.
  const double n = static_cast<double>(W) * H;
  ParallelRows(0, H, 16, [&](int y0, int y1) {
    std::vector<std::complex<double>> g(rowsK);
    for (int y = y0; y < y1; ++y) {
      for (int k = 0; k <= kx; ++k) {
        std::complex<double> s = 0;
        for (int j = -ky; j <= ky; ++j) {
          // The product is taken in 64 bits and wrapped twice, since j may be negative.
          const std::size_t at =
              static_cast<std::size_t>(((static_cast<long long>(j) * y) % H + H) % H);
          s += c[static_cast<std::size_t>(k) * colsK + static_cast<std::size_t>(j + ky)] * by[at];
        }
        // The forward sums are unscaled, so dividing by W * H happens here. Columns above 0 count
        // twice, standing in for their conjugates at -k; column 0 already has both signs of j in
        // its sum.
        g[static_cast<std::size_t>(k)] = s * ((k == 0 ? 1.0 : 2.0) / n);
      }
      float* o = out.Row(y);
      for (int x = 0; x < W; ++x) {
        double v = g[0].real();
        std::size_t at = 0;
        for (int k = 1; k <= kx; ++k) {
          at += static_cast<std::size_t>(x);
          at %= static_cast<std::size_t>(W);
          v += (g[static_cast<std::size_t>(k)] * bx[at]).real();
        }
        o[x] = static_cast<float>(v);
      }
    }
  });
  return out;
}

template <class Px>
Plane LargeScaleLuminance(const BasicPicture<Px>& tile, double sigmaX, double sigmaY) {
  const int W = tile.Width(), H = tile.Height();
  Plane p(W, H);
  for (int y = 0; y < H; ++y) {
    const Px* row = tile.Row(y);
    float* out = p.Row(y);
    for (int x = 0; x < W; ++x) out[x] = Luma(row[x]);
  }
  const int wx = BoxWidth(sigmaX, W), wy = BoxWidth(sigmaY, H);
  ParallelRows(0, H, 16, [&](int y0, int y1) {
    std::vector<double> tmp;
    for (int y = y0; y < y1; ++y)
      for (int k = 0; k < 3; ++k) BoxPass(p.Row(y), 1, W, wx, tmp);
  });
  // Runs after the rows are done, since it reads their blurred values. Each column starts at its x
  // and steps by W through the same storage.
  ParallelRows(0, W, 16, [&](int x0, int x1) {
    std::vector<double> tmp;
    for (int x = x0; x < x1; ++x)
      for (int k = 0; k < 3; ++k)
        BoxPass(p.values.data() + x, static_cast<std::size_t>(W), H, wy, tmp);
  });
  return p;
}

template <class Px>
Plane EqualizeChange(const BasicPicture<Px>& tile, double radius, int periodX, int periodY) {
  const int W = tile.Width(), H = tile.Height();
  // Zero deviations give boxes of width 1, so the harmonics are read from the unblurred luminance.
  // The periods matter only on this branch; the blur below ignores them.
  if (radius <= 0)
    return LowHarmonics(LargeScaleLuminance(tile, 0, 0), kEqualizeHarmonics, periodX, periodY);
  Plane low = LargeScaleLuminance(tile, radius, radius);
  double total = 0;
  for (int y = 0; y < H; ++y) {
    double s = 0;
    for (int x = 0; x < W; ++x) s += low.At(x, y);
    total += s;
  }
  // Centring on 0 makes the darkening and the brightening balance, which TakeOff expects of its
  // change.
  const float mean = static_cast<float>(total / (static_cast<double>(W) * H));
  for (float& v : low.values) v -= mean;
  return low;
}

// The channels of the integer depths.
template <class Px>
struct IntegerDepth {
  static constexpr bool kWide = sizeof(Px) == 8;
  static constexpr int kBits = kWide ? 16 : 8;
  static constexpr float kTop = kWide ? 65535.0f : 255.0f;
  static constexpr float kStep = kWide ? 257.0f : 1.0f;
  static constexpr Px kChannel = static_cast<Px>(kWide ? 0xFFFFu : 0xFFu);
  static float Get(Px p, int k) { return static_cast<float>((p >> (kBits * k)) & kChannel); }
  static Px Add(Px p, int k, float c) {
    // Rounds the change rather than softening it per value: -2.5 becomes -2 for every pixel that
    // takes it, so differences between pixels survive unless the clamp acts. A value of 3 with a
    // change of -5.2 ends at 0. The bits outside channel k are kept.
    const float v = Get(p, k) + std::floor(c + 0.5f);
    const Px r = static_cast<Px>(std::clamp(v, 0.0f, kTop));
    return (p & ~(kChannel << (kBits * k))) | r << (kBits * k);
  }
  static float Below(float v) { return v; }
  static float Above(float v) { return kTop - v; }
};

template <class Px>
void Equalize(BasicPicture<Px>& tile, double radius, int periodX, int periodY, int shiftX,
              int shiftY) {
  const int W = tile.Width(), H = tile.Height();
  if (W < 2 || H < 2) return;
  // Measured on the untouched tile, before TakeOff writes to it.
  Plane change = EqualizeChange(tile, radius, periodX, periodY);
  const float step = IntegerDepth<Px>::kStep;
  // Moves from 8-bit units to channel units: at 16 bits a change of 2 becomes 514. The callback
  // below must scale alike, because TakeOff compares the two planes' magnitudes.
  for (float& v : change.values) v *= step;
  // What a result still holds of the pattern, in the change's units.
  auto left = [&](const BasicPicture<Px>& t) {
    Plane p = EqualizeChange(t, radius, periodX, periodY);
    for (float& v : p.values) v *= step;
    return p;
  };
  equalize_steps::TakeOff<IntegerDepth<Px>>(tile, change, shiftX, shiftY, left);
}

// The templates are defined in this source file, so the pixel types used elsewhere have to be
// instantiated here. Equalize has no float line because PictureF has its own overload in
// engine/equalize_float.cpp.
template Plane EqualizeChange(const Picture&, double, int, int);
template Plane EqualizeChange(const Picture16&, double, int, int);
template Plane EqualizeChange(const PictureF&, double, int, int);
template Plane LargeScaleLuminance(const Picture&, double, double);
template Plane LargeScaleLuminance(const Picture16&, double, double);
template Plane LargeScaleLuminance(const PictureF&, double, double);
template void Equalize(Picture&, double, int, int, int, int);
template void Equalize(Picture16&, double, int, int, int, int);

}  // namespace sw
