// Lighting removal: photographed textures carry gradients, vignettes and hot
// spots that no fold can hide (the tile repeats as a checkerboard of light and
// dark). FlattenLighting divides them out before the fold.
//
// The lighting is taken as a large-radius blur of the luminance in linear
// light: three running-sum box passes each way, on a grid of block averages
// one eighth of the radius across, so the cost is one read and one write of
// the picture whatever the radius. Each pixel's linear R, G and B are scaled
// by the same factor, so colour (chromaticity) is kept; the mean brightness
// is kept too. Alpha is left as it is.
//
// Float pictures take the same sRGB coding as the integer depths (0..1 their
// range), the curve continued past both ends, odd about 0; nothing is clamped,
// so a value past 1 (HDR) is scaled like any other and stays past 1 where its
// gain is 1 or more. The gain stops at the same bound as at 8 and 16 bits.
#pragma once

#include "engine/picture.h"
#include "engine/plane.h"

namespace sw {

// The blur radius FlattenLighting uses when given none (radius <= 0): a 14th
// of the larger side. Callers pass the region's sides, so the window and the
// command line flatten alike. Calibrated on 44 photographed textures: a hot
// spot of +40 % brightness in a Gaussian of sigma = a sixth of the region
// loses a median 86 % of its added large-scale variation (a quarter of the
// side took 28 %), while the large-scale luminance of an evenly lit texture
// moves by a median 4 % of its mean. A blur narrower than the hot spot is
// what follows it; the price is the texture's own shapes at that scale.
double DefaultLightingRadius(int width, int height);

// Divides out the lighting. `radius` is the standard deviation, in pixels, of
// the near-Gaussian blur (<= 0: the default; at most 4 times the larger
// side); `strength` in 0..1 scales the correction in the logarithm (0 leaves
// the picture bit for bit as it is, 1 divides the whole field out; values
// outside are clamped). A flat picture stays as it is.
template <class Px>
void FlattenLighting(BasicPicture<Px>& picture, double radius, double strength = 1.0);

// The lighting FlattenLighting divides out: the blurred linear luminance
// relative to its mean, one value a pixel.
template <class Px>
Plane LightingField(const BasicPicture<Px>& picture, double radius);

// The same division on a plane of non-negative values (such as luminance),
// in place: each value over its blurred neighbourhood, times the mean.
void FlattenPlane(Plane& plane, double radius);

}  // namespace sw
