#include "ui/pictureview.h"

#include <QBrush>
#include <QColor>
#include <QCursor>
#include <QKeySequence>
#include <QList>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/qtpicture.h"

namespace sw {
namespace {

// Halves a picture by averaging 2 x 2 blocks (an odd last row or column
// averages with itself) into an RGB32 image. `row(y)` gives a row of 32-bit
// pixels with the three channels in bits 0..23: blue in the low byte (Qt's
// order) or, with kSwapRedBlue, red (the engine's order). A null image when Qt
// cannot allocate it.
template <bool kSwapRedBlue, class RowOf>
QImage Halve(int width, int height, RowOf row) {
  const int w = (width + 1) / 2;
  const int h = (height + 1) / 2;
  QImage half(w, h, QImage::Format_RGB32);
  if (half.isNull()) return half;
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* r0 = row(2 * y);
    const std::uint32_t* r1 = row(std::min(2 * y + 1, height - 1));
    auto* out = reinterpret_cast<std::uint32_t*>(half.scanLine(y));
    auto mix = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
      // Two channels a word, 16 bits apart: four bytes sum without carrying
      // into the next channel. Each channel becomes (sum + 2) / 4.
      std::uint32_t outer =
          (a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (d & 0x00FF00FFu);
      std::uint32_t middle =
          (a & 0x0000FF00u) + (b & 0x0000FF00u) + (c & 0x0000FF00u) + (d & 0x0000FF00u);
      outer = ((outer + 0x00020002u) >> 2) & 0x00FF00FFu;
      middle = ((middle + 0x00000200u) >> 2) & 0x0000FF00u;
      if constexpr (kSwapRedBlue) outer = ((outer >> 16) | (outer << 16)) & 0x00FF00FFu;
      return 0xFF000000u | outer | middle;
    };
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x)
      out[x] = mix(r0[2 * x], r0[2 * x + 1], r1[2 * x], r1[2 * x + 1]);
    if (pairs < w) out[pairs] = mix(r0[width - 1], r0[width - 1], r1[width - 1], r1[width - 1]);
  }
  return half;
}

bool IsWhole(double v) {
  return v == std::floor(v);
}

}  // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
  // Whatever the picture does not cover shows the page behind it.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  ZoomKeys();
}

const std::vector<double>& PictureView::ZoomSteps() {
  static const std::vector<double> steps = {
      1.0 / 64, 1.0 / 48, 1.0 / 32, 1.0 / 24, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6,
      1.0 / 4,  1.0 / 3,  1.0 / 2,  2.0 / 3,  1.0,      1.5,      2.0,     3.0,
      4.0,      6.0,      8.0,      12.0,     16.0,     24.0,     32.0};
  return steps;
}

void PictureView::ZoomKeys() {
  // Window shortcuts of the view itself: only the view on the shown page is
  // visible, so only its keys are live.
  auto zoomIn = [this] { ZoomBy(1, PointerAnchor()); };
  auto zoomOut = [this] { ZoomBy(-1, PointerAnchor()); };
  auto add = [this](const QList<QKeySequence>& keys, auto handler) {
    auto* shortcut = new QShortcut(this);
    shortcut->setKeys(keys);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, handler);
  };
  add({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)}, zoomIn);
  add({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, zoomOut);
  add({QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { ZoomToFit(); });
  add({QKeySequence(Qt::CTRL | Qt::Key_1)}, [this] { ZoomToActual(); });
}

QScrollArea* PictureView::ScrollBox() const {
  if (!viewport_) return nullptr;
  auto* box = qobject_cast<QScrollArea*>(viewport_->parentWidget());
  return box && box->viewport() == viewport_ ? box : nullptr;
}

void PictureView::PictureChanged() {
  DropCaches();
  if (!(*shown_).IsEmpty()) {
    zoom_ = std::min(zoom_, MaxZoomForPicture());
    resize(ZoomedSize());
    WrapPhase();
  }
  update();
  if (endless_ && viewport_) viewport_->update();
}

void PictureView::ShowPicture(sw::Picture* picture) {
  sw::Picture* shown = picture ? picture : &picture_;
  if (shown == shown_) return;
  if (picture) picture_ = sw::Picture();  // not held twice
  shown_ = shown;
  PictureChanged();
}

void PictureView::Empty() {
  *shown_ = sw::Picture();
  DropCaches();
  update();
  if (endless_ && viewport_) viewport_->update();
}

void PictureView::SetEndless(bool endless) {
  endless_ = endless;
  update();
  if (viewport_) viewport_->update();
}

QSize PictureView::ZoomedSize() const {
  auto side = [this](int pixels) {
    return std::max(1, static_cast<int>(std::ceil(pixels * zoom_ - 1e-6)));
  };
  return QSize(side((*shown_).Width()), side((*shown_).Height()));
}

double PictureView::MaxZoomForPicture() const {
  const int longest = std::max((*shown_).Width(), (*shown_).Height());
  if (longest <= 0) return kMaxZoom;
  // A widget measures at most QWIDGETSIZE_MAX pixels.
  return std::max(kMinZoom, std::min(kMaxZoom, double(QWIDGETSIZE_MAX) / longest));
}

QPointF PictureView::PointerAnchor() const {
  if (!viewport_) return QPointF(0, 0);
  const QPoint at = viewport_->mapFromGlobal(QCursor::pos());
  if (viewport_->rect().contains(at)) return at;
  return QRectF(viewport_->rect()).center();
}

void PictureView::SetZoom(double zoom, QPointF anchor) {
  zoom = std::clamp(zoom, kMinZoom, MaxZoomForPicture());
  if (zoom == zoom_) return;
  // The picture point under the anchor (the view sits at pos() in the
  // viewport: minus the scroll position, or at 0 when it fits).
  const QPointF under = (anchor - QPointF(pos())) / zoom_;
  // The pattern's phase scales with it, so the same scroll position keeps
  // the anchor of an endless view too.
  phase_ *= zoom / zoom_;
  zoom_ = zoom;
  WrapPhase();
  period_ = QImage();
  if (!(*shown_).IsEmpty()) resize(ZoomedSize());
  if (QScrollArea* box = ScrollBox()) {
    QScrollBar* h = box->horizontalScrollBar();
    QScrollBar* v = box->verticalScrollBar();
    if (!isVisible()) {
      // A hidden view's resize reaches the box later; give the bars the
      // range the box will give them, so the new position holds.
      const QSize room = box->maximumViewportSize();
      h->setRange(0, std::max(0, width() - room.width()));
      v->setRange(0, std::max(0, height() - room.height()));
    }
    h->setValue(static_cast<int>(std::lround(under.x() * zoom_ - anchor.x())));
    v->setValue(static_cast<int>(std::lround(under.y() * zoom_ - anchor.y())));
    box->viewport()->update();
  }
  update();
}

void PictureView::ZoomBy(int steps, QPointF anchor) {
  const std::vector<double>& table = ZoomSteps();
  double zoom = zoom_;
  // From a zoom between two steps (a fit), the first step is the next one
  // in that direction.
  for (; steps > 0; --steps) {
    auto next = std::upper_bound(table.begin(), table.end(), zoom * (1 + 1e-9));
    if (next == table.end()) break;
    zoom = *next;
  }
  for (; steps < 0; ++steps) {
    auto next = std::lower_bound(table.begin(), table.end(), zoom * (1 - 1e-9));
    if (next == table.begin()) break;
    zoom = *std::prev(next);
  }
  SetZoom(zoom, anchor);
}

void PictureView::Pan(QPoint by) {
  QScrollArea* box = ScrollBox();
  if (!box) return;
  QScrollBar* h = box->horizontalScrollBar();
  QScrollBar* v = box->verticalScrollBar();
  const QPoint was(h->value(), v->value());
  h->setValue(was.x() - by.x());
  v->setValue(was.y() - by.y());
  if (!endless_ || (*shown_).IsEmpty()) return;
  // What the bars could not take, the pattern takes.
  const QPoint scrolled = was - QPoint(h->value(), v->value());
  if (scrolled == by) return;
  phase_ += QPointF(by - scrolled);
  WrapPhase();
  update();
  viewport_->update();
}

void PictureView::WrapPhase() {
  const double pw = (*shown_).Width() * zoom_;
  const double ph = (*shown_).Height() * zoom_;
  if (pw <= 0 || ph <= 0) return;
  phase_.setX(phase_.x() - std::floor(phase_.x() / pw) * pw);
  phase_.setY(phase_.y() - std::floor(phase_.y() / ph) * ph);
  // At 100 % the pattern stands on whole pixels, so it is painted pixel for
  // pixel.
  if (zoom_ == 1.0) phase_ = QPointF(std::round(phase_.x()), std::round(phase_.y()));
}

void PictureView::ZoomToFit() {
  QScrollArea* box = ScrollBox();
  if (!box || (*shown_).IsEmpty()) return;
  const QSize room = box->maximumViewportSize();
  const double fit = std::min(double(room.width()) / (*shown_).Width(),
                              double(room.height()) / (*shown_).Height());
  SetZoom(fit, QPointF(0, 0));
  phase_ = QPointF();
  box->horizontalScrollBar()->setValue(0);
  box->verticalScrollBar()->setValue(0);
}

void PictureView::ZoomToActual() {
  SetZoom(1.0, PointerAnchor());
}

bool PictureView::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) AttachTo(parentWidget());
  return QWidget::event(event);
}

void PictureView::AttachTo(QWidget* viewport) {
  if (viewport_) viewport_->removeEventFilter(this);
  viewport_ = viewport;
  // The wheel, the middle button and (for an endless view) the painting of
  // the box around the view are handled at the viewport, which also gets
  // what the view leaves to its parent.
  if (viewport_) viewport_->installEventFilter(this);
}

bool PictureView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != viewport_) return QWidget::eventFilter(watched, event);
  QScrollArea* box = ScrollBox();
  if (!box) return false;
  switch (event->type()) {
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      if (!(wheel->modifiers() & Qt::ControlModifier)) return false;  // the box scrolls
      const int delta = wheel->angleDelta().y();
      if (delta != 0) ZoomBy(delta > 0 ? 1 : -1, wheel->position());
      wheel->accept();
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::MiddleButton) return false;
      dragging_ = true;
      dragLast_ = mouse->globalPosition().toPoint();
      viewport_->setCursor(Qt::ClosedHandCursor);
      mouse->accept();
      return true;
    }
    case QEvent::MouseMove: {
      if (!dragging_) return false;
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint at = mouse->globalPosition().toPoint();
      Pan(at - dragLast_);
      dragLast_ = at;
      mouse->accept();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!dragging_ || mouse->button() != Qt::MiddleButton) return false;
      dragging_ = false;
      viewport_->unsetCursor();
      mouse->accept();
      return true;
    }
    case QEvent::Paint: {
      if (!endless_ || (*shown_).IsEmpty()) return false;
      if (perspective_) {
        QPainter painter(viewport_);
        for (const QRect& part : static_cast<QPaintEvent*>(event)->region())
          PaintFloor(painter, part, QPoint(0, 0));
        return true;  // the view paints its own part the same way
      }
      // The repeats around the view; the view paints its own part.
      const QRegion around =
          static_cast<QPaintEvent*>(event)->region().subtracted(QRegion(geometry()));
      if (!around.isEmpty()) {
        QPainter painter(viewport_);
        for (const QRect& part : around) {
          PaintArea(painter, part, QPointF(pos()));
          PaintGuides(painter, part, QPointF(pos()));
        }
      }
      return true;
    }
    default:
      return false;
  }
}

void PictureView::paintEvent(QPaintEvent* event) {
  if ((*shown_).IsEmpty()) return;
  QPainter painter(this);
  if (perspective_ && endless_ && viewport_) {
    for (const QRect& part : event->region()) PaintFloor(painter, part.translated(pos()), -pos());
    return;
  }
  for (const QRect& part : event->region()) {
    PaintArea(painter, part, QPointF(0, 0));
    PaintGuides(painter, part, QPointF(0, 0));
  }
}

void PictureView::SetGuides(int periodX, int offsetX, int periodY, int offsetY) {
  guidePeriodX_ = std::max(periodX, 0);
  guideOffsetX_ = offsetX;
  guidePeriodY_ = std::max(periodY, 0);
  guideOffsetY_ = offsetY;
  update();
}

void PictureView::PaintGuides(QPainter& painter, const QRect& area, QPointF origin) {
  if (guidePeriodX_ == 0 && guidePeriodY_ == 0) return;
  // The lines stand where the picture is painted: an endless view's
  // pattern moves with its phase, and its repeats reach past the view.
  if (endless_) origin += phase_;
  // A dark line under a light dashed one: visible on any picture.
  const QPen under(QColor(0, 0, 0, 160), 0);
  QPen over(QColor(255, 64, 255), 0, Qt::DashLine);
  auto lines = [&](int period, int offset, double base, int from, int to, bool vertical) {
    if (period <= 0) return;
    const double step = period * zoom_;
    long long k =
        static_cast<long long>(std::floor((from - base) / step - double(offset) / period));
    for (;; ++k) {
      const double at = base + (offset + static_cast<double>(k) * period) * zoom_;
      if (at > to) break;
      if (at < from - step) continue;
      const int p = static_cast<int>(std::floor(at));
      for (const QPen& pen : {under, over}) {
        painter.setPen(pen);
        if (vertical) {
          painter.drawLine(p, area.top(), p, area.bottom());
        } else {
          painter.drawLine(area.left(), p, area.right(), p);
        }
      }
    }
  };
  painter.save();
  lines(guidePeriodX_, guideOffsetX_, origin.x(), area.left(), area.right(), true);
  lines(guidePeriodY_, guideOffsetY_, origin.y(), area.top(), area.bottom(), false);
  painter.restore();
}

void PictureView::SetPerspective(bool perspective) {
  if (perspective == perspective_) return;
  perspective_ = perspective;
  if (!perspective_) floor_.reset();
  floorKey_ = FloorKey();
  update();
  if (viewport_) viewport_->update();
}

void PictureView::SetPatternPeriod(int width, int height) {
  if (width == patternWidth_ && height == patternHeight_) return;
  patternWidth_ = width;
  patternHeight_ = height;
  floor_.reset();
  floorKey_ = FloorKey();
  update();
  if (viewport_) viewport_->update();
}

void PictureView::PaintFloor(QPainter& painter, const QRect& area, QPoint offset) {
  if (!viewport_) return;
  if (cachedPixels_ != shown_->Pixels() || cachedSize_ != QSize(shown_->Width(), shown_->Height()))
    DropCaches();
  if (!floor_) {
    floor_ = std::make_unique<FloorTexture>(*shown_, patternWidth_, patternHeight_);
    floorKey_ = FloorKey();
  }
  FloorView view;
  view.zoom = zoom_;
  view.periodX = guidePeriodX_;
  view.offsetX = guideOffsetX_;
  view.periodY = guidePeriodY_;
  view.offsetY = guideOffsetY_;
  // The front edge continues the flat page's bottom row.
  const QSize size = viewport_->size();
  const QPointF origin = QPointF(pos()) + phase_;
  view.panX = (size.width() / 2.0 - origin.x()) / zoom_;
  view.panY = (size.height() - origin.y()) / zoom_;
  const FloorKey key{size,
                     view.zoom,
                     view.panX,
                     view.panY,
                     {view.periodX, view.offsetX, view.periodY, view.offsetY}};
  if (!(key == floorKey_) || floorImage_.size() != size) {
    if (floorImage_.size() != size) floorImage_ = QImage(size, QImage::Format_RGB32);
    RenderFloor(*floor_, view, size.width(), size.height(),
                reinterpret_cast<std::uint32_t*>(floorImage_.bits()),
                static_cast<int>(floorImage_.bytesPerLine() / 4));
    floorKey_ = key;
  }
  painter.drawImage(area.topLeft() + offset, floorImage_, area);
}

void PictureView::DropCaches() {
  floor_.reset();
  floorKey_ = FloorKey();
  levels_.clear();
  period_ = QImage();
  cachedPixels_ = (*shown_).Pixels();
  cachedSize_ = QSize((*shown_).Width(), (*shown_).Height());
}

void PictureView::PaintArea(QPainter& painter, const QRect& area, QPointF origin) {
  if ((*shown_).IsEmpty() || area.isEmpty()) return;
  if (cachedPixels_ != (*shown_).Pixels() ||
      cachedSize_ != QSize((*shown_).Width(), (*shown_).Height()))
    DropCaches();
  if (!endless_) {
    PaintOnce(painter, area, origin);
    return;
  }
  origin += phase_;
  const double pw = (*shown_).Width() * zoom_;
  const double ph = (*shown_).Height() * zoom_;
  const auto first = [](int from, double at, double period) {
    return static_cast<long long>(std::floor((from - at) / period));
  };
  const long long i0 = first(area.left(), origin.x(), pw);
  const long long i1 = first(area.left() + area.width(), origin.x(), pw);
  const long long j0 = first(area.top(), origin.y(), ph);
  const long long j1 = first(area.top() + area.height(), origin.y(), ph);
  if ((i1 - i0 + 1) * (j1 - j0 + 1) > 16) {
    // Many small repeats: one picture of the period at this zoom, tiled.
    const QImage& period = PeriodImage();
    if (!period.isNull()) {
      painter.save();
      painter.setBrushOrigin(origin);
      painter.fillRect(area, QBrush(period));
      painter.restore();
      return;
    }
  }
  for (long long j = j0; j <= j1; ++j)
    for (long long i = i0; i <= i1; ++i)
      PaintOnce(painter, area, origin + QPointF(double(i) * pw, double(j) * ph));
}

void PictureView::PaintOnce(QPainter& painter, const QRect& area, QPointF origin) {
  const double z = zoom_;
  const QRectF placed(origin, QSizeF((*shown_).Width() * z, (*shown_).Height() * z));
  const QRect target = area & placed.toAlignedRect();
  if (target.isEmpty()) return;
  if (z == 1.0 && IsWhole(origin.x()) && IsWhole(origin.y())) {
    // 100 %: only the exposed part, straight from the picture's rows.
    const QPoint at = origin.toPoint();
    DrawPicture(painter, target.topLeft(), (*shown_), target.translated(-at));
    return;
  }
  // The reduced copy whose scale is the smallest at or above the zoom: it
  // never has fewer pixels than it paints, nor more than four times as many.
  const int level = z < 1 ? static_cast<int>(std::floor(std::log2(1 / z) + 1e-9)) - 1 : -1;
  const QImage* reduced = level >= 0 ? &ReducedCopy(level) : nullptr;
  if (reduced && reduced->isNull()) reduced = nullptr;  // none to be had: the picture itself

  const int w = reduced ? reduced->width() : (*shown_).Width();
  const int h = reduced ? reduced->height() : (*shown_).Height();
  const double sx = (*shown_).Width() * z / w;  // device pixels per pixel drawn
  const double sy = (*shown_).Height() * z / h;
  const QRectF wanted((target.left() - origin.x()) / sx, (target.top() - origin.y()) / sy,
                      target.width() / sx, target.height() / sy);
  // One pixel more on each side, so smoothing near the edge of the part reads
  // the right neighbours.
  const QRect source = wanted.toAlignedRect().adjusted(-1, -1, 1, 1) & QRect(0, 0, w, h);
  if (source.isEmpty()) return;

  painter.save();
  painter.setClipRect(target, Qt::IntersectClip);
  painter.translate(origin);
  painter.scale(sx, sy);
  // Enlarged, pixels stay sharp squares, which is how a seam is found.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, z < 1);
  if (reduced)
    painter.drawImage(source.topLeft(), *reduced, source);
  else
    DrawPicture(painter, source.topLeft(), (*shown_), source);
  painter.restore();
}

const QImage& PictureView::ReducedCopy(int level) {
  while (static_cast<int>(levels_.size()) <= level) {
    QImage next;
    if (levels_.empty()) {
      next = Halve<true>((*shown_).Width(), (*shown_).Height(), [this](int y) {
        return reinterpret_cast<const std::uint32_t*>((*shown_).Row(y));
      });
    } else {
      const QImage& last = levels_.back();
      if (last.isNull() || (last.width() == 1 && last.height() == 1)) {
        levels_.push_back(last);
        continue;
      }
      next = Halve<false>(last.width(), last.height(), [&last](int y) {
        return reinterpret_cast<const std::uint32_t*>(last.constScanLine(y));
      });
    }
    levels_.push_back(std::move(next));
  }
  return levels_[level];
}

const QImage& PictureView::PeriodImage() {
  const QSize size(std::max(1, static_cast<int>(std::lround((*shown_).Width() * zoom_))),
                   std::max(1, static_cast<int>(std::lround((*shown_).Height() * zoom_))));
  if (period_.size() != size) {
    period_ = QImage(size, QImage::Format_RGB32);
    if (period_.isNull()) return period_;
    period_.fill(Qt::black);
    QPainter painter(&period_);
    PaintOnce(painter, period_.rect(), QPointF(0, 0));
  }
  return period_;
}

}  // namespace sw
