/*
 * Drops the old buffer, checks the size in 64 bits and stores the dimensions only once the memory
 * is reserved, so a failed allocation leaves a mask of 0 x 0.
 */
#include "engine/composition.h"

#include <limits>

#include "engine/error.h"
#include "engine/messages.h"

namespace sw {

BlendMask::BlendMask(int width, int height) {
  Allocate(width, height);
}

void BlendMask::Allocate(int width, int height) {
  Release();
  if (width < 0 || height < 0) throw Error(msg::kOutOfMemory);
  const auto bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (bytes > std::numeric_limits<std::size_t>::max()) throw Error(msg::kOutOfMemory);
  buffer_.Reserve(static_cast<std::size_t>(bytes), msg::kOutOfMemory);
  width_ = width;
  height_ = height;
}

}  // namespace sw
