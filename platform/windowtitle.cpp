/*
 * Turns a title into Qt's escaped form before setWindowTitle gets it, so "x[*]y" goes in as
 * "x[*][*]y".
 */
#include "platform/windowtitle.h"

#include <QWidget>

namespace sw {

QString LiteralTitle(const QString& title) {
  QString literal = title;
  literal.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  return literal;
}

void SetLiteralWindowTitle(QWidget* widget, const QString& title) {
  widget->setWindowTitle(LiteralTitle(title));
}

}  // namespace sw
