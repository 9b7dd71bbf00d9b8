#include "ui/fileintake.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMetaObject>
#include <QMimeData>
#include <QObject>
#include <QUrl>

#include "platform/errorbox.h"
#include "ui/swmain.h"

namespace sw {
namespace {

// Takes drops for the window it watches: the window and every control in it
// that does not take drops of its own pass them here.
class FileDropFilter : public QObject {
 public:
  FileDropFilter(TSwMainForm& form) : QObject(&form), form_(form) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &form_) return false;
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (DroppedFile(drag->mimeData()))
          drag->acceptProposedAction();
        else
          drag->ignore();
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const auto fileName = DroppedFile(drop->mimeData());
        if (!fileName) {
          drop->ignore();
          return true;
        }
        drop->acceptProposedAction();
        std::vector<std::string> names = DroppedFiles(drop->mimeData());
        if (names.size() < 2) names = {*fileName};
        // Once the drag has ended: the file manager is not kept waiting while
        // the file is read or its message is shown.
        QMetaObject::invokeMethod(
            &form_,
            [form = &form_, names = std::move(names)] {
              RunGuarded([&] {
                if (names.size() == 1)
                  form->OpenNamedFile(names.front());
                else
                  form->OpenNamedFiles(names);
              });
            },
            Qt::QueuedConnection);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  TSwMainForm& form_;
};

}  // namespace

// The local path a file URL names: one with no host or "localhost" names a
// file of this machine; another host (or a malformed URL) names none here.
std::optional<QString> FileUrlPath(const QUrl& url) {
  if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
    return std::nullopt;
  const QString host = url.host();
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
    return std::nullopt;
  const QString path = url.path(QUrl::FullyDecoded);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

std::optional<std::string> LocalFileName(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  QString path = name;
  if (name.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    const std::optional<QString> local = FileUrlPath(QUrl(name));
    if (!local) return std::nullopt;
    path = *local;
  } else if (IsOtherUrl(name)) {
    return std::nullopt;
  }
  if (path.isEmpty()) return std::nullopt;
  return QFileInfo(path).absoluteFilePath().toStdString();
}

bool IsOtherUrl(const QString& name) {
  if (name.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return !FileUrlPath(QUrl(name));
  // A scheme of more than one letter (a drive letter would be one); a file
  // of that name, should there be one, still opens.
  return QUrl(name).scheme().size() > 1 && !QFileInfo::exists(name);
}

std::optional<std::string> StartupFile(const QStringList& arguments) {
  if (arguments.size() < 2) return std::nullopt;
  return LocalFileName(arguments.at(1));
}

std::vector<std::string> StartupFiles(const QStringList& arguments, QString* other) {
  std::vector<std::string> names;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments.at(i).isEmpty()) continue;  // an empty word of a script names nothing
    const std::optional<std::string> name = LocalFileName(arguments.at(i));
    if (!name) {
      // One map missing would make another material: none opens.
      if (other) *other = arguments.at(i);
      return {};
    }
    names.push_back(*name);
  }
  return names;
}

std::optional<std::string> DroppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().isEmpty()) return std::nullopt;
  const std::optional<QString> local = FileUrlPath(data->urls().first());
  if (!local) return std::nullopt;
  const QString path = *local;
  if (QFileInfo(path).isDir()) return std::nullopt;
  return QFileInfo(path).absoluteFilePath().toStdString();
}

std::vector<std::string> DroppedFiles(const QMimeData* data) {
  std::vector<std::string> names;
  if (!data || !data->hasUrls()) return names;
  for (const QUrl& url : data->urls()) {
    const std::optional<QString> local = FileUrlPath(url);
    if (!local || QFileInfo(*local).isDir()) continue;
    names.push_back(QFileInfo(*local).absoluteFilePath().toStdString());
  }
  return names;
}

QString OnlyLocalFilesMessage(const QString& name) {
  return QStringLiteral("%1 cannot be opened: only local files open").arg(name);
}

void AcceptFileDrops(TSwMainForm& form) {
  form.setAcceptDrops(true);
  form.installEventFilter(new FileDropFilter(form));
}

void OpenStartupFile(TSwMainForm& form, const QStringList& arguments) {
  if (arguments.size() > 2) {
    QString other;
    const std::vector<std::string> fileNames = StartupFiles(arguments, &other);
    if (!other.isEmpty()) {
      ShowErrorMessage(OnlyLocalFilesMessage(other));
      return;
    }
    RunGuarded([&] { form.OpenNamedFiles(fileNames); });
    return;
  }
  const auto fileName = StartupFile(arguments);
  if (!fileName) {
    // A URL the window cannot read would otherwise open nothing and say
    // nothing.
    if (arguments.size() >= 2 && IsOtherUrl(arguments.at(1)))
      ShowErrorMessage(OnlyLocalFilesMessage(arguments.at(1)));
    return;
  }
  RunGuarded([&] { form.OpenNamedFile(*fileName); });
}

}  // namespace sw
