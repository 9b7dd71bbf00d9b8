// How visible a tile's wrap seams are, as numbers a report or a test can gate
// on.
//
// For a tile T of W x H, per axis (x shown; y is the same over rows):
//   e_x(i) = sqrt( (1/H) * sum_y |T(i+1 mod W, y) - T(i, y)|^2 ),  i = 0 .. W-1,
// |.| the Euclidean norm over the colour channels R, G, B in 8-bit units
// (16-bit values divided by 257), alpha left out. Column i = W-1 is the wrap:
// its change is between the last column and the first.
//   scoreX = e_x(wrap) / median{ e_x(i) : i != wrap }
//   worstX = max_i e_x(i) / the same median   (a seam inside the tile, such as
//            Paste's block edges, shows here; worstX >= scoreX)
// The median of an even count is the mean of the two middle values. When the
// median is 0 (a flat picture, or a tile one pixel wide, which has no line but
// the wrap) a ratio is 1 if its numerator is 0 too and +infinity otherwise.
//   detail = V(tile) / V(source region), V(P) the high-pass variance of P:
//            P minus its 5 x 5 box blur (edges repeated), variance per colour
//            channel, averaged over R, G, B. Ghosting (two unrelated stretches
//            cross-faded) shows as detail below 1. Same rule for a zero V.
// Reading a score: up to 1.3 the seam is invisible, up to 2 faint, above 2
// visible.
//
// The shift only moves the seam: a tile shifted by (mx, my) with wrap-around
// has its wrap between columns mx - 1 and mx (mod W) and rows my - 1 and my
// (mod H), and measuring it with that shift gives the unshifted tile's
// figures.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/picture.h"

namespace sw {

struct SeamScores {
  double scoreX = 1;
  double scoreY = 1;
  double worstX = 1;
  double worstY = 1;
  double detail = 1;
};

enum class SeamVerdict { Invisible, Faint, Visible };

// Invisible up to 1.3, faint up to 2, visible above (infinity included).
SeamVerdict Verdict(double score);
std::string_view VerdictName(SeamVerdict verdict);  // "invisible", "faint", "visible"

// Which axis to fix and how, for a report or the Tools panel; empty when
// both seams are invisible. E.g. "x seam visible: try Balanced Blend or Seam
// Polish". `method` and `polished` say what the run used, so the hint names
// only what is left to try.
std::string SeamHint(const SeamScores& scores, int method, bool polished);

// V(P) above, over `rect` of `picture` (the blur repeats the rectangle's own
// edge pixels). An empty rectangle gives 0. One pass over the rectangle.
template <class Px>
double HighPassVariance(const BasicPicture<Px>& picture, const Rect& rect);

// All five figures for `tile`, shifted by (shiftX, shiftY) with wrap-around
// (0 <= shift <= size; the full size counts as 0), with detail against
// `region` of `source`. One pass over each. The tile must not be empty.
template <class Px>
SeamScores MeasureSeams(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                        const Rect& region, int shiftX = 0, int shiftY = 0);

// The same with the region's V(P) computed beforehand (HighPassVariance), for
// callers that measure several tiles of one region.
template <class Px>
SeamScores MeasureSeams(const BasicPicture<Px>& tile, double regionHighPass, int shiftX = 0,
                        int shiftY = 0);

// e_x(i) and e_y(j) above for `rect` of `picture`, every line: column i's
// change to column i + 1, the last column's to the first (likewise rows).
// One pass; for a verdict that looks at the lines inside a tile.
struct LineChanges {
  std::vector<double> columns;
  std::vector<double> rows;
};
template <class Px>
LineChanges MeasureLineChanges(const BasicPicture<Px>& picture, const Rect& rect);

}  // namespace sw
