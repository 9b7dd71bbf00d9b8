// A plane of float samples (luminance, a lighting field, a correlation), W x H
// row after row. The analysis routines work on planes rather than pictures.
#pragma once

#include <cstddef>
#include <vector>

namespace sw {

struct Plane {
  int width = 0;
  int height = 0;
  std::vector<float> values;

  Plane() = default;
  Plane(int w, int h) : width(w), height(h), values(static_cast<std::size_t>(w) * h) {}
  float* Row(int y) { return values.data() + static_cast<std::size_t>(y) * width; }
  const float* Row(int y) const { return values.data() + static_cast<std::size_t>(y) * width; }
  float& At(int x, int y) { return Row(y)[x]; }
  float At(int x, int y) const { return Row(y)[x]; }
};

}  // namespace sw
