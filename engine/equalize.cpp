#include "engine/equalize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "engine/parallel.h"

namespace sw {
namespace {

// Box width of each of three passes whose sum has variance sigma^2: a box of
// width w has variance (w^2 - 1) / 12. Odd, so the box is centred; at most
// the length (wider than the line is its mean).
int BoxWidth(double sigma, int length) {
  if (sigma <= 0) return 1;
  int w = static_cast<int>(std::lround(std::sqrt(4 * sigma * sigma + 1)));
  if (w % 2 == 0) ++w;
  const int top = length % 2 == 1 ? length : length - 1;
  return std::clamp(w, 1, std::max(1, top));
}

// One wrap-around box pass over `n` values `stride` apart, into `tmp` and back.
void BoxPass(float* line, std::size_t stride, int n, int w, std::vector<double>& tmp) {
  if (w <= 1 || n <= 1) return;
  const int r = w / 2;
  tmp.resize(static_cast<std::size_t>(n));
  double sum = 0;
  auto at = [&](int i) -> double { return line[static_cast<std::size_t>(((i % n) + n) % n) * stride]; };
  for (int i = -r; i <= r; ++i) sum += at(i);
  for (int i = 0; i < n; ++i) {
    tmp[static_cast<std::size_t>(i)] = sum / w;
    sum += at(i + r + 1) - at(i - r);
  }
  for (int i = 0; i < n; ++i) line[static_cast<std::size_t>(i) * stride] = static_cast<float>(tmp[i]);
}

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

}  // namespace

double DefaultEqualizeRadius(int length) {
  return std::max(1.0, length / 32.0);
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
  ParallelRows(0, W, 16, [&](int x0, int x1) {
    std::vector<double> tmp;
    for (int x = x0; x < x1; ++x)
      for (int k = 0; k < 3; ++k) BoxPass(p.values.data() + x, static_cast<std::size_t>(W), H, wy, tmp);
  });
  return p;
}

template <class Px>
void Equalize(BasicPicture<Px>& tile, double radius) {
  const int W = tile.Width(), H = tile.Height();
  if (W < 2 || H < 2) return;
  const double sx = radius > 0 ? radius : DefaultEqualizeRadius(W);
  const double sy = radius > 0 ? radius : DefaultEqualizeRadius(H);
  Plane low = LargeScaleLuminance(tile, sx, sy);
  double total = 0;
  for (int y = 0; y < H; ++y) {
    double s = 0;
    for (int x = 0; x < W; ++x) s += low.At(x, y);
    total += s;
  }
  const float mean = static_cast<float>(total / (static_cast<double>(W) * H));
  constexpr bool wide = sizeof(Px) == 8;
  constexpr int bits = wide ? 16 : 8;
  constexpr float top = wide ? 65535.0f : 255.0f;
  constexpr float unit = wide ? 257.0f : 1.0f;
  ParallelRows(0, H, 16, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      Px* row = tile.Row(y);
      const float* l = low.Row(y);
      for (int x = 0; x < W; ++x) {
        const float d = (l[x] - mean) * unit;
        Px c = row[x];
        Px out = c & (static_cast<Px>(wide ? 0xFFFFu : 0xFFu) << (3 * bits));  // alpha
        for (int k = 0; k < 3; ++k) {
          const float v = static_cast<float>((c >> (bits * k)) & static_cast<Px>(top)) - d;
          const float r = std::clamp(std::nearbyint(v), 0.0f, top);
          out |= static_cast<Px>(r) << (bits * k);
        }
        row[x] = out;
      }
    }
  });
}

template Plane LargeScaleLuminance(const Picture&, double, double);
template Plane LargeScaleLuminance(const Picture16&, double, double);
template void Equalize(Picture&, double);
template void Equalize(Picture16&, double);

}  // namespace sw
