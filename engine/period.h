// Finding the tile in the texture: its own repeat period, and for textures
// without one the fold size whose overlap blends the most alike stretches.
//
// Both come from one measurement per axis, made on the region's luminance
// (reduced to at most 1024 x 1024, lighting flattened, mean removed): the
// correlation r(t) between the region and itself shifted by t pixels along
// the axis, over the part where the two overlap, and the structure function
// D(t), the mean squared difference over that overlap. The autocorrelation
// comes from zero-padded FFTs of the rows (columns), so no lag wraps round.
//
// A period is a lag where r has a peak: a local maximum that rises above
// every value between it and lag 0 (so the slow fall of r on smooth textures
// does not count). A peak's height is min(r, rise); the period is the
// smallest lag whose height is within 85 % of the highest, so a lattice gives
// its basic period rather than a multiple; it is then refined at full
// resolution. A half-drop lattice (columns shifted by half a motif) has no
// period along the axes but twice the motif: it gives the rectangular
// super-period, as a tile needs.
#pragma once

#include "engine/picture.h"

namespace sw {

// A texture is periodic when the peaks on both axes reach this. Calibrated
// on generated textures (512 x 512): periodic ones with periods from 16 to
// 256 under 0.8 sd of noise, a lighting ramp or JPEG quality 75 give 0.23
// and more (0.7 and more unless noisy); white noise gives 0.01, 1/f noise
// 0.09 at most, and 1/f^1.6 and 1/f^2 noise, whose slow swells can rise like
// a peak on one axis, at most 0.19 on both.
inline constexpr double kPeriodicConfidence = 0.21;

struct PeriodEstimate {
  // The period on each axis in pixels, at most half the region; both 0 when
  // there is none (an axis without a peak, or Confidence() below
  // kPeriodicConfidence).
  int x = 0;
  int y = 0;
  // The height of the chosen peak on each axis, 0..1 (0 without a peak): how
  // far the correlation climbs back at the peak from its lowest at shorter
  // lags, as a share of the climb left to it, and no more than the
  // correlation itself.
  double confidenceX = 0;
  double confidenceY = 0;
  double Confidence() const { return confidenceX < confidenceY ? confidenceX : confidenceY; }
  bool Found() const { return x > 0 && y > 0; }
};

// The repeat period of `region` (clipped to the picture).
template <class Px>
PeriodEstimate FindPeriod(const BasicPicture<Px>& picture, const Rect& region);

// Tile sizes allowed on each axis, in pixels (inclusive).
struct SizeRange {
  int min = 1;
  int max = 1;
};

// 60 % to 90 % of `length`, rounded down, at least 1.
SizeRange DefaultTileRange(int length);

struct TileSizeChoice {
  int width = 0;
  int height = 0;
  // Whether each side is a multiple of the period (else the fold size).
  bool periodicX = false;
  bool periodicY = false;
  PeriodEstimate period;
};

// The tile size for `region`, axis by axis: where the texture has a period,
// the largest multiple of it within the range (the multiple nearest the range
// when none falls in it); elsewhere the size in the range whose fold blends
// the most alike stretches (least D). Ranges are clipped to 1..the region.
template <class Px>
TileSizeChoice ChooseTileSize(const BasicPicture<Px>& picture, const Rect& region, SizeRange width,
                              SizeRange height);

}  // namespace sw
