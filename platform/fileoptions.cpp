#include "platform/fileoptions.h"

#include <QSettings>

namespace sw {

ReadOptions WindowReadOptions() {
  ReadOptions options;
  options.regularFilesOnly = true;
  const QSettings settings(kSettingsOrganisation, kSettingsApplication);
  bool ok = false;
  const qulonglong limit = settings.value(kMaxPixelsKey).toULongLong(&ok);
  if (ok && limit >= 1) options.maxPixels = limit;
  return options;
}

ReplaceOptions WindowReplaceOptions() {
  ReplaceOptions options;
  options.neverBlock = true;
  return options;
}

}  // namespace sw
