/*
 * Turns pictures of 8, 16 or float depth into the opaque 8-bit copy a page shows. Each pixel is
 * split into channels, laid over the checkerboard at 8 or 16 bits where there is alpha, and only
 * then reduced to 8 bits, so that precision is lost last. The float overload first brings its
 * channels to 16 bits and then follows the same arithmetic. The copy is built apart and moved into
 * `display` once complete.
 */
#include "ui/fullpicture.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <variant>

namespace sw {
namespace {

// c * a + under * (max - a), over max, rounded: the same rule at both depths.
inline std::uint32_t Over(std::uint32_t c, std::uint32_t under, std::uint32_t a,
                          std::uint32_t max) {
  // With no argument above max, the sum peaks at 65535 * 65535 + 32767 = 4294868992, which still
  // fits 32 bits. Adding half of max makes the division round to nearest.
  return (c * a + under * (max - a) + max / 2) / max;
}

inline std::uint32_t To8(std::uint32_t v16) {
  // Rounds to nearest: 32767 gives 127 and 32768 gives 128.
  return (v16 * 255 + 32767) / 65535;
}

template <class Px>
void Display(const BasicPicture<Px>& picture, Picture& display) {
  constexpr bool kSixteen = sizeof(Px) == 8;
  constexpr std::uint32_t kMax = kSixteen ? 65535 : 255;
  constexpr int kShift = kSixteen ? 16 : 8;
  Picture copy(picture.Width(), picture.Height());
  const bool alpha = picture.HasAlpha();
  for (int y = 0; y < picture.Height(); ++y) {
    const Px* from = picture.Row(y);
    Colour* to = copy.Row(y);
    for (int x = 0; x < picture.Width(); ++x) {
      const Px c = from[x];
      std::uint32_t ch[3];
      for (int i = 0; i < 3; ++i) ch[i] = static_cast<std::uint32_t>(c >> (kShift * i)) & kMax;
      if (alpha) {
        const auto a = static_cast<std::uint32_t>(c >> (kShift * 3)) & kMax;
        const bool light = ((x / kCheckerSquare) + (y / kCheckerSquare)) % 2 == 0;
        const std::uint32_t under8 = (light ? kCheckerLight : kCheckerDark) & 0xFF;
        // Times 257 widens 8 bits to 16 exactly: 0xD6 = 214 becomes 54998, which To8 turns back
        // into 214.
        const std::uint32_t under = kSixteen ? under8 * 257 : under8;
        for (std::uint32_t& v : ch) v = Over(v, under, a, kMax);
      }
      if constexpr (kSixteen) {
        for (std::uint32_t& v : ch) v = To8(v);
      }
      to[x] = ch[0] | ch[1] << 8 | ch[2] << 16;
    }
  }
  display = std::move(copy);
}

// A float channel as Narrow16 takes it: clamped to 0..1, rounded to 16 bits.
std::uint32_t To16(float v) {
  // Clamping first keeps a negative value from wrapping to a huge unsigned one; 0.5 gives 32767.5,
  // rounded up to 32768.
  const float clamped = v < 0 ? 0.0f : v > 1 ? 1.0f : v;
  return static_cast<std::uint32_t>(std::lround(clamped * 65535.0f));
}

}  // namespace

// The display copy of the picture at 16 bits, without making that picture:
// a float map shows as the window's 16-bit source of it does.
void MakeDisplayCopy(const PictureF& picture, Picture& display) {
  Picture copy(picture.Width(), picture.Height());
  const bool alpha = picture.HasAlpha();
  for (int y = 0; y < picture.Height(); ++y) {
    const ColourF* from = picture.Row(y);
    Colour* to = copy.Row(y);
    for (int x = 0; x < picture.Width(); ++x) {
      std::uint32_t ch[3] = {To16(from[x].r), To16(from[x].g), To16(from[x].b)};
      if (alpha) {
        const std::uint32_t a = To16(from[x].a);
        const bool light = ((x / kCheckerSquare) + (y / kCheckerSquare)) % 2 == 0;
        const std::uint32_t under = ((light ? kCheckerLight : kCheckerDark) & 0xFF) * 257;
        for (std::uint32_t& v : ch) v = Over(v, under, a, 65535);
      }
      to[x] = To8(ch[0]) | To8(ch[1]) << 8 | To8(ch[2]) << 16;
    }
  }
  display = std::move(copy);
}

void MakeDisplayCopy(const Picture& picture, Picture& display) {
  Display(picture, display);
}

void MakeDisplayCopy(const Picture16& picture, Picture& display) {
  Display(picture, display);
}

void MakeDisplayCopy(const AnyPicture& picture, Picture& display) {
  std::visit([&](const auto& p) { Display(p, display); }, picture);
}

}  // namespace sw
