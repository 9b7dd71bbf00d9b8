// Seam Polish: takes what is left of a tile's wrap seam away, after any
// method.
//
// The tile u is split as u = p + s (Moisan's periodic-plus-smooth
// decomposition): s is the smooth picture whose periodic Laplacian is the
// tile's wrap discontinuities (at the first and last column, the jump across
// the wrap, with opposite signs; the same for the first and last row), and
// p = u - s is the periodic part. Polish keeps p. The jump counted is the
// change across the wrap beyond what the neighbouring columns lead to expect
// (fitted to the
// two changes on each side): with the bare change, as in Moisan's paper, a tile that
// already wraps smoothly would lose a ramp as large as its own gradient; this
// way it comes back unchanged, and a seam still goes. s is solved in the Fourier
// domain: the boundary picture's transform follows from two 1-D transforms
// (of the column difference down the wrap and of the row difference across
// it), is divided by the Laplacian's eigenvalues, and one inverse 2-D
// transform (two colour channels in one complex transform) gives s. The mean
// of s is 0, so the tile's mean colour stays.
//
// The decomposition belongs to the unshifted tile (the shift moves the wrap
// into the tile): a tile already shifted by (mx, my) is polished as if
// unshifted, and stays shifted.
#pragma once

#include "engine/picture.h"

namespace sw {

// Polishes the colour channels of `tile` in place (alpha is left as it is;
// a grey tile, R = G = B at every pixel, stays grey); values are rounded and kept in range. A float
// tile has no range: the smooth part is taken off as it is (values outside 0..1 stay outside, and a
// value near 0 or 1 may cross it by as much as the seam was), neither rounded nor clamped, since
// clamping would bring back part of the seam. Working memory about 8 bytes a pixel plus a row and a
// column; throws sw::Error("ｼｽﾃﾑ ﾘｿｰｽが足りません") when it cannot be had, with the tile unchanged.
// 0 <= shift <= size (the full size counts as 0).
template <class Px>
void PolishSeams(BasicPicture<Px>& tile, int shiftX = 0, int shiftY = 0);

}  // namespace sw
