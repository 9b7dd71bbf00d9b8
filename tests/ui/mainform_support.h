// A main window for tests: scripted file dialogs, commands that count their
// calls (and can be made to fail), and a way to load a source picture built
// in code; the same window with its real commands; fixture pictures.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/picture.h"
#include "platform/errorbox.h"
#include "platform/spinedit.h"
#include "support/error_boxes.h"
#include "support/pictures.h"
#include "support/scripted_dialogs.h"
#include "ui/swmain.h"

namespace swtest {

// A message text of the program (UTF-8) as Qt shows it.
inline QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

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
  ProbeForm() : TSwMainForm(std::make_unique<ScriptedFileDialogs>()) {}

  ScriptedFileDialogs& Scripted() { return static_cast<ScriptedFileDialogs&>(Dialogs()); }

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

// The window with its real commands and scripted file dialogs.
class SessionForm : public sw::TSwMainForm {
 public:
  SessionForm() : TSwMainForm(std::make_unique<ScriptedFileDialogs>()) {}

  ScriptedFileDialogs& Scripted() { return static_cast<ScriptedFileDialogs&>(Dialogs()); }

  // What Open and Paste do once they hold `picture`.
  void LoadPicture(sw::Picture&& picture) {
    ResetResults();
    ReplaceSource(std::move(picture));
    SourceChanged();
  }
};

// A picture that shows flips, shifts and red/blue swaps at a glance: a
// gradient ground, a red "F" on the left and a blue "J" on the right.
inline sw::Picture MakeLetterPicture(int width, int height) {
  sw::Picture picture(width, height);
  const auto in = [](int v, int from, int to) { return v >= from && v < to; };
  const int stroke = std::max(1, width / 16);
  const int bar = std::max(1, height / 12);
  const int top = height / 8;
  const int bottom = height - height / 8;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      sw::Colour c = static_cast<sw::Colour>(((40 + x * 3) % 200) | ((60 + y * 2) % 180) << 8 |
                                             ((90 + x + y) % 100) << 16);
      const int fx = width / 8;
      const bool f = in(y, top, bottom) &&
                     (in(x, fx, fx + stroke) || (in(y, top, top + bar) && in(x, fx, width / 2)) ||
                      (in(y, height / 2, height / 2 + bar) && in(x, fx, 3 * width / 8)));
      const int jx = 3 * width / 4;
      const bool j = (in(x, jx, jx + stroke) && in(y, top, 3 * height / 4)) ||
                     (in(y, 3 * height / 4 - bar, 3 * height / 4) && in(x, width / 2, jx + stroke));
      if (f) c = 0x001010E0;
      if (j) c = 0x00E01010;
      picture.WritePixel(x, y, c);
    }
  }
  return picture;
}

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
