#include "engine/lighting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/parallel.h"
#include "engine/vector_clones.h"

namespace sw {
namespace {

// sRGB coding.
double ToLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double ToCoded(double l) {
  return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

// Rec. 709 luminance weights of linear R, G, B.
constexpr float kWeightR = 0.2126f, kWeightG = 0.7152f, kWeightB = 0.0722f;

// Block averages of a field, the blur run on them, and the way back to one
// value a pixel (bilinear between block centres).
class Grid {
 public:
  Grid(int width, int height, double radius) : width_(width), height_(height) {
    // Blocks an eighth of the radius across: the blur on the grid then has a
    // radius of about 8 cells, which three boxes follow closely, and the
    // block averaging itself widens the blur by under 1 %.
    factor_ = std::max(1, static_cast<int>(radius / 8));
    gw_ = (width + factor_ - 1) / factor_;
    gh_ = (height + factor_ - 1) / factor_;
    sums_.assign(static_cast<std::size_t>(gw_) * gh_, 0.0);
    counts_.assign(sums_.size(), 0.0);
    radiusCells_ = radius / factor_;
    // Blocks of 4 x 4 pixels and more are averaged from every 2nd (16 x 16:
    // every 4th) pixel each way: the blur spans many blocks and cannot tell,
    // and reading a quarter of the pixels is what keeps the whole cost near
    // that of one pass over the picture.
    step_ = std::clamp(factor_ / 4, 1, 4);
  }
  int Factor() const { return factor_; }
  int Cols() const { return gw_; }
  int Rows() const { return gh_; }

  // The rows and columns that are read: multiples of Step().
  int Step() const { return step_; }

  // Adds one picture row (a multiple of Step()) to its row of blocks;
  // `values` holds the row's every Step()-th value.
  void AddRow(int y, const float* values) {
    double* sums = &sums_[static_cast<std::size_t>(y / factor_) * gw_];
    double* counts = &counts_[static_cast<std::size_t>(y / factor_) * gw_];
    const int per = factor_ / step_;  // factor_ is a multiple of step_ when step_ > 1
    const int samples = (width_ + step_ - 1) / step_;
    for (int bx = 0, i = 0; bx < gw_; ++bx) {
      const int end = std::min(samples, i + per);
      double s = 0;
      counts[bx] += end - i;
      for (; i < end; ++i) s += values[i];
      sums[bx] += s;
    }
  }

  // Averages the blocks, blurs them and returns the mean of the blurred
  // field over the picture (each block weighted by its pixels).
  double Blur() {
    field_.resize(sums_.size());
    double total = 0, pixels = 0;
    for (std::size_t i = 0; i < sums_.size(); ++i)
      field_[i] = static_cast<float>(counts_[i] > 0 ? sums_[i] / counts_[i] : 0);
    // Three boxes of width 2r + 1 give variance 3 ((2r + 1)^2 - 1) / 12.
    const double s = radiusCells_;
    const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * s * s + 1) - 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
      BoxRows(r);
      BoxCols(r);
    }
    for (int by = 0; by < gh_; ++by) {
      const int rows = std::min(height_, (by + 1) * factor_) - by * factor_;
      for (int bx = 0; bx < gw_; ++bx) {
        const int cols = std::min(width_, (bx + 1) * factor_) - bx * factor_;
        total += static_cast<double>(field_[static_cast<std::size_t>(by) * gw_ + bx]) * rows * cols;
        pixels += static_cast<double>(rows) * cols;
      }
    }
    return pixels > 0 ? total / pixels : 0;
  }

  // The blurred field, cell by cell, for the caller to turn into gains.
  std::vector<float>& Cells() { return field_; }

  // Fills `out` (width values) with row y of the cells, interpolated.
  class Sampler {
   public:
    explicit Sampler(const Grid& g) : g_(g), row_(g.gw_) {}
    void Fill(int y, float* out) {
      const double v = std::clamp((y + 0.5) / g_.factor_ - 0.5, 0.0, double(g_.gh_ - 1));
      const int y0 = std::min(static_cast<int>(v), std::max(0, g_.gh_ - 2));
      const int y1 = std::min(y0 + 1, g_.gh_ - 1);
      const float wy = static_cast<float>(v - y0);
      const float* a = &g_.field_[static_cast<std::size_t>(y0) * g_.gw_];
      const float* b = &g_.field_[static_cast<std::size_t>(y1) * g_.gw_];
      float* row = row_.data();
      for (int i = 0; i < g_.gw_; ++i) row[i] = a[i] + wy * (b[i] - a[i]);
      // Between two block centres the value is linear in x: fill each span
      // by steps (local pointers, so the compiler need not fear aliasing).
      const int width = g_.width_, f = g_.factor_, cols = g_.gw_;
      int x = 0;
      const int firstCentre = std::min(width, f / 2);
      for (; x < firstCentre; ++x) out[x] = row[0];
      for (int i = 0; i + 1 < cols && x < width; ++i) {
        const int end = std::min(width, f / 2 + (i + 1) * f);
        const float left = row[i], slope = (row[i + 1] - row[i]) / f;
        const float start = left + slope * ((x + 0.5f) - (i * f + 0.5f * f));
        for (int k = 0; x < end; ++x, ++k) out[x] = start + slope * k;
      }
      for (; x < width; ++x) out[x] = row[cols - 1];
    }

   private:
    const Grid& g_;
    std::vector<float> row_;
  };

 private:
  // One running-sum box pass over n values `stride` apart, edges clamped
  // (mirroring through the edge value would carry ramps right to the border,
  // but also follows the texture's own large shapes there, which costs more).
  static void Box(float* v, int n, std::ptrdiff_t stride, int r, std::vector<float>& tmp) {
    tmp.resize(n);
    for (int i = 0; i < n; ++i) tmp[i] = v[i * stride];
    auto at = [&](int i) { return tmp[std::clamp(i, 0, n - 1)]; };
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += at(i);
    const double scale = 1.0 / (2 * r + 1);
    for (int i = 0; i < n; ++i) {
      v[i * stride] = static_cast<float>(sum * scale);
      sum += at(i + r + 1) - at(i - r);
    }
  }
  void BoxRows(int r) {
    std::vector<float> tmp;
    for (int y = 0; y < gh_; ++y) Box(&field_[static_cast<std::size_t>(y) * gw_], gw_, 1, r, tmp);
  }
  void BoxCols(int r) {
    std::vector<float> tmp;
    for (int x = 0; x < gw_; ++x) Box(&field_[x], gh_, gw_, r, tmp);
  }

  int width_, height_;
  int factor_ = 1, gw_ = 1, gh_ = 1;
  int step_ = 1;
  double radiusCells_ = 1;
  std::vector<double> sums_;
  std::vector<double> counts_;
  std::vector<float> field_;
};

template <class Px>
constexpr int kBits = BasicPicture<Px>::kChannelBits;
template <class Px>
constexpr std::uint32_t kMaxValue = (1u << kBits<Px>)-1;

// Channel values to linear light, one entry a code value.
template <class Px>
const std::vector<float>& LinearTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(kMaxValue<Px> + 1);
    for (std::uint32_t v = 0; v <= kMaxValue<Px>; ++v)
      t[v] = static_cast<float>(ToLinear(double(v) / kMaxValue<Px>));
    return t;
  }();
  return table;
}

// The linear luminance of every step-th pixel of one row.
template <class Px>
SW_VECTOR_CLONES void LuminanceRow(const Px* __restrict row, int width, int step,
                                   float* __restrict out) {
  const float* __restrict lin = LinearTable<Px>().data();
  constexpr int b = kBits<Px>;
  constexpr Px m = kMaxValue<Px>;
  const int n = (width + step - 1) / step;
  for (int i = 0; i < n; ++i) {
    const Px p = row[static_cast<std::ptrdiff_t>(i) * step];
    out[i] =
        kWeightR * lin[p & m] + kWeightG * lin[(p >> b) & m] + kWeightB * lin[(p >> 2 * b) & m];
  }
}

// Floats: the same coding as the integer depths (0..1 their range), its curve
// continued past both ends (odd about 0), so any value has a linear light.
double ToLinearF(double v) {
  return v < 0 ? -ToLinear(-v) : ToLinear(v);
}
double ToCodedF(double l) {
  return l < 0 ? -ToCoded(-l) : ToCoded(l);
}

void LuminanceRow(const ColourF* row, int width, int step, float* out) {
  const int n = (width + step - 1) / step;
  for (int i = 0; i < n; ++i) {
    const ColourF& p = row[static_cast<std::ptrdiff_t>(i) * step];
    out[i] = static_cast<float>(kWeightR * ToLinearF(p.r) + kWeightG * ToLinearF(p.g) +
                                kWeightB * ToLinearF(p.b));
  }
}

// Nothing clamped: a value past 1 stays past it, scaled like the rest.
void ApplyRow(ColourF* row, int width, const float* gain) {
  for (int x = 0; x < width; ++x) {
    ColourF& p = row[x];
    const double g = gain[x];
    p.r = static_cast<float>(ToCodedF(ToLinearF(p.r) * g));
    p.g = static_cast<float>(ToCodedF(ToLinearF(p.g) * g));
    p.b = static_cast<float>(ToCodedF(ToLinearF(p.b) * g));
  }
}

// 8-bit channels: linear light as 14-bit integers (the darkest steps are 5
// apart), and back by the code value whose linear light is nearest, so a
// gain of 1 returns every value. The way back fits the first-level cache.
constexpr std::uint32_t kLinearMax8 = 16383;
// 32-bit entries, so that a vector unit can gather them.
struct Tables8 {
  std::array<std::int32_t, 256> toLinear;
  std::array<std::int32_t, kLinearMax8 + 1> toCoded;
  Tables8() {
    std::array<double, 256> exact;
    for (int v = 0; v < 256; ++v) {
      exact[v] = ToLinear(v / 255.0) * kLinearMax8;
      toLinear[v] = static_cast<std::int32_t>(std::lround(exact[v]));
    }
    int v = 0;
    for (std::uint32_t l = 0; l <= kLinearMax8; ++l) {
      while (v < 255 && l > (exact[v] + exact[v + 1]) / 2) ++v;
      toCoded[l] = v;
    }
  }
};

// 16-bit channels: back from linear light by interpolating a table of 65537
// samples (the curve is smooth enough that this is within 1/100 of a code).
const std::vector<float>& CodedTable16() {
  static const std::vector<float> table = [] {
    std::vector<float> t(65538);
    for (int i = 0; i <= 65536; ++i) t[i] = static_cast<float>(ToCoded(i / 65536.0) * 65535);
    t[65537] = t[65536];
    return t;
  }();
  return table;
}

// Gains are below kMaxGain, so 14-bit linear values times a gain in 1/4096
// fit 32 bits.
constexpr float kMaxGain = 15.99f;

SW_VECTOR_CLONES void ApplyRow8(Colour* __restrict row, int width, const float* __restrict gain,
                                const std::int32_t* __restrict toLinear,
                                const std::int32_t* __restrict toCoded) {
  constexpr std::int32_t kMax = kLinearMax8;
  for (int x = 0; x < width; ++x) {
    const Colour p = row[x];
    const auto g = static_cast<std::int32_t>(gain[x] * 4096.f + 0.5f);
    const std::int32_t r = std::min((toLinear[p & 0xFF] * g + 2048) >> 12, kMax);
    const std::int32_t gr = std::min((toLinear[(p >> 8) & 0xFF] * g + 2048) >> 12, kMax);
    const std::int32_t b = std::min((toLinear[(p >> 16) & 0xFF] * g + 2048) >> 12, kMax);
    row[x] = (p & 0xFF000000u) | Colour(toCoded[r]) | Colour(toCoded[gr]) << 8 |
             Colour(toCoded[b]) << 16;
  }
}

void ApplyRow(Colour* row, int width, const float* gain) {
  static const Tables8 tables;
  ApplyRow8(row, width, gain, tables.toLinear.data(), tables.toCoded.data());
}

void ApplyRow(Colour16* row, int width, const float* gain) {
  const std::vector<float>& lin = LinearTable<Colour16>();
  const std::vector<float>& coded = CodedTable16();
  for (int x = 0; x < width; ++x) {
    const Colour16 p = row[x];
    Colour16 out = p & 0xFFFF000000000000ull;
    for (int c = 0; c < 3; ++c) {
      const float l = std::min(lin[(p >> 16 * c) & 0xFFFF] * gain[x], 1.0f) * 65536.f;
      const int i = static_cast<int>(l);
      const float v = coded[i] + (l - i) * (coded[i + 1] - coded[i]) + 0.5f;
      out |= Colour16(std::min(65535u, static_cast<std::uint32_t>(v))) << 16 * c;
    }
    row[x] = out;
  }
}

template <class Px>
Grid BlurredLuminance(const BasicPicture<Px>& picture, double radius, double* mean) {
  Grid grid(picture.Width(), picture.Height(), radius);
  std::vector<float> lum(picture.Width());
  for (int y = 0; y < picture.Height(); y += grid.Step()) {
    LuminanceRow(picture.Row(y), picture.Width(), grid.Step(), lum.data());
    grid.AddRow(y, lum.data());
  }
  *mean = grid.Blur();
  return grid;
}

// The radius used: at least 1, and no more than 4 times the larger side
// (past that the blur is flat anyway); the default for 0, below or NaN.
double Radius(double radius, int width, int height) {
  if (!(radius > 0)) return DefaultLightingRadius(width, height);
  return std::clamp(radius, 1.0, 4.0 * std::max({width, height, 1}));
}

// Turns the blurred field into the factor each cell's pixels are scaled by;
// false when there is nothing to divide (a black picture).
bool ToGains(std::vector<float>& cells, double mean, double strength) {
  if (!(mean > 0)) return false;
  // A black patch has no lighting to measure: the gain stops at kMaxGain
  // rather than growing without bound.
  for (float& c : cells)
    c = std::min(kMaxGain,
                 static_cast<float>(std::pow(mean / std::max<double>(c, 1e-30), strength)));
  return true;
}

}  // namespace

double DefaultLightingRadius(int width, int height) {
  return std::max(1.0, std::max(width, height) / 14.0);
}

template <class Px>
void FlattenLighting(BasicPicture<Px>& picture, double radius, double strength) {
  if (!(strength > 0) || picture.IsEmpty()) return;  // 0, below, or NaN
  strength = std::min(strength, 1.0);
  double mean = 0;
  Grid grid = BlurredLuminance(picture, Radius(radius, picture.Width(), picture.Height()), &mean);
  if (!ToGains(grid.Cells(), mean, strength)) return;
  if constexpr (BasicPicture<Px>::kFloat) {
    // Six powers a pixel: in bands on the pool (each row alone, so the same
    // values whatever the thread count).
    ParallelRows(0, picture.Height(), BandRows(static_cast<std::size_t>(picture.Width()) * 64),
                 [&](int y0, int y1) {
                   Grid::Sampler sampler(grid);
                   std::vector<float> gain(picture.Width());
                   for (int y = y0; y < y1; ++y) {
                     sampler.Fill(y, gain.data());
                     ApplyRow(picture.Row(y), picture.Width(), gain.data());
                   }
                 });
    return;
  }
  Grid::Sampler sampler(grid);
  std::vector<float> gain(picture.Width());
  for (int y = 0; y < picture.Height(); ++y) {
    sampler.Fill(y, gain.data());
    ApplyRow(picture.Row(y), picture.Width(), gain.data());
  }
}

template <class Px>
Plane LightingField(const BasicPicture<Px>& picture, double radius) {
  Plane field(picture.Width(), picture.Height());
  if (picture.IsEmpty()) return field;
  double mean = 0;
  Grid grid = BlurredLuminance(picture, Radius(radius, picture.Width(), picture.Height()), &mean);
  for (float& c : grid.Cells()) c = mean > 0 ? static_cast<float>(c / mean) : 1.0f;
  Grid::Sampler sampler(grid);
  for (int y = 0; y < picture.Height(); ++y) sampler.Fill(y, field.Row(y));
  return field;
}

void FlattenPlane(Plane& plane, double radius) {
  if (plane.width == 0 || plane.height == 0) return;
  Grid grid(plane.width, plane.height, Radius(radius, plane.width, plane.height));
  std::vector<float> samples(plane.width);
  for (int y = 0; y < plane.height; y += grid.Step()) {
    for (int x = 0, i = 0; x < plane.width; x += grid.Step()) samples[i++] = plane.At(x, y);
    grid.AddRow(y, samples.data());
  }
  const double mean = grid.Blur();
  if (!ToGains(grid.Cells(), mean, 1.0)) return;
  ParallelRows(0, plane.height, 32, [&](int y0, int y1) {
    Grid::Sampler sampler(grid);
    std::vector<float> gain(plane.width);
    for (int y = y0; y < y1; ++y) {
      sampler.Fill(y, gain.data());
      float* row = plane.Row(y);
      for (int x = 0; x < plane.width; ++x) row[x] *= gain[x];
    }
  });
}

template void FlattenLighting(Picture&, double, double);
template void FlattenLighting(Picture16&, double, double);
template Plane LightingField(const Picture&, double);
template Plane LightingField(const Picture16&, double);
template void FlattenLighting(PictureF&, double, double);
template Plane LightingField(const PictureF&, double);

}  // namespace sw
