// Pictures meet Qt here: the engine's colours are 0x00BBGGRR (red in the low
// byte, bits 24..31 zero), stored row after row with no padding.
//
// In memory (little-endian) such a colour is the bytes R, G, B, 0, which is
// QImage::Format_RGBX8888 with a 0 where Qt expects 255. Qt takes that byte
// as stored: painting a wrapped picture onto an opaque surface (RGB32, RGB888,
// RGBX8888 images; X11 window backing stores) and converting it to an opaque
// format (RGB32, RGB888) give the right colours, but painting it onto a surface
// with alpha (ARGB32_Premultiplied: Wayland backing stores, QImage targets)
// or converting it to a format with alpha gives transparent pixels.
// Views therefore draw pictures with DrawPicture, which is right on every
// surface, and WrapPicture is kept for reads and opaque conversions.
#pragma once

#include <QImage>

#include "engine/picture.h"

class QPainter;
class QPoint;
class QRect;

namespace sw {

// A QImage over the picture's own memory (no copy), Format_RGBX8888,
// read-only. Valid while the picture keeps its size and is alive; a null
// image for an empty picture. See above for what its X byte of 0 means.
QImage WrapPicture(const Picture& picture);

// Paints `source` (picture coordinates, clipped to the picture) with its
// top-left corner at `at`, opaque on any surface. Draws the picture's memory
// directly on RGB32 surfaces; elsewhere converts the rows in small strips, so
// it costs about one extra pass over the painted pixels.
void DrawPicture(QPainter& painter, const QPoint& at, const Picture& picture, const QRect& source);

// A deep copy as Format_RGB32 (opaque), for the clipboard and encoders; later
// changes of the picture do not reach it. A null image for an empty picture.
// Throws sw::Error("ｼｽﾃﾑ ﾘｿｰｽが足りません") when Qt cannot allocate the copy.
QImage PictureToQImage(const Picture& picture);

// The picture takes the image's size and colours: any format Qt holds
// (indexed with its palette, grey, 16-bit, float, with or without alpha).
// Alpha is dropped, not composited: each pixel keeps the colour it stores,
// un-premultiplied for premultiplied formats (a fully transparent premultiplied
// pixel has lost its colour and reads as black). Colour spaces are ignored.
// Every resulting colour has bits 24..31 zero. A null image gives an empty
// picture. When the picture cannot take the size (sw::Error "ｼｽﾃﾑ ﾘｿｰｽが足りません")
// it keeps what it held.
void QImageToPicture(const QImage& image, Picture& picture);

}  // namespace sw
