// The BMP codec's in-memory entry points, below the file handling of
// bmpfile.h: the fuzz target and the tests drive them directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/picture.h"
#include "io/readoptions.h"

namespace sw::bmp {

// Decodes a whole BMP file held in memory. `picture` takes the result only on
// success; on failure it keeps what it held and sw::Error carries the message.
// A picture from compressed data of more than `options.maxPixels` pixels
// fails as one too large to allocate.
void DecodeBmp(const std::uint8_t* data, std::size_t size, Picture& picture,
               const ReadOptions& options = {});

// Writes `picture` (not empty) as a complete 24-bit bottom-up BMP file to the
// open descriptor `fd`, from its present position. Throws
// sw::Error("ｽﾄﾘｰﾑへの書き込みｴﾗｰ") when a write fails. Every failure carries a
// "BMP: ..." reason beside its message.
void EncodeBmpToFd(int fd, const Picture& picture);

}  // namespace sw::bmp
