// Files that reach the window from outside its dialogs: dropped on it, or
// named on the command line (which is also how a file manager opens one).
// Either way the file is read as Open reads the file its dialog returns, so
// a file that cannot be read gets the same message.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace sw {

class TSwMainForm;

// The full path of the local file that `name` gives: a path (made absolute)
// or a file URL without a host or with "localhost". Nothing for an empty name or a URL of another
// kind.
std::optional<std::string> LocalFileName(const QString& name);

// Whether `name` is a URL that names no local file (another scheme, or a
// file URL of another host): such a name is refused with
// OnlyLocalFilesMessage.
bool IsOtherUrl(const QString& name);
QString OnlyLocalFilesMessage(const QString& name);

// The file that the start-up arguments name (the program's own name first,
// as QCoreApplication::arguments gives them): the first one after it.
std::optional<std::string> StartupFile(const QStringList& arguments);
// Every file the start-up arguments name, in their order: several open as
// one material, as Open opens several (empty arguments skipped). Empty when
// one of them is a URL that names no local file (`other`, when not null, is
// then the first such argument).
std::vector<std::string> StartupFiles(const QStringList& arguments, QString* other = nullptr);

// The file a drag carries: its first URL, when that is a local file and not
// a folder.
std::optional<std::string> DroppedFile(const QMimeData* data);
// Every local file (not a folder) a drag carries, in its order: a drop of
// several opens them as one material.
std::vector<std::string> DroppedFiles(const QMimeData* data);

// Lets `form` take a file dropped anywhere on it.
void AcceptFileDrops(TSwMainForm& form);

// Opens the file that the start-up arguments name, if any (several as one
// material); a failure is shown as the failures of Open are.
void OpenStartupFile(TSwMainForm& form, const QStringList& arguments);

}  // namespace sw
