// How the window reads and writes picture files: it never waits on another
// process (a pipe's opening can wait for ever), so it reads only regular
// files and writes no pipe; the pixel limit for compressed pictures comes
// from the settings.
#pragma once

#include <QString>

#include "io/readoptions.h"
#include "io/safereplace.h"

namespace sw {

// The key of the pixel limit among the window's settings (platform/settings.h):
// a whole number of at least 1; anything else (or nothing) means the default.
inline const QString kMaxPixelsKey = QStringLiteral("Files/MaxPixels");

ReadOptions WindowReadOptions();
ReplaceOptions WindowReplaceOptions();

}  // namespace sw
