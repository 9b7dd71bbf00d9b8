#include "engine/verdict.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <tuple>
#include <vector>

#include "engine/composition.h"
#include "engine/equalize.h"
#include "engine/execute.h"
#include "engine/ghosting.h"
#include "engine/parallel.h"
#include "engine/period.h"

namespace sw {
namespace {

std::string Fixed(double v, int places) {
  if (std::isinf(v)) return "inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

double Ratio(double value, double reference) {
  if (reference > 0) return value / reference;
  return value == 0 ? 1.0 : std::numeric_limits<double>::infinity();
}

// The hardest change among lines [0, n) but `skip`, and where it is.
double Peak(const std::vector<double>& e, std::size_t n, std::size_t skip, int* at) {
  double peak = 0;
  if (at != nullptr) *at = -1;
  for (std::size_t i = 0; i < n && i < e.size(); ++i) {
    if (i == skip || !(e[i] > peak)) continue;
    peak = e[i];
    if (at != nullptr) *at = static_cast<int>(i);
  }
  return peak;
}

std::string WrapHint(int method, bool polished) {
  const bool balanced = method == MethodBalancedBlend;
  return std::string("try ") + (!balanced && !polished ? "Balanced Blend or Seam Polish"
                                : !polished            ? "Seam Polish"
                                : !balanced            ? "Balanced Blend"
                                                       : "a larger overlap (a smaller tile)");
}

template <class Px>
float BandingLuma(Px c) {
  constexpr int bits = BasicPicture<Px>::kChannelBits;
  constexpr Px mask = (Px{1} << bits) - 1;
  const float l = 0.299f * static_cast<float>(c & mask) +
                  0.587f * static_cast<float>((c >> bits) & mask) +
                  0.114f * static_cast<float>((c >> (2 * bits)) & mask);
  return bits == 8 ? l : l / 257.0f;
}

}  // namespace

std::string_view ProblemName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::WrapSeam:
      return "wrap seam";
    case ProblemKind::InteriorSeam:
      return "interior seam";
    case ProblemKind::Blurred:
      return "blurred";
    case ProblemKind::Ghosting:
      return "ghosting";
    case ProblemKind::Banding:
      break;
  }
  return "banding";
}

std::string_view TileVerdict::Name() const {
  return problems.empty() ? std::string_view("clean") : ProblemName(problems.front().kind);
}

double TileVerdict::Load() const {
  double load = (seams.scoreX + seams.scoreY) / kWrapSeamLimit +
                (innerX + innerY) / kInnerSeamLimit + Ratio(kBlurLimit, seams.detail) +
                banding / kBandingLimit;
  if (ghosting) load += *ghosting / kGhostingLimit;
  return load;
}

bool TileVerdict::BetterThan(const TileVerdict& other) const {
  if (problems.size() != other.problems.size()) return problems.size() < other.problems.size();
  return Load() < other.Load();
}

namespace {

// Luminance as the tile's large-scale field takes it (LargeScaleLuminance
// without a blur): the same float arithmetic, so the same values.
float TileLuma(Colour c) {
  return 0.299f * static_cast<float>(c & 0xFFu) + 0.587f * static_cast<float>((c >> 8) & 0xFFu) +
         0.114f * static_cast<float>((c >> 16) & 0xFFu);
}
float TileLuma(Colour16 c) {
  constexpr float k = 1.0f / 257.0f;
  return k * (0.299f * static_cast<float>(c & 0xFFFFu) +
              0.587f * static_cast<float>((c >> 16) & 0xFFFFu) +
              0.114f * static_cast<float>((c >> 32) & 0xFFFFu));
}

std::vector<std::complex<double>> Turns(int n) {
  std::vector<std::complex<double>> t(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) t[static_cast<std::size_t>(i)] = std::polar(1.0, -2 * M_PI * i / n);
  return t;
}

// The sum of rows[y] e^(-2 pi i j y / n) over y = 0 .. n - 1, in order.
std::complex<double> DownColumn(const std::complex<double>* rows, int n, int j,
                                const std::vector<std::complex<double>>& turns) {
  std::complex<double> s = 0;
  const std::size_t step = static_cast<std::size_t>((j % n + n) % n);
  std::size_t at = 0;
  for (int y = 0; y < n; ++y) {
    s += rows[y] * turns[at];
    at += step;
    if (at >= static_cast<std::size_t>(n)) at -= static_cast<std::size_t>(n);
  }
  return s;
}

// The band's energy: the squared column sums of every (k, j) that `keep`
// takes, those of k > 0 twice (their conjugates at -k), added in the order
// k, then j. The sums are made on several threads, the adding is not, so the
// figure does not depend on how many ran.
template <class Keep>
double BandEnergy(const std::vector<std::complex<double>>& rows, int n, int kx, int ky,
                  const std::vector<std::complex<double>>& turns, Keep keep) {
  const int span = 2 * ky + 1;
  std::vector<double> squares(static_cast<std::size_t>(kx + 1) * span, 0.0);
  ParallelRows(0, (kx + 1) * span, 4, [&](int i0, int i1) {
    for (int i = i0; i < i1; ++i) {
      const int k = i / span, j = i % span - ky;
      if (!keep(k, j)) continue;
      squares[static_cast<std::size_t>(i)] =
          (k == 0 ? 1.0 : 2.0) *
          std::norm(DownColumn(rows.data() + static_cast<std::size_t>(k) * n, n, j, turns));
    }
  });
  double energy = 0;
  for (int i = 0; i < (kx + 1) * span; ++i)
    if (keep(i / span, i % span - ky)) energy += squares[static_cast<std::size_t>(i)];
  return energy;
}

// The sum of per-row totals, in row order.
double InOrder(const std::vector<double>& totals) {
  double total = 0;
  for (double t : totals) total += t;
  return total;
}

// A luminance plane taken apart along its rows: harmonics 0 .. kx of each
// of its n rows (rows[k n + y]) and its total, made before the period is
// known; the band's energy is summed down the columns once it is.
struct RowHarmonics {
  std::vector<std::complex<double>> rows;
  int n = 0, kx = 0, ky = 0;
  double total = 0;
};

// The tile's rows, for the field of LowHarmonics(LargeScaleLuminance(tile,
// 0, 0), kBandingHarmonics, ...): each row's luminance is made, summed and
// taken apart where it is read, on the row's own thread.
template <class Px>
RowHarmonics TileRows(const BasicPicture<Px>& tile) {
  const int W = tile.Width(), H = tile.Height();
  RowHarmonics h;
  if (W < 2 || H < 2) return h;
  h.n = H;
  h.kx = std::clamp(kBandingHarmonics, 0, (W - 1) / 2);
  h.ky = std::clamp(kBandingHarmonics, 0, (H - 1) / 2);
  const int kx = h.kx;
  // Harmonic k's turns along a row, in pixel order: e^(-2 pi i k x / W).
  const auto fx = Turns(W);
  std::vector<std::complex<double>> turns(static_cast<std::size_t>(kx + 1) * W);
  for (int k = 0; k <= kx; ++k) {
    std::size_t at = 0;
    for (int x = 0; x < W; ++x) {
      turns[static_cast<std::size_t>(k) * W + x] = fx[at];
      at += static_cast<std::size_t>(k);
      if (at >= static_cast<std::size_t>(W)) at -= static_cast<std::size_t>(W);
    }
  }
  h.rows.resize(static_cast<std::size_t>(kx + 1) * H);
  std::vector<double> totals(static_cast<std::size_t>(H), 0.0);
  ParallelRows(0, H, 16, [&](int y0, int y1) {
    std::vector<float> l(static_cast<std::size_t>(W));
    for (int y = y0; y < y1; ++y) {
      const Px* row = tile.Row(y);
      double t = 0;
      for (int x = 0; x < W; ++x) {
        l[static_cast<std::size_t>(x)] = TileLuma(row[x]);
        t += l[static_cast<std::size_t>(x)];
      }
      totals[static_cast<std::size_t>(y)] = t;
      // Every harmonic's sum runs along the row in order; they go side by
      // side, a pixel read once for all.
      std::array<std::complex<double>, kBandingHarmonics + 1> s{};
      for (int x = 0; x < W; ++x) {
        const double v = l[static_cast<std::size_t>(x)];
        for (int k = 0; k <= kx; ++k)
          s[static_cast<std::size_t>(k)] += v * turns[static_cast<std::size_t>(k) * W + x];
      }
      for (int k = 0; k <= kx; ++k)
        h.rows[static_cast<std::size_t>(k) * H + y] = s[static_cast<std::size_t>(k)];
    }
  });
  h.total = InOrder(totals);
  return h;
}

// The tile's banding figure from its rows: the band's mean square is its
// coefficients' squares over n^2 (Parseval), those of kx > 0 twice (their
// conjugates at -kx).
double TileBanding(const RowHarmonics& h, int W, int H, int periodX, int periodY) {
  if (h.n == 0) return 0;
  const double energy = BandEnergy(h.rows, H, h.kx, h.ky, Turns(H), [&](int k, int j) {
    return !(k == 0 && j == 0)  // the mean stays out
           && !OwnHarmonic(k, j, W, H, periodX, periodY);
  });
  const double n = static_cast<double>(W) * H;
  return std::sqrt(energy) / n / std::max(h.total / n, 8.0);
}

// Harmonic j of the mirrored region has j / M cycles a pixel, a tile's
// harmonic k has k / width: j belongs to the tile's harmonic
// round(j width / M).
int TileHarmonic(int j, int length, int tileLength) {
  return static_cast<int>(std::lround(static_cast<double>(j) * tileLength / length));
}

// The rows of the region mirrored to twice its size on each axis: periodic
// without a jump at its edges, so its harmonics hold the region's own
// shapes, not the step between its opposite sides. Its top left quarter is
// the region itself, whose rows' other halves and lower half mirror it.
// Harmonics 0 .. kx along the rows (the negative ones are their
// conjugates), as many as reach the tile's band (|k| <= kBandingHarmonics).
template <class Px>
RowHarmonics RegionRows(const BasicPicture<Px>& source, const Rect& region, int width, int height) {
  const int Sx = region.Width(), Sy = region.Height();
  RowHarmonics h;
  if (width < 2 || height < 2 || Sx < 2 || Sy < 2) return h;
  const int M = 2 * Sx, N = 2 * Sy;
  const int jx = static_cast<int>(std::floor((kBandingHarmonics + 0.5) * M / width - 1e-9));
  const int jy = static_cast<int>(std::floor((kBandingHarmonics + 0.5) * N / height - 1e-9));
  h.n = N;
  h.kx = std::clamp(jx, 0, (M - 1) / 2);
  h.ky = std::clamp(jy, 0, (N - 1) / 2);
  const int kx = h.kx;
  // A mirrored row's harmonic k is a cosine sum over the row's Sx pixels:
  // with t = 2 pi k / M, pixel x and its mirror M - 1 - x add
  // e^(-i t x) + e^(i t (x + 1)) = 2 e^(i t / 2) cos(t (x + 1/2)). One real
  // product a pixel instead of a complex one over twice as many.
  std::vector<double> cosines(static_cast<std::size_t>(kx + 1) * Sx);
  std::vector<std::complex<double>> turn(static_cast<std::size_t>(kx + 1));
  for (int k = 0; k <= kx; ++k) {
    const double t = 2 * M_PI * k / M;
    for (int x = 0; x < Sx; ++x)
      cosines[static_cast<std::size_t>(k) * Sx + x] = std::cos(t * (x + 0.5));
    turn[static_cast<std::size_t>(k)] = std::polar(2.0, t / 2);
  }
  h.rows.resize(static_cast<std::size_t>(kx + 1) * N);
  std::vector<double> totals(static_cast<std::size_t>(Sy), 0.0);
  ParallelRows(0, Sy, 16, [&](int y0, int y1) {
    std::vector<float> l(static_cast<std::size_t>(Sx));
    for (int y = y0; y < y1; ++y) {
      const Px* row = source.Row(region.top + y) + region.left;
      double t = 0;
      for (int x = 0; x < Sx; ++x) {
        l[static_cast<std::size_t>(x)] = BandingLuma(row[x]);
        t += l[static_cast<std::size_t>(x)];
      }
      totals[static_cast<std::size_t>(y)] = t;
      for (int k = 0; k <= kx; ++k) {
        const double* c = cosines.data() + static_cast<std::size_t>(k) * Sx;
        // Four sums side by side, added in a fixed order.
        double part[4] = {0, 0, 0, 0};
        int x = 0;
        for (; x + 4 <= Sx; x += 4)
          for (int q = 0; q < 4; ++q) part[q] += static_cast<double>(l[x + q]) * c[x + q];
        for (; x < Sx; ++x) part[0] += static_cast<double>(l[x]) * c[x];
        const std::complex<double> s =
            turn[static_cast<std::size_t>(k)] * ((part[0] + part[1]) + (part[2] + part[3]));
        // The bottom half mirrors the top.
        h.rows[static_cast<std::size_t>(k) * N + y] =
            h.rows[static_cast<std::size_t>(k) * N + N - 1 - y] = s;
      }
    }
  });
  h.total = InOrder(totals);
  return h;
}

// The region's banding figure from its rows: down the columns (-ky .. ky) of
// the harmonics in the tile's band, the mean and the texture's own left out;
// by Parseval the band's mean square is the sum of its coefficients'
// squares over (M N)^2.
double RegionBanding(const RowHarmonics& h, const Rect& region, int width, int height, int periodX,
                     int periodY) {
  if (h.n == 0) return 0;
  const int M = 2 * region.Width(), N = 2 * region.Height();
  const double energy = BandEnergy(h.rows, N, h.kx, h.ky, Turns(N), [&](int k, int j) {
    const int tx = TileHarmonic(k, M, width), ty = TileHarmonic(j, N, height);
    if (tx == 0 && ty == 0) return false;  // the mean, and what is too broad for the tile
    if (std::abs(tx) > kBandingHarmonics || std::abs(ty) > kBandingHarmonics) return false;
    return !OwnHarmonic(tx, ty, width, height, periodX, periodY);
  });
  const double n = static_cast<double>(M) * N;
  const double mean = h.total / (static_cast<double>(region.Width()) * region.Height());
  return std::sqrt(energy) / n / std::max(mean, 8.0);
}

}  // namespace

template <class Px>
double MeasureBanding(const BasicPicture<Px>& tile, int periodX, int periodY) {
  return TileBanding(TileRows(tile), tile.Width(), tile.Height(), periodX, periodY);
}

template <class Px>
double MeasureRegionBanding(const BasicPicture<Px>& source, const Rect& region, int width,
                            int height, int periodX, int periodY) {
  return RegionBanding(RegionRows(source, region, width, height), region, width, height, periodX,
                       periodY);
}

template <class Px>
TileVerdict JudgeTile(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                      const Rect& region, int shiftX, int shiftY, int method, bool polished,
                      std::optional<double> ghosting) {
  TileVerdict v;
  const int W = tile.Width(), H = tile.Height();
  // The period search spends long stretches on one or two threads (its
  // sums run in order): the other measures, and the banding figures' row
  // passes, which need no period, fill the rest meanwhile.
  PeriodEstimate period;
  LineChanges t, r;
  RowHarmonics tileRows, regionRows;
  ParallelPair([&] { period = FindPeriod(source, region); },
               [&] {
                 const double regionHighPass = HighPassVariance(source, region);
                 v.seams = MeasureSeams(tile, regionHighPass, shiftX, shiftY);
                 t = MeasureLineChanges(tile, Rect{0, 0, W, H});
                 r = MeasureLineChanges(source, region);
                 tileRows = TileRows(tile);
                 regionRows = RegionRows(source, region, W, H);
               });
  const std::size_t wrapX = static_cast<std::size_t>(((shiftX % W) + W - 1) % W);
  const std::size_t wrapY = static_cast<std::size_t>(((shiftY % H) + H - 1) % H);
  const std::size_t none = std::numeric_limits<std::size_t>::max();
  int atX = -1, atY = -1;
  const double peakX = Peak(t.columns, t.columns.size(), wrapX, &atX);
  const double peakY = Peak(t.rows, t.rows.size(), wrapY, &atY);
  const double ownX = Peak(r.columns, r.columns.empty() ? 0 : r.columns.size() - 1, none, nullptr);
  const double ownY = Peak(r.rows, r.rows.empty() ? 0 : r.rows.size() - 1, none, nullptr);
  v.innerX = atX < 0 ? 1.0 : Ratio(peakX, ownX);
  v.innerY = atY < 0 ? 1.0 : Ratio(peakY, ownY);
  v.innerXAt = atX < 0 ? -1 : (atX + 1) % W;
  v.innerYAt = atY < 0 ? -1 : (atY + 1) % H;
  v.ghosting = ghosting;
  v.tileBanding = TileBanding(tileRows, W, H, period.x, period.y);
  v.regionBanding = RegionBanding(regionRows, region, W, H, period.x, period.y);
  v.banding = std::max(0.0, v.tileBanding - v.regionBanding);

  auto add = [&](ProblemKind kind, char axis, double figure, int at, double severity,
                 std::string text, std::string hint) {
    v.problems.push_back(
        TileProblem{kind, axis, figure, at, severity, std::move(text), std::move(hint)});
  };
  // The texture's own hardest line in the units of the wrap score: a wrap
  // on a mortar line is no harder than the mortar lines inside.
  auto median = [](std::vector<double> e, std::size_t skip) {
    if (skip < e.size()) e.erase(e.begin() + static_cast<std::ptrdiff_t>(skip));
    if (e.empty()) return 0.0;
    const std::size_t mid = e.size() / 2;
    std::nth_element(e.begin(), e.begin() + mid, e.end());
    double m = e[mid];
    if (e.size() % 2 == 0) m = (m + *std::max_element(e.begin(), e.begin() + mid)) / 2;
    return m;
  };
  const double ownScoreX = Ratio(ownX, median(t.columns, wrapX));
  const double ownScoreY = Ratio(ownY, median(t.rows, wrapY));
  for (const auto& [axis, score, wrap, own] :
       {std::tuple{'x', v.seams.scoreX, static_cast<int>(wrapX), ownScoreX},
        std::tuple{'y', v.seams.scoreY, static_cast<int>(wrapY), ownScoreY}}) {
    if (!(score > kWrapSeamLimit)) continue;
    if (own >= kOwnLines && !(score > own * kOwnLineMargin)) continue;
    add(ProblemKind::WrapSeam, axis, score, wrap, score / kWrapSeamLimit,
        std::string(1, axis) + " seam " + std::string(VerdictName(Verdict(score))) + " (" +
            Fixed(score, 2) + ")",
        WrapHint(method, polished));
  }
  const std::string innerHint =
      method == MethodPaste ? "Paste butts the blocks together: try Balanced Blend or Seam Cut"
                            : "try Seam Cut, or a larger overlap (a smaller tile)";
  for (const auto& [axis, inner, at] :
       {std::tuple{'x', v.innerX, v.innerXAt}, std::tuple{'y', v.innerY, v.innerYAt}}) {
    if (!(inner > kInnerSeamLimit)) continue;
    add(ProblemKind::InteriorSeam, axis, inner, at, inner / kInnerSeamLimit,
        std::string("interior seam at ") + (axis == 'x' ? "column " : "row ") + std::to_string(at) +
            " (" + Fixed(inner, 2) + " x the texture's hardest line)",
        innerHint);
  }
  if (v.seams.detail < kBlurLimit) {
    add(ProblemKind::Blurred, 0, v.seams.detail, -1, Ratio(kBlurLimit, v.seams.detail),
        "blurred (keeps " + Fixed(v.seams.detail, 2) + " of the detail)",
        method == MethodBalancedBlend ? "try Seam Cut, or a smaller overlap (a larger tile)"
                                      : "try Balanced Blend or Seam Cut");
  }
  if (ghosting && *ghosting > kGhostingLimit) {
    add(ProblemKind::Ghosting, 0, *ghosting, -1, *ghosting / kGhostingLimit,
        "ghosting (" + Fixed(100 * *ghosting, 0) + " % of the tile a see-through blend)",
        "try Seam Cut");
  }
  if (v.banding > kBandingLimit) {
    add(ProblemKind::Banding, 0, v.banding, -1, v.banding / kBandingLimit,
        "banding (light and dark patches of " + Fixed(100 * v.banding, 1) +
            " % contrast beyond the texture's own repeat as a grid)",
        "try Equalize, or Flatten Lighting before the fold");
  }
  // Lines first (a seam is seen before a swell), then see-through copies,
  // lost detail and the large patches; within a kind, the furthest over.
  auto rank = [](ProblemKind k) {
    switch (k) {
      case ProblemKind::WrapSeam:
      case ProblemKind::InteriorSeam:
        return 0;
      case ProblemKind::Ghosting:
        return 1;
      case ProblemKind::Blurred:
        return 2;
      case ProblemKind::Banding:
        break;
    }
    return 3;
  };
  std::stable_sort(v.problems.begin(), v.problems.end(),
                   [&](const TileProblem& a, const TileProblem& b) {
                     if (rank(a.kind) != rank(b.kind)) return rank(a.kind) < rank(b.kind);
                     return a.severity > b.severity;
                   });
  return v;
}

template <class Px>
TileVerdict JudgeSettings(const BasicPicture<Px>& source, const CompositionParams& settings,
                          bool polish, const GhostingMeasure<Px>& ghosting,
                          BasicPicture<Px>* tile) {
  BasicPicture<Px> own;
  BasicPicture<Px>& out = tile != nullptr ? *tile : own;
  BasicExecuteTargets<Px> targets;
  targets.destination = &out;
  targets.skipUnreadMask = true;
  targets.polish = polish;
  PlainProgressBar bar;
  ExecuteComposition(source, settings, bar, targets);
  const Rect region{settings.Ox, settings.Oy, settings.Ox + settings.Sx, settings.Oy + settings.Sy};
  std::optional<double> g;
  if (ghosting) g = ghosting(out, source, region);

  return JudgeTile(out, source, region, settings.Mx, settings.My, settings.Method, polish, g);
}

template <class Px>
GhostingMeasure<Px> AffordableGhosting(std::function<bool()> cancelled) {
  return [cancelled = std::move(cancelled)](const BasicPicture<Px>& tile,
                                            const BasicPicture<Px>& source,
                                            const Rect& region) -> std::optional<double> {
    const double work =
        static_cast<double>(tile.PixelCount()) * region.Width() * region.Height() / 64;
    if (work > kGhostingWorkLimit) return std::nullopt;
    return MeasureGhosting(tile, source, region, cancelled);
  };
}

template GhostingMeasure<Colour> AffordableGhosting(std::function<bool()>);
template GhostingMeasure<Colour16> AffordableGhosting(std::function<bool()>);

template <class Px>
OriginPick PickOrigin(const BasicPicture<Px>& source, const CompositionParams& settings,
                      bool polish, const std::vector<std::pair<int, int>>& candidates,
                      const GhostingMeasure<Px>& ghosting) {
  OriginPick pick;
  pick.x = settings.Ox;
  pick.y = settings.Oy;
  pick.given = JudgeSettings(source, settings, polish, ghosting);
  pick.chosen = pick.given;
  for (const auto& [x, y] : candidates) {
    if ((x == settings.Ox && y == settings.Oy) || (x == pick.x && y == pick.y)) continue;
    if (x < 0 || y < 0 || x + settings.Sx > source.Width() || y + settings.Sy > source.Height())
      continue;
    CompositionParams moved = settings;
    moved.Ox = x;
    moved.Oy = y;
    TileVerdict v = JudgeSettings(source, moved, polish, ghosting);
    if (!v.BetterThan(pick.chosen)) continue;
    pick.x = x;
    pick.y = y;
    pick.moved = true;
    pick.chosen = std::move(v);
  }
  return pick;
}

template TileVerdict JudgeSettings(const Picture&, const CompositionParams&, bool,
                                   const GhostingMeasure<Colour>&, Picture*);
template TileVerdict JudgeSettings(const Picture16&, const CompositionParams&, bool,
                                   const GhostingMeasure<Colour16>&, Picture16*);
template OriginPick PickOrigin(const Picture&, const CompositionParams&, bool,
                               const std::vector<std::pair<int, int>>&,
                               const GhostingMeasure<Colour>&);
template OriginPick PickOrigin(const Picture16&, const CompositionParams&, bool,
                               const std::vector<std::pair<int, int>>&,
                               const GhostingMeasure<Colour16>&);
template double MeasureBanding(const Picture&, int, int);
template double MeasureBanding(const Picture16&, int, int);
template double MeasureRegionBanding(const Picture&, const Rect&, int, int, int, int);
template double MeasureRegionBanding(const Picture16&, const Rect&, int, int, int, int);
template TileVerdict JudgeTile(const Picture&, const Picture&, const Rect&, int, int, int, bool,
                               std::optional<double>);
template TileVerdict JudgeTile(const Picture16&, const Picture16&, const Rect&, int, int, int, bool,
                               std::optional<double>);

}  // namespace sw
