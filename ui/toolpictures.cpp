/*
 * Draws the tool pictures and the program icon in code, so no image files are loaded. Each tool
 * picture is a grid of 16 strings whose letters FromGrid looks up in one palette; the icon is
 * painted with QPainter in colours that are also in that palette. IsPictureColour tests against
 * the same table, so a colour added to a drawing belongs in kPalette too.
 */
#include "ui/toolpictures.h"

#include <QPainter>
#include <QPixmap>
#include <array>

namespace sw {
namespace {

// `colour` is laid out as 0xAARRGGBB, as QImage::setPixel takes it for an ARGB32 image.
struct PaletteEntry {
  char key;
  QRgb colour;
};

// The VGA colours; '.' is transparent.
constexpr std::array<PaletteEntry, 16> kPalette = {{
    {'k', 0xff000000},
    {'m', 0xff800000},
    {'g', 0xff008000},
    {'o', 0xff808000},
    {'n', 0xff000080},
    {'p', 0xff800080},
    {'t', 0xff008080},
    {'a', 0xff808080},
    {'s', 0xffc0c0c0},
    {'r', 0xffff0000},
    {'l', 0xff00ff00},
    {'y', 0xffffff00},
    {'b', 0xff0000ff},
    {'f', 0xffff00ff},
    {'c', 0xff00ffff},
    {'w', 0xffffffff},
}};

using Grid = std::array<const char*, 16>;

// The image starts transparent and only letters found in the palette set a pixel, so '.' needs no
// entry. In kOpen, row 4 "kwyyyyk" gives black at x 0, white at 1, yellow at 2 to 5 and black at
// 6.
QImage FromGrid(const Grid& grid) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < 16; ++y) {
    const char* row = grid[y];
    // A row shorter than 16 letters ends at its zero byte and leaves the rest transparent.
    for (int x = 0; x < 16 && row[x] != '\0'; ++x) {
      for (const auto& entry : kPalette) {
        if (entry.key == row[x]) image.setPixel(x, y, entry.colour);
      }
    }
  }
  return image;
}

constexpr Grid kOpen = {{
    "................",
    "................",
    "................",
    ".kkkkk..........",
    "kwyyyyk.........",
    "kyyyyyykkkkkkk..",
    "kyyyyyyyyyyyyk..",
    "kyyyyyyyyyyyyk..",
    "kyyykkkkkkkkkkkk",
    "kyykoooooooooook",
    "kykoooooooooook.",
    "kkoooooooooook..",
    "kkkkkkkkkkkkk...",
    "................",
    "................",
    "................",
}};

constexpr Grid kSave = {{
    "................",
    ".kkkkkkkkkkkkkk.",
    ".knwwwwwwwwwwnk.",
    ".knwaaaaaaaawnk.",
    ".knwwwwwwwwwwnk.",
    ".knwaaaaaaaawnk.",
    ".knwwwwwwwwwwnk.",
    ".knnnnnnnnnnnnk.",
    ".knnnnnnnnnnnnk.",
    ".knnssssssssnnk.",
    ".knnsknsssssnnk.",
    ".knnsknsssssnnk.",
    ".knnsknsssssnnk.",
    "..knssssssssnnk.",
    "...kkkkkkkkkkkk.",
    "................",
}};

constexpr Grid kPaste = {{
    "..kkkkkkk....r..",
    "kkksssssskk..r..",
    "kookkkkkkok..r..",
    "koooooooook..r..",
    "koooooooookrrrrr",
    "koooooooook.rrr.",
    "koooooooook..r..",
    "kooooookkkkkkkk.",
    "kooooookwwwwwwk.",
    "kooooookwkkkkwk.",
    "kooooookwwwwwwk.",
    "kooooookwkkkwwk.",
    "kooooookwwwwwwk.",
    "kooooookwkkkkwk.",
    "kkkkkkkkwwwwwwk.",
    ".......kkkkkkkk.",
}};

constexpr Grid kCopy = {{
    "kkkkkkkk........",
    "kwwwwwwk........",
    "kwkkkkwk..r.....",
    "kwwwwwwk..rr....",
    "kwkkkwwkrrrrr...",
    "kwwwwwwk..rr....",
    "kwkkkkwk..r.....",
    "kwwwwwwk..kkkk..",
    "kwkkkwkkkksssskk",
    "kwwwwwkookkkkook",
    "kkkkkkkooooooook",
    "......kooooooook",
    "......kooooooook",
    "......kooooooook",
    "......kooooooook",
    "......kkkkkkkkkk",
}};

}  // namespace

QImage OpenPicture() {
  return FromGrid(kOpen);
}
QImage SavePicture() {
  return FromGrid(kSave);
}
QImage PastePicture() {
  return FromGrid(kPaste);
}
QImage CopyPicture() {
  return FromGrid(kCopy);
}

// `size` must be at least 2, since half of it is the step of both loops. At 32 the step is 16 and
// r is 4: nine diamonds centred at 0, 16 and 32 on each axis, those on the border cut off by the
// image's edge.
QImage ProgramIconPicture(int size) {
  // Four teal tiles, each carrying a quarter of the yellow diamond at each
  // corner, so that they meet in whole diamonds: a tile that repeats.
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(QColor(0xff008080));
  QPainter painter(&image);
  // Smoothed edges would mix in colours outside the palette.
  painter.setRenderHint(QPainter::Antialiasing, false);
  const int half = size / 2;
  const int r = size / 8;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xffffff00));
  for (int cy = 0; cy <= size; cy += half) {
    for (int cx = 0; cx <= size; cx += half) {
      const QPoint diamond[] = {{cx, cy - r}, {cx + r, cy}, {cx, cy + r}, {cx - r, cy}};
      painter.drawPolygon(diamond, 4);
    }
  }
  painter.setPen(QColor(0xff000080));
  painter.setBrush(Qt::NoBrush);
  painter.drawLine(half, 0, half, size - 1);
  painter.drawLine(0, half, size - 1, half);
  painter.setPen(QColor(0xff000000));
  // A one-pixel pen draws a rectangle one pixel larger than its given width and height, so size -
  // 1 puts the frame on the outermost pixels.
  painter.drawRect(0, 0, size - 1, size - 1);
  return image;
}

// Each size is drawn anew, not scaled, which keeps the lines one pixel wide. QPixmap needs the
// QGuiApplication to exist first.
QIcon ProgramIcon() {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(ProgramIconPicture(32)));
  icon.addPixmap(QPixmap::fromImage(ProgramIconPicture(16)));
  return icon;
}

bool IsPictureColour(QRgb colour) {
  // A fully transparent pixel passes whatever its other bits; a half transparent one fails, as
  // each palette entry is opaque.
  if (qAlpha(colour) == 0) return true;
  for (const auto& entry : kPalette) {
    if (entry.colour == colour) return true;
  }
  return false;
}

}  // namespace sw
