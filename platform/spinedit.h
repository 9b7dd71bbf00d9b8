// The numeric field the window relies on: an edit box with spin buttons whose
// value changes only by the buttons, the Up/Down keys and code.
//
// Rules (QSpinBox breaks several of them, so it is not used):
//  1. every assignment of Value, and every step, is clamped to [MinValue, MaxValue];
//  2. setting MaxValue (or MinValue) changes only the bound: no clamp, no event;
//  3. every change of the value raises OnChange exactly once, synchronously,
//     inside the setter, also while the field is disabled;
//  4. no change, no event;
//  5. no typing: keys that would edit beep, Backspace/Delete/cut/paste change
//     nothing; the spin buttons and Up/Down step by Increment; a held spin
//     button repeats after 400 ms, then every 100 ms; a click steps once when
//     the button is released over it; the repeat stops when the left button
//     is no longer down (also when its release went elsewhere), when the
//     field loses the focus, and when the window is blocked by a modal box or
//     deactivated;
//  6. disabled means inert: no focus, no buttons, no keys;
//  7. MaxLength limits typing only: every digit of the value is shown.
//
// Every value between MinValue and MaxValue shows whole in the field's width:
// where the widest of them (a six-digit source size in a 49-pixel field)
// does not fit between the editor's usual 2-pixel text margins, the margins
// shrink to 1 pixel, and where that is not enough either, the digits are
// drawn condensed (font stretch) just enough to fit. The field's size, and
// the look of every field whose values fit, stay as they are.
//
// Choices of our own where the rules are silent:
//  - MinValue above MaxValue: MaxValue wins (the value never exceeds MaxValue,
//    which is the bound the window's consistency rules lean on);
//  - a spin button click steps once when released over the button, unless the
//    button was held long enough to repeat: then the release adds no step;
//    repeats step only while the pointer is over the pressed button;
//  - refused typed characters (and Backspace) beep; Delete, cut, paste,
//    undo and redo are refused silently;
//  - the window's shortcuts (Ctrl+C, Ctrl+V, ...) win over the field, and
//    Enter, Return and Escape pass on to the window;
//  - EditorEnabled is kept as a property only: no field of this program lets
//    the user type, so the editor is always read-only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QKeyEvent;
class QLineEdit;
class QStyleOptionSpinBox;
class QTimer;

namespace sw {

// The two system colours the window paints its fields in.
enum TColor { clWindow, clBtnFace };

class TSpinEdit : public QWidget {
  Q_OBJECT

 public:
  explicit TSpinEdit(QWidget* parent = nullptr);
  ~TSpinEdit() override;

  int Value() const { return value_; }
  void SetValue(int value);
  int MinValue() const { return min_; }
  void SetMinValue(int value);
  int MaxValue() const { return max_; }
  void SetMaxValue(int value);
  int Increment() const { return increment_; }
  void SetIncrement(int value) { increment_ = value; }
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int value) { maxLength_ = value; }
  bool EditorEnabled() const { return editorEnabled_; }
  void SetEditorEnabled(bool on) { editorEnabled_ = on; }
  bool Enabled() const { return isEnabled(); }
  void SetEnabled(bool on);
  TColor Color() const { return color_; }
  void SetColor(TColor color);

  // Raised once per change of Value, before the setter returns.
  std::function<void(TSpinEdit* sender)> OnChange;

  // One step up or down by Increment, as a spin button or arrow key makes it.
  void StepUp();
  void StepDown();

  // The text shown (all digits of the value, whatever MaxLength says).
  QString Text() const;
  // The editor inside, for focus and key tests.
  QLineEdit* Editor() const { return editor_; }
  // The held-button repeat timer, so tests can drive it without sleeping:
  // its interval is 400 ms before the first repeat and 100 ms after.
  QTimer* RepeatTimer() const { return repeat_; }
  // Where the spin buttons are, in this widget's coordinates.
  QRect UpButtonRect() const;
  QRect DownButtonRect() const;
  // How many refused keys have beeped so far.
  int BeepCount() const { return beeps_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  enum class Button { None, Up, Down };
  Button ButtonAt(const QPoint& pos) const;
  QRect ButtonRect(Button button) const;
  void InitSpinOption(QStyleOptionSpinBox* option) const;
  void SetClamped(long long value);
  void Step(Button button);
  void StopRepeat();
  bool FilterEditorKey(QKeyEvent* event);
  void Refuse(bool beep);
  void RepeatTick();
  void UpdateText();
  void UpdatePalette();
  void FitText();

  QLineEdit* editor_ = nullptr;
  QTimer* repeat_ = nullptr;
  Button pressed_ = Button::None;
  bool pressedOver_ = false;         // the pointer is over the pressed button
  bool repeated_ = false;            // the held button has repeated at least once
  bool buttonTracked_ = false;       // the press shows in the application's button state
  QPointer<QWidget> watchedWindow_;  // the window watched while a button is held
  int beeps_ = 0;
  int value_ = 0;
  int min_ = 0;
  int max_ = 0;
  int increment_ = 1;
  int maxLength_ = 0;
  bool editorEnabled_ = true;
  TColor color_ = clWindow;
};

}  // namespace sw
