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
// does not count). The period is the smallest lag whose peak is within 85 %
// of the highest (by how far r climbs back there), so a lattice gives its
// basic period rather than a multiple; it is then refined at full
// resolution, and confirmed by its fine detail (see confidenceX). A half-drop lattice (columns
// shifted by half a motif) has no period along the axes but twice the motif: it gives the
// rectangular super-period, as a tile needs.
#pragma once

#include "engine/picture.h"

namespace sw {

// A texture is periodic when the confidences on both axes reach this.
// Calibrated on generated 512 x 512 textures: periodic ones (periods 16 to
// 256, six motifs each) give 0.15 and more under 0.8 sd of noise and 0.9 and
// more clean, under a lighting ramp or JPEG quality 75; white, 1/f, 1/f^1.6
// and 1/f^2 noise give at most 0.04 on any axis.
inline constexpr double kPeriodicConfidence = 0.08;

struct PeriodEstimate {
  // The period on each axis in pixels, at most half the region; both 0 when
  // there is none (an axis without a peak, or Confidence() below
  // kPeriodicConfidence).
  int x = 0;
  int y = 0;
  // How sure each axis is, 0..1 (0 without a peak): the geometric mean of
  // the peak's height (how far the correlation climbs back at the peak from
  // its lowest at shorter lags, as a share of the climb left to it, and no
  // more than the correlation itself) and the correlation of the fine detail
  // at the period (each pixel less the mean of the 17 around it along the
  // axis), which the slow swells of smooth noise do not have.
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

// Where the region starts so that its tile wraps with the least seam.
struct OriginChoice {
  int x = 0;  // the region's new left and top
  int y = 0;
  // The wrap seam scores of the tile cut from the new origin (see FindOrigin),
  // as MeasureSeams gives them for that tile unshifted.
  double scoreX = 1;
  double scoreY = 1;
};

// Moves the origin of `region` by less than `spanX` (`spanY`) pixels, keeping
// the region inside the picture (near its old place when it is against the
// right or bottom edge), to where the tile cut from it has the least wrap seam
// score. The tile is tileWidth x tileHeight at the region's origin, or, as
// the fold piles from the far edges (`fromRight`, `fromBottom`: the pile
// flags), at the region's right (bottom) edge less the tile: the block the
// fold starts from, whose phase a fold of a period multiple keeps. Give the
// texture's period as the span (every phase is then tried once); 0 means one
// tile. The axes are chosen one after the other: x with the old top, then y
// with the new left. A tile narrower than 2 pixels, or a region that fills
// the picture, keeps the old origin there.
template <class Px>
OriginChoice FindOrigin(const BasicPicture<Px>& picture, const Rect& region, int tileWidth,
                        int tileHeight, int spanX = 0, int spanY = 0, bool fromRight = false,
                        bool fromBottom = false);

}  // namespace sw
