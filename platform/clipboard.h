// The system clipboard's picture, through Qt (X11 and Wayland alike).
#pragma once

#include "engine/picture.h"

namespace sw {

// `out` takes a copy of the picture on the clipboard: the image this program
// put there, or else the first full-size image/* entry that decodes (PNG,
// then BMP, then the others in the order offered; never an icon or cursor
// entry, which holds a smaller copy). Pictures decode up to what memory
// allows, not only up to Qt's default limit. The clipboard keeps its content.
// No picture there, none that decodes, or one without pixels:
// sw::Error("未対応のｸﾘｯﾌﾟﾎﾞｰﾄﾞ ﾃﾞｰﾀです"); `out` keeps what it held on every
// failure.
void PasteClipboardPicture(Picture& out);

// Empties the clipboard and puts a copy of `picture` there, offered as an
// image and as image/png and image/bmp data, so that other programs can paste
// it; the clipboard keeps its copy whatever later happens to `picture`. An
// empty picture changes nothing. Throws sw::Error("ｼｽﾃﾑ ﾘｿｰｽが足りません") when
// the copy cannot be allocated.
void CopyPictureToClipboard(const Picture& picture);

}  // namespace sw
