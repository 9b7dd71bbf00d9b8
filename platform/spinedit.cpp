#include "platform/spinedit.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdlib>

namespace sw {
namespace {

// Width of the sunken border around the field and of the spin button column.
constexpr int kFrame = 2;
constexpr int kButtonWidth = 11;
// A held spin button repeats after the first pause, then after each short one.
constexpr int kFirstRepeatMs = 400;
constexpr int kNextRepeatMs = 100;

}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QWidget(parent) {
  editor_ = new QLineEdit(this);
  editor_->setObjectName(QStringLiteral("editor"));
  editor_->setFrame(false);
  // Read-only turns off typing, the editing actions of the context menu,
  // undo/redo, middle-button paste and drops in one go; the event filter
  // below refuses the keys explicitly so that refused characters beep.
  editor_->setReadOnly(true);
  editor_->setAcceptDrops(false);
  editor_->installEventFilter(this);
  // One tab stop: the editor takes the focus for the whole field.
  setFocusPolicy(Qt::StrongFocus);
  setFocusProxy(editor_);

  repeat_ = new QTimer(this);
  repeat_->setObjectName(QStringLiteral("repeat"));
  repeat_->setInterval(kFirstRepeatMs);
  connect(repeat_, &QTimer::timeout, this, &TSpinEdit::RepeatTick);

  UpdateText();
  UpdatePalette();
}

TSpinEdit::~TSpinEdit() = default;

void TSpinEdit::SetValue(int value) {
  SetClamped(value);
}

void TSpinEdit::SetMinValue(int value) {
  min_ = value;
  FitText();
}

void TSpinEdit::SetMaxValue(int value) {
  max_ = value;
  FitText();
}

void TSpinEdit::SetClamped(long long value) {
  // Lower bound first, then the upper one: when the bounds cross, MaxValue wins.
  if (value < min_) value = min_;
  if (value > max_) value = max_;
  const int next = static_cast<int>(value);
  if (next == value_) return;
  value_ = next;
  UpdateText();
  // A copy, so a handler may replace OnChange while it runs.
  if (auto handler = OnChange) handler(this);
}

void TSpinEdit::StepUp() {
  SetClamped(static_cast<long long>(value_) + increment_);
}

void TSpinEdit::StepDown() {
  SetClamped(static_cast<long long>(value_) - increment_);
}

void TSpinEdit::Step(Button button) {
  if (button == Button::Up) StepUp();
  if (button == Button::Down) StepDown();
}

void TSpinEdit::SetEnabled(bool on) {
  setEnabled(on);
}

void TSpinEdit::SetColor(TColor color) {
  color_ = color;
  UpdatePalette();
  update();
}

QString TSpinEdit::Text() const {
  return editor_->text();
}

QSize TSpinEdit::sizeHint() const {
  return QSize(49, 24);
}

QRect TSpinEdit::ButtonRect(Button button) const {
  const int inner = height() - 2 * kFrame;
  const int upHeight = inner / 2;
  const int x = width() - kFrame - kButtonWidth;
  if (button == Button::Up) return QRect(x, kFrame, kButtonWidth, upHeight);
  if (button == Button::Down) return QRect(x, kFrame + upHeight, kButtonWidth, inner - upHeight);
  return QRect();
}

QRect TSpinEdit::UpButtonRect() const {
  return ButtonRect(Button::Up);
}

QRect TSpinEdit::DownButtonRect() const {
  return ButtonRect(Button::Down);
}

TSpinEdit::Button TSpinEdit::ButtonAt(const QPoint& pos) const {
  if (ButtonRect(Button::Up).contains(pos)) return Button::Up;
  if (ButtonRect(Button::Down).contains(pos)) return Button::Down;
  return Button::None;
}

void TSpinEdit::UpdateText() {
  // No maximum length on the editor: QLineEdit would cut the text to it, and
  // a value is always shown with every digit.
  editor_->setText(QString::number(value_));
}

void TSpinEdit::FitText() {
  // QLineEdit keeps 2 pixels on either side of its text beyond the text
  // margins, and scrolls a text that needs more than its room (its width
  // plus one pixel for the caret), hiding the leading digits.
  constexpr int kLineEditMargin = 2;
  const QFont base = font();
  // The widest text a value of the range can have: as many of the font's
  // widest digit as the longer bound has digits, with its sign.
  const QString longest = QString::number(
      std::max(std::abs(static_cast<long long>(min_)), std::abs(static_cast<long long>(max_))));
  const bool sign = min_ < 0;
  const auto needs = [&](const QFont& f) {
    const QFontMetrics metrics(f);
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c)
      digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    return (sign ? metrics.horizontalAdvance(QLatin1Char('-')) : 0) +
           digit * static_cast<int>(longest.size()) + 1;
  };
  const int width = editor_->width();
  if (width <= 0) return;  // not laid out yet: fitted when it is

  QFont fitted = base;
  int margin = 0;  // added to QLineEdit's own margin, per side
  if (needs(base) > width - 2 * kLineEditMargin) {
    margin = -1;
    const int room = width - 2 * (kLineEditMargin + margin);
    if (needs(base) > room && room > 0) {
      int stretch = std::clamp(100 * room / needs(base), 1, 100);
      fitted.setStretch(stretch);
      while (stretch > 1 && needs(fitted) > room) fitted.setStretch(--stretch);
    }
  }
  editor_->setTextMargins(margin, 0, margin, 0);
  if (editor_->font() != fitted) editor_->setFont(fitted);
}

void TSpinEdit::UpdatePalette() {
  // The colour comes from Color alone, in every colour group, so a disabled
  // field can be in clWindow and an enabled one in clBtnFace if so told.
  const QPalette::ColorRole role = color_ == clWindow ? QPalette::Base : QPalette::Button;
  const QColor colour = palette().color(QPalette::Active, role);
  QPalette own;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    own.setColor(group, QPalette::Base, colour);
  editor_->setPalette(own);
}

void TSpinEdit::InitSpinOption(QStyleOptionSpinBox* option) const {
  option->initFrom(this);
  option->palette = editor_->palette();
  if (editor_->hasFocus()) option->state |= QStyle::State_HasFocus;
}

void TSpinEdit::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionSpinBox base;
  InitSpinOption(&base);

  QStyleOptionFrame frame;
  static_cast<QStyleOption&>(frame) = base;
  frame.rect = rect();
  frame.lineWidth = kFrame;
  frame.state |= QStyle::State_Sunken;
  painter.fillRect(rect(), base.palette.brush(QPalette::Active, QPalette::Base));
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);

  for (Button button : {Button::Up, Button::Down}) {
    QStyleOption option = base;
    option.palette = palette();
    option.rect = ButtonRect(button);
    const bool down = pressed_ == button && pressedOver_;
    option.state &= ~QStyle::State_HasFocus;
    option.state |= down ? (QStyle::State_Sunken | QStyle::State_On) : QStyle::State_Raised;
    style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &option, &painter, this);
    option.rect = option.rect.adjusted(2, 1, -2, -1);
    if (down) option.rect.translate(1, 1);
    style()->drawPrimitive(
        button == Button::Up ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &option,
        &painter, this);
  }
}

void TSpinEdit::resizeEvent(QResizeEvent*) {
  const QRect up = ButtonRect(Button::Up);
  editor_->setGeometry(
      QRect(kFrame, kFrame, std::max(0, up.left() - kFrame), std::max(0, height() - 2 * kFrame)));
  FitText();
}

void TSpinEdit::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled() || event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const Button button = ButtonAt(event->position().toPoint());
  if (button == Button::None) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  setFocus(Qt::MouseFocusReason);
  pressed_ = button;
  pressedOver_ = true;
  repeated_ = false;
  // A press from the window system shows in the application's button state;
  // then a release that went elsewhere (to a box that opened meanwhile) shows
  // there too. A press sent by code has no such state to check.
  buttonTracked_ = QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
  // The window's blocking by a modal box is told to the window only.
  watchedWindow_ = window();
  if (watchedWindow_) watchedWindow_->installEventFilter(this);
  repeat_->setInterval(kFirstRepeatMs);
  repeat_->start();
  update();
}

void TSpinEdit::mouseMoveEvent(QMouseEvent* event) {
  if (pressed_ == Button::None) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  const bool over = ButtonAt(event->position().toPoint()) == pressed_;
  if (over != pressedOver_) {
    pressedOver_ = over;
    update();
  }
}

void TSpinEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (pressed_ == Button::None || event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  const Button button = pressed_;
  const bool click = !repeated_ && ButtonAt(event->position().toPoint()) == button;
  StopRepeat();
  // The step comes last: its OnChange may do anything, even disable us.
  if (click) Step(button);
}

void TSpinEdit::RepeatTick() {
  if (pressed_ == Button::None ||
      (buttonTracked_ && !QGuiApplication::mouseButtons().testFlag(Qt::LeftButton))) {
    StopRepeat();
    return;
  }
  if (!repeated_) {
    repeated_ = true;
    repeat_->setInterval(kNextRepeatMs);
  }
  if (pressedOver_) Step(pressed_);
}

void TSpinEdit::StopRepeat() {
  repeat_->stop();
  repeat_->setInterval(kFirstRepeatMs);
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = nullptr;
  buttonTracked_ = false;
  if (pressed_ != Button::None) {
    pressed_ = Button::None;
    pressedOver_ = false;
    repeated_ = false;
    update();
  }
}

void TSpinEdit::hideEvent(QHideEvent* event) {
  StopRepeat();
  QWidget::hideEvent(event);
}

void TSpinEdit::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::EnabledChange:
      if (!isEnabled()) StopRepeat();
      update();
      break;
    case QEvent::PaletteChange:
      UpdatePalette();
      break;
    case QEvent::FontChange:
      FitText();
      break;
    case QEvent::ActivationChange:
      // The release of a held button goes to whichever window is active.
      if (!isActiveWindow()) StopRepeat();
      break;
    default:
      break;
  }
  QWidget::changeEvent(event);
}

void TSpinEdit::Refuse(bool beep) {
  if (!beep) return;
  ++beeps_;
  QApplication::beep();
}

bool TSpinEdit::FilterEditorKey(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      // One step per press, keyboard auto-repeat included.
      event->accept();
      Step(event->key() == Qt::Key_Up ? Button::Up : Button::Down);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      // The window's default and cancel buttons get these.
      event->ignore();
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
      return false;  // focus, caret and selection movement edit nothing
    case Qt::Key_Backspace:
      event->accept();
      Refuse(true);
      return true;
    case Qt::Key_Delete:
    case Qt::Key_Insert:
      // Delete, and cut or paste as Shift+Delete / Shift+Insert.
      if (event->matches(QKeySequence::Copy)) return false;
      event->accept();
      Refuse(false);
      return true;
    default:
      break;
  }
  if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) return false;
  for (auto key : {QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Undo, QKeySequence::Redo,
                   QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
                   QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine}) {
    if (event->matches(key)) {
      event->accept();
      Refuse(false);
      return true;
    }
  }
  const QString text = event->text();
  if (!text.isEmpty() && text.at(0).isPrint()) {
    event->accept();
    Refuse(true);
    return true;
  }
  // Function keys, bare modifiers and the like are not the field's: they go on
  // to the window.
  event->ignore();
  return true;
}

bool TSpinEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && watched != editor_) {
    // A modal box took over the window: the held button's release goes to it.
    if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowDeactivate)
      StopRepeat();
    return QWidget::eventFilter(watched, event);
  }
  if (watched != editor_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // A line edit claims Ctrl+C and friends before shortcuts see them; this
      // field claims nothing, so the window's shortcuts work while it has
      // the focus.
      event->ignore();
      return true;
    case QEvent::KeyPress:
      if (!isEnabled()) {
        event->ignore();
        return true;
      }
      return FilterEditorKey(static_cast<QKeyEvent*>(event));
    case QEvent::FocusOut:
      // A held button stops with the focus (a menu or box took it).
      StopRepeat();
      update();  // the frame shows the focus
      return QWidget::eventFilter(watched, event);
    case QEvent::FocusIn:
      update();
      return QWidget::eventFilter(watched, event);
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      event->ignore();
      return true;
    default:
      return QWidget::eventFilter(watched, event);
  }
}

}  // namespace sw
