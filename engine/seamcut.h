// Seam Cut: a method that folds the region onto the tile like the others
// (blocks of Dx x Dy from the pile origin, the (Mx, My) wrap shift, the same
// progress steps), but where blocks overlap it takes each pixel's fine detail
// from one block, along the path where the blocks differ least, instead of
// mixing them: nothing is seen through anything else.
//
// Per axis (x shown; y is the same over rows). The tile is D wide, the region
// S, the overhang o = S - D; region column i lands on tile column
// (i + align) mod D (align 0, or D - S mod D when piling from the far edge).
// A row of the tile that shows the region columns [c, c + D) for some
// c in [0, o] shows every tile column once, and is continuous everywhere,
// the wrap included (it shows neighbouring region columns side by side),
// except at one place: where column c + D - 1 meets column c. That place is
// the cut, and the choice of c per row is the whole cut along this axis.
//  - Cost. A cut at c is invisible when column c continues column c + D - 1
//    as column c + D would, and the other way round: its cost is
//    e(c - 1) + e(c), e(i) = |f(i + D) - f(i)|^2 + |l(i + D) - l(i)|^2 / 4
//    summed over R, G, B, f the fine band and l the low band below (the low
//    band counts a little: where the blocks' light and shapes differ the
//    fades have more to hide). c stays at least a few columns from 0 and o,
//    so the low band always has room to fade; a slight pull towards the
//    middle settles flat textures, whose costs are all alike.
//  - Path. c may move by at most one column from one row to the next; the
//    cheapest such path is found by dynamic programming per strip, exact
//    and O(o x rows). A graph cut (the general minimum cut of the overlap)
//    finds free-form seams, but costs far more at 4096 x 4096 and a corner
//    of four blocks makes it a multi-label problem without an exact
//    solution; a path per strip, with the corner handled as below, is exact
//    for what it solves and fast. A strip of more than 128 cuts a line is
//    solved coarse to fine: the path is first found exactly over cells of
//    8 x 8 pixels, each costing its pixels' mean of the cost above (known
//    from each 4 x 4 band cell's mean difference and mean squared one, which
//    the bands' pass gathers anyway), then exactly at full resolution within
//    12 cuts of it, the pair costs worked out there alone: the full cost
//    map and the dynamic programming over every cut of a wide overlap (most
//    of the time at 4096 x 4096, and all on one thread) are not needed.
//  - Wrap. The wrap shows a natural line of the region (which one the fold
//    decides), as sharp as any of the texture's own; the two lines on each
//    side of it are softened ((a + 2 c + b) / 4 across it, kSoftLines), so
//    that after Seam Polish the wrap is no line a viewer's eye follows
//    round the repeat.
//  - Corners, both axes. The region's rows are cut across first (a path over
//    all Sy region rows), giving a Dx x Sy picture whose rows are continuous
//    across the tile's wrap; then its columns are cut down the same way, a
//    path over the Dx tile columns that closes on itself (the tile's first
//    and last columns are neighbours). A pixel in a corner thus comes from
//    one of the four blocks, and each cut was chosen knowing what the other
//    put there: both strips are consistent by construction.
//  - Bands. Each overlap's difference d(i) = P(i + D) - P(i) is split into
//    a fine band, a mid band and a wide one by two blurs (Gaussians of about
//    kLowSigma and kWideSigma pixels, three passes of a box each). The cut
//    decides the fine band; the two lower bands are faded across it with
//    smoothsteps that are 1/2 at the cut, the mid band over kMidFade pixels
//    on each side, the wide one over kWideFade: a pixel taken from block A
//    at pair i gets + b(i) * band(i) for each, one from block B
//    - (1 - b(i)) * band(i), b the weight of B (1 on the overlap's far side
//    of the fade, 0 on the near one). Light and large shapes thus change
//    smoothly, and a smooth texture (sky, fog, a gradient) shows no cut
//    edge; the finer the band, the narrower its fade, so that little is
//    seen through anything else. Within a fade a 16 x 16 patch shows the two
//    blocks' bands mixed, which a viewer (and a correlation) reads as one
//    stretch seen through another: fades of 16 and 32 pixels leave fewer
//    such patches in skies and fog than twice that (worst texture 10 %
//    instead of 12 %) and no edge on a smooth texture. The cut itself
//    costs what the pixels on its path differ: a cost averaged over a
//    patch's width across the path, or one for each step sideways (a
//    straighter cut), was tried and left more mixed patches, not fewer.
//  - Step. The fades take the low bands across the cut, but the two blocks'
//    fine grain still meets there: on a smooth texture (a sky, fog) a step
//    3.4 times its own line changes. The two lines on each side of the cut
//    are softened as the wrap's are, as far as the step is harder than the
//    changes round it (SoftenCut: not at all up to sqrt 2 times, fully from
//    sqrt 6 times; on detailed textures the cut runs where the blocks agree
//    and is left as it is, keeping its detail). The amounts are found with
//    the cut, from the picture it is made from, so every map of a material
//    is softened alike.
//  - Alpha follows the cut (it is taken as it is from the chosen pixel).
// Work is in float, in the picture's own units; results are rounded and kept
// in range. Each row or column is made alone, sums over lines are added in
// order, and the paths are found on one thread: the bytes do not depend on
// the number of threads.
//
// The cut is an object: made from one picture, it can be applied to another
// of the same size (several maps of one material then share one cut; each
// brings its own low band).
#pragma once

#include <vector>

#include "engine/composition.h"
#include "engine/picture.h"

namespace sw {

class SeamCut {
 public:
  // The low band's sigma in pixels (below it the cut decides); the cut keeps
  // this far (or a quarter of the overhang, if less) from the overlap's ends.
  static constexpr int kLowSigma = 8;
  // The wide band's sigma, and how far each band fades on each side of the
  // cut (the overlap's ends permitting).
  static constexpr int kWideSigma = 32;
  static constexpr int kMidFade = 16;
  static constexpr int kWideFade = 32;
  struct LowWeights {
    float mid = 0;
    float wide = 0;
  };

  // A region pixel, in the region's own coordinates (0, 0 its top-left).
  struct Pixel {
    int x = 0;
    int y = 0;
    friend bool operator==(const Pixel&, const Pixel&) = default;
  };

  SeamCut() = default;

  // Finds the cut of the region of `source` that `settings` name (Method is
  // not read). Needs about 4 bytes a source pixel and 12 a pixel of each
  // overlap strip; throws sw::Error("ｼｽﾃﾑ ﾘｿｰｽが足りません") when they cannot
  // be had.
  template <class Px>
  static SeamCut Make(const BasicPicture<Px>& source, const CompositionParams& settings);

  // Gives `destination` the size Dx x Dy and writes the tile of `source`
  // (of the size the cut was made for) through this cut, shifted by
  // (Mx, My). Advances the bar as ComposeTile does: + (source height - Sy),
  // then + Dy after each row of blocks. The low band is `source`'s own.
  template <class Px>
  void Apply(BasicPicture<Px>& destination, const BasicPicture<Px>& source, ProgressBar& bar) const;

  // The lines each side of the tile's wrap that Apply softens, and how: each
  // of them, in each colour channel, becomes (a + 2 c + b) / 4 of itself (c)
  // and its two neighbours across the wrap (a, b; all as they were before),
  // alpha as it is; along an axis with an overhang only.
  static constexpr int kSoftLines = 2;
  // Softens the wrap of `tile`, a tile of this cut (Dx x Dy, shifted by (Mx,
  // My)) as Apply leaves it: the last step of Apply, for a caller that makes
  // the tile's pixels its own way.
  template <class Px>
  void SoftenWrap(BasicPicture<Px>& tile) const;
  // Softens the cut of `tile` the same way: the kSoftLines lines on each
  // side of each place where the tile goes from one block to another (per
  // tile row for the cut across, per tile column for the cut down), the
  // rows first, then the columns from what the rows left. Where the blocks'
  // fine grain differs (a smooth texture's, a sky's), the cut is otherwise
  // a step harder than any of the texture's own lines. How far each place
  // is softened belongs to the cut (made with it, from the picture it was
  // made from): every map of a material is softened alike. Apply's step
  // after SoftenWrap.
  template <class Px>
  void SoftenCut(BasicPicture<Px>& tile) const;

  // Make and Apply in one, the paths found on the way (what Execute runs).
  template <class Px>
  static SeamCut Compose(BasicPicture<Px>& destination, const BasicPicture<Px>& source,
                         const CompositionParams& settings, ProgressBar& bar);

  const CompositionParams& Settings() const { return settings_; }
  bool Empty() const { return settings_.Dx <= 0 || columnStart_.empty(); }

  // The region pixel whose fine detail the unshifted tile pixel (tx, ty)
  // takes.
  Pixel Choice(int tx, int ty) const;
  // The cut along x: region row j shows region columns [ColumnStart(j),
  // ColumnStart(j) + Dx). Along y: tile column t shows intermediate rows
  // [RowStart(t), RowStart(t) + Dy).
  int ColumnStart(int j) const { return columnStart_[static_cast<std::size_t>(j)]; }
  int RowStart(int t) const { return rowStart_[static_cast<std::size_t>(t)]; }
  // The weights of the later block (the one at i + D) in the mid and wide
  // bands at overlap pair i of region row j (across) or of tile column t
  // (down).
  LowWeights WeightAcross(int j, int i) const;
  LowWeights WeightDown(int t, int i) const;

  // The cut as a weight mask over the whole source (W x H): 255 at each
  // region pixel the tile takes, 0 at the rest of the region, 255 outside.
  // Laid through it in pile order, as ComposeTile lays blocks (the first one
  // copied), the blocks give the fine band's choice exactly.
  void ToMask(BlendMask& mask) const;

 private:
  template <class Px>
  static SeamCut Run(BasicPicture<Px>& destination, const BasicPicture<Px>& source,
                     const CompositionParams& settings, const SeamCut* given, ProgressBar* bar);

  CompositionParams settings_;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  std::vector<int> columnStart_;   // by region row
  std::vector<int> rowStart_;      // by tile column
  std::vector<float> softAcross_;  // how far SoftenCut softens, by region row
  std::vector<float> softDown_;    // and by tile column
};

}  // namespace sw
