// The system clipboard's picture, through Qt (X11 and Wayland alike).
#pragma once

#include "engine/picture.h"

namespace sw {

// `out` takes a copy of the picture on the clipboard: the clipboard's image,
// or else the first image/* entry that Qt can decode (BMP, PNG, ... as other
// programs offer them). The clipboard keeps its content. No picture there, or
// one without pixels: sw::Error("未対応のｸﾘｯﾌﾟﾎﾞｰﾄﾞ ﾃﾞｰﾀです"); `out` keeps what it
// held on every failure.
void PasteClipboardPicture(Picture& out);

// Empties the clipboard and puts a copy of `picture` there, offered as an
// image and as image/png and image/bmp data, so that other programs can paste
// it; the clipboard keeps its copy whatever later happens to `picture`. An
// empty picture changes nothing. Throws sw::Error("ｼｽﾃﾑ ﾘｿｰｽが足りません") when
// the copy cannot be allocated.
void CopyPictureToClipboard(const Picture& picture);

}  // namespace sw
