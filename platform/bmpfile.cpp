/*
 * Both functions report failure by throwing sw::Error with a message built from the path they were
 * given.
 */
#include "platform/bmpfile.h"

#include "engine/error.h"
#include "engine/messages.h"

namespace sw {

void ReadBmpFile(const std::string& path, Picture&) {
  throw Error(msg::Format(msg::kCannotOpenFile, path));
}

void WriteBmpFile(const std::string& path, const Picture&) {
  throw Error(msg::Format(msg::kCannotCreateFile, path));
}

}  // namespace sw
