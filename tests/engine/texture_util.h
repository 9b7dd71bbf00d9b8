// Generated textures for the analysis tests, after the project's test
// texture recipes: "detailed" (1/f noise, channels mixed so colour follows
// luminance), "lit" (detailed under a lighting ramp and a hot spot), and
// periodic motifs of soft blobs and grooves.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/picture.h"
#include "engine/plane.h"

namespace sw::test {

inline Colour Rgb(double r, double g, double b) {
  auto c = [](double v) { return static_cast<Colour>(std::clamp(std::lround(v), 0l, 255l)); };
  return c(r) | c(g) << 8 | c(b) << 16;
}
inline double Red(Colour c) {
  return c & 0xFF;
}
inline double Green(Colour c) {
  return (c >> 8) & 0xFF;
}
inline double Blue(Colour c) {
  return (c >> 16) & 0xFF;
}
inline double Luma(Colour c) {
  return 0.2126 * Red(c) + 0.7152 * Green(c) + 0.0722 * Blue(c);
}

// Noise with a 1/f^exponent amplitude spectrum (exponent 1: equal energy in
// every octave), made of smooth value-noise octaves from 1 pixel to the whole
// size; mean 0, sd 1.
inline Plane PinkNoise(int n, std::mt19937& rng, double exponent = 1.0) {
  Plane out(n, n);
  std::normal_distribution<double> normal;
  for (int cell = 1; cell <= n; cell *= 2) {
    const int g = n / cell + 2;
    std::vector<double> grid(static_cast<std::size_t>(g) * g);
    const double amplitude = std::pow(cell, exponent - 1);
    for (double& v : grid) v = amplitude * normal(rng);
    for (int y = 0; y < n; ++y) {
      const double v = double(y) / cell;
      const int y0 = static_cast<int>(v);
      const double ty = v - y0, sy = ty * ty * (3 - 2 * ty);
      for (int x = 0; x < n; ++x) {
        const double u = double(x) / cell;
        const int x0 = static_cast<int>(u);
        const double tx = u - x0, sx = tx * tx * (3 - 2 * tx);
        auto at = [&](int i, int j) { return grid[static_cast<std::size_t>(j) * g + i]; };
        const double top = at(x0, y0) + sx * (at(x0 + 1, y0) - at(x0, y0));
        const double bottom = at(x0, y0 + 1) + sx * (at(x0 + 1, y0 + 1) - at(x0, y0 + 1));
        out.At(x, y) += static_cast<float>(top + sy * (bottom - top));
      }
    }
  }
  double sum = 0, squares = 0;
  for (float v : out.values) sum += v, squares += double(v) * v;
  const double mean = sum / out.values.size();
  const double sd = std::sqrt(squares / out.values.size() - mean * mean);
  for (float& v : out.values) v = static_cast<float>((v - mean) / sd);
  return out;
}

// The "detailed" texture (exponent 1): grey 128 with a spread of 38. With
// exponent 1.6, the "smooth" texture's large soft shapes.
inline Picture Detailed(int n, unsigned seed, double exponent = 1.0) {
  std::mt19937 rng(seed);
  Plane c[3] = {PinkNoise(n, rng, exponent), PinkNoise(n, rng, exponent),
                PinkNoise(n, rng, exponent)};
  Picture p(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double l = (c[0].At(x, y) + c[1].At(x, y) + c[2].At(x, y)) / 3;
      auto ch = [&](int k) { return 128 + 38 * (0.7 * l + 0.3 * c[k].At(x, y)); };
      p.WritePixel(x, y, Rgb(ch(0), ch(1), ch(2)));
    }
  return p;
}

// The true lighting of the "lit" texture, before it is scaled to mean 1.
inline double Light(int x, int y, int n) {
  const double u = double(x) / n, v = double(y) / n;
  return 0.55 + 0.6 * u + 0.25 * std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.7) * (v - 0.7)) / 0.02);
}

inline Picture Lit(const Picture& detailed) {
  const int n = detailed.Width();
  double mean = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) mean += Light(x, y, n);
  mean /= double(n) * n;
  Picture p(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const Colour c = detailed.ReadPixel(x, y);
      const double k = Light(x, y, n) / mean;
      p.WritePixel(x, y, Rgb(Red(c) * k, Green(c) * k, Blue(c) * k));
    }
  return p;
}

inline Plane LumaPlane(const Picture& p) {
  Plane out(p.Width(), p.Height());
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) out.At(x, y) = static_cast<float>(Luma(p.ReadPixel(x, y)));
  return out;
}

// Gaussian blur with edges clamped (a reference, not fast).
inline Plane Gaussian(const Plane& in, double sigma) {
  const int r = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> k(2 * r + 1);
  double ks = 0;
  for (int i = -r; i <= r; ++i) ks += k[i + r] = std::exp(-i * i / (2 * sigma * sigma));
  for (double& v : k) v /= ks;
  Plane tmp(in.width, in.height), out(in.width, in.height);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      double s = 0;
      for (int i = -r; i <= r; ++i) s += k[i + r] * in.At(std::clamp(x + i, 0, in.width - 1), y);
      tmp.At(x, y) = static_cast<float>(s);
    }
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      double s = 0;
      for (int i = -r; i <= r; ++i) s += k[i + r] * tmp.At(x, std::clamp(y + i, 0, in.height - 1));
      out.At(x, y) = static_cast<float>(s);
    }
  return out;
}

inline double Correlation(const std::vector<float>& a, const std::vector<float>& b) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const double n = static_cast<double>(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    sa += a[i], sb += b[i], saa += double(a[i]) * a[i], sbb += double(b[i]) * b[i];
    sab += double(a[i]) * b[i];
  }
  const double cov = sab / n - sa / n * sb / n;
  return cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
}

}  // namespace sw::test
