// Equalize: takes out a tile's own large-scale light and dark pattern, the
// patches that, repeated, read as a grid over the texture (see Banding in
// engine/verdict.h), while its mean, its fine detail and its seamlessness stay.
//
// The pattern is the tile's luminance (0.299 R + 0.587 G + 0.114 B, in 8-bit
// units) blurred with wrap-around (three running box passes each way, close to
// a Gaussian of the given standard deviation), less its mean. The same amount
// is taken off each colour channel of a pixel, so fine detail keeps its
// amplitude exactly (up to rounding and the range's ends); the blur wraps as
// the tile repeats, so what is taken off is itself seamless and a seamless
// tile stays so. Alpha stays as it is.
#pragma once

#include "engine/picture.h"
#include "engine/plane.h"

namespace sw {

// Standard deviation of the default blur on an axis of `length` pixels: a
// 32nd of the tile's side. Banding (engine/verdict.h) reads the harmonics of
// up to 4 cycles across the tile; a Gaussian this narrow passes the 4th at
// 3/4 and the 1st at 98 %, so taking the blur off leaves a small share of
// them, while the 5 x 5 detail is untouched.
double DefaultEqualizeRadius(int length);

// Removes the pattern in place. `radius` <= 0: the default on each axis; else
// the standard deviation on both. A tile smaller than 2 x 2 stays as it is.
template <class Px>
void Equalize(BasicPicture<Px>& tile, double radius = 0);

// The tile's luminance blurred with wrap-around as above, with standard
// deviations sigmaX and sigmaY (0: no blur on that axis).
template <class Px>
Plane LargeScaleLuminance(const BasicPicture<Px>& tile, double sigmaX, double sigmaY);

}  // namespace sw
