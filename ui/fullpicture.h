// The pictures of the window at their full depth. A picture page shows an
// 8-bit opaque picture (its PictureView's own); a picture of 16 bits a
// channel, or with alpha, is kept whole beside its page in a FullPicture,
// and the page shows a display copy of it: rounded to 8 bits, alpha laid over
// a light checkerboard. An 8-bit opaque picture is kept in its page alone,
// exactly as it always was, so a FullPicture is empty for it.
#pragma once

#include <optional>

#include "engine/picture.h"
#include "io/picturefile.h"

namespace sw {

// Empty: the page's own picture is the whole picture.
using FullPicture = std::optional<AnyPicture>;

// Whether a picture needs a FullPicture beside its page.
inline bool NeedsFullPicture(const Picture& picture) {
  return picture.HasAlpha();
}
inline bool NeedsFullPicture(const Picture16&) {
  return true;
}

// Whether a page shows `picture` through a display copy (16 bits, alpha)
// rather than as it is.
inline bool NeedsDisplayCopy(const AnyPicture& picture) {
  const auto* plain = std::get_if<Picture>(&picture);
  return plain == nullptr || NeedsFullPicture(*plain);
}

// The light checkerboard under transparent pixels: squares of this many
// pixels of the picture, white and light grey.
inline constexpr int kCheckerSquare = 8;
inline constexpr Colour kCheckerLight = 0x00FFFFFF;
inline constexpr Colour kCheckerDark = 0x00D6D6D6;

// `display` becomes the opaque 8-bit copy a page shows of `picture`: each
// channel rounded to 8 bits, and, where the picture has alpha, composited
// over the checkerboard. Throws sw::Error("ｼｽﾃﾑ ﾘｿｰｽが足りません") when the copy
// cannot be had; `display` keeps what it held then.
void MakeDisplayCopy(const Picture& picture, Picture& display);
void MakeDisplayCopy(const Picture16& picture, Picture& display);
void MakeDisplayCopy(const AnyPicture& picture, Picture& display);
// A float picture (a material's float map): as the copy of its Narrow16,
// each channel clamped to 0..1 and alpha likewise.
void MakeDisplayCopy(const PictureF& picture, Picture& display);

}  // namespace sw
