// The two file dialogs of the main window, behind a seam that tests answer.
//
// Both list "Bitmap Files (*.bmp)" and then "All Files (*.*)"; each remembers
// the entry selected when it was last confirmed and opens with an empty file
// name, the system's default title and folder. Open accepts only an existing
// file; Save adds ".bmp" to a name typed without an extension, asks before an
// existing file is replaced and requires that the folder exists.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <string>

class QWidget;

namespace sw {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The full path (UTF-8) the user confirmed, or nothing when cancelled.
  virtual std::optional<std::string> RunOpen(QWidget* parent) = 0;
  virtual std::optional<std::string> RunSave(QWidget* parent) = 0;
};

// The real dialogs (Qt's own widget dialogs, the same on every desktop).
class QtFileDialogs : public FileDialogs {
 public:
  std::optional<std::string> RunOpen(QWidget* parent) override;
  std::optional<std::string> RunSave(QWidget* parent) override;

  // The filter entry each dialog opens with next time.
  QString OpenFilter() const { return openFilter_; }
  QString SaveFilter() const { return saveFilter_; }

  static const QString kBitmapFilter;  // "Bitmap Files (*.bmp)"
  static const QString kAllFilter;     // "All Files (*)", shown as "All Files (*.*)"

 private:
  QString openFilter_ = kBitmapFilter;
  QString saveFilter_ = kBitmapFilter;
};

// Answers from a script, for tests: each call takes the next answer (nothing
// left = cancel) and counts itself.
class ScriptedFileDialogs : public FileDialogs {
 public:
  std::optional<std::string> RunOpen(QWidget*) override { return Next(openAnswers, openCalls); }
  std::optional<std::string> RunSave(QWidget*) override { return Next(saveAnswers, saveCalls); }

  std::deque<std::optional<std::string>> openAnswers;
  std::deque<std::optional<std::string>> saveAnswers;
  int openCalls = 0;
  int saveCalls = 0;

 private:
  static std::optional<std::string> Next(std::deque<std::optional<std::string>>& answers,
                                         int& calls) {
    ++calls;
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

}  // namespace sw
