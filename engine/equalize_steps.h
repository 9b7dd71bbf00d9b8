// The steps Equalize takes at every depth (engine/equalize.cpp at 8 and 16
// bits, engine/equalize_float.cpp at float), once the change is known: the
// hold-back near the range's ends, the sharing of the change among a pixel's
// channels, and the mean kept. See engine/equalize.h for what they promise.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/parallel.h"
#include "engine/picture.h"
#include "engine/plane.h"

namespace sw::equalize_steps {

// The luminance weights of R, G, B (engine/verdict.h reads the same).
inline constexpr std::array<float, 3> kWeights = {0.299f, 0.587f, 0.114f};

// A change is taken whole up to kKnee of the room a channel has towards the
// end it heads for; beyond that it heads for the end without reaching it.
inline constexpr float kKnee = 0.8f;

// The room of a value with no end on that side (a float outside 0..1).
inline constexpr float kNoEnd = 1e30f;

// The room's smoothing (three box passes of this reach each side; the
// least's reach is three times it, covering the passes' whole span, so the
// smoothed least stays within every pixel's own room). Where holding back
// at the first reach would cost the tile more than kDetailKept of its fine
// detail (the hold-back follows the grain's dark or bright bits within the
// reach, and a patch so held takes the change unevenly), the next wider one
// is tried, up to the last: it holds back more, and more smoothly.
inline constexpr int kRoomSmooth = 1;
inline constexpr int kRoomSmoothLast = 3;
inline constexpr double kDetailKept = 0.99;

// The change c softened where it passes kKnee of `room` (towards the end c
// heads for): beyond that it nears the end without reaching it, so nothing
// is clipped.
inline float Soften(float c, float room) {
  room = std::max(0.0f, room);
  const float h = room * kKnee, rest = room - h;
  const float m = std::abs(c);
  const float e = m - h;
  const float kept = e > 0 ? h + rest * e / (e + rest) : m;
  return c < 0 ? -kept : kept;
}

// Each value replaced by the least (or the mean) of those within `reach` of
// it, wrapping, across the rows and then down the columns; the columns are
// worked on as whole rows, so every read is along memory.
template <bool kLeast>
void AroundPass(Plane& p, int reach) {
  const int W = p.width, H = p.height;
  const int rx = std::min(reach, (W - 1) / 2), ry = std::min(reach, (H - 1) / 2);
  auto fold = [](float a, float b) { return kLeast ? std::min(a, b) : a + b; };
  if (rx > 0) {
    ParallelRows(0, H, 16, [&](int y0, int y1) {
      std::vector<float> line(static_cast<std::size_t>(W + 2 * rx));
      for (int y = y0; y < y1; ++y) {
        float* row = p.Row(y);
        for (int i = -rx; i < W + rx; ++i)
          line[static_cast<std::size_t>(i + rx)] = row[((i % W) + W) % W];
        for (int x = 0; x < W; ++x) {
          float v = line[static_cast<std::size_t>(x)];
          for (int k = 1; k <= 2 * rx; ++k) v = fold(v, line[static_cast<std::size_t>(x + k)]);
          row[x] = kLeast ? v : v / static_cast<float>(2 * rx + 1);
        }
      }
    });
  }
  if (ry > 0) {
    const Plane in = p;
    ParallelRows(0, H, 16, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        float* out = p.Row(y);
        const float* first = in.Row(((y - ry) % H + H) % H);
        std::copy(first, first + W, out);
        for (int k = -ry + 1; k <= ry; ++k) {
          const float* r = in.Row(((y + k) % H + H) % H);
          for (int x = 0; x < W; ++x) out[x] = fold(out[x], r[x]);
        }
        if (!kLeast) {
          const float n = static_cast<float>(2 * ry + 1);
          for (int x = 0; x < W; ++x) out[x] /= n;
        }
      }
    });
  }
}

// Shares a decrease `c` of the luminance (an increase where negative) among
// the three channels: each takes the same amount as far as its bound allows
// (lo: how far it may go down, hi: up); what a bounded channel cannot take
// the others take, alike, so the luminance change is made whole while any
// channel has room and the hue moves no more than that needs. With no room
// left anywhere, every channel goes to its bound.
inline void Share(float c, const float* lo, const float* hi, float* d) {
  const bool down = c >= 0;
  const float want = std::abs(c);
  std::array<float, 3> room{};
  for (int k = 0; k < 3; ++k)
    room[static_cast<std::size_t>(k)] = std::max(0.0f, down ? lo[k] : hi[k]);
  // The channels by their room, least first: each in turn either takes the
  // common amount or, when that passes its room, its room.
  std::array<int, 3> order = {0, 1, 2};
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return room[static_cast<std::size_t>(a)] < room[static_cast<std::size_t>(b)] ||
           (room[static_cast<std::size_t>(a)] == room[static_cast<std::size_t>(b)] && a < b);
  });
  float rest = want, weights = 1.0f;
  std::size_t i = 0;
  for (; i < 3; ++i) {
    const int k = order[i];
    const float r = room[static_cast<std::size_t>(k)];
    const float w = kWeights[static_cast<std::size_t>(k)];
    if (rest <= r * weights) break;  // the common amount fits this one
    d[k] = r;
    rest -= w * r;
    weights -= w;
  }
  const float common = i < 3 && weights > 0 ? std::max(0.0f, rest) / weights : 0.0f;
  for (std::size_t j = i; j < 3; ++j) d[order[j]] = common;
  if (!down)
    for (int k = 0; k < 3; ++k) d[k] = -d[k];
}

// The stretch either side of a wrap line over which the change goes from the
// two sides' common one to its own (at most a quarter of the tile).
inline constexpr int kWrapBand = 8;

// Where a wrap line lies in a line of `length` pixels shifted by `shift`
// (negative: no wrap to keep), and each pixel's weight of its own change:
// 0 on the two pixels beside the line, rising smoothly (t (2 - t), whose
// slope is 0 where it reaches 1) to 1 from kWrapBand pixels off.
struct WrapBand {
  int left = -1, right = -1;  // the pixels either side of the line
  int band = 0;
  int length = 0;
  WrapBand(int shift, int length) {
    if (shift < 0 || length < 4) return;
    right = shift % length;
    left = (right + length - 1) % length;
    band = std::min(kWrapBand, length / 4);
    this->length = length;
  }
  bool Any() const { return band > 0; }
  float Weight(int i) const {
    if (band <= 0) return 1;
    const int off = std::min((i - right + length) % length, (left - i + length) % length);
    if (off >= band) return 1;
    const float t = static_cast<float>(off) / static_cast<float>(band);
    return t * (2 - t);
  }
};

// Depth: the channel access of one pixel type,
//   float Get(Px, int k): channel k (0 R, 1 G, 2 B) in channel units;
//   Px Add(Px, int k, float c): c added to channel k (the change rounded,
//   halves up, and the value kept in range where the depth needs it: two
//   pixels that take the same change keep their difference);
//   float Below(float v), Above(float v): the room to the range's ends.
//
// Takes `change` (in channel units: how much each pixel's luminance goes
// down, mean 0) off the tile. A channel whose room the change could pass
// somewhere gets a bound: its least room within a few pixels, smoothed
// (the bound is a smooth field, so what is held back is held back alike
// over the grain there, which keeps its amplitude, where softening each
// pixel on its own would flatten it). The bounds wrap as the tile repeats,
// so what is taken off is as seamless as the change. Share then splits each
// pixel's change; where no channel could take it all (a pixel dark or bright
// in every channel), the other side of the pattern is held back as much, so
// the luminance's mean stays.
// Whether channel k needs a bound below and above: somewhere the change
// could pass its room (it takes at most |c| / its weight, when the others
// take none).
template <class Depth, class Px>
std::pair<bool, bool> NeedsBounds(const BasicPicture<Px>& tile, const Plane& change, int k) {
  const int W = tile.Width(), H = tile.Height();
  const float w = kWeights[static_cast<std::size_t>(k)];
  bool needLo = false, needHi = false;
  for (int y = 0; y < H && !(needLo && needHi); ++y) {
    const Px* row = tile.Row(y);
    const float* c = change.Row(y);
    for (int x = 0; x < W; ++x) {
      const float v = Depth::Get(row[x], k);
      needLo |= kKnee * Depth::Below(v) * w < c[x];
      needHi |= kKnee * Depth::Above(v) * w < -c[x];
    }
  }
  return {needLo, needHi};
}

// The fine detail as the verdict's detail reads it (engine/seams.h V(P)):
// each colour channel less its 5 x 5 box blur (edges repeated), its
// variance, averaged over the channels.
template <class Depth, class Px>
double HighPass(const BasicPicture<Px>& tile) {
  const int W = tile.Width(), H = tile.Height();
  const double n = static_cast<double>(W) * H;
  double total = 0;
  for (int k = 0; k < 3; ++k) {
    Plane v(W, H), across(W, H);
    for (int y = 0; y < H; ++y) {
      const Px* row = tile.Row(y);
      float* out = v.Row(y);
      for (int x = 0; x < W; ++x) out[x] = Depth::Get(row[x], k);
    }
    ParallelRows(0, H, 16, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const float* in = v.Row(y);
        float* out = across.Row(y);
        for (int x = 0; x < W; ++x) {
          float s = 0;
          for (int i = -2; i <= 2; ++i) s += in[std::clamp(x + i, 0, W - 1)];
          out[x] = s;
        }
      }
    });
    std::vector<double> sums(static_cast<std::size_t>(H)), squares(static_cast<std::size_t>(H));
    ParallelRows(0, H, 16, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const float* in = v.Row(y);
        double s = 0, q = 0;
        for (int x = 0; x < W; ++x) {
          float b = 0;
          for (int j = -2; j <= 2; ++j) b += across.At(x, std::clamp(y + j, 0, H - 1));
          const double d = in[x] - b / 25.0f;
          s += d;
          q += d * d;
        }
        sums[static_cast<std::size_t>(y)] = s;
        squares[static_cast<std::size_t>(y)] = q;
      }
    });
    double s = 0, q = 0;
    for (int y = 0; y < H; ++y) {
      s += sums[static_cast<std::size_t>(y)];
      q += squares[static_cast<std::size_t>(y)];
    }
    total += q / n - (s / n) * (s / n);
  }
  return total / 3;
}

template <class Depth, class Px>
void TakeOffHeld(BasicPicture<Px>& tile, const Plane& change, int shiftX, int shiftY, int smooth) {
  const int W = tile.Width(), H = tile.Height();
  std::array<Plane, 3> lo, hi;
  std::array<bool, 3> hasLo{}, hasHi{};
  for (int k = 0; k < 3; ++k) {
    const auto [needLo, needHi] = NeedsBounds<Depth>(tile, change, k);
    for (const auto& [room, need, below] :
         {std::tuple{&lo[static_cast<std::size_t>(k)], needLo, true},
          std::tuple{&hi[static_cast<std::size_t>(k)], needHi, false}}) {
      if (!need) continue;
      *room = Plane(W, H);
      ParallelRows(0, H, 16, [&, room = room, below = below](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const Px* row = tile.Row(y);
          float* r = room->Row(y);
          for (int x = 0; x < W; ++x) {
            const float v = Depth::Get(row[x], k);
            r[x] = below ? Depth::Below(v) : Depth::Above(v);
          }
        }
      });
      AroundPass<true>(*room, 3 * smooth);
      for (int pass = 0; pass < 3; ++pass) AroundPass<false>(*room, smooth);
      for (float& v : room->values) v *= kKnee;
    }
    hasLo[static_cast<std::size_t>(k)] = needLo;
    hasHi[static_cast<std::size_t>(k)] = needHi;
  }
  const bool bounded = std::find(hasLo.begin(), hasLo.end(), true) != hasLo.end() ||
                       std::find(hasHi.begin(), hasHi.end(), true) != hasHi.end();
  // The three channels' shares of pixel (x, y)'s change c.
  auto share = [&](int x, int y, float c, float* d) {
    if (!bounded) {
      d[0] = d[1] = d[2] = c;
      return;
    }
    float l[3], h[3];
    for (std::size_t k = 0; k < 3; ++k) {
      l[k] = hasLo[k] ? lo[k].At(x, y) : kNoEnd;
      h[k] = hasHi[k] ? hi[k].At(x, y) : kNoEnd;
    }
    Share(c, l, h, d);
  };
  // At the wrap (between columns shiftX - 1 and shiftX, rows likewise)
  // both sides take the same change, so the step across it stays exactly
  // as it was: the change there is the mean of the two sides', and from
  // kWrapBand pixels off the line it goes over smoothly into its own. In
  // the bands each channel is kept within its bound, on the wrap within
  // the lesser of the two sides' (so neither is softened and both stay
  // alike).
  const WrapBand bandX(shiftX, W), bandY(shiftY, H);
  auto alongX = [&](int x, int y, float* d) {
    share(x, y, change.At(x, y), d);
    const float f = bandX.Weight(x);
    if (f >= 1) return;
    float a[3], b[3];
    share(bandX.left, y, change.At(bandX.left, y), a);
    share(bandX.right, y, change.At(bandX.right, y), b);
    for (int k = 0; k < 3; ++k) {
      const float m = 0.5f * (a[k] + b[k]);
      d[k] = m + (d[k] - m) * f;
    }
  };
  auto partner = [](const WrapBand& band, int i) {
    return i == band.left ? band.right : i == band.right ? band.left : i;
  };
  auto final = [&](int x, int y, float* d) {
    alongX(x, y, d);
    const float f = bandY.Weight(y);
    if (f < 1) {
      float a[3], b[3];
      alongX(x, bandY.left, a);
      alongX(x, bandY.right, b);
      for (int k = 0; k < 3; ++k) {
        const float m = 0.5f * (a[k] + b[k]);
        d[k] = m + (d[k] - m) * f;
      }
    }
    if (f >= 1 && bandX.Weight(x) >= 1) return;
    const int xs[2] = {x, partner(bandX, x)}, ys[2] = {y, partner(bandY, y)};
    for (std::size_t k = 0; k < 3; ++k) {
      float l = kNoEnd, h = kNoEnd;
      for (int i : xs)
        for (int j : ys) {
          if (hasLo[k]) l = std::min(l, lo[k].At(i, j));
          if (hasHi[k]) h = std::min(h, hi[k].At(i, j));
        }
      d[k] = std::clamp(d[k], -h, l);
    }
  };
  // What was held back on one side (the darkening of a patch whose ground
  // is at 0) is held back as much on the other: the side that took more is
  // scaled down until the two match, so the luminance's mean stays and no
  // pixel is asked for more than its own share (a change of the whole tile
  // alike would darken the very patches that are too dark already).
  float scaleDown = 1, scaleUp = 1;
  if (bounded || bandX.Any() || bandY.Any()) {
    std::vector<double> downs(static_cast<std::size_t>(H)), ups(static_cast<std::size_t>(H));
    ParallelRows(0, H, 16, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        double down = 0, up = 0;
        for (int x = 0; x < W; ++x) {
          float d[3];
          final(x, y, d);
          const double l = kWeights[0] * d[0] + kWeights[1] * d[1] + kWeights[2] * d[2];
          (l > 0 ? down : up) += l;
        }
        downs[static_cast<std::size_t>(y)] = down;
        ups[static_cast<std::size_t>(y)] = up;
      }
    });
    double down = 0, up = 0;
    for (int y = 0; y < H; ++y) {
      down += downs[static_cast<std::size_t>(y)];
      up -= ups[static_cast<std::size_t>(y)];
    }
    if (down > up && down > 0) scaleDown = static_cast<float>(up / down);
    if (up > down && up > 0) scaleUp = static_cast<float>(down / up);
  }
  ParallelRows(0, H, 16, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      Px* row = tile.Row(y);
      for (int x = 0; x < W; ++x) {
        float d[3];
        final(x, y, d);
        const float l = kWeights[0] * d[0] + kWeights[1] * d[1] + kWeights[2] * d[2];
        const float scale = l > 0 ? scaleDown : scaleUp;
        Px p = row[x];
        for (int k = 0; k < 3; ++k) {
          const float v = Depth::Get(p, k);
          const float c = -d[k] * scale;
          p = Depth::Add(p, k, Soften(c, c < 0 ? Depth::Below(v) : Depth::Above(v)));
        }
        row[x] = p;
      }
    }
  });
}

// The most of the pattern a hold-back may leave before a looser one is
// tried.
inline constexpr double kPatternKept = 1.0 / 3;

// The root mean square of a plane.
inline double Rms(const Plane& p) {
  double s = 0;
  for (float v : p.values) s += static_cast<double>(v) * v;
  return p.values.empty() ? 0 : std::sqrt(s / static_cast<double>(p.values.size()));
}

// TakeOffHeld at the first reach of the hold-back, or a wider one where
// that keeps less than kDetailKept of the tile's fine detail (the last
// tried, if none does).
//
// Where that leaves more than kPatternKept of the pattern (`pattern` reads
// what is left of it, as Equalize's change of the result; ground at 0 in
// every channel between bright leaves or stones bounds every patch the
// grain passes through), the result goes part of the way towards the
// loosest hold-back, each channel bounded by its own pixel's room only: as
// far as brings the pattern within kPatternKept, or else as far as the fine
// detail stays within kDetailKept. Both are valid results (in range, the
// mean and the wrap's step kept), and so is any mix of them: the two sides
// of the wrap take the same change in each, so they take the same mix.
template <class Depth, class Px>
void TakeOff(
    BasicPicture<Px>& tile, const Plane& change, int shiftX, int shiftY,
    const std::type_identity_t<std::function<Plane(const BasicPicture<Px>&)>>& pattern = {}) {
  bool bounded = false;
  for (int k = 0; k < 3 && !bounded; ++k) {
    const auto [needLo, needHi] = NeedsBounds<Depth>(tile, change, k);
    bounded = needLo || needHi;
  }
  if (!bounded) {
    TakeOffHeld<Depth>(tile, change, shiftX, shiftY, kRoomSmooth);
    return;
  }
  const double before = HighPass<Depth>(tile);
  const BasicPicture<Px> original = tile.Clone();
  for (int smooth = kRoomSmooth;; ++smooth) {
    TakeOffHeld<Depth>(tile, change, shiftX, shiftY, smooth);
    if (smooth >= kRoomSmoothLast || !(HighPass<Depth>(tile) < kDetailKept * before)) break;
    std::copy(original.Pixels(), original.Pixels() + original.PixelCount(), tile.Pixels());
  }
  const double wanted = Rms(change);
  if (!pattern || !(wanted > 0)) return;
  if (!(Rms(pattern(tile)) > kPatternKept * wanted)) return;
  BasicPicture<Px> loose = original.Clone();
  TakeOffHeld<Depth>(loose, change, shiftX, shiftY, 0);  // no reach: each pixel's own room
  const BasicPicture<Px> held = tile.Clone();
  auto mix = [&](double t, BasicPicture<Px>& out) {
    const Px* a = held.Pixels();
    const Px* b = loose.Pixels();
    Px* o = out.Pixels();
    for (std::size_t i = 0; i < out.PixelCount(); ++i) {
      Px p = a[i];
      for (int k = 0; k < 3; ++k)
        p = Depth::Add(p, k, static_cast<float>(t) * (Depth::Get(b[i], k) - Depth::Get(a[i], k)));
      o[i] = p;
    }
  };
  // Further in steps while the detail stays; the pattern is read on each
  // mix as it is (rounded).
  constexpr int kSteps = 20;
  BasicPicture<Px> trial = held.Clone();
  double chosen = 0;
  for (int step = 1; step <= kSteps; ++step) {
    const double t = static_cast<double>(step) / kSteps;
    mix(t, trial);
    if (HighPass<Depth>(trial) < kDetailKept * before) break;
    chosen = t;
    if (!(Rms(pattern(trial)) > kPatternKept * wanted)) break;
  }
  if (chosen > 0) mix(chosen, tile);
}

}  // namespace sw::equalize_steps
