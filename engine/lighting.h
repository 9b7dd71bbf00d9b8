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
#pragma once

#include "engine/picture.h"
#include "engine/plane.h"

namespace sw {

// The blur radius FlattenLighting uses when given none (radius <= 0): a
// quarter of the larger side, wide enough to leave the texture's own
// large shapes and narrow enough to follow a hot spot.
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
