/*
 * Runs the Qt dialogs for opening pictures, choosing a folder and saving, and returns absolute
 * paths, or nullopt when the user cancels. Configure gives the open and save dialogs the name
 * filters that Filters builds. The filter in use on acceptance is kept in openFilter_, shared by
 * both open dialogs, or in saveFilter_, and is selected again on the next run. Saving and folder
 * choice add checks that can send the user back to the dialog.
 */
#include "platform/filedialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <string_view>

#include "io/picturefile.h"

namespace sw {

const QString QtFileDialogs::kBitmapFilter = QStringLiteral("Bitmap Files (*.bmp)");
const QString QtFileDialogs::kAllFilter = QStringLiteral("All Files (*)");

QStringList QtFileDialogs::Filters() {
  // The bitmap filter, then the formats the picture files read, from their
  // table (BMP first there too).
  QStringList patterns;
  // Collected apart because the combined Pictures entry, which needs the patterns of every listed
  // format, comes before the single ones.
  QStringList perFormat;
  for (const FormatInfo& format : PictureFormats()) {
    if (!format.inDialogs) continue;
    QStringList own;
    for (std::string_view extension : format.listedExtensions) {
      own.append(QStringLiteral("*.") +
                 QString::fromLatin1(extension.data(), static_cast<int>(extension.size())));
    }
    patterns.append(own);
    // kBitmapFilter already offers BMP alone, so here it joins only the combined entry. A format
    // named PNG that lists just png would give "PNG Files (*.png)".
    if (format.format != PictureFormat::kBmp) {
      perFormat.append(
          QString::fromLatin1(format.name.data(), static_cast<int>(format.name.size())) +
          QStringLiteral(" Files (") + own.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
  }
  QStringList filters{kBitmapFilter, QStringLiteral("Pictures (") +
                                         patterns.join(QLatin1Char(' ')) + QLatin1Char(')')};
  filters.append(perFormat);
  filters.append(kAllFilter);
  return filters;
}

namespace {

// Qt's save dialog takes a name in a folder that does not exist; this one
// refuses it and stays open, as the open dialog does for a missing file.
class SaveFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  // Returning without calling the base accept leaves exec() running, so the user can correct the
  // name. For /a/b/c.bmp with /a/b absent, the box names /a/b. A directory is left to the base
  // class, which enters it.
  void accept() override {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
      const QFileInfo info(files.first());
      if (!info.isDir() && !info.absoluteDir().exists()) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);  // the folder's name is text, not markup
        box.setText(tr("%1\nPath not found.\nPlease verify the correct path was given.")
                        .arg(QDir::toNativeSeparators(info.absolutePath())));
        box.exec();
        return;
      }
    }
    QFileDialog::accept();
  }
};

void Configure(QFileDialog& dialog, const QString& filter) {
  // Qt's own dialog, so the checks above apply on every desktop.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setNameFilters(QtFileDialogs::Filters());
  // Has to follow setNameFilters, because the filter is picked from that list.
  dialog.selectNameFilter(filter);
  dialog.selectFile(QString());  // every run starts with an empty name
}

// `filter` refers to the caller's remembered filter and changes only on acceptance, so a cancelled
// dialog keeps the earlier choice.
std::optional<std::string> Run(QFileDialog& dialog, QString& filter) {
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  filter = dialog.selectedNameFilter();
  return QFileInfo(dialog.selectedFiles().first()).absoluteFilePath().toStdString();
}

}  // namespace

std::optional<std::string> QtFileDialogs::RunOpen(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  Configure(dialog, openFilter_);
  return Run(dialog, openFilter_);
}

std::optional<std::vector<std::string>> QtFileDialogs::RunOpenFiles(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  Configure(dialog, openFilter_);
  // Not done through Run, which would return only the first of the files.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  openFilter_ = dialog.selectedNameFilter();
  std::vector<std::string> files;
  for (const QString& file : dialog.selectedFiles())
    files.push_back(QFileInfo(file).absoluteFilePath().toStdString());
  return files;
}

// Loops until the user cancels, picks a folder holding none of `names`, or agrees to replace those
// it holds. With names a.bmp and b.bmp and only b.bmp present, the question lists b.bmp alone.
std::optional<std::string> QtFileDialogs::RunFolder(QWidget* parent,
                                                    const std::vector<std::string>& names) {
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  for (;;) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QDir folder(dialog.selectedFiles().first());
    QStringList existing;
    for (const std::string& name : names) {
      const QString file = QString::fromStdString(name);
      if (folder.exists(file)) existing.append(file);
    }
    if (existing.isEmpty()) return folder.absolutePath().toStdString();
    // As the save dialog asks before it replaces a file.
    QMessageBox box(QMessageBox::Warning, dialog.windowTitle(), QString(),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(QObject::tr("%1 already holds %2.\nDo you want to replace them?")
                    .arg(QDir::toNativeSeparators(folder.absolutePath()), existing.join(", ")));
    // Any answer but Yes goes round the loop and opens the same dialog again.
    if (box.exec() == QMessageBox::Yes) return folder.absolutePath().toStdString();
  }
}

std::optional<std::string> QtFileDialogs::RunSave(QWidget* parent) {
  SaveFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // What a name without an extension is written as.
  const std::string_view suffix = InfoOf(FormatForWriting("")).extensions.front();
  // Qt appends this to a typed name that has no suffix.
  dialog.setDefaultSuffix(QString::fromLatin1(suffix.data(), static_cast<int>(suffix.size())));
  Configure(dialog, saveFilter_);
  return Run(dialog, saveFilter_);
}

}  // namespace sw
