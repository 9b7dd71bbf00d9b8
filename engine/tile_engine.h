// The tile engine's routines. Shared rules, stated once:
//  - destination first, then sources, then the settings and the bar, as
//    Execute passes them;
//  - rectangles are half-open (right and bottom exclusive);
//  - the settings meet the preconditions stated with CompositionParams; no
//    routine tests them again;
//  - a picture that cannot take its size throws sw::Error; the routine ends
//    there and the caller's clean-up runs; nothing is caught here.
#pragma once

#include <vector>

#include "engine/composition.h"
#include "engine/picture.h"

namespace sw {

// Every routine that reads or writes pixels is a template on the pixel type:
// it runs on Picture (8 bits a channel), Picture16 (16 bits a channel) and
// PictureF (a float a channel) alike, and keeps the alpha channel and
// HasAlpha() of its source. Weights stay one byte a pixel (BlendMask) at
// every depth.
//
// How 16-bit channels generalise the 8-bit rules, such that a 16-bit picture
// whose values are all multiples of 257 gives exactly the 8-bit result x 257:
//  - a pixel "8 bits hold" is one whose every channel is a multiple of 257
//    (high byte = low byte);
//  - the blend, per channel, with N = T * (255 - m) + S * m:
//      8-bit:  new = N div 255;
//      16-bit: new = N div 255, except where the tile pixel and the source
//              pixel are both pixels 8 bits hold: there it is that value
//              rounded down to a multiple of 257, which is 257 * (N div 65535),
//              the 8-bit blend of T / 257 and S / 257, times 257.
//    Both stay in 0..65535 (N <= 65535 * 255, so N div 255 <= 65535 and
//    257 * (N div 65535) <= 257 * 255), m = 0 keeps T and m = 255 takes S
//    exactly. Off such pairs the result is the 16-bit formula's, below the
//    true value N / 255 by less than 1; on them by less than 257, as the
//    8-bit blend is by less than one step. (Splitting each value into base-257
//    digits and blending them apart would also keep the promise, but would
//    leave 8-bit truncation, up to 256, in every 16-bit pixel.) Black and
//    white (0 and 65535) are such pixels and give the same either way.
//  - Fade Mix builds the mask only: the same bytes at either depth.
//  - Mask Edge Color reads the colour channels only (alpha plays no part).
//    16-bit: the edge average of a channel is sum div n, except when every
//    edge sample is a colour 8 bits hold: then 257 * (sum div (257 n)), the
//    8-bit average x 257. The distance d is the same sum of three absolute
//    differences in 16-bit values, and with t = 3 x MaskSmooth the byte is
//    0 for d = 0, 255 for d > 257 t, else d * 255 div (257 (t + 1)); with
//    every value a multiple of 257 that is d / 257 in the 8-bit rule.
//
// Float (PictureF): no rounding and no clamping, so values outside 0..1
// (HDR, heights) pass through every step unchanged in kind.
//  - the blend, per channel, with w = m / 255 (a float):
//      new = T * (1 - w) + S * w,
//    that is T (255 - m) / 255 + S m / 255 in float: m = 0 keeps T and
//    m = 255 takes S exactly. On values 8 bits hold (the floats nearest
//    k / 255) it is within one 8-bit step of the 8-bit blend per layer of
//    the pile (the integer blends round down, this one does not).
//  - Fade Mix: the same mask bytes at every depth (it reads no pixel).
//  - Mask Edge Color: channels counted in 8-bit steps (v * 255), a value 8
//    bits hold as exactly its k. The edge average is the plain mean, except
//    when every edge sample is such a value: then sum div n, as at 8 bits.
//    With d the same sum of absolute differences, the byte is 0 for d = 0,
//    255 for d > t, else floor(d * 255 / (t + 1)): the 8-bit bytes on a
//    picture 8 bits hold.
//  - Copies (Paste, the first block, ShiftWrap, TileRepeat) move the floats
//    bit for bit.
//  - Balanced Blend, Seam Cut and Seam Polish have float forms of their own
//    (engine/balanced.h, engine/seamcut_float.h, engine/polish.h).

// Fills the mask for the settings' method: all 255 for Paste; linear ramps
// over the overhang for Fade Mix; weights from each pixel's distance to the
// region's average edge colour for Mask Edge Color. Advances the bar.
template <class Px>
void BuildMask(BlendMask& mask, const BasicPicture<Px>& source, const CompositionParams& settings,
               ProgressBar& bar);

// Renders the mask as a grey picture of width x height, one pixel per byte
// (8 bits a channel, no alpha, whatever the source's depth). Advances the bar
// by `height`, in batches of StepSize + 1 rows.
void MaskToPicture(Picture& picture, const BlendMask& mask, int width, int height,
                   ProgressBar& bar);

// Blends `sourceRect` of `source` onto `tile` with its top-left pixel landing
// on (offsetX, offsetY), weighting each source pixel by its own mask byte:
// new = (T * (255 - m) + S * m) div 255, each of the four channels (alpha
// too; an opaque picture's 0 stays 0). 16-bit: as stated above.
template <class Px>
void BlendBlock(BasicPicture<Px>& tile, int offsetX, int offsetY, const BasicPicture<Px>& source,
                const BlendMask& mask, const Rect& sourceRect);

// One block of the pile: its rectangle in the source and the rectangle of the
// same size on the tile where it lands (before the shift).
struct PileBlock {
  Rect source;
  Rect tile;
  friend bool operator==(const PileBlock&, const PileBlock&) = default;
};

// The blocks of the region in the order ComposeTile walks them (rows outer,
// blocks of a row inner, from the pile origin); the first is the one that is
// copied. Also reports how many rows of blocks there are. For inspection:
// the list has ceil(Sx/Dx) * ceil(Sy/Dy) entries.
std::vector<PileBlock> PileBlocks(const CompositionParams& settings, int* blockRows = nullptr);

// Makes `destination` Dx x Dy (with the source's HasAlpha) and piles the
// region onto it: cuts the region into Dx x Dy blocks from the pile origin,
// copies the first block and lays every later one over it (copied for Paste,
// blended otherwise). Each block is written straight at its place in the
// tile shifted by (Mx, My) with wrap-around, split into at most four parts,
// so no separate unshifted tile is made: the result is the one ShiftWrap
// would give from such a tile.
template <class Px>
void ComposeTile(BasicPicture<Px>& destination, const BasicPicture<Px>& source,
                 const BlendMask& mask, const CompositionParams& settings, ProgressBar& bar);

// destination((x + mx) mod W, (y + my) mod H) = source(x, y), for two pictures
// of the same size W x H and 0 <= mx <= W, 0 <= my <= H. Four guarded copies.
// Example, one row [0,1,2,3,4,5] shifted by 2: [4,5,0,1,2,3].
template <class Px>
void ShiftWrap(BasicPicture<Px>& destination, const BasicPicture<Px>& source, int mx, int my);

// Gives `target` the size cols*W x rows*H and fills it with copies of
// `picture`, row by row; cols and rows below 1 count as 1.
template <class Px>
void TileRepeat(BasicPicture<Px>& target, const BasicPicture<Px>& picture, int cols, int rows);

// The preview's counting rule: how many copies of a picture fit a view of
// viewWidth x viewHeight, at least 2 each way.
struct PreviewCounts {
  int cols = 2;
  int rows = 2;
};
PreviewCounts CountPreview(int viewWidth, int viewHeight, int pictureWidth, int pictureHeight);

}  // namespace sw
