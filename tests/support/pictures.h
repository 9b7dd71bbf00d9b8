// Picture equality for every test: same size, same pixels, and on failure the
// first pixel that differs.
#pragma once

#include <gtest/gtest.h>

#include "engine/picture.h"

namespace swtest {

// Sizes are compared first, so the pixel loops can use the actual picture's bounds for both. Rows
// are scanned from y = 0, left to right, and the first mismatch ends the comparison. Two pictures
// of equal size with no pixels count as the same.
template <class Px>
::testing::AssertionResult SamePicture(const sw::BasicPicture<Px>& actual,
                                       const sw::BasicPicture<Px>& expected) {
  if (actual.Width() != expected.Width() || actual.Height() != expected.Height()) {
    return ::testing::AssertionFailure()
           << "size " << actual.Width() << "x" << actual.Height() << ", expected "
           << expected.Width() << "x" << expected.Height();
  }
  for (int y = 0; y < actual.Height(); ++y) {
    for (int x = 0; x < actual.Width(); ++x) {
      if (actual.ReadPixel(x, y) != expected.ReadPixel(x, y)) {
        // The coordinates print in decimal; std::hex then holds for both pixel values.
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << std::hex << actual.ReadPixel(x, y)
               << ", expected " << expected.ReadPixel(x, y);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace swtest
