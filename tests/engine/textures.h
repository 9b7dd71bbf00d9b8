// Small stand-ins for the shared test textures, made in code: the same four
// kinds (smooth and detailed noise, a periodic pattern, a lighting ramp) at a
// size a test runs in milliseconds. None tiles seamlessly as it stands.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/picture.h"

namespace sw::test {

// Noise summed over octaves of smooth (bilinear) random grids, octave k with
// amplitude scale^exponent: a large exponent gives large soft shapes, a small
// one fine grain. Values standardised to mean 0, deviation 1, per channel,
// with the channels partly shared as in real textures.
inline std::vector<float> Noise(int n, double exponent, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal;
  std::vector<float> out(static_cast<std::size_t>(n) * n * 3, 0.0f);
  for (int c = 0; c < 3; ++c) {
    for (int scale = n / 2; scale >= 1; scale /= 2) {
      const int g = n / scale + 2;
      std::vector<float> grid(static_cast<std::size_t>(g) * g);
      for (float& v : grid) v = normal(rng);
      const float amp = static_cast<float>(std::pow(scale, exponent));
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const float fx = static_cast<float>(x) / scale, fy = static_cast<float>(y) / scale;
          const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
          const float ax = fx - ix, ay = fy - iy;
          auto at = [&](int i, int j) { return grid[static_cast<std::size_t>(j) * g + i]; };
          const float v = (at(ix, iy) * (1 - ax) + at(ix + 1, iy) * ax) * (1 - ay) +
                          (at(ix, iy + 1) * (1 - ax) + at(ix + 1, iy + 1) * ax) * ay;
          out[(static_cast<std::size_t>(y) * n + x) * 3 + c] += amp * v;
        }
    }
  }
  for (int c = 0; c < 3; ++c) {
    double s = 0, s2 = 0;
    const double count = static_cast<double>(n) * n;
    for (std::size_t i = c; i < out.size(); i += 3) s += out[i];
    for (std::size_t i = c; i < out.size(); i += 3) s2 += out[i] * out[i];
    const double mean = s / count, sd = std::sqrt(s2 / count - mean * mean);
    for (std::size_t i = c; i < out.size(); i += 3)
      out[i] = static_cast<float>((out[i] - mean) / sd);
  }
  for (std::size_t i = 0; i < out.size(); i += 3) {
    const float l = (out[i] + out[i + 1] + out[i + 2]) / 3;
    for (int c = 0; c < 3; ++c) out[i + c] = 0.7f * l + 0.3f * out[i + c];
  }
  return out;
}

inline Colour Rgb(double r, double g, double b) {
  auto q = [](double v) { return static_cast<Colour>(std::clamp(std::lround(v), 0L, 255L)); };
  return q(r) | q(g) << 8 | q(b) << 16;
}

// name: "smooth", "detailed", "periodic" or "lit"; an n x n picture.
inline Picture Texture(const std::string& name, int n) {
  Picture p(n, n);
  if (name == "smooth" || name == "detailed" || name == "lit") {
    const bool smooth = name == "smooth";
    const std::vector<float> f = Noise(n, smooth ? 1.3 : 0.4, smooth ? 11 : 12);
    const double spread = smooth ? 40 : 38;
    const double mean[3] = {smooth ? 120.0 : 128.0, smooth ? 105.0 : 128.0, smooth ? 90.0 : 128.0};
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const float* v = &f[(static_cast<std::size_t>(y) * n + x) * 3];
        double light = 1;
        if (name == "lit") {
          const double u = static_cast<double>(x) / n, w = static_cast<double>(y) / n;
          light = (0.55 + 0.6 * u +
                   0.25 * std::exp(-((u - 0.3) * (u - 0.3) + (w - 0.7) * (w - 0.7)) / 0.02)) /
                  0.87;
        }
        p.WritePixel(x, y,
                     Rgb((mean[0] + spread * v[0]) * light, (mean[1] + spread * v[1]) * light,
                         (mean[2] + spread * v[2]) * light));
      }
    return p;
  }
  // A motif of soft blobs and a groove repeating every 23 x 17 pixels, with
  // light noise.
  std::mt19937 rng(13);
  std::normal_distribution<double> noise(0, 4);
  const int px = 23, py = 17;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int cx = (x + 7) % px, cy = (y + 5) % py;
      double v[3] = {90, 80, 70};
      const double blobs[3][4] = {{5, 4, 3, 90}, {15, 11, 4, 60}, {19, 3, 2, 110}};
      for (const auto& b : blobs) {
        const double dx = std::min(std::abs(cx - b[0]), px - std::abs(cx - b[0]));
        const double dy = std::min(std::abs(cy - b[1]), py - std::abs(cy - b[1]));
        const double e = std::exp(-(dx * dx + dy * dy) / (2 * b[2] * b[2])) * b[3];
        v[0] += e;
        v[1] += e * 0.8;
        v[2] += e * 0.5;
      }
      const double groove = cy < 2 ? 0.6 : 1.0;
      p.WritePixel(
          x, y,
          Rgb(v[0] * groove + noise(rng), v[1] * groove + noise(rng), v[2] * groove + noise(rng)));
    }
  return p;
}

}  // namespace sw::test
