/*
 * Pushes a wait cursor onto Qt's override stack on construction and pops it on destruction, with
 * set_ recording whether there is a push to undo.
 */
#include "platform/busycursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace sw {

BusyCursor::BusyCursor() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  set_ = true;
}

BusyCursor::~BusyCursor() {
  if (set_) QGuiApplication::restoreOverrideCursor();
}

bool BusyCursor::Shown() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  return cursor != nullptr && cursor->shape() == Qt::WaitCursor;
}

}  // namespace sw
