// The system clipboard's picture, through Qt (X11 and Wayland alike).
#pragma once

#include "engine/picture.h"
#include "io/picturefile.h"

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

// The same at full depth: when the clipboard offers image/png that holds 16
// bits a channel or alpha, `out` takes it as it is (decoded by the program's
// own PNG reader, which keeps both); anything else is pasted as
// PasteClipboardPicture pastes it. The failures are the same.
void PasteClipboardFullPicture(AnyPicture& out);

// Copy for a picture of 16 bits or with alpha: offered as an image (8 bits,
// with alpha), as image/png holding the picture whole (16 bits and alpha
// kept), and as image/bmp of `display`, the opaque copy the window shows, as
// for any copied picture.
void CopyFullPictureToClipboard(const AnyPicture& picture, const Picture& display);

}  // namespace sw
