// The numeric field: clamping, change events, no typing, stepping by keys and
// spin buttons, the held-button repeat, disabled fields, colour and focus.
#include "platform/spinedit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "support/field_text.h"

namespace sw {
namespace {

// A field set up as the window sets up its own, recording each change event
// with the value and the text the handler saw.
struct Field {
  TSpinEdit spin;
  std::vector<int> events;
  std::vector<QString> texts;

  // The bounds come before the value, because SetValue clamps to the bounds in force at that
  // moment. OnChange is set last, so the start value leaves both lists empty and a test sees just
  // the events it causes itself.
  Field(int min, int max, int value, int increment = 1) {
    spin.SetMinValue(min);
    spin.SetMaxValue(max);
    spin.SetIncrement(increment);
    spin.SetEditorEnabled(false);
    spin.SetMaxLength(4);
    spin.resize(49, 24);
    // Shown (though not on screen) so that it lays itself out as in a window.
    spin.setAttribute(Qt::WA_DontShowOnScreen);
    spin.show();
    spin.SetValue(value);
    spin.OnChange = [this](TSpinEdit* sender) {
      events.push_back(sender->Value());
      texts.push_back(sender->Text());
    };
  }
};

// Delivers a press and its release synchronously, so the effects can be checked as soon as this
// returns. The event goes straight to target, whether or not it has the focus.
void SendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             const QString& text = QString(), bool autoRepeat = false) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text, autoRepeat);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, autoRepeat);
  QApplication::sendEvent(target, &release);
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint pos,
               Qt::MouseButton button = Qt::LeftButton) {
  // Qt's convention for mouse events: a move names no changing button but lists the held one, and
  // a release names its button but no longer lists it as held.
  const Qt::MouseButton changed = type == QEvent::MouseMove ? Qt::NoButton : button;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
  QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), changed, held,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// Makes the repeat timer fire once, as the event loop would when it runs out.
void FireRepeat(TSpinEdit& spin) {
  QTimer* timer = spin.RepeatTimer();
  // A stopped timer has no valid id to send, so this has to be checked first. QTimer answers a
  // timer event that carries its own id by emitting timeout, which spares the tests the real wait
  // of 400 or 100 ms.
  ASSERT_TRUE(timer->isActive());
  QTimerEvent tick(timer->timerId());
  QCoreApplication::sendEvent(timer, &tick);
}

// --- Value, bounds and change events ---------------------------------------

enum class Op { Assign, StepUp, StepDown };

// One change to a fresh field and the value it must end on. arg counts for Op::Assign alone; the
// step rows carry a 0 there.
struct ValueCase {
  const char* name;
  int min, max, increment, start;
  Op op;
  int arg;
  int want;
};

TEST(TSpinEditValue, ChangesAreClampedAndRaiseOneEventOnlyWhenTheValueChanges) {
  // The rows cover inside, past and at each bound. With increment 5, 98 would step to 103 and is
  // cut to 100, and 2 would step to -3 and is cut to 0. At INT_MAX and INT_MIN the sum itself does
  // not fit in an int, so clamping after a plain addition would be too late.
  const ValueCase cases[] = {
      {"assign inside", 0, 100, 1, 50, Op::Assign, 70, 70},
      {"assign above max", 0, 100, 1, 50, Op::Assign, 150, 100},
      {"assign below min", 0, 100, 1, 50, Op::Assign, -5, 0},
      {"five digits into 9999", 1, 9999, 1, 1, Op::Assign, 12345, 9999},
      {"assign the same value", 0, 100, 1, 50, Op::Assign, 50, 50},
      {"assign above max while at max", 0, 100, 1, 100, Op::Assign, 101, 100},
      {"min = max, assign below", 7, 7, 1, 7, Op::Assign, 0, 7},
      {"min = max, assign above", 7, 7, 1, 7, Op::Assign, 9999, 7},
      {"min = max, step up", 7, 7, 1, 7, Op::StepUp, 0, 7},
      {"min = max, step down", 7, 7, 1, 7, Op::StepDown, 0, 7},
      {"step up", 0, 100, 1, 50, Op::StepUp, 0, 51},
      {"step down", 0, 100, 1, 50, Op::StepDown, 0, 49},
      {"step up by increment, cut at max", 0, 100, 5, 98, Op::StepUp, 0, 100},
      {"step down by increment, cut at min", 0, 100, 5, 2, Op::StepDown, 0, 0},
      {"step up at max", 0, 100, 1, 100, Op::StepUp, 0, 100},
      {"step down at min", 1, 100, 1, 1, Op::StepDown, 0, 1},
      {"step up at INT_MAX does not overflow", INT_MIN, INT_MAX, 1, INT_MAX, Op::StepUp, 0,
       INT_MAX},
      {"step down at INT_MIN does not overflow", INT_MIN, INT_MAX, 1, INT_MIN, Op::StepDown, 0,
       INT_MIN},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    Field f(c.min, c.max, c.start, c.increment);
    // Has to hold before the change: the check on events below decides by comparing want with
    // start.
    ASSERT_EQ(f.spin.Value(), c.start);
    switch (c.op) {
      case Op::Assign:
        f.spin.SetValue(c.arg);
        break;
      case Op::StepUp:
        f.spin.StepUp();
        break;
      case Op::StepDown:
        f.spin.StepDown();
        break;
    }
    EXPECT_EQ(f.spin.Value(), c.want);
    EXPECT_EQ(f.spin.Text(), QString::number(c.want));
    // What counts is the value after clamping: assigning 101 at the maximum of 100 ends on 100
    // again and must stay silent, although the argument differed.
    if (c.want == c.start) {
      EXPECT_TRUE(f.events.empty());
    } else {
      EXPECT_EQ(f.events, std::vector<int>{c.want});
    }
  }
}

TEST(TSpinEditValue, SettingABoundChangesNeitherValueNorRaisesAnEvent) {
  Field f(0, 100, 50);
  // The value 50 now lies outside 0..10 and is left there; a caller that wants it cut has to
  // assign it again.
  f.spin.SetMaxValue(10);
  EXPECT_EQ(f.spin.MaxValue(), 10);
  EXPECT_EQ(f.spin.Value(), 50);
  EXPECT_EQ(f.spin.Text(), "50");
  // This also puts the minimum, 60, above the maximum, 10, for a moment, which must not touch the
  // value either.
  f.spin.SetMinValue(60);
  EXPECT_EQ(f.spin.Value(), 50);
  EXPECT_TRUE(f.events.empty());

  // The next change is clamped to the bounds as they are now.
  f.spin.SetMinValue(0);
  // 50 - 1 = 49 is still above the maximum of 10, so a single step down lands on 10.
  f.spin.StepDown();
  EXPECT_EQ(f.spin.Value(), 10);
  EXPECT_EQ(f.events, std::vector<int>{10});
}

TEST(TSpinEditValue, CrossedBoundsLetMaxValueWin) {
  Field f(0, 100, 7);
  f.spin.SetMinValue(10);
  f.spin.SetMaxValue(5);
  // The minimum is 10 and the maximum 5, so the result fits a clamp that applies the minimum first
  // and the maximum last: 0 and 7 rise to 10 and are then cut to 5, and 20 is cut to 5 directly.
  for (int assigned : {0, 7, 20}) {
    f.spin.SetValue(assigned);
    EXPECT_EQ(f.spin.Value(), 5) << assigned;
  }
  f.spin.StepUp();
  f.spin.StepDown();
  EXPECT_EQ(f.spin.Value(), 5);
  // The first assignment moves 7 to 5 and raises the one event. The later assignments and both
  // steps end on 5 again.
  EXPECT_EQ(f.events, std::vector<int>{5});
}

TEST(TSpinEditValue, HandlerRunsInsideTheSetterAndSeesTheNewValueAndText) {
  Field f(0, 100, 50);
  std::vector<std::string> log;
  // Replaces the recording handler of Field, so the order is read from log and f.events stays
  // empty.
  f.spin.OnChange = [&](TSpinEdit* sender) {
    log.push_back("change " + std::to_string(sender->Value()) + " " + sender->Text().toStdString());
  };
  f.spin.SetValue(60);
  log.push_back("returned");
  EXPECT_EQ(log, (std::vector<std::string>{"change 60 60", "returned"}));
}

TEST(TSpinEditValue, NestedChangesRunDepthFirstBeforeTheSetterReturns) {
  // Like a region size that cuts the tile size, which cuts the shift.
  Field size(1, 100, 50), tile(1, 100, 40), shift(0, 100, 30);
  std::vector<std::string> log;
  size.spin.OnChange = [&](TSpinEdit* s) {
    log.push_back("size " + std::to_string(s->Value()));
    tile.spin.SetMaxValue(s->Value());
    // SetMaxValue leaves the value alone, so the handler has to cut it itself. That SetValue runs
    // the tile's handler to its end before this one goes on.
    if (tile.spin.Value() > s->Value()) tile.spin.SetValue(s->Value());
    log.push_back("size done");
  };
  tile.spin.OnChange = [&](TSpinEdit* s) {
    log.push_back("tile " + std::to_string(s->Value()));
    shift.spin.SetMaxValue(s->Value());
    if (shift.spin.Value() > s->Value()) shift.spin.SetValue(s->Value());
    log.push_back("tile done");
  };
  shift.spin.OnChange = [&](TSpinEdit* s) { log.push_back("shift " + std::to_string(s->Value())); };
  size.spin.SetValue(20);
  log.push_back("returned");
  // 50, 40 and 30 all come down to 20. Each \"done\" follows the inner field's lines, and
  // \"returned\" comes last: a delayed event would show up after it.
  EXPECT_EQ(log, (std::vector<std::string>{"size 20", "tile 20", "shift 20", "tile done",
                                           "size done", "returned"}));
}

TEST(TSpinEditValue, HandlerThatChangesItsOwnFieldRaisesOneMoreEvent) {
  Field f(0, 100, 5);
  f.spin.OnChange = [&](TSpinEdit* s) {
    f.events.push_back(s->Value());
    // The nested call raises the event for 7, and there the condition is false, which ends the
    // recursion. The field must keep 7 and not fall back to 9 when the outer SetValue resumes.
    if (s->Value() > 7) s->SetValue(7);
  };
  f.spin.SetValue(9);
  EXPECT_EQ(f.spin.Value(), 7);
  EXPECT_EQ(f.spin.Text(), "7");
  EXPECT_EQ(f.events, (std::vector<int>{9, 7}));
}

TEST(TSpinEditValue, AValueIsShownWithAllItsDigitsWhateverMaxLengthSays) {
  // Each value is longer than its maxLength; the sign counts too, so -1234 takes five places.
  // QLineEdit cuts a text that is longer than its own maximum, which is why the editor's text is
  // checked as well as Text().
  const struct {
    int maxLength, min, max, value;
  } cases[] = {{4, 1, 99999, 12345}, {4, -99999, 0, -1234}, {3, 0, 9999, 1000}, {1, 0, 99, 42}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Field f(c.min, c.max, c.min);
    f.spin.SetMaxLength(c.maxLength);
    f.spin.SetValue(c.value);
    EXPECT_EQ(f.spin.Text(), QString::number(c.value));
    EXPECT_EQ(f.spin.Editor()->text(), QString::number(c.value));
    EXPECT_EQ(f.spin.MaxLength(), c.maxLength);
  }
}

// In the window's font and the window's 49-pixel fields, whatever the bounds
// let a field hold: six digits (a 123456-pixel source), ten, the sign.
TEST(TSpinEditValue, EveryValueTheFieldCanHoldShowsWhole) {
  QFont font(QStringLiteral("Times New Roman"));
  font.setPixelSize(12);
  // The lowest int is written as -2147483647 - 1 because 2147483648 on its own does not fit in an
  // int. At eleven characters it is the longest text here.
  const struct {
    int min, max;
  } cases[] = {{0, 9999},       {0, 99999},           {1, 123456},    {0, 999999},
               {0, 2147483647}, {-2147483647 - 1, 0}, {-99999, 99999}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
    Field f(c.min, c.max, c.min);
    f.spin.setFont(font);
    for (int value : {c.min, c.max}) {
      f.spin.SetValue(value);
      EXPECT_TRUE(swtest::ShowsWholeText(f.spin));
    }
    // The text has to be made to fit; the field may not grow to make room for it.
    EXPECT_EQ(f.spin.size(), QSize(49, 24));
  }
  // Values that fit between the usual margins keep the usual look.
  Field small(0, 9999, 9999);
  small.spin.setFont(font);
  EXPECT_EQ(small.spin.Editor()->textMargins(), QMargins());
  EXPECT_EQ(small.spin.Editor()->font(), font);
  // A raised bound refits the field before a value needs it; a lowered one
  // gives the usual look back.
  small.spin.SetMaxValue(123456);
  small.spin.SetValue(123456);
  EXPECT_TRUE(swtest::ShowsWholeText(small.spin));
  // Lowering the bound leaves 123456 in the field, so the usual look is checked after 9999 has
  // been assigned.
  small.spin.SetMaxValue(9999);
  small.spin.SetValue(9999);
  EXPECT_EQ(small.spin.Editor()->textMargins(), QMargins());
  EXPECT_EQ(small.spin.Editor()->font(), font);
}

TEST(TSpinEditValue, FiveDigitsFitInTheFieldInTheWindowFont) {
  Field f(0, 99999, 88888);
  QFont font(QStringLiteral("Times New Roman"));
  font.setPixelSize(12);
  f.spin.setFont(font);
  // Read after setFont, since the text's width and the field's fitting both depend on the font.
  const QLineEdit* editor = f.spin.Editor();
  const QMargins margins = editor->textMargins();
  // QLineEdit keeps 2 pixels free on each side of its text.
  const int room = editor->contentsRect().width() - margins.left() - margins.right() - 4;
  // The advance is measured with the editor's own font, which the field may have changed from the
  // one given to it.
  EXPECT_LE(editor->fontMetrics().horizontalAdvance(f.spin.Text()), room);
}

// --- No typing ---------------------------------------------------------------

struct KeyCase {
  const char* name;
  int key;
  Qt::KeyboardModifiers modifiers;
  const char* text;
  bool beeps;
};

TEST(TSpinEditTyping, EditingKeysChangeNothingAndTypedCharactersBeep) {
  // Text alone does not decide the beep: Delete carries a character and stays silent, while
  // Ctrl+Backspace carries none and beeps.
  const KeyCase cases[] = {
      {"digit", Qt::Key_5, Qt::NoModifier, "5", true},
      {"letter", Qt::Key_A, Qt::NoModifier, "a", true},
      {"capital", Qt::Key_A, Qt::ShiftModifier, "A", true},
      {"minus", Qt::Key_Minus, Qt::NoModifier, "-", true},
      {"space", Qt::Key_Space, Qt::NoModifier, " ", true},
      {"keypad digit", Qt::Key_7, Qt::KeypadModifier, "7", true},
      {"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", true},
      {"Delete", Qt::Key_Delete, Qt::NoModifier, "\x7f", false},
      {"paste Ctrl+V", Qt::Key_V, Qt::ControlModifier, "\x16", false},
      {"paste Shift+Insert", Qt::Key_Insert, Qt::ShiftModifier, "", false},
      {"cut Ctrl+X", Qt::Key_X, Qt::ControlModifier, "\x18", false},
      {"cut Shift+Delete", Qt::Key_Delete, Qt::ShiftModifier, "", false},
      {"undo", Qt::Key_Z, Qt::ControlModifier, "\x1a", false},
      {"redo", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "\x1a", false},
      {"delete word", Qt::Key_Backspace, Qt::ControlModifier, "", true},
  };
  // 77 lies inside the field's range of 0..100, so a paste that got through would not be hidden by
  // clamping.
  QApplication::clipboard()->setText(QStringLiteral("77"));
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Field f(0, 100, 30);
    // With the whole text selected any edit at all would show.
    f.spin.Editor()->selectAll();
    // Compared as a difference, so the check covers this key alone and fails on a second beep as
    // well as on a missing one.
    const int beepsBefore = f.spin.BeepCount();
    SendKey(f.spin.Editor(), c.key, c.modifiers, QString::fromLatin1(c.text));
    EXPECT_EQ(f.spin.Text(), "30");
    EXPECT_EQ(f.spin.Value(), 30);
    EXPECT_TRUE(f.events.empty());
    EXPECT_EQ(f.spin.BeepCount() - beepsBefore, c.beeps ? 1 : 0);
  }
}

TEST(TSpinEditTyping, ContextMenuDropsAndInputMethodsChangeNothing) {
  QApplication::clipboard()->setText(QStringLiteral("77"));
  Field f(0, 100, 30);
  QLineEdit* editor = f.spin.Editor();
  editor->selectAll();

  // Whatever the editor's own context menu offers, none of it edits.
  std::unique_ptr<QMenu> menu(editor->createStandardContextMenu());
  for (QAction* action : menu->actions()) {
    // Set again for each action, because a copy would put the field's own 30 on the clipboard, and
    // pasting 30 over 30 would go unnoticed.
    QApplication::clipboard()->setText(QStringLiteral("77"));
    editor->selectAll();
    action->trigger();
    EXPECT_EQ(f.spin.Text(), "30") << action->text().toStdString();
  }

  QMimeData mime;
  mime.setText(QStringLiteral("42"));
  const QPointF at(editor->rect().center());
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor, &enter);
  EXPECT_FALSE(enter.isAccepted());
  // Sent although the enter was refused, to check that the drop itself has no effect either.
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor, &drop);
  EXPECT_EQ(f.spin.Text(), "30");

  // The empty first argument means that nothing is being composed; the commit string is the
  // finished text that an input method inserts without any key press.
  QInputMethodEvent compose(QString(), {});
  compose.setCommitString(QStringLiteral("9"));
  QApplication::sendEvent(editor, &compose);
  EXPECT_EQ(f.spin.Text(), "30");

  EXPECT_EQ(f.spin.Value(), 30);
  EXPECT_TRUE(f.events.empty());
}

// --- Arrow keys and spin buttons ---------------------------------------------

TEST(TSpinEditStep, UpAndDownKeysStepByIncrementOncePerPressAutoRepeatIncluded) {
  Field f(0, 100, 50, 5);
  QLineEdit* editor = f.spin.Editor();
  SendKey(editor, Qt::Key_Up);
  SendKey(editor, Qt::Key_Down);
  SendKey(editor, Qt::Key_Down, Qt::KeypadModifier);
  // Three auto-repeated presses must count as three steps: 45 goes to 50, 55 and 60.
  for (int i = 0; i < 3; ++i) SendKey(editor, Qt::Key_Up, Qt::NoModifier, QString(), true);
  EXPECT_EQ(f.events, (std::vector<int>{55, 50, 45, 50, 55, 60}));
  EXPECT_EQ(f.texts.back(), "60");
  EXPECT_EQ(f.spin.BeepCount(), 0);

  // Assigning 100 raises an event of its own, so the list is cleared before the key is tried at
  // the maximum.
  f.spin.SetValue(100);
  f.events.clear();
  SendKey(editor, Qt::Key_Up);
  EXPECT_EQ(f.spin.Value(), 100);
  EXPECT_TRUE(f.events.empty());
}

TEST(TSpinEditStep, AClickStepsOnceOnReleaseOverThePressedButton) {
  Field f(0, 100, 50);
  const QPoint up = f.spin.UpButtonRect().center();
  const QPoint down = f.spin.DownButtonRect().center();
  // The clicks below aim at the centres of the two buttons, which means something only if the
  // buttons overlap neither each other nor the editor, and lie inside the field.
  ASSERT_FALSE(f.spin.UpButtonRect().intersects(f.spin.DownButtonRect()));
  ASSERT_FALSE(f.spin.Editor()->geometry().intersects(f.spin.UpButtonRect()));
  ASSERT_TRUE(f.spin.rect().contains(f.spin.UpButtonRect()));
  ASSERT_TRUE(f.spin.rect().contains(f.spin.DownButtonRect()));

  // The rows share one field, so their order matters: up takes 50 to 51, and down then takes 51
  // back to 50. The rows with an empty list must leave the value alone.
  const struct {
    const char* name;
    QPoint press, release;
    Qt::MouseButton button;
    std::vector<int> events;
  } cases[] = {
      {"up", up, up, Qt::LeftButton, {51}},
      {"down", down, down, Qt::LeftButton, {50}},
      {"up, released over down", up, down, Qt::LeftButton, {}},
      {"down, released outside", down, QPoint(-10, 40), Qt::LeftButton, {}},
      {"right button", up, up, Qt::RightButton, {}},
      {"on the frame", QPoint(0, 0), QPoint(0, 0), Qt::LeftButton, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.events.clear();
    SendMouse(&f.spin, QEvent::MouseButtonPress, c.press, c.button);
    EXPECT_TRUE(f.events.empty()) << "a press alone does not step";
    SendMouse(&f.spin, QEvent::MouseButtonRelease, c.release, c.button);
    EXPECT_EQ(f.events, c.events);
    // Checked in each row, since a release away from the pressed button has to end the hold just
    // as one over it does.
    EXPECT_FALSE(f.spin.RepeatTimer()->isActive());
  }
}

TEST(TSpinEditStep, AHeldButtonRepeatsAfter400msThenEvery100ms) {
  Field f(0, 100, 50);
  QTimer* timer = f.spin.RepeatTimer();
  const QPoint up = f.spin.UpButtonRect().center();

  SendMouse(&f.spin, QEvent::MouseButtonPress, up);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 400);
  EXPECT_TRUE(f.events.empty());

  // The first tick both steps and shortens the interval from 400 to 100 ms; the later ticks keep
  // it at 100.
  FireRepeat(f.spin);
  EXPECT_EQ(f.events, std::vector<int>{51});
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 100);
  FireRepeat(f.spin);
  FireRepeat(f.spin);
  EXPECT_EQ(timer->interval(), 100);
  EXPECT_EQ(f.events, (std::vector<int>{51, 52, 53}));

  // Releasing after repeats adds no step of its own and stops the repeats.
  SendMouse(&f.spin, QEvent::MouseButtonRelease, up);
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(f.events, (std::vector<int>{51, 52, 53}));

  // The next press starts again with the long pause.
  SendMouse(&f.spin, QEvent::MouseButtonPress, f.spin.DownButtonRect().center());
  EXPECT_EQ(timer->interval(), 400);
  FireRepeat(f.spin);
  SendMouse(&f.spin, QEvent::MouseButtonRelease, f.spin.DownButtonRect().center());
  // The tick while Down is held takes 53 to 52, and the release after it adds nothing, as with Up.
  EXPECT_EQ(f.events, (std::vector<int>{51, 52, 53, 52}));
}

TEST(TSpinEditStep, RepeatsAtTheBoundChangeNothingAndRaiseNothing) {
  Field f(0, 100, 99);
  const QPoint up = f.spin.UpButtonRect().center();
  SendMouse(&f.spin, QEvent::MouseButtonPress, up);
  // This tick takes 99 to 100; the two after it find the value at the maximum. The timer keeps
  // running there, because FireRepeat fails on a stopped one.
  FireRepeat(f.spin);
  FireRepeat(f.spin);
  FireRepeat(f.spin);
  SendMouse(&f.spin, QEvent::MouseButtonRelease, up);
  EXPECT_EQ(f.spin.Value(), 100);
  EXPECT_EQ(f.events, std::vector<int>{100});
}

TEST(TSpinEditStep, RepeatsStepOnlyWhileThePointerIsOverTheHeldButton) {
  Field f(0, 100, 50);
  const QPoint up = f.spin.UpButtonRect().center();
  SendMouse(&f.spin, QEvent::MouseButtonPress, up);
  SendMouse(&f.spin, QEvent::MouseMove, QPoint(-10, -10));
  // Outside the button the tick passes without a step but leaves the timer active, so that moving
  // back in resumes the repeat without a new press.
  FireRepeat(f.spin);
  EXPECT_TRUE(f.events.empty());
  SendMouse(&f.spin, QEvent::MouseMove, up);
  FireRepeat(f.spin);
  EXPECT_EQ(f.events, std::vector<int>{51});
  // The release is over the pressed button, but a repeat has already stepped, so it does not count
  // as a click.
  SendMouse(&f.spin, QEvent::MouseButtonRelease, up);
  EXPECT_EQ(f.events, std::vector<int>{51});
}

// --- Disabled fields ---------------------------------------------------------

TEST(TSpinEditDisabled, CodeChangesStillFollowTheRulesAndRaiseEvents) {
  Field f(0, 100, 50);
  f.spin.SetEnabled(false);
  EXPECT_FALSE(f.spin.Enabled());
  f.spin.SetValue(150);  // clamped
  f.spin.StepDown();
  f.spin.SetMaxValue(10);  // the bound only
  // 150 was cut to 100 and the step made it 99, which stays although the maximum is now 10. The
  // next step up would give 100 and is cut to 10, so stepping up lowers the value here.
  EXPECT_EQ(f.spin.Value(), 99);
  f.spin.StepUp();  // clamped to the lowered bound
  EXPECT_EQ(f.events, (std::vector<int>{100, 99, 10}));
  EXPECT_EQ(f.texts, (std::vector<QString>{"100", "99", "10"}));
}

TEST(TSpinEditDisabled, KeysAndSpinButtonsDoNothing) {
  Field f(0, 100, 50);
  f.spin.SetEnabled(false);
  EXPECT_FALSE(f.spin.Editor()->isEnabled());
  // The events are sent to the editor and the field directly, past the focus, so being skipped by
  // Tab is not what makes them harmless.
  SendKey(f.spin.Editor(), Qt::Key_Up);
  SendKey(f.spin.Editor(), Qt::Key_5, Qt::NoModifier, "5");
  const QPoint up = f.spin.UpButtonRect().center();
  SendMouse(&f.spin, QEvent::MouseButtonPress, up);
  EXPECT_FALSE(f.spin.RepeatTimer()->isActive());
  SendMouse(&f.spin, QEvent::MouseButtonRelease, up);
  EXPECT_EQ(f.spin.Value(), 50);
  EXPECT_EQ(f.spin.Text(), "50");
  EXPECT_TRUE(f.events.empty());
  // The same digit beeps in an enabled field; a disabled one has to stay silent.
  EXPECT_EQ(f.spin.BeepCount(), 0);
}

TEST(TSpinEditDisabled, DisablingWhileAButtonIsHeldStopsTheRepeat) {
  Field f(0, 100, 50);
  const QPoint up = f.spin.UpButtonRect().center();
  SendMouse(&f.spin, QEvent::MouseButtonPress, up);
  ASSERT_TRUE(f.spin.RepeatTimer()->isActive());
  f.spin.SetEnabled(false);
  EXPECT_FALSE(f.spin.RepeatTimer()->isActive());
  // Enabled again before the release, so the release does reach a working field. It must not count
  // as a click, which means that disabling has to forget the press and not just stop the timer.
  f.spin.SetEnabled(true);
  SendMouse(&f.spin, QEvent::MouseButtonRelease, up);
  EXPECT_TRUE(f.events.empty());
}

// --- Colour ------------------------------------------------------------------

TEST(TSpinEditColor, TheEditorBackgroundFollowsColorWhetherEnabledOrNot) {
  const QPalette app = QApplication::palette();
  const QColor window = app.color(QPalette::Active, QPalette::Base);
  const QColor face = app.color(QPalette::Active, QPalette::Button);
  // If the palette had the same colour for both roles, the checks below could not tell which one
  // was used.
  ASSERT_NE(window, face);
  const struct {
    bool enabled;
    TColor color;
    QColor want;
  } cases[] = {{true, clWindow, window},
               {false, clBtnFace, face},
               {false, clWindow, window},
               {true, clBtnFace, face}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.enabled ? "enabled " : "disabled ") +
                 (c.color == clWindow ? "clWindow" : "clBtnFace"));
    Field f(0, 100, 1);
    f.spin.SetEnabled(c.enabled);
    f.spin.SetColor(c.color);
    EXPECT_EQ(f.spin.Color(), c.color);
    const QLineEdit* editor = f.spin.Editor();
    // Qt picks the group by the widget's state, Disabled for a disabled one and Inactive in a
    // window that is not active, so the colour has to be set in all three.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      EXPECT_EQ(editor->palette().color(group, editor->backgroundRole()), c.want) << group;
    // And that is what ends up on screen, right of the text.
    const QImage image = f.spin.grab().toImage();
    // geometry() is relative to the editor's parent.
    const QRect box = editor->geometry();
    EXPECT_EQ(image.pixelColor(box.right() - 2, box.center().y()), c.want);
  }
}

// --- Focus and the window's keys ---------------------------------------------

// A window with a button on either side of the field.
struct FocusWindow {
  // Declared first because the three widgets are created with it as their parent. It also deletes
  // them, so the plain pointers need no clean-up.
  QWidget window;
  QPushButton* before = new QPushButton(QStringLiteral("before"), &window);
  TSpinEdit* spin = new TSpinEdit(&window);
  QPushButton* after = new QPushButton(QStringLiteral("after"), &window);

  FocusWindow() {
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(spin);
    layout->addWidget(after);
    spin->SetMaxValue(100);
    spin->SetEditorEnabled(false);
  }
  // Waits until the window is active, since a widget gets the keyboard focus only in an active
  // window. Returns false if that does not happen in time.
  bool Show() {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
  }
  // Needs a widget with the focus to start from, and returns the one that has it after the key.
  QWidget* Tab() {
    SendKey(QApplication::focusWidget(), Qt::Key_Tab);
    return QApplication::focusWidget();
  }
};

TEST(TSpinEditFocus, AnEnabledFieldIsOneTabStopAndADisabledOneIsSkipped) {
  FocusWindow w;
  ASSERT_TRUE(w.Show());
  w.before->setFocus();
  // The focus lands on the editor inside the field, and the next Tab leaves the field: its spin
  // buttons are no stops of their own.
  EXPECT_EQ(w.Tab(), w.spin->Editor());
  EXPECT_EQ(w.Tab(), w.after);

  w.spin->SetEnabled(false);
  w.before->setFocus();
  EXPECT_EQ(w.Tab(), w.after);
  // Setting the focus from code must not get into the disabled field either.
  w.spin->setFocus();
  EXPECT_FALSE(w.spin->Editor()->hasFocus());
}

TEST(TSpinEditFocus, PressingASpinButtonFocusesTheField) {
  FocusWindow w;
  ASSERT_TRUE(w.Show());
  w.before->setFocus();
  SendMouse(w.spin, QEvent::MouseButtonPress, w.spin->UpButtonRect().center());
  // Checked between press and release: the press alone has to move the focus, while the step from
  // 0 to 1 waits for the release.
  EXPECT_TRUE(w.spin->Editor()->hasFocus());
  SendMouse(w.spin, QEvent::MouseButtonRelease, w.spin->UpButtonRect().center());
  EXPECT_EQ(w.spin->Value(), 1);
}

// --- A held spin button whose release goes elsewhere -------------------------

// The field in an active window, Down held (a press from the window system
// where `real`, one sent by code otherwise) and repeating.
struct HeldDown {
  FocusWindow w;
  std::vector<int> events;

  // Returns true once the hold has repeated for the first time, from 50 to 49, and is still
  // running. The value is set before the handler, so events starts with that step. Callers have to
  // ASSERT the result, since the checks in ExpectStopped build on it.
  bool Hold(bool real) {
    if (!w.Show()) return false;
    w.spin->SetValue(50);
    w.spin->OnChange = [this](TSpinEdit* sender) { events.push_back(sender->Value()); };
    const QPoint down = w.spin->DownButtonRect().center();
    // A press through the window handle also updates QGuiApplication::mouseButtons(), while an
    // event sent straight to the widget does not. The repeat has to run in both cases, so a press
    // by code may not be stopped just because no button is reported down.
    if (real) {
      QTest::mousePress(w.window.windowHandle(), Qt::LeftButton, {},
                        w.spin->mapTo(&w.window, down));
    } else {
      SendMouse(w.spin, QEvent::MouseButtonPress, down);
    }
    FireRepeat(*w.spin);
    return w.spin->RepeatTimer()->isActive() && events == std::vector<int>{49};
  }
  // After the release went elsewhere: no further step, ever.
  void ExpectStopped() {
    EXPECT_FALSE(w.spin->RepeatTimer()->isActive());
    // FireRepeat fails on a stopped timer, so it is called only if the check above has already
    // failed; the ticks then show whether the value would go on changing as well.
    if (w.spin->RepeatTimer()->isActive()) {
      FireRepeat(*w.spin);
      FireRepeat(*w.spin);
    }
    EXPECT_EQ(events, std::vector<int>{49});
    EXPECT_EQ(w.spin->Value(), 49);
  }
};

// Another widget takes the mouse (as a menu or box does) and gets the
// release: the button is no longer down, and the field must see that.
TEST(TSpinEditHeld, StopsWhenTheLeftButtonIsNoLongerDown) {
  HeldDown held;
  ASSERT_TRUE(held.Hold(true));
  ASSERT_TRUE(QGuiApplication::mouseButtons().testFlag(Qt::LeftButton));
  // The grab sends the release to this button and not to the field, which therefore gets no mouse
  // event that ends the hold.
  held.w.after->grabMouse();
  QTest::mouseRelease(held.w.window.windowHandle(), Qt::LeftButton, {},
                      held.w.after->geometry().center());
  held.w.after->releaseMouse();
  ASSERT_FALSE(QGuiApplication::mouseButtons().testFlag(Qt::LeftButton));
  // The timer may still be running here, because the field can learn of the release at its next
  // tick. That tick has to stop the repeat without stepping, so the value stays 49.
  if (held.w.spin->RepeatTimer()->isActive()) FireRepeat(*held.w.spin);
  held.ExpectStopped();
}

TEST(TSpinEditHeld, StopsWhenTheFieldLosesTheFocus) {
  HeldDown held;
  ASSERT_TRUE(held.Hold(false));
  // The press gave the field the focus. Without it, moving the focus to the other button would
  // take nothing away from the field.
  ASSERT_TRUE(held.w.spin->Editor()->hasFocus());
  held.w.after->setFocus(Qt::OtherFocusReason);
  held.ExpectStopped();
}

// The case: a message box opens while the button is held.
TEST(TSpinEditHeld, StopsWhenAModalBoxBlocksTheWindow) {
  for (bool real : {false, true}) {
    SCOPED_TRACE(real ? "pressed through the window system" : "pressed by code");
    HeldDown held;
    ASSERT_TRUE(held.Hold(real));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Seamwright"), QStringLiteral("x"),
                    QMessageBox::Ok, &held.w.window);
    box.setWindowModality(Qt::ApplicationModal);
    // show() returns at once, where exec() would wait for the box to close. The check follows with
    // no events processed in between, so the repeat has to be stopped by the time the box is
    // shown.
    box.show();
    held.ExpectStopped();
    box.accept();
    // Ends the press for the window system too; otherwise the left button would still be reported
    // as down in the tests that follow.
    if (real) QTest::mouseRelease(box.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
  }
}

TEST(TSpinEditHeld, StopsWhenTheWindowIsDeactivated) {
  HeldDown held;
  ASSERT_TRUE(held.Hold(false));
  QWidget other;
  other.resize(50, 50);
  other.show();
  other.activateWindow();
  // Waiting runs the event loop, which lets the first window learn that it is no longer the active
  // one.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  held.ExpectStopped();
}

// A window whose keyboard handler records the keys that reach it.
class KeyWindow : public QMainWindow {
 public:
  std::vector<int> keys;

 protected:
  // Does not call the base class. A key event arrives here when the focused widget has ignored it
  // and Qt passes it up through the parents.
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

TEST(TSpinEditFocus, TheWindowsShortcutsAndEnterReachTheWindowWhileTheFieldHasFocus) {
  KeyWindow window;
  auto* central = new QWidget(&window);
  auto* spin = new TSpinEdit(central);
  auto* plain = new QLineEdit(central);
  plain->move(0, 40);
  spin->setGeometry(0, 0, 49, 24);
  spin->SetMaxValue(100);
  spin->SetValue(30);
  window.setCentralWidget(central);

  const struct {
    const char* name;
    QKeySequence shortcut;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
  } cases[] = {
      {"paste", QKeySequence(Qt::CTRL | Qt::Key_V), Qt::Key_V, Qt::ControlModifier, "\x16"},
      {"copy", QKeySequence(Qt::CTRL | Qt::Key_C), Qt::Key_C, Qt::ControlModifier, "\x03"},
      {"return", QKeySequence(Qt::Key_Return), Qt::Key_Return, Qt::NoModifier, "\r"}};
  // Sized before the actions are connected, one counter for each row. The lambdas hold a reference
  // to the vector and their own copy of i, so the vector must outlive the key presses.
  std::vector<int> triggered(std::size(cases), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto* action = new QAction(&window);
    action->setShortcut(cases[i].shortcut);
    QObject::connect(action, &QAction::triggered, [&triggered, i] { ++triggered[i]; });
    window.addAction(action);
  }
  window.show();
  window.activateWindow();
  // These shortcuts have Qt's default context, the window, so they work only while it is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // A plain line edit swallows Ctrl+C: the field must not.
  plain->setFocus();
  ASSERT_TRUE(plain->hasFocus());
  SendKey(plain, Qt::Key_C, Qt::ControlModifier, "\x03");
  // Index 1 is the copy row. The zero also matters further down, where the same counter has to
  // reach exactly 1.
  ASSERT_EQ(triggered[1], 0) << "this check no longer detects a swallowed shortcut";

  spin->setFocus();
  ASSERT_TRUE(spin->Editor()->hasFocus());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    SendKey(spin->Editor(), cases[i].key, cases[i].modifiers, QString::fromLatin1(cases[i].text));
    // Exactly one: 0 would mean that the field kept the key for itself, 2 that it was handled
    // twice.
    EXPECT_EQ(triggered[i], 1);
  }
  EXPECT_EQ(spin->Value(), 30);
  EXPECT_EQ(spin->Text(), "30");

  // Without a shortcut of the window's, Enter goes on to the window itself.
  for (QAction* action : window.actions()) window.removeAction(action);
  SendKey(spin->Editor(), Qt::Key_Return, Qt::NoModifier, "\r");
  SendKey(spin->Editor(), Qt::Key_Enter, Qt::KeypadModifier, "\r");
  // The main Enter key and the one on the keypad have different codes, and both must get through,
  // in order.
  EXPECT_EQ(window.keys, (std::vector<int>{Qt::Key_Return, Qt::Key_Enter}));
  // Passing Enter on must not cost the field its focus.
  EXPECT_TRUE(spin->Editor()->hasFocus());
}

}  // namespace
}  // namespace sw
