// An image view that owns one picture and paints it straight from the
// picture's memory: only the exposed part, wrapped without copying, so a
// picture tens of thousands of pixels across shows as readily as a small one.
//
// The view zooms and pans inside the scroll box that holds it: Ctrl + wheel
// and Ctrl + + / Ctrl + - zoom about the pointer, Ctrl + 0 fits the picture
// into the box, Ctrl + 1 shows it at 100 %; the wheel, the scroll bars and a
// drag with the middle button pan. Zoomed out it paints from reduced copies of
// the picture, built when first needed and kept until the picture changes.
// At 100 % it paints the picture's pixels exactly as they are.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <memory>
#include <vector>

#include "engine/picture.h"
#include "ui/perspective.h"

class QPainter;
class QScrollArea;

namespace sw {

class PictureView : public QWidget {
  Q_OBJECT

 public:
  explicit PictureView(QWidget* parent = nullptr);

  // The picture shown: the view's own, or one it was given to show.
  sw::Picture& Picture() { return *shown_; }
  const sw::Picture& Picture() const { return *shown_; }
  // Shows `picture`, owned elsewhere, in place of the view's own (null: the
  // view's own again) without a copy; the owner keeps it alive while it is
  // shown and calls PictureChanged after it changed. Empty() empties it.
  void ShowPicture(sw::Picture* picture);
  bool ShowsOwnPicture() const { return shown_ == &picture_; }

  // To be called after the picture was changed: a picture with pixels gives
  // the view its size (times the zoom); an empty one leaves the view at its
  // last size.
  void PictureChanged();
  // The view afterwards holds a new picture with no pixels and shows nothing.
  void Empty();

  // The zoom steps, smallest to largest; 1 is among them.
  static const std::vector<double>& ZoomSteps();
  static constexpr double kMinZoom = 1.0 / 64;
  static constexpr double kMaxZoom = 32.0;

  double Zoom() const { return zoom_; }
  // Sets the zoom (kept within the limits, and within what a widget can
  // measure for this picture), keeping the picture point under `anchor`
  // (a point of the scroll box's viewport) where it was.
  void SetZoom(double zoom, QPointF anchor);
  // One step up (steps > 0) or down the zoom steps, about `anchor`.
  void ZoomBy(int steps, QPointF anchor);
  // The whole picture as large as the scroll box shows it, scrolled home.
  void ZoomToFit();
  // 100 %, about the pointer when it is over the scroll box.
  void ZoomToActual();

  // An endless view shows its picture repeated across the whole scroll box,
  // beyond its own edges, as a wrapped canvas does: the picture is taken as
  // one period of the pattern, and a middle-button drag pans on past the
  // ends of the scroll bars.
  void SetEndless(bool endless);
  bool Endless() const { return endless_; }

  // Lines drawn over the picture at x = offsetX + k * periodX and y =
  // offsetY + k * periodY (picture pixels, every whole k, so an endless view
  // repeats them too); a period of 0 draws none along that axis. The Tile
  // page's seam lines. None at first.
  void SetGuides(int periodX, int offsetX, int periodY, int offsetY);

  // An endless view in perspective shows its pattern as a floor seen at a
  // grazing angle (ui/perspective.h) across the whole scroll box, at its
  // zoom and pan, with its guides; off at first.
  void SetPerspective(bool perspective);
  bool Perspective() const { return perspective_; }
  // One period of the pattern, from the picture's top-left corner (0 x 0:
  // the whole picture); the floor is made from that alone.
  void SetPatternPeriod(int width, int height);

  // The scroll box that holds the view, if any.
  QScrollArea* ScrollBox() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Level {
    QImage image;  // RGB32
  };

  QSize ZoomedSize() const;
  double MaxZoomForPicture() const;
  // Where the pointer is, in viewport coordinates; the viewport's centre when
  // the pointer is elsewhere.
  QPointF PointerAnchor() const;
  void AttachTo(QWidget* viewport);
  void DropCaches();
  void ZoomKeys();
  // Pans by `by` device pixels (positive: the picture moves right and down).
  void Pan(QPoint by);
  void WrapPhase();

  // Paints the part `area` (device coordinates of `painter`) of the picture
  // placed with its top-left corner at `origin` at the current zoom; an
  // endless view paints every repeat that meets `area`.
  void PaintArea(QPainter& painter, const QRect& area, QPointF origin);
  void PaintOnce(QPainter& painter, const QRect& area, QPointF origin);
  void PaintGuides(QPainter& painter, const QRect& area, QPointF origin);
  const QImage& ReducedCopy(int level);
  const QImage& PeriodImage();
  // Paints `area` (viewport coordinates, drawn at `offset` in `painter`)
  // of the floor.
  void PaintFloor(QPainter& painter, const QRect& area, QPoint offset);

  sw::Picture picture_;
  sw::Picture* shown_ = &picture_;
  bool perspective_ = false;
  int patternWidth_ = 0, patternHeight_ = 0;
  std::unique_ptr<FloorTexture> floor_;  // made when first painted
  QImage floorImage_;                    // the floor as last rendered
  struct FloorKey {
    QSize size;
    double zoom = 0, panX = 0, panY = 0;
    int guides[4] = {};
    bool operator==(const FloorKey&) const = default;
  } floorKey_;
  double zoom_ = 1.0;
  bool endless_ = false;
  int guidePeriodX_ = 0, guideOffsetX_ = 0, guidePeriodY_ = 0, guideOffsetY_ = 0;
  // Reduced copies: index 0 halves the picture, 1 quarters it, and so on.
  std::vector<QImage> levels_;
  // The picture at the current zoom, for repeating a small period.
  QImage period_;
  // The picture the caches were made from (its memory and size).
  const void* cachedPixels_ = nullptr;
  QSize cachedSize_;

  QWidget* viewport_ = nullptr;
  bool dragging_ = false;
  QPoint dragLast_;
  // Where an endless view's pattern stands against the view, in device
  // pixels within one period: a drag past the end of the scroll bars moves
  // the pattern on, as a wrapped canvas pans without end.
  QPointF phase_;
};

}  // namespace sw
