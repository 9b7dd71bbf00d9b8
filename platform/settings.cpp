/*
 * Opens a new QSettings object for each read or write, so a path given to UseSettingsFile takes
 * effect from the next call on.
 */
#include "platform/settings.h"

#include <QSettings>
#include <memory>

namespace sw {
namespace {

// Built on first use, so it does not depend on static initialization order.
QString& OverridePath() {
  static QString path;
  return path;
}

std::unique_ptr<QSettings> Open() {
  if (!OverridePath().isEmpty())
    return std::make_unique<QSettings>(OverridePath(), QSettings::IniFormat);
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                     QStringLiteral("Seamwright"), QStringLiteral("Seamwright"));
}

}  // namespace

QVariant ReadSetting(const QString& key, const QVariant& fallback) {
  return Open()->value(key, fallback);
}

void WriteSetting(const QString& key, const QVariant& value) {
  auto settings = Open();
  settings->setValue(key, value);
  // Puts the value on disk before returning.
  settings->sync();
}

void UseSettingsFile(const QString& path) {
  OverridePath() = path;
}

}  // namespace sw
