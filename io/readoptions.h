// What every picture reader may take from a file, as one options record the
// codecs share.
#pragma once

#include <cstdint>

namespace sw {

// The default limit: 16384 x 16384 and every real texture open, while a tiny
// compressed file cannot ask for more than 1 GiB of pixels.
inline constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 28;

struct ReadOptions {
  // The largest picture, in pixels, that compressed data may describe; a
  // larger one is refused as too large ("ｼｽﾃﾑ ﾘｿｰｽが足りません") before
  // anything of its size is allocated. Uncompressed pictures are bounded by
  // their file's own size instead.
  std::uint64_t maxPixels = kDefaultMaxPixels;
  // Refuse a pipe or a device ("ﾌｧｲﾙ %s は開けません") instead of reading
  // it: the window must never block on a source that is not a regular file.
  bool regularFilesOnly = false;
  // Give a float file (OpenEXR, 32-bit float TIFF) as floats (PictureFile::floatPicture) instead
  // of at 16 bits: for callers that run the engine at float.
  bool keepFloat = false;
};

}  // namespace sw
