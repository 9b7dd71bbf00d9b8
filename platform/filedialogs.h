// The two file dialogs of the main window, behind a seam that tests answer
// (tests/support/scripted_dialogs.h).
//
// Both list "Bitmap Files (*.bmp)", then every picture format read
// ("Pictures (*.bmp *.png ...)" and one entry per format), and then
// "All Files (*)"; each remembers
// the entry selected when it was last confirmed and opens with an empty file
// name, the system's default title and folder. Open accepts only an existing
// file; Save adds ".bmp" to a name typed without an extension, asks before an
// existing file is replaced and requires that the folder exists.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace sw {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The full path (UTF-8) the user confirmed, or nothing when cancelled.
  virtual std::optional<std::string> RunOpen(QWidget* parent) = 0;
  virtual std::optional<std::string> RunSave(QWidget* parent) = 0;
  // The open dialog taking one file or several (a material's maps): the full
  // paths in the order the dialog gives them. By default the one file
  // RunOpen gives.
  virtual std::optional<std::vector<std::string>> RunOpenFiles(QWidget* parent) {
    std::optional<std::string> one = RunOpen(parent);
    if (!one) return std::nullopt;
    return std::vector<std::string>{std::move(*one)};
  }
  // An existing folder to write the files `names` into (asking before any
  // file of those names there is replaced); by default none (cancelled).
  virtual std::optional<std::string> RunFolder(QWidget*, const std::vector<std::string>& names) {
    (void)names;
    return std::nullopt;
  }
};

// The real dialogs (Qt's own widget dialogs, the same on every desktop).
class QtFileDialogs : public FileDialogs {
 public:
  std::optional<std::string> RunOpen(QWidget* parent) override;
  std::optional<std::string> RunSave(QWidget* parent) override;
  // Open's dialog and filters, several existing files allowed.
  std::optional<std::vector<std::string>> RunOpenFiles(QWidget* parent) override;
  std::optional<std::string> RunFolder(QWidget* parent,
                                       const std::vector<std::string>& names) override;

  // The filter entry each dialog opens with next time.
  QString OpenFilter() const { return openFilter_; }
  QString SaveFilter() const { return saveFilter_; }

  static const QString kBitmapFilter;  // "Bitmap Files (*.bmp)"
  static const QString kAllFilter;     // "All Files (*)": every name, with or without a dot
  // Every entry, in the dialogs' order.
  static QStringList Filters();

 private:
  QString openFilter_ = kBitmapFilter;
  QString saveFilter_ = kBitmapFilter;
};

}  // namespace sw
