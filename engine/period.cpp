#include "engine/period.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/error.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "engine/plane.h"

namespace sw {
namespace {

// The analysis works on at most this many samples a side.
constexpr int kMaxAnalysisSide = 1024;
// A period's peak may be this much lower than the highest and still win, so
// that a lattice gives its smallest period rather than a multiple of it.
constexpr double kPeakShare = 0.85;
// The shortest period looked for, in analysis samples.
constexpr int kMinLag = 2;
// Detail is a sample less the mean of those this far either side of it.
constexpr int kDetailReach = 8;

// Analysis samples are this many pixels a side.
int AnalysisScale(const Rect& r) {
  return std::max(1, (std::max(r.Width(), r.Height()) + kMaxAnalysisSide - 1) / kMaxAnalysisSide);
}

// Too few samples across for any period (a long thin strip, reduced for its
// length, included).
bool TooSmall(const Rect& r) {
  return std::min(r.Width(), r.Height()) / AnalysisScale(r) < 2 * kMinLag;
}

Rect Clip(const Rect& region, int width, int height) {
  Rect r{std::max(region.left, 0), std::max(region.top, 0), std::min(region.right, width),
         std::min(region.bottom, height)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// Rec. 709 luma of the coded values, 0..1.
template <class Px>
struct LumaTable {
  static constexpr int kBits = BasicPicture<Px>::kChannelBits;
  static constexpr Px kMask = (Px(1) << kBits) - 1;
  std::vector<float> r, g, b;
  LumaTable() : r(std::size_t(kMask) + 1), g(r.size()), b(r.size()) {
    for (std::size_t v = 0; v < r.size(); ++v) {
      const double c = double(v) / kMask;
      r[v] = static_cast<float>(0.2126 * c);
      g[v] = static_cast<float>(0.7152 * c);
      b[v] = static_cast<float>(0.0722 * c);
    }
  }
  float operator()(Px p) const {
    return r[p & kMask] + g[(p >> kBits) & kMask] + b[(p >> 2 * kBits) & kMask];
  }
};

// The region's luma reduced by `s` each way (block averages; partial blocks
// at the right and bottom are left out).
template <class Px>
Plane Reduced(const BasicPicture<Px>& picture, const Rect& region, int s) {
  static const LumaTable<Px> luma;
  Plane out(region.Width() / s, region.Height() / s);
  const float scale = 1.0f / (float(s) * s);
  ParallelRows(0, out.height, std::max(1, 64 / s), [&](int b0, int b1) {
    std::vector<float> acc(out.width);
    for (int by = b0; by < b1; ++by) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int y = 0; y < s; ++y) {
        const Px* row = picture.Row(region.top + by * s + y) + region.left;
        for (int bx = 0; bx < out.width; ++bx) {
          float sum = 0;
          for (int x = 0; x < s; ++x) sum += luma(row[bx * s + x]);
          acc[bx] += sum;
        }
      }
      float* o = out.Row(by);
      for (int bx = 0; bx < out.width; ++bx) o[bx] = acc[bx] * scale;
    }
  });
  return out;
}

// Every `step`-th row of the region at full resolution (transposed: every
// step-th column, as rows), for refining lags along the other axis.
template <class Px>
Plane Strips(const BasicPicture<Px>& picture, const Rect& region, int step, bool columns) {
  static const LumaTable<Px> luma;
  if (!columns) {
    Plane out(region.Width(), (region.Height() + step - 1) / step);
    ParallelRows(0, out.height, 16, [&](int i0, int i1) {
      for (int i = i0; i < i1; ++i) {
        const Px* row = picture.Row(region.top + i * step) + region.left;
        float* o = out.Row(i);
        for (int x = 0; x < out.width; ++x) o[x] = luma(row[x]);
      }
    });
    return out;
  }
  Plane out(region.Height(), (region.Width() + step - 1) / step);
  ParallelRows(0, region.Height(), 64, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const Px* row = picture.Row(region.top + y) + region.left;
      for (int i = 0; i < out.height; ++i) out.At(y, i) = luma(row[i * step]);
    }
  });
  return out;
}

Plane Transposed(const Plane& a) {
  Plane t(a.height, a.width);
  ParallelRows(0, t.height, 64, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < t.width; ++x) t.At(x, y) = a.At(y, x);
  });
  return t;
}

// Lighting out, mean out; false when nothing varies.
bool Prepare(Plane& a) {
  FlattenPlane(a, 0);
  double sum = 0;
  for (float v : a.values) sum += v;
  const float mean = static_cast<float>(sum / static_cast<double>(a.values.size()));
  double squares = 0;
  for (float& v : a.values) {
    v -= mean;
    squares += double(v) * v;
  }
  // Below 1/1000 of a code value of spread: a flat picture.
  return squares / static_cast<double>(a.values.size()) > 1e-12;
}

struct KissFree {
  void operator()(void* p) const { kiss_fftr_free(p); }
};
using FftConfig = std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, KissFree>;

FftConfig Config(int n, bool inverse) {
  FftConfig c(kiss_fftr_alloc(n, inverse ? 1 : 0, nullptr, nullptr));
  if (!c) throw Error(msg::kSystemResources);
  return c;
}

// r(t) and D(t) along the rows of `a` for t = 0..maxLag.
struct AxisStats {
  std::vector<double> r;
  std::vector<double> d;
};

// Pearson correlation and mean squared difference over the overlap, from
// the overlap's sums.
void FromSums(double n, double sa, double sb, double qa, double qb, double ab, double* r,
              double* d) {
  const double ma = sa / n, mb = sb / n;
  const double va = qa / n - ma * ma, vb = qb / n - mb * mb;
  const double cov = ab / n - ma * mb;
  *r = va > 0 && vb > 0 ? std::clamp(cov / std::sqrt(va * vb), -1.0, 1.0) : 0.0;
  *d = std::max(0.0, (qa + qb - 2 * ab) / n);
}

AxisStats Correlate(const Plane& a, int maxLag) {
  const int w = a.width;
  maxLag = std::min(maxLag, w - 1);
  const int n = static_cast<int>(kiss_fftr_next_fast_size_real(w + maxLag + 1));
  FftConfig inverse = Config(n, true);
  const int bins = n / 2 + 1;
  // Every row's power spectrum on the rows' threads (each with a transform of
  // its own: one keeps scratch space), then added up in row order.
  std::vector<double> rowPower(static_cast<std::size_t>(bins) * a.height);
  ParallelRows(0, a.height, 32, [&](int y0, int y1) {
    FftConfig own = Config(n, false);
    std::vector<float> in(n, 0.0f);
    std::vector<kiss_fft_cpx> out(bins);
    for (int y = y0; y < y1; ++y) {
      const float* row = a.Row(y);
      std::copy(row, row + w, in.begin());
      kiss_fftr(own.get(), in.data(), out.data());
      double* p = rowPower.data() + static_cast<std::size_t>(y) * bins;
      for (int k = 0; k < bins; ++k)
        p[k] = double(out[k].r) * out[k].r + double(out[k].i) * out[k].i;
    }
  });
  std::vector<double> power(bins, 0.0);
  ParallelRows(0, bins, 64, [&](int k0, int k1) {
    for (int y = 0; y < a.height; ++y) {
      const double* p = rowPower.data() + static_cast<std::size_t>(y) * bins;
      for (int k = k0; k < k1; ++k) power[k] += p[k];
    }
  });
  std::vector<double> colSum(w, 0.0), colSq(w, 0.0);
  ParallelRows(0, w, 64, [&](int x0, int x1) {
    for (int y = 0; y < a.height; ++y) {
      const float* row = a.Row(y);
      for (int x = x0; x < x1; ++x) colSum[x] += row[x], colSq[x] += double(row[x]) * row[x];
    }
  });
  std::vector<kiss_fft_cpx> spectrum(bins);
  for (int k = 0; k < bins; ++k) spectrum[k] = {static_cast<float>(power[k]), 0.0f};
  std::vector<float> ac(n);
  kiss_fftri(inverse.get(), spectrum.data(), ac.data());

  std::vector<double> cs(w + 1, 0.0), cq(w + 1, 0.0);
  for (int x = 0; x < w; ++x) cs[x + 1] = cs[x] + colSum[x], cq[x + 1] = cq[x] + colSq[x];
  AxisStats s;
  s.r.resize(maxLag + 1);
  s.d.resize(maxLag + 1);
  for (int t = 0; t <= maxLag; ++t) {
    const double count = double(w - t) * a.height;
    FromSums(count, cs[w - t], cs[w] - cs[t], cq[w - t], cq[w] - cq[t], double(ac[t]) / n, &s.r[t],
             &s.d[t]);
  }
  return s;
}

// r(t) and D(t) at one lag, summed directly.
void AtLag(const Plane& a, int t, double* r, double* d) {
  // Each row's sums on the rows' threads, added up in row order.
  std::vector<float> sums(static_cast<std::size_t>(a.height) * 5);
  ParallelRows(0, a.height, 16, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* row = a.Row(y);
      float ra = 0, rb = 0, rqa = 0, rqb = 0, rab = 0;
      for (int x = 0; x + t < a.width; ++x) {
        const float u = row[x], v = row[x + t];
        ra += u, rb += v, rqa += u * u, rqb += v * v, rab += u * v;
      }
      float* o = sums.data() + static_cast<std::size_t>(y) * 5;
      o[0] = ra, o[1] = rb, o[2] = rqa, o[3] = rqb, o[4] = rab;
    }
  });
  double sa = 0, sb = 0, qa = 0, qb = 0, ab = 0;
  for (int y = 0; y < a.height; ++y) {
    const float* o = sums.data() + static_cast<std::size_t>(y) * 5;
    sa += o[0], sb += o[1], qa += o[2], qb += o[3], ab += o[4];
  }
  FromSums(double(a.width - t) * a.height, sa, sb, qa, qb, ab, r, d);
}

// The vertex of a parabola through values[t - 2 .. t + 2] (least squares),
// as an offset from t; 0 when there is no such maximum nearby.
double Vertex(const std::vector<double>& v, int t) {
  if (t < 2 || t + 2 >= static_cast<int>(v.size())) return 0;
  // Fit c0 + c1 u + c2 u^2 for u = -2..2.
  double s1 = 0, s2 = 0, s0 = 0;
  for (int u = -2; u <= 2; ++u) s0 += v[t + u], s1 += u * v[t + u], s2 += u * u * v[t + u];
  const double c1 = s1 / 10.0;
  const double c2 = (s2 - 2.0 * s0) / 14.0;  // sum u^4 = 34, sum u^2 = 10, n = 5
  if (c2 >= 0) return 0;
  const double off = -c1 / (2 * c2);
  return std::abs(off) < 1.5 ? off : 0;
}

struct Peak {
  double lag = 0;  // in analysis samples, refined
  double height = 0;
};

// The period's peak on r (lags 0..r.size()-1), looking at lags up to `limit`.
Peak PickPeak(const std::vector<double>& r, int limit) {
  std::vector<Peak> peaks;
  double lowest = r.empty() ? 0 : r[0];
  const int last = static_cast<int>(r.size()) - 1;
  for (int t = 1; t <= std::min(limit, last); ++t) {
    lowest = std::min(lowest, r[t]);
    if (t < kMinLag) continue;
    const bool rightOk = t == last ? true : r[t] >= r[t + 1];
    if (r[t] < r[t - 1] || !rightOk) continue;
    // How far r climbs back from its lowest before t, as a share of the
    // climb left to it (1 - lowest); no more than r itself.
    const double height = lowest < 1 ? std::min(r[t], (r[t] - lowest) / (1 - lowest)) : 0.0;
    if (height > 0) peaks.push_back({t + Vertex(r, t), height});
  }
  Peak best;
  for (const Peak& p : peaks) best.height = std::max(best.height, p.height);
  for (const Peak& p : peaks)
    if (p.height >= kPeakShare * best.height) return {p.lag, std::min(p.height, 1.0)};
  return {};
}

// The lag within [lo, hi] where `a` (full resolution) correlates best with
// itself, refined by a parabola and rounded.
int RefinePeriod(const Plane& a, int lo, int hi) {
  std::vector<double> r(hi - lo + 1);
  double d;
  for (int t = lo; t <= hi; ++t) AtLag(a, t, &r[t - lo], &d);
  const int at = static_cast<int>(std::max_element(r.begin(), r.end()) - r.begin());
  const int t = static_cast<int>(std::lround(lo + at + Vertex(r, at)));
  return std::clamp(t, lo, hi);
}

// One axis of the region: the reduced plane with lags along its rows, and
// full-resolution strips for refining.
class Axis {
 public:
  Axis(int scale, int length) : scale_(scale), length_(length) {}
  // The reduced plane, with lags along its rows.
  void Take(Plane reduced) {
    a_ = std::move(reduced);
    varies_ = Prepare(a_);
  }
  bool Varies() const { return varies_; }

  // r and D up to lag `maxLag` (full-resolution pixels), computed once.
  const AxisStats& Stats(int maxLag) {
    const int lag = std::min(a_.width - 1, maxLag / scale_ + 3);
    if (lag > statsLag_) {
      stats_ = Correlate(a_, lag);
      statsLag_ = lag;
    }
    return stats_;
  }

  // The peak of r on this axis (lag in analysis samples, and height).
  Peak FindPeak() {
    if (!varies_) return {};
    const int half = length_ / 2;
    // Lags a little past the half, so a peak at the half shows as a peak.
    const AxisStats& s = Stats(half + std::max(3 * scale_, length_ / 50));
    return PickPeak(s.r, std::min<int>(s.r.size() - 1, half / scale_ + 1));
  }

  // The peak's lag in full-resolution pixels.
  template <class MakeStrips>
  int Refine(const Peak& peak, MakeStrips makeStrips) {
    const int half = length_ / 2;
    const double estimate = peak.lag * scale_;
    if (scale_ == 1) return std::clamp(static_cast<int>(std::lround(estimate)), kMinLag, half);
    const int lo = std::max(kMinLag, static_cast<int>(std::floor(estimate)) - scale_ - 1);
    const int hi = std::min(half, static_cast<int>(std::ceil(estimate)) + scale_ + 1);
    if (lo > hi) return std::clamp(static_cast<int>(std::lround(estimate)), kMinLag, half);
    return RefinePeriod(FullResolution(makeStrips), lo, hi);
  }

  // The correlation at `lag` of the fine detail along the axis (each sample
  // less the mean of the five around it), at full resolution: a true period
  // repeats its detail too, while the slow swells of smooth noise, which can
  // rise like a peak, carry none that repeats.
  template <class MakeStrips>
  double DetailCorrelation(int lag, MakeStrips makeStrips) {
    if (detail_.values.empty()) {
      const Plane& a = FullResolution(makeStrips);
      detail_ = Plane(a.width, a.height);
      ParallelRows(0, a.height, 16, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const float* in = a.Row(y);
          float* out = detail_.Row(y);
          for (int x = 0; x < a.width; ++x) {
            float s = 0;
            for (int i = -kDetailReach; i <= kDetailReach; ++i)
              s += in[std::clamp(x + i, 0, a.width - 1)];
            out[x] = in[x] - s / (2 * kDetailReach + 1);
          }
        }
      });
    }
    if (lag >= detail_.width) return 0;
    double r, d;
    AtLag(detail_, lag, &r, &d);
    return r;
  }

  template <class MakeStrips>
  int FoldSize(MakeStrips makeStrips, SizeRange range) {
    if (!varies_) return range.max;
    const AxisStats& s = Stats(range.max);
    // Least D over the range, at the analysis scale, then at full resolution.
    double best = 0;
    int bestLag = -1;
    for (int t = std::max(1, range.min / scale_);
         t <= std::min<int>(s.d.size() - 1, (range.max + scale_ - 1) / scale_); ++t) {
      const int full = t * scale_;
      if (full < range.min || full > range.max) continue;
      if (bestLag < 0 || s.d[t] < best) best = s.d[t], bestLag = t;
    }
    if (bestLag < 0) return range.max;
    if (scale_ == 1) return bestLag;
    Plane strips = makeStrips();
    Prepare(strips);
    int chosen = bestLag * scale_;
    double least = -1;
    for (int t = std::max(range.min, chosen - scale_); t <= std::min(range.max, chosen + scale_);
         ++t) {
      double r, d;
      AtLag(strips, t, &r, &d);
      if (least < 0 || d < least) least = d, chosen = t;
    }
    return chosen;
  }

 private:
  // The region at full resolution along this axis: the analysis plane
  // itself when it is not reduced, else the strips, made on first use.
  template <class MakeStrips>
  const Plane& FullResolution(MakeStrips makeStrips) {
    if (scale_ == 1) return a_;
    if (strips_.values.empty()) {
      strips_ = makeStrips();
      Prepare(strips_);
    }
    return strips_;
  }

  Plane a_;
  Plane strips_;
  Plane detail_;
  int scale_;
  int length_;
  bool varies_ = false;
  AxisStats stats_;
  int statsLag_ = -1;
};

// work(0) and work(1), side by side where there are threads for it: the
// axes' chains of passes, whose sums each run in their own order.
template <class Work>
void Both(Work work) {
  ParallelPair([&] { work(0); }, [&] { work(1); });
}

template <class Px>
class Analysis {
 public:
  Analysis(const BasicPicture<Px>& picture, const Rect& region)
      : Analysis(picture, region, AnalysisScale(region)) {}

  PeriodEstimate Period() {
    PeriodEstimate e;
    Peak px, py;
    Both([&](int i) {
      if (i == 0)
        px = x_.FindPeak();
      else
        py = y_.FindPeak();
    });
    if (px.height == 0 || py.height == 0) return e;
    // Refining reads every strip_-th row (column) at full resolution: a
    // quarter of the analysis' rows, still hundreds of full-length ones.
    auto rows = [&] { return Strips(picture_, region_, strip_, false); };
    auto columns = [&] { return Strips(picture_, region_, strip_, true); };
    int tx = 0, ty = 0;
    double detailX = 0, detailY = 0;
    Both([&](int i) {
      if (i == 0) {
        tx = x_.Refine(px, rows);
        detailX = x_.DetailCorrelation(tx, rows);
      } else {
        ty = y_.Refine(py, columns);
        detailY = y_.DetailCorrelation(ty, columns);
      }
    });
    // The confidence: the geometric mean of the peak's height and the
    // correlation of the detail at the period.
    e.confidenceX = std::sqrt(px.height * std::max(0.0, detailX));
    e.confidenceY = std::sqrt(py.height * std::max(0.0, detailY));
    if (e.Confidence() < kPeriodicConfidence) return e;
    e.x = tx;
    e.y = ty;
    return e;
  }
  int FoldX(SizeRange r) {
    return x_.FoldSize([&] { return Strips(picture_, region_, strip_, false); }, r);
  }
  int FoldY(SizeRange r) {
    return y_.FoldSize([&] { return Strips(picture_, region_, strip_, true); }, r);
  }

 private:
  Analysis(const BasicPicture<Px>& picture, const Rect& region, int scale)
      : Analysis(picture, region, scale, Reduced(picture, region, scale)) {}
  Analysis(const BasicPicture<Px>& picture, const Rect& region, int scale, Plane reduced)
      : picture_(picture),
        region_(region),
        scale_(scale),
        strip_(scale * 4),
        y_(scale, region.Height()),
        x_(scale, region.Width()) {
    // The x axis takes a copy, as the transposed one is read from `reduced`
    // at the same time.
    Both([&](int i) {
      if (i == 0)
        x_.Take(Plane(reduced));
      else
        y_.Take(Transposed(reduced));
    });
  }

  const BasicPicture<Px>& picture_;
  Rect region_;
  int scale_;
  int strip_;
  Axis y_, x_;
};

// The largest multiple of `period` in the range, else the multiple nearest it.
int PeriodMultiple(int period, SizeRange range, int length) {
  const int largest = (std::min(range.max, length) / period) * period;
  if (largest >= range.min && largest >= period) return largest;
  const int below = std::max(period, (range.min / period) * period);
  const int above = ((range.max + period - 1) / period) * period;
  if (above > length) return below;
  return (range.min - below) <= (above - range.max) ? below : above;
}

SizeRange Clipped(SizeRange r, int length) {
  r.max = std::clamp(r.max, 1, length);
  r.min = std::clamp(r.min, 1, r.max);
  return r;
}

// Squared colour change between two pixels, in 8-bit units.
template <class Px>
double Change(Px a, Px b) {
  constexpr int bits = BasicPicture<Px>::kChannelBits;
  constexpr Px mask = (Px(1) << bits) - 1;
  constexpr double unit = bits == 8 ? 1.0 : 1.0 / 257;
  double s = 0;
  for (int c = 0; c < 3; ++c) {
    const double d = (double((a >> c * bits) & mask) - double((b >> c * bits) & mask)) * unit;
    s += d * d;
  }
  return s;
}

// The interval of at most `span` origins, inside 0..maxStart, that starts at
// `start` where it can.
void Candidates(int start, int span, int maxStart, int* lo, int* hi) {
  *lo = std::clamp(start, 0, maxStart);
  *hi = std::min(maxStart, *lo + span - 1);
  *lo = std::max(0, std::min(*lo, *hi - span + 1));
}

// The wrap score of a tile `size` long along x for each origin in lo..hi:
// sqrt(wrap change / median line change), both means over the tile's rows
// top..top+rows (the ratio of MeasureSeams' e values). Along y the picture
// is read through `at` with the axes swapped.
template <class At>
std::vector<double> WrapScores(At at, int lo, int hi, int size, int top, int rows) {
  // Line changes for every column pair the candidates use.
  const int first = lo, last = hi + size - 2;  // pairs (i, i + 1)
  std::vector<double> line(std::max(0, last - first + 1), 0.0);
  for (int y = top; y < top + rows; ++y)
    for (int i = first; i <= last; ++i) line[i - first] += Change(at(i + 1, y), at(i, y));
  std::vector<double> scores;
  std::vector<double> inner(size - 1);
  for (int o = lo; o <= hi; ++o) {
    double wrap = 0;
    for (int y = top; y < top + rows; ++y) wrap += Change(at(o + size - 1, y), at(o, y));
    for (int i = 0; i + 1 < size; ++i) inner[i] = std::sqrt(line[o + i - first] / rows);
    double median;
    const std::size_t mid = inner.size() / 2;
    std::nth_element(inner.begin(), inner.begin() + mid, inner.end());
    median = inner[mid];
    if (inner.size() % 2 == 0)
      median = (median + *std::max_element(inner.begin(), inner.begin() + mid)) / 2;
    const double e = std::sqrt(wrap / rows);
    scores.push_back(median > 0 ? e / median
                                : (e == 0 ? 1.0 : std::numeric_limits<double>::infinity()));
  }
  return scores;
}

int Best(const std::vector<double>& scores, int lo, int keep, double* score) {
  int best = std::clamp(keep, lo, lo + static_cast<int>(scores.size()) - 1);
  for (int i = 0; i < static_cast<int>(scores.size()); ++i)
    if (scores[i] < scores[best - lo]) best = lo + i;
  *score = scores[best - lo];
  return best;
}

}  // namespace

SizeRange DefaultTileRange(int length) {
  return {std::max(1, length * 6 / 10), std::max(1, length * 9 / 10)};
}

template <class Px>
PeriodEstimate FindPeriod(const BasicPicture<Px>& picture, const Rect& region) {
  const Rect r = Clip(region, picture.Width(), picture.Height());
  if (TooSmall(r)) return {};
  return Analysis<Px>(picture, r).Period();
}

template <class Px>
TileSizeChoice ChooseTileSize(const BasicPicture<Px>& picture, const Rect& region, SizeRange width,
                              SizeRange height) {
  const Rect r = Clip(region, picture.Width(), picture.Height());
  TileSizeChoice c;
  if (r.Width() == 0 || r.Height() == 0) return c;
  width = Clipped(width, r.Width());
  height = Clipped(height, r.Height());
  if (TooSmall(r)) {
    c.width = width.max;
    c.height = height.max;
    return c;
  }
  Analysis<Px> analysis(picture, r);
  c.period = analysis.Period();
  c.periodicX = c.period.x > 0;
  c.periodicY = c.period.y > 0;
  c.width = c.periodicX ? PeriodMultiple(c.period.x, width, r.Width()) : analysis.FoldX(width);
  c.height = c.periodicY ? PeriodMultiple(c.period.y, height, r.Height()) : analysis.FoldY(height);
  return c;
}

template <class Px>
OriginChoice FindOrigin(const BasicPicture<Px>& picture, const Rect& region, int tileWidth,
                        int tileHeight, int spanX, int spanY, bool fromRight, bool fromBottom) {
  OriginChoice c{region.left, region.top, 1, 1};
  const int w = region.Width(), h = region.Height();
  if (w <= 0 || h <= 0 || w > picture.Width() || h > picture.Height()) return c;
  tileWidth = std::clamp(tileWidth, 1, w);
  tileHeight = std::clamp(tileHeight, 1, h);
  spanX = spanX > 0 ? std::min(spanX, picture.Width()) : tileWidth;
  spanY = spanY > 0 ? std::min(spanY, picture.Height()) : tileHeight;
  c.x = std::clamp(region.left, 0, picture.Width() - w);
  c.y = std::clamp(region.top, 0, picture.Height() - h);
  // Where the fold's first block (the one it copies) starts, from the origin.
  const int offX = fromRight ? w - tileWidth : 0;
  const int offY = fromBottom ? h - tileHeight : 0;
  auto columns = [&](int x, int y) { return picture.ReadPixel(x, y); };
  auto rows = [&](int y, int x) { return picture.ReadPixel(x, y); };
  if (tileWidth >= 2) {
    int lo, hi;
    Candidates(c.x, spanX, picture.Width() - w, &lo, &hi);
    const std::vector<double> scores =
        WrapScores(columns, lo + offX, hi + offX, tileWidth, c.y + offY, tileHeight);
    c.x = Best(scores, lo, c.x, &c.scoreX);
  }
  if (tileHeight >= 2) {
    int lo, hi;
    Candidates(c.y, spanY, picture.Height() - h, &lo, &hi);
    const std::vector<double> scores =
        WrapScores(rows, lo + offY, hi + offY, tileHeight, c.x + offX, tileWidth);
    c.y = Best(scores, lo, c.y, &c.scoreY);
  }
  if (tileWidth >= 2) {
    // The x score for the rows the tile now has.
    c.scoreX = WrapScores(columns, c.x + offX, c.x + offX, tileWidth, c.y + offY, tileHeight)[0];
  }
  return c;
}

template PeriodEstimate FindPeriod(const Picture&, const Rect&);
template PeriodEstimate FindPeriod(const Picture16&, const Rect&);
template TileSizeChoice ChooseTileSize(const Picture&, const Rect&, SizeRange, SizeRange);
template TileSizeChoice ChooseTileSize(const Picture16&, const Rect&, SizeRange, SizeRange);
template OriginChoice FindOrigin(const Picture&, const Rect&, int, int, int, int, bool, bool);
template OriginChoice FindOrigin(const Picture16&, const Rect&, int, int, int, int, bool, bool);

}  // namespace sw
