/*
 * Builds the read and replace options afresh on each call, so a changed pixel limit applies to the
 * next read.
 */
#include "platform/fileoptions.h"

#include "platform/settings.h"

namespace sw {

ReadOptions WindowReadOptions() {
  ReadOptions options;
  options.regularFilesOnly = true;
  bool ok = false;
  const qulonglong limit = ReadSetting(kMaxPixelsKey, {}).toULongLong(&ok);
  // A missing key leaves ok false, keeping the default limit.
  if (ok && limit >= 1) options.maxPixels = limit;
  return options;
}

ReplaceOptions WindowReplaceOptions() {
  ReplaceOptions options;
  options.neverBlock = true;
  return options;
}

}  // namespace sw
