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
        // Once the drag has ended: the file manager is not kept waiting while
        // the file is read or its message is shown.
        QMetaObject::invokeMethod(
            &form_,
            [form = &form_, name = *fileName] { RunGuarded([&] { form->OpenNamedFile(name); }); },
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

std::optional<std::string> LocalFileName(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  QString path = name;
  if (name.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    const QUrl url(name);
    if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
    path = url.toLocalFile();
  } else if (QUrl(name).scheme().size() > 1 && !QFileInfo::exists(name)) {
    // Another kind of URL (a drive letter would be one letter); a file of
    // that name, should there be one, still opens.
    return std::nullopt;
  }
  if (path.isEmpty()) return std::nullopt;
  return QFileInfo(path).absoluteFilePath().toStdString();
}

std::optional<std::string> StartupFile(const QStringList& arguments) {
  if (arguments.size() < 2) return std::nullopt;
  return LocalFileName(arguments.at(1));
}

std::optional<std::string> DroppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().isEmpty()) return std::nullopt;
  const QUrl url = data->urls().first();
  if (!url.isLocalFile()) return std::nullopt;
  const QString path = url.toLocalFile();
  if (path.isEmpty() || QFileInfo(path).isDir()) return std::nullopt;
  return QFileInfo(path).absoluteFilePath().toStdString();
}

void AcceptFileDrops(TSwMainForm& form) {
  form.setAcceptDrops(true);
  form.installEventFilter(new FileDropFilter(form));
}

void OpenStartupFile(TSwMainForm& form, const QStringList& arguments) {
  const auto fileName = StartupFile(arguments);
  if (!fileName) return;
  RunGuarded([&] { form.OpenNamedFile(*fileName); });
}

}  // namespace sw
