// An image view that owns one picture and paints it straight from the
// picture's memory: only the exposed part, wrapped without copying, so a
// picture tens of thousands of pixels across shows as readily as a small one.
#pragma once

#include <QWidget>

#include "engine/picture.h"

namespace sw {

class PictureView : public QWidget {
  Q_OBJECT

 public:
  explicit PictureView(QWidget* parent = nullptr);

  sw::Picture& Picture() { return picture_; }
  const sw::Picture& Picture() const { return picture_; }

  // To be called after the picture was changed: a picture with pixels gives
  // the view its size; an empty one leaves the view at its last size.
  void PictureChanged();
  // The view afterwards holds a new picture with no pixels and shows nothing.
  void Empty();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  sw::Picture picture_;
};

}  // namespace sw
