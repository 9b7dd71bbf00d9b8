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
// A patch across the tile's wrap (past its right or lower edge) holds what
// lies at the tile's opposite edges side by side. Where the tile was cut
// there (a crop, or a fold whose wrap is a seam), those are two copies
// butting, which no region patch shows whole: a seam, which the seam scores
// judge, not a see-through blend. So such a patch is also judged by its
// pieces, cut where it crosses the wrap: each piece of a quarter patch or
// more is matched on its own against same-sized boxes of the region (a flat
// piece counts as a copy), and the patch's figure is the higher of its whole
// best and its worst piece's best. A blend across the wrap still scores as
// one, as its pieces are blends; a straight crop of a texture scores 0.
//
// The search finds copies as copies, whatever their grid phase:
//  1. Coarse: the patch and the region as 4 x 4 cells (each the mean of the
//     8 x 8 pixels around it, so that cells of neighbouring grid phases
//     mostly overlap) are compared against every region position on the
//     4-pixel grid; the best few positions of each patch are kept.
//  2. Fine: full 16 x 16 correlation at every position within 3 pixels of
//     each kept one (so the grid's phase is found again).
//  3. Propagation, until nothing improves (16 rounds at most): each patch
//     also tries, within 1 pixel, where its grid neighbours matched, moved by
//     the 8 pixels between them: copied stretches are large, so a match found
//     for one patch shows the way for the next. A patch still below 0.95
//     also tries random positions round its best, from the region's size
//     down to a few pixels (seeded by the patch, so always the same ones).
//  4. Pieces across the wrap (above): each tries, within 2 pixels, where the
//     patches up to 2 grid steps round it matched, moved to the piece; one
//     still below 0.95 also tries random positions as in step 3 and climbs
//     to the best one pixel at a time.
// Every figure is a correlation actually found, so a patch is never judged
// better than it is; on smooth textures, whose best matches are broad low
// hills, a mix just above 0.9 may be missed and counted as a ghost.
// A source patch with no variance correlates with nothing. The work is
// about (tile area / 64) x (region area / 16) x 16 multiply-adds for step 1
// (16 billion for a megapixel tile of a megapixel region); the rest is small. Patches are worked
// on in bands over the thread pool, each patch alone, and every propagation
// step reads only the last one's results: the figures never depend on the
// number of threads.
#pragma once

#include <functional>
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
// memory (about 24 bytes a region pixel) cannot be had. `cancelled`, when
// given, is asked between rows of patches (from any thread); once it says
// yes the search stops and throws Cancelled (engine/composition.h).
template <class Px>
GhostingMap MeasureGhostingMap(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                               const Rect& region, const std::function<bool()>& cancelled = {});

// The ghosting share: MeasureGhostingMap(...).Share().
template <class Px>
double MeasureGhosting(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                       const Rect& region, const std::function<bool()>& cancelled = {});

}  // namespace sw
