// The 8-bit route of the floating-point steps: a 16-bit picture whose
// colours 8 bits hold runs narrowed, at 8 bits, and is widened back.
#pragma once

#include <cstdint>

#include "engine/picture.h"

namespace sw {

// Balanced Blend and Seam Polish compute in floating point, so on their own a
// 16-bit picture of colours 8 bits hold (every channel a multiple of 257)
// would not come out as the 8-bit result times 257, as every other step
// does. Such a picture takes the 8-bit route: narrowed, run at 8 bits,
// widened back (each channel times 257).
inline bool HoldsEightBits(const Picture16& picture) {
  for (int y = 0; y < picture.Height(); ++y) {
    const Colour16* row = picture.Row(y);
    std::uint64_t off = 0;
    for (int x = 0; x < picture.Width(); ++x)
      off |= (row[x] ^ (row[x] >> 8)) & 0x00FF00FF00FF00FFull;
    if (off != 0) return false;
  }
  return true;
}

inline Picture Narrow(const Picture16& wide) {
  Picture narrow(wide.Width(), wide.Height());
  narrow.SetHasAlpha(wide.HasAlpha());
  for (int y = 0; y < wide.Height(); ++y) {
    const Colour16* in = wide.Row(y);
    Colour* out = narrow.Row(y);
    for (int x = 0; x < wide.Width(); ++x) {
      const Colour16 c = in[x];
      out[x] = static_cast<Colour>((c & 0xFF) | ((c >> 16) & 0xFF) << 8 | ((c >> 32) & 0xFF) << 16 |
                                   ((c >> 48) & 0xFF) << 24);
    }
  }
  return narrow;
}

inline void Widen(const Picture& narrow, Picture16& wide) {
  wide.SetWidth(narrow.Width());
  wide.SetHeight(narrow.Height());
  wide.SetHasAlpha(narrow.HasAlpha());
  for (int y = 0; y < narrow.Height(); ++y) {
    const Colour* in = narrow.Row(y);
    Colour16* out = wide.Row(y);
    for (int x = 0; x < narrow.Width(); ++x) {
      const Colour16 c = in[x];
      out[x] = ((c & 0xFF) | ((c >> 8) & 0xFF) << 16 | ((c >> 16) & 0xFF) << 32 |
                ((c >> 24) & 0xFF) << 48) *
               257;
    }
  }
}

}  // namespace sw
