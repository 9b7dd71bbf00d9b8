// What the window remembers across runs (Live Update, the Tools panel, ...),
// in one INI file under the user's configuration folder
// (~/.config/Seamwright/Seamwright.ini). Tests point it at a scratch file.
#pragma once

#include <QString>
#include <QVariant>

namespace sw {

// The value stored under `key`, or `fallback` when there is none.
QVariant ReadSetting(const QString& key, const QVariant& fallback);
void WriteSetting(const QString& key, const QVariant& value);

// Keeps the settings in `path` from now on (tests: a file of their own, so a
// run never reads what an earlier one left). An empty path restores the
// user's file.
void UseSettingsFile(const QString& path);

}  // namespace sw
