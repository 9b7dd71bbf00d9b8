// Window and box titles show exactly the text given. Qt reads "[*]" in a
// title as the place of its "modified" marker and drops it from the shown
// title; a file name such as "x[*]y.bmp" would lose it.
#pragma once

#include <QString>

class QWidget;

namespace sw {

// `title` written so that Qt shows it as it is ("[*]" doubled, which Qt shows
// as one "[*]").
QString LiteralTitle(const QString& title);
// Sets the title `widget` shows to exactly `title`.
void SetLiteralWindowTitle(QWidget* widget, const QString& title);

}  // namespace sw
