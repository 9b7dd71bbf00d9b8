// BMP files: reading any common form into a picture, writing a picture as a
// 24-bit file. Failures throw sw::Error with the program's own messages.
#pragma once

#include <string>

#include "engine/picture.h"

namespace sw {

// Reads the named file into `picture`. On any failure `picture` keeps what it
// held and sw::Error carries the message.
void ReadBmpFile(const std::string& path, Picture& picture);

// Writes `picture` as a 24-bit bottom-up BMP file. The file is written beside
// the target under a temporary name and replaces the target only when the
// whole write succeeded, so a failed save never destroys the file that was
// there.
void WriteBmpFile(const std::string& path, const Picture& picture);

}  // namespace sw
