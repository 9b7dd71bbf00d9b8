// Seam Cut at float: a cut made on one picture (SeamCut::Make) applied to a
// float picture of the same size, as SeamCut::Apply does at 8 and 16 bits.
// The fine band takes each tile pixel from the region pixel the cut chose
// (SeamCut::Choice), the mid and wide bands of the overlaps' differences are
// faded across the cut with the cut's own weights (WeightAcross,
// WeightDown). The bands are this picture's own (three box passes for each
// band's sigma on cells of 4 x 4 pixels, read back by bilinear
// interpolation where a fade needs them), and values of any range
// (height in metres, vector components in -1..1) are kept as they are:
// nothing is rounded or clamped. Alpha follows the cut.
#pragma once

#include "engine/composition.h"
#include "engine/picture.h"
#include "engine/seamcut.h"

namespace sw {

// Gives `destination` the size Dx x Dy and writes the tile of `source`
// through `cut`, shifted by (Mx, My) of the cut's settings. Advances the bar
// as ComposeTile does. `source` must hold the cut's region and be another
// picture than `destination` (it is read while the tile is written); throws
// sw::Error("ｼｽﾃﾑ ﾘｿｰｽが足りません") when the working memory (the bands,
// about 2 bytes a pixel of each overlap strip, and a few rows a thread)
// cannot be had.
void ApplySeamCut(const SeamCut& cut, PictureF& destination, const PictureF& source,
                  ProgressBar& bar);

}  // namespace sw
