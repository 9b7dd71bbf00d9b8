// Balanced Blend: a method that folds the region onto the tile like the other
// three (the same blocks of Dx x Dy from the pile origin, the same (Mx, My)
// wrap shift, the same progress steps), but keeps the texture's detail where
// blocks overlap and leaves no seam at the wrap.
//
// The design, per axis (x shown; y is the same with v, Sy, Dy):
//  - Weights. Region column i = 0 .. Sx-1 gets the weight
//      w(i) = g(i) - g(i - Dx),  g(i) = G((i + 0.5) / o),  o = Sx - Dx,
//    G the smoothstep 3z^2 - 2z^3 clamped to [0, 1] (g = 1 from i = 0 when
//    o = 0). The columns that fold onto one tile column are i, i + Dx,
//    i + 2 Dx, ...; their weights telescope to exactly 1, so the fold is a
//    partition of unity whatever the alignment the pile flags choose. w is
//    symmetric (w(Sx-1-i) = w(i)), rises from the region's near edge and falls
//    towards its far edge, and is 1 wherever one column alone lands. Because
//    w is smooth in i and neighbouring region columns land on neighbouring
//    tile columns (the last tile column's neighbour across the wrap being the
//    next region column), the folded tile changes across its wrap as the
//    region changes between two neighbours: no seam.
//  - Corners. A pixel's weight is w(i) * w(j): where the across and the down
//    overhang meet, all four blocks stay in play in proportion, and each edge
//    of the corner still continues its neighbour across the wrap.
//  - Variance. A plain weighted sum A = sum w_k X_k of uncorrelated stretches
//    keeps only sum w_k^2 of their variance (half, at an even two-way mix):
//    ghosting. So the deviations from the local mean are scaled back up:
//      out = M + s * (A - M),  s = 1 / sqrt(sum_k w_k^2),
//    M the local mean of A (a 9 x 9 box, periodic over the tile). For two
//    stretches with weight w this scales each one's deviation by
//    w / sqrt(w^2 + (1-w)^2) and (1-w) / sqrt(w^2 + (1-w)^2). The weights are
//    separable, so s = s_x(column) * s_y(row), each at most sqrt 2 (the even
//    two-way mix's): where more blocks overlap, a texture's stretches are
//    seldom uncorrelated, and the full gain would exaggerate its detail. The local mean, not a
//    global one, keeps lighting and large shapes blended smoothly instead of exaggerated. Where one
//    block alone lands, s = 1 and the pixel is the source pixel exactly: a region of one block
//    (tile = region) comes out unchanged.
//  - Alpha, where the source has it, is mixed with the plain weights.
// Work is in float, in the picture's own units (8 or 16 bits a channel, or the
// float picture's values). At float nothing is rounded or clamped: values
// outside 0..1 are folded as they are, and each colour channel of the tile
// stays within the region's own range of it (the softened push), so the gain
// never makes new highlights of HDR light nor heights no block has.
#pragma once

#include "engine/composition.h"
#include "engine/picture.h"

namespace sw {

// Gives `destination` the size Dx x Dy and writes the Balanced Blend tile of
// the region into it, shifted by (Mx, My) with wrap-around. Advances the bar
// as ComposeTile does: + (source height - Sy) first, then + Dy after each row
// of blocks. Needs about 12 bytes a tile pixel of working memory (16 with
// alpha); throws sw::Error("ｼｽﾃﾑ ﾘｿｰｽが足りません") when it cannot be had.
template <class Px>
void ComposeBalanced(BasicPicture<Px>& destination, const BasicPicture<Px>& source,
                     const CompositionParams& settings, ProgressBar& bar);

}  // namespace sw
