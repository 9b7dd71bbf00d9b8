#include "ui/pictureview.h"

#include <QPaintEvent>
#include <QPainter>

#include "platform/qtpicture.h"

namespace sw {

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
  // Whatever the picture does not cover shows the page behind it.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PictureView::PictureChanged() {
  if (!picture_.IsEmpty()) resize(picture_.Width(), picture_.Height());
  update();
}

void PictureView::Empty() {
  picture_ = sw::Picture();
  update();
}

void PictureView::paintEvent(QPaintEvent* event) {
  if (picture_.IsEmpty()) return;
  const QRect area = event->rect() & QRect(0, 0, picture_.Width(), picture_.Height());
  if (area.isEmpty()) return;
  // Only the exposed part, straight from the picture's rows: no pixmap of
  // the whole picture, whatever its size.
  QPainter painter(this);
  DrawPicture(painter, area.topLeft(), picture_, area);
}

}  // namespace sw
