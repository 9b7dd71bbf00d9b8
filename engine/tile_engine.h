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

// Fills the mask for the settings' method: all 255 for Paste; linear ramps
// over the overhang for Fade Mix; weights from each pixel's distance to the
// region's average edge colour for Mask Edge Color. Advances the bar.
void BuildMask(BlendMask& mask, const Picture& source, const CompositionParams& settings,
               ProgressBar& bar);

// Renders the mask as a grey picture of width x height, one pixel per byte.
// Advances the bar by `height`, in batches of StepSize + 1 rows.
void MaskToPicture(Picture& picture, const BlendMask& mask, int width, int height,
                   ProgressBar& bar);

// Blends `sourceRect` of `source` onto `tile` with its top-left pixel landing
// on (offsetX, offsetY), weighting each source pixel by its own mask byte:
// new = (T * (255 - m) + S * m) div 255, channel by channel.
void BlendBlock(Picture& tile, int offsetX, int offsetY, const Picture& source,
                const BlendMask& mask, const Rect& sourceRect);

// One block of the pile: its rectangle in the source and the rectangle of the
// same size on the work tile where it lands.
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

// Cuts the region into Dx x Dy blocks from the pile origin, copies the first
// block onto a Dx x Dy work tile and lays every later one over it (copied for
// Paste, blended otherwise), then writes the work tile into `destination`
// shifted by (Mx, My) with wrap-around.
void ComposeTile(Picture& destination, const Picture& source, const BlendMask& mask,
                 const CompositionParams& settings, ProgressBar& bar);

// destination((x + mx) mod W, (y + my) mod H) = source(x, y), for two pictures
// of the same size W x H and 0 <= mx <= W, 0 <= my <= H. Four guarded copies.
// Example, one row [0,1,2,3,4,5] shifted by 2: [4,5,0,1,2,3].
void ShiftWrap(Picture& destination, const Picture& source, int mx, int my);

// Gives `target` the size cols*W x rows*H and fills it with copies of
// `picture`, row by row; cols and rows below 1 count as 1.
void TileRepeat(Picture& target, const Picture& picture, int cols, int rows);

// The preview's counting rule: how many copies of a picture fit a view of
// viewWidth x viewHeight, at least 2 each way.
struct PreviewCounts {
  int cols = 2;
  int rows = 2;
};
PreviewCounts CountPreview(int viewWidth, int viewHeight, int pictureWidth, int pictureHeight);

}  // namespace sw
