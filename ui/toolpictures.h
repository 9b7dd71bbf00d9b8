// The program's own pictures: the four 16 x 16, 16-colour tool pictures and
// the program icon in 32 x 32 and 16 x 16, drawn in code.
#pragma once

#include <QIcon>
#include <QImage>

namespace sw {

QImage OpenPicture();   // an open folder
QImage SavePicture();   // a diskette
QImage PastePicture();  // a clipboard with an arrow to a page
QImage CopyPicture();   // a page with an arrow to a clipboard

// The program icon at 32 or 16 pixels: four tiles meeting without a seam.
QImage ProgramIconPicture(int size);
QIcon ProgramIcon();

// The 16 colours the pictures are drawn in (the standard VGA set).
bool IsPictureColour(QRgb colour);

}  // namespace sw
