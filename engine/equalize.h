// Equalize: takes out a tile's own large-scale light and dark pattern, the
// patches that, repeated, read as a grid over the texture (see Banding in
// engine/verdict.h), while its mean, its fine detail and its seamlessness stay.
//
// The pattern is the tile's luminance (0.299 R + 0.587 G + 0.114 B, in 8-bit
// units) blurred with wrap-around, less its mean: by default its lowest
// harmonics (below), with a radius three running box passes each way, close
// to a Gaussian of that standard deviation. The same amount is taken off
// each colour channel of a pixel, so fine detail keeps its amplitude exactly
// (up to rounding). Near the range's ends the change is held back, smoothly:
// a channel is bounded by its least room (to 0 below, to the top above)
// within a few pixels, that bound smoothed, so the change stays a smooth
// field and a bright or dark patch keeps its grain instead of being
// squeezed. What a bounded channel cannot take the pixel's other channels
// take, alike, so the luminance change (what banding reads) is still made
// and the hue moves only as much as that needs (a red texture whose green
// and blue sit at 0 is darkened in its red). What no channel can take (a
// pixel at the end in all three) is held back as much on the pattern's
// other side (the brightening of its dark patches, or the darkening of its
// bright ones), so the luminance's mean stays; the channels' own means may move against each
// other by what they took for one another. What still passes a bound is
// softened, never clipped. Values are rounded to the nearest and kept in
// range at 8 and 16 bits. The blur and the bounds wrap as the tile repeats,
// so what is taken off is itself seamless and a seamless tile stays so; with
// the tile's shift, the two sides of its wrap take the same change, so the
// step across the wrap stays exactly as it was (unless a value there had to
// be softened). Alpha stays as it is. The bytes never depend on the thread
// count.
//
// The hold-back costs some fine detail where it follows a patch's grain
// (bright bits held less than the dark ones between them); where the tile
// would keep less than 0.99 of its fine detail (the verdict's detail
// figure, engine/seams.h), a wider, smoother hold-back is used, which holds
// back more. Where the hold-back leaves more than a third of the pattern
// (gaps at 0 in every channel all over, between leaves or stones, bound
// every patch about them), the result is mixed towards the loosest one
// (each channel bounded by its own pixel's room) as far as takes the
// pattern within a third, or else as far as keeps 0.99 of the fine detail;
// the mix keeps the range, the mean and the wrap's step as both ends do.
//
// A pattern made by a channel at 0 over large areas (dark ground between
// glowing veins) cannot all be taken out this way: darkening the patches
// dense with veins would take the ground below 0, or dim the veins against
// it (their detail). It is then held back there, and as much of the
// brightening of the sparse patches with it.
#pragma once

#include "engine/picture.h"
#include "engine/plane.h"

namespace sw {

// The default takes out exactly what banding (engine/verdict.h) reads: the
// luminance's Fourier harmonics of at most this many cycles across and down
// the tile (a wrap-around blur whose kernel passes those and nothing finer),
// so finer shapes of the texture are left whole.
inline constexpr int kEqualizeHarmonics = 4;

// Whether harmonic (kx, ky) of a tile of W x H is the texture's own repeat,
// periodX x periodY (0: none): each cycle count not 0 is a whole number of
// periods along its axis (within a tenth). Repeated, such a pattern is the
// texture itself (bricks a third of the tile wide), not a grid.
bool OwnHarmonic(int kx, int ky, int width, int height, int periodX, int periodY);

// The harmonics of `plane` (periodic) of at most `harmonics` cycles across
// and down, the mean and the texture's own (OwnHarmonic) left out, as a plane
// of the same size.
Plane LowHarmonics(const Plane& plane, int harmonics, int periodX = 0, int periodY = 0);

// Removes the pattern in place. `radius` <= 0: the default; else a Gaussian
// blur of that standard deviation (wider takes out less). A tile smaller than
// 2 x 2 stays as it is.
// With the texture's period (FindPeriod of the region), its own repeat stays.
// With the tile's shift (the wrap between columns shiftX - 1 and shiftX,
// rows likewise; negative: none known), the step across the wrap stays as it
// was.
template <class Px>
void Equalize(BasicPicture<Px>& tile, double radius = 0, int periodX = 0, int periodY = 0,
              int shiftX = -1, int shiftY = -1);

// At float (engine/equalize_float.cpp) the same steps (the luminance in
// 8-bit units: 1 is 255), nothing rounded or clamped. A value inside 0..1
// has its ends at 0 and 1 as at 8 and 16 bits, so a 0..1 tile gives the
// 16-bit result; a value outside it (HDR, a height) has no end on either
// side and takes the change whole.
void Equalize(PictureF& tile, double radius = 0, int periodX = 0, int periodY = 0, int shiftX = -1,
              int shiftY = -1);

// What Equalize takes off the luminance of each pixel (in 8-bit units, 1 is
// 255 at float; mean 0): the low harmonics, or with `radius` > 0 the blur
// less its mean.
template <class Px>
Plane EqualizeChange(const BasicPicture<Px>& tile, double radius, int periodX = 0, int periodY = 0);

// The tile's luminance blurred with wrap-around as above, with standard
// deviations sigmaX and sigmaY (0: no blur on that axis).
template <class Px>
Plane LargeScaleLuminance(const BasicPicture<Px>& tile, double sigmaX, double sigmaY);

}  // namespace sw
