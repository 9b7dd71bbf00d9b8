// A main window for tests: scripted file dialogs, commands that count their
// calls (and can be made to fail), and a way to load a source picture built
// in code.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/picture.h"
#include "platform/errorbox.h"
#include "platform/filedialogs.h"
#include "platform/spinedit.h"
#include "ui/swmain.h"

namespace swtest {

// A source whose every pixel differs, so a wrong copy shows.
inline sw::Picture MakePicture(int width, int height) {
  sw::Picture picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.WritePixel(x, y, static_cast<sw::Colour>((x * 7 + y * 131) & 0xffffff));
  return picture;
}

class ProbeForm : public sw::TSwMainForm {
 public:
  ProbeForm() : TSwMainForm(std::make_unique<sw::ScriptedFileDialogs>()) {}

  sw::ScriptedFileDialogs& Scripted() { return static_cast<sw::ScriptedFileDialogs&>(Dialogs()); }

  void Execute1Click() override {
    ++executes;
    if (failExecute) throw sw::Error(*failExecute);
  }
  void Copy1Click() override { ++copies; }
  void Paste1Click() override { ++pastes; }

  // What Open and Paste do once they hold a picture.
  void LoadPicture(int width, int height) {
    ResetResults();
    ReplaceSource(MakePicture(width, height));
    SourceChanged();
  }

  using TSwMainForm::LoadSource;
  using TSwMainForm::ResetResults;
  using TSwMainForm::SaveDestination;

  int executes = 0;
  int copies = 0;
  int pastes = 0;
  std::optional<std::string> failExecute;
};

// Records every error box instead of showing it.
struct ErrorBoxRecorder {
  struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
  };
  ErrorBoxRecorder() {
    previous = sw::SetErrorBoxSink(
        [this](const QString& title, const QString& text, QMessageBox::Icon icon) {
          boxes.push_back({title, text, icon});
        });
  }
  ~ErrorBoxRecorder() { sw::SetErrorBoxSink(previous); }
  std::vector<Box> boxes;
  sw::ErrorBoxSink previous;
};

// Counts the change events of every numeric field, in the order they run.
struct ChangeLog {
  explicit ChangeLog(sw::TSwMainForm& form) {
    for (sw::TSpinEdit* field : {form.Ox, form.Oy, form.Sx, form.Sy, form.Mx, form.My, form.Dx,
                                 form.Dy, form.MaskSmooth}) {
      auto original = field->OnChange;
      field->OnChange = [this, original](sw::TSpinEdit* sender) {
        events.push_back(sender->objectName().toStdString());
        if (original) original(sender);
      };
    }
  }
  std::vector<std::string> events;
};

}  // namespace swtest
