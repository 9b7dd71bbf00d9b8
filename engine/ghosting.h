// Ghosting: how much of a tile is a see-through mix of two stretches of the
// source instead of a copy of one.
//
// The tile is read as 16 x 16 patches on an 8-pixel grid (patch (i, j) has its
// top-left corner at (8 i, 8 j) and wraps around the tile's edges, as the
// tile repeats). Each patch's luminance (0.299 R + 0.587 G + 0.114 B, 8-bit
// units; 16-bit values divided by 257) is compared with every 16 x 16 patch
// lying wholly inside the source region by zero-mean normalised
// cross-correlation; a patch's figure is its best correlation. A copied patch
// scores 1, an even blend of two unrelated ones about 0.7 (1 / sqrt 2). The
// ghosting of a tile is the share of its patches whose best is below 0.9. A
// patch of the tile that is flat (luminance deviation below 1/4 of an 8-bit
// step) has nothing to double and counts as a copy.
//
// The search, exact for copies and close for the rest:
//  1. Coarse: the patch and the region, box-averaged by 4, are compared as
//     4 x 4 vectors against every region position on the 4-pixel grid; the
//     best few positions of each patch are kept.
//  2. Fine: full 16 x 16 correlation at every position within 3 pixels of
//     each kept one (so the grid's phase is found again).
//  3. Propagation, twice: each patch also tries, within 1 pixel, where its
//     grid neighbours matched, moved by the 8 pixels between them: copied
//     stretches are large, so a match found for one patch shows the way for
//     the next.
// A source patch with no variance correlates with nothing. The work is
// about (tile area / 64) x (region area / 16) x 16 multiply-adds for step 1,
// a few million for a megapixel tile; the rest is small. Patches are worked
// on in bands over the thread pool, each patch alone, and every propagation
// step reads only the last one's results: the figures never depend on the
// number of threads.
#pragma once

#include <vector>

#include "engine/picture.h"

namespace sw {

struct GhostingMap {
  static constexpr int kPatch = 16;
  static constexpr int kStep = 8;
  static constexpr double kThreshold = 0.9;
  int cols = 0;  // ceil(tile width / 8)
  int rows = 0;  // ceil(tile height / 8)
  // Best correlation of patch (i, j) at best[i + j * cols], in [-1, 1].
  std::vector<float> best;
  // Where in the region (its own coordinates) that best lies.
  std::vector<int> matchX, matchY;
  // Share of patches whose best is below the threshold (0 for no patch).
  double Share(double threshold = kThreshold) const;
};

// Each patch's best correlation against `region` of `source`. The region must
// lie inside the source; one smaller than 16 on a side has no patch to match,
// and then every non-flat patch of the tile has best -1. An empty tile gives
// an empty map. Throws sw::Error("ｼｽﾃﾑ ﾘｿｰｽが足りません") when its working
// memory (about 20 bytes a region pixel) cannot be had.
template <class Px>
GhostingMap MeasureGhostingMap(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                               const Rect& region);

// The ghosting share: MeasureGhostingMap(...).Share().
template <class Px>
double MeasureGhosting(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                       const Rect& region);

}  // namespace sw
