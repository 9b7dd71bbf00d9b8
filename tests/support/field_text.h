// Whether a numeric field shows its whole text, as the user sees it.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMargins>
#include <QPoint>

#include "platform/spinedit.h"

namespace swtest {

// Whether every character of the field's text is in view: the editor is
// painted (which is where QLineEdit scrolls a text that does not fit), then
// the positions under its first and last text pixels are read back.
inline ::testing::AssertionResult ShowsWholeText(sw::TSpinEdit& spin) {
  QLineEdit* editor = spin.Editor();
  editor->setCursorPosition(editor->text().size());  // where a new value leaves it
  editor->grab();
  const QMargins margins = editor->textMargins();
  const int left = margins.left() + 2, right = editor->width() - margins.right() - 3;
  const int y = editor->height() / 2;
  const int first = editor->cursorPositionAt(QPoint(left, y));
  const int last = editor->cursorPositionAt(QPoint(right, y));
  if (first != 0 || last != editor->text().size()) {
    return ::testing::AssertionFailure()
           << "\"" << editor->text().toStdString() << "\" shows positions " << first << " to "
           << last << " in " << editor->width() << " pixels";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace swtest
