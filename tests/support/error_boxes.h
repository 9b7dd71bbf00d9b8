// Error boxes recorded instead of shown, for tests of what a failure says.
#pragma once

#include <QMessageBox>
#include <QString>
#include <vector>

#include "platform/errorbox.h"

namespace swtest {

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

}  // namespace swtest
