// The main window as built: every control's place and state, the menus, the
// focus order, the shortcuts and the default error display.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "engine/messages.h"
#include "ui/mainform_support.h"

namespace {

using swtest::ErrorBoxRecorder;
using swtest::ProbeForm;

using swtest::Q;

// Checks the main window against tables of expected values, then drives it with simulated clicks
// and keys. GoogleTest builds a new fixture, and so a new ProbeForm, for each test: Execute, Copy
// and Paste count their calls from 0 there (Execute can also throw), while the rest of the window
// runs its real code. SetUp shows the window first, since visibility and geometry are read from a
// shown window; tests that depend on focus or shortcuts also call Activate. Controls are found by
// object name and menu items by position. Within one test the steps share the form, so later
// counts build on earlier clicks.
class MainFormTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps GoogleTest from running the test body, so the bodies can rely on a
  // window that is on screen.
  void SetUp() override {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  // The window must be active for its shortcuts and for Tab to move focus.
  void Activate() {
    form.activateWindow();
    QApplication::setActiveWindow(&form);
    // An ASSERT in a helper marks the test as failed but returns from the helper only; the calling
    // test goes on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }
  // Searches all descendants, not just direct children, and gives null when no widget has the
  // name, so callers assert on the result before using it.
  QWidget* Find(const char* name) { return form.findChild<QWidget*>(QString::fromLatin1(name)); }
  ProbeForm form;
};

// One expected control. The same name serves for the lookup and as the label of a failure.
struct ControlRow {
  const char* name;
  // Compared with the exact meta-object name, namespace included, so a control of a derived class
  // does not match its base class here.
  const char* kind;    // Qt class name
  const char* parent;  // objectName of the parent widget
  // x, y, width and height within the parent. OpenButton at {4, 4, 25, 25} covers columns 4 to 28
  // and SaveButton starts at 28, so the two share one column.
  QRect place;
  const char* text;  // caption, tooltip of a tool button, or "" for none
  // The effective state: a control inside a disabled parent counts as disabled too.
  bool enabled;
};

// The designed layout, as placed relative to each parent's client area.
const ControlRow kControls[] = {
    {"Parameter", "QWidget", "ClientArea", {0, 2, 592, 111}, "", true},
    {"OpenButton", "QToolButton", "Parameter", {4, 4, 25, 25}, "Open Source", true},
    {"SaveButton", "QToolButton", "Parameter", {28, 4, 25, 25}, "Save Destination", true},
    {"PasteButton", "QToolButton", "Parameter", {64, 4, 25, 25}, "Paste to Source", true},
    {"CopyButton", "QToolButton", "Parameter", {88, 4, 25, 25}, "Copy from Destination", true},
    {"ExecuteButton", "QPushButton", "Parameter", {180, 4, 65, 25}, "Execute", true},
    {"ExecuteBar", "QProgressBar", "Parameter", {252, 8, 89, 17}, "", true},
    {"Source", "QGroupBox", "Parameter", {4, 28, 341, 41}, "Source", true},
    {"Label1", "QLabel", "Source", {8, 16, 45, 15}, "Origin  X", true},
    {"Ox", "sw::TSpinEdit", "Source", {56, 12, 49, 24}, "0", false},
    {"Label2", "QLabel", "Source", {113, 16, 8, 15}, "Y", true},
    {"Oy", "sw::TSpinEdit", "Source", {124, 12, 49, 24}, "0", false},
    {"Label3", "QLabel", "Source", {182, 16, 35, 15}, "Size  X", true},
    {"Sx", "sw::TSpinEdit", "Source", {220, 12, 49, 24}, "1", false},
    {"Label4", "QLabel", "Source", {273, 16, 8, 15}, "Y", true},
    {"Sy", "sw::TSpinEdit", "Source", {284, 12, 49, 24}, "1", false},
    {"Dest", "QGroupBox", "Parameter", {4, 68, 341, 41}, "Dest", true},
    {"Label5", "QLabel", "Dest", {15, 16, 38, 15}, "Shift  X", true},
    {"Mx", "sw::TSpinEdit", "Dest", {56, 12, 49, 24}, "0", false},
    {"Label6", "QLabel", "Dest", {113, 16, 8, 15}, "Y", true},
    {"My", "sw::TSpinEdit", "Dest", {124, 12, 49, 24}, "0", false},
    {"Label7", "QLabel", "Dest", {182, 16, 35, 15}, "Size  X", true},
    {"Dx", "sw::TSpinEdit", "Dest", {220, 12, 49, 24}, "1", false},
    {"Label8", "QLabel", "Dest", {273, 16, 8, 15}, "Y", true},
    {"Dy", "sw::TSpinEdit", "Dest", {284, 12, 49, 24}, "1", false},
    {"Composition", "QGroupBox", "Parameter", {348, 4, 241, 105}, "Composition", true},
    {"Method", "sw::TRadioGroup", "Composition", {4, 12, 117, 89}, "Method", true},
    {"PileToRight", "QCheckBox", "Composition", {124, 20, 89, 17}, "Pile to Right", true},
    {"PileToLower", "QCheckBox", "Composition", {124, 40, 89, 17}, "Pile to Lower", true},
    {"Label9", "QLabel", "Composition", {124, 80, 68, 15}, "Mask Smooth", true},
    {"MaskSmooth", "sw::TSpinEdit", "Composition", {196, 76, 41, 24}, "30", false},
    {"ImagePage", "QTabWidget", "ClientArea", {0, 113, 592, 281}, "", true},
};

// Gives the text that ControlRow::text is compared with. QToolButton derives from QAbstractButton,
// so it has to be tried first; the other way round its button text would be compared instead of
// its tooltip. Widgets of no listed type, such as the progress bar, give an empty string, which
// equals the "" in their rows.
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QToolButton*>(w)) return b->toolTip();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* f = qobject_cast<sw::TSpinEdit*>(w)) return f->Text();
  return QString();
}

TEST_F(MainFormTest, EveryControlHasItsNamePlaceCaptionAndState) {
  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.name);
    QWidget* w = Find(row.name);
    // Fatal, because the lines below dereference the widget. The plain EXPECT checks let one run
    // report every wrong property of a row.
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), row.kind);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(row.parent));
    EXPECT_EQ(w->geometry(), row.place);
    EXPECT_EQ(TextOf(w), QString::fromLatin1(row.text));
    EXPECT_EQ(w->isEnabled(), row.enabled);
    EXPECT_EQ(w->font().family(), QStringLiteral("Times New Roman"));
    EXPECT_EQ(w->font().pixelSize(), 12);
    // The palette answers for the widget's current colour group, so for the disabled fields this
    // checks that the disabled text colour is black as well.
    EXPECT_EQ(w->palette().color(QPalette::WindowText), QColor(Qt::black));
    // True only if all ancestors are visible too, which is why the window is shown in SetUp.
    EXPECT_TRUE(w->isVisible());
  }
  for (const char* name :
       {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7", "Label8"}) {
    // Tests the one flag, so a vertical alignment set beside it does not matter.
    EXPECT_TRUE(form.findChild<QLabel*>(name)->alignment() & Qt::AlignRight) << name;
  }
}

TEST_F(MainFormTest, StartsWithTheDesignedState) {
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Seamwright"));
  EXPECT_EQ(sw::ApplicationTitle(), QStringLiteral("Seamwright"));
  EXPECT_TRUE(form.DestFileName.isEmpty());
  // The heights add up: 2 for the line, 111 for the Parameter panel and 281 for the pages make
  // 394.
  EXPECT_EQ(form.centralWidget()->size(), QSize(592, 394));
  EXPECT_EQ(form.Bevel1->geometry(), QRect(0, 0, 592, 2));
  EXPECT_EQ(form.Bevel1->frameShape(), QFrame::HLine);
  EXPECT_EQ(form.Bevel1->frameShadow(), QFrame::Sunken);

  EXPECT_EQ(form.ExecuteBar->minimum(), 0);
  EXPECT_EQ(form.ExecuteBar->maximum(), 100);
  EXPECT_EQ(form.ExecuteBar->value(), 0);
  // Only the property is checked here; the Return and Enter cases of ShortcutTest check that the
  // key runs Execute from other controls.
  EXPECT_TRUE(form.ExecuteButton->isDefault());

  EXPECT_EQ(form.Method->ItemIndex(), 1);
  ASSERT_EQ(form.Method->ItemCount(), 3);
  const char* items[] = {"Paste", "Fade Mix", "Mask Edge Color"};
  // With index 1 selected the items must read unchecked, checked, unchecked, so the group's index
  // and its buttons agree.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(form.Method->Item(i)->text(), QString::fromLatin1(items[i]));
    EXPECT_EQ(form.Method->Item(i)->isChecked(), i == 1);
    // Inside the box, below its caption, one under the other.
    EXPECT_TRUE(form.Method->rect().contains(form.Method->Item(i)->geometry())) << i;
  }
  EXPECT_TRUE(form.PileToRight->isChecked());
  EXPECT_TRUE(form.PileToLower->isChecked());

  for (QToolButton* b : {form.OpenButton, form.SaveButton, form.PasteButton, form.CopyButton}) {
    EXPECT_TRUE(b->autoRaise());
    // Without a focus policy these four stay out of the Tab order, which the Tab test below relies
    // on.
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(b->iconSize(), QSize(16, 16));
    EXPECT_FALSE(b->icon().isNull());
  }

  // The pages, in tab order, each a scroll box holding an empty view.
  ASSERT_EQ(form.ImagePage->count(), 4);
  // This array and the next three are parallel: entry i of each belongs to page i, so a new page
  // needs an entry in all four and a higher count.
  const char* tabs[] = {"Source", "Mask", "Destination", "Tile"};
  QWidget* sheets[] = {form.SourceSheet, form.MaskSheet, form.DestSheet, form.TileSheet};
  QScrollArea* boxes[] = {form.SourceScrollBox, form.MaskScrollBox, form.DestScrollBox,
                          form.TileScrollBox};
  sw::PictureView* views[] = {form.SourceImage, form.MaskImage, form.DestImage, form.TileImage};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(form.ImagePage->tabText(i), QString::fromLatin1(tabs[i]));
    EXPECT_EQ(form.ImagePage->widget(i), sheets[i]);
    EXPECT_EQ(boxes[i]->parentWidget(), sheets[i]);
    EXPECT_EQ(boxes[i]->widget(), views[i]);
    // Holds for the hidden pages as well, not just for the one on top.
    EXPECT_EQ(boxes[i]->size(), sheets[i]->size()) << tabs[i];
    EXPECT_TRUE(views[i]->Picture().IsEmpty());
    EXPECT_EQ(views[i]->pos(), QPoint(0, 0));
  }
  EXPECT_EQ(form.ImagePage->currentWidget(), form.SourceSheet);
}

// Expected limits and start value of one numeric field. maxLength has its own column because it
// does not follow from max: Mx accepts 5 characters although 9999 has 4 digits.
struct FieldRow {
  const char* name;
  int min, max, value, maxLength;
};
const FieldRow kFields[] = {
    {"Ox", 0, 9999, 0, 4}, {"Oy", 0, 9999, 0, 4}, {"Sx", 1, 9999, 1, 4},
    {"Sy", 1, 9999, 1, 4}, {"Mx", 0, 9999, 0, 5}, {"My", 0, 9999, 0, 5},
    {"Dx", 1, 9999, 1, 4}, {"Dy", 1, 9999, 1, 4}, {"MaskSmooth", 0, 255, 30, 3},
};

TEST_F(MainFormTest, FieldsStartDisabledGreyAndUntypable) {
  for (const FieldRow& row : kFields) {
    SCOPED_TRACE(row.name);
    // The lookup is by type as well as by name, so a control of another class under this name also
    // gives null.
    auto* field = form.findChild<sw::TSpinEdit*>(row.name);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->MinValue(), row.min);
    EXPECT_EQ(field->MaxValue(), row.max);
    EXPECT_EQ(field->Value(), row.value);
    EXPECT_EQ(field->MaxLength(), row.maxLength);
    EXPECT_EQ(field->Increment(), 1);
    // Typing and the enabled state are separate properties; both must start off.
    EXPECT_FALSE(field->EditorEnabled());
    EXPECT_FALSE(field->Enabled());
    EXPECT_EQ(field->Color(), sw::clBtnFace);
  }
}

TEST_F(MainFormTest, LineAndPanelKeepTheirHeightOnResize) {
  // Growing by a difference leaves the height of the menu bar out of the sum: 592 + 208 = 800 and
  // 394 + 206 = 600 for the client area.
  const QSize grow(form.width() + 208, form.height() + 206);
  form.resize(grow);
  // Lets pending layout events run before the geometry is read.
  QApplication::processEvents();
  const QSize client = form.centralWidget()->size();
  EXPECT_EQ(client, QSize(800, 600));
  EXPECT_EQ(form.Bevel1->geometry(), QRect(0, 0, 800, 2));
  EXPECT_EQ(form.Parameter->geometry(), QRect(0, 2, 800, 111));
  // The pages take all the growth in height: 600 - 113 = 487. The panel above them grows in width
  // alone.
  EXPECT_EQ(form.ImagePage->geometry(), QRect(0, 113, 800, 487));
  EXPECT_EQ(form.Composition->geometry(), QRect(348, 4, 241, 105));
  EXPECT_EQ(form.ExecuteButton->geometry(), QRect(180, 4, 65, 25));
  // Every page follows, shown or not.
  EXPECT_EQ(form.TileScrollBox->size(), form.SourceScrollBox->size());
  // The comparison above would also hold if neither box had grown. The pages began 592 wide, so a
  // width over 780 shows that the hidden one followed.
  EXPECT_GT(form.TileScrollBox->width(), 780);
}

// One expected menu item. A caption of "-" stands for a separator, whose text is not compared, and
// an empty shortcut means the item has none.
struct MenuRow {
  const char* menu;
  const char* name;  // objectName of the item
  const char* caption;
  const char* shortcut;
  bool enabled;
  bool visible;
};
const MenuRow kMenus[] = {
    {"File1", "Open1", "&Open Source...", "", true, true},
    {"File1", "Save1", "&Save Destination", "", true, true},
    {"File1", "SaveAs1", "Save Destination &As...", "", true, true},
    // Added; enabled once a material was executed.
    {"File1", "SaveMaterialAs1", "Save &Material As...", "", false, true},
    {"File1", "N2", "-", "", true, true},
    {"File1", "Exit1", "E&xit", "", true, true},
    {"Edit1", "Execute1", "&Execute", "", true, true},
    {"Edit1", "N3", "-", "", true, true},
    {"Edit1", "Paste1", "&Paste to Source", "Ctrl+V", true, true},
    {"Edit1", "Copy1", "&Copy from Destination", "Ctrl+C", true, true},
    // Added after the designed items, which keep their places.
    {"Edit1", "N5", "-", "", true, true},
    {"Edit1", "ToolsPanel1", "&Tools Panel", "Ctrl+T", true, true},
    {"Edit1", "LiveUpdate1", "&Live Update", "", true, true},
    {"Size1", "SeletAllofSource1", "Selet &All of Source", "", true, true},
    {"Size1", "N4", "-", "", true, true},
    {"Size1", "DestinationSizeSourceSize3", "&Destination Size = Source Size", "", true, true},
    {"Size1", "DestinationSize12Source1", "Destination Size = 8/10 Source", "", true, true},
    {"Size1", "DestinationSizeSourceSize2", "Destination Size = 9/10 Source", "", true, true},
    {"Size1", "DestinationSize32x321", "Destination Size = 32 x 32", "", true, true},
    {"Size1", "DestinationSize64x641", "Destination Size = 64 x 64", "", true, true},
    {"Size1", "DestinationSize128x1281", "Destination Size = 128 x 128", "", true, true},
    {"Size1", "DestinationSize256x2561", "Destination Size = 256 x 256", "", true, true},
    {"Size1", "N1", "-", "", true, true},
    {"Size1", "Shift12x122", "&Shift = 0 x 0", "", true, true},
    {"Size1", "Shift12x123", "Shift = 1/2 x 1/2", "", true, true},
    {"Size1", "Shift14x141", "Shift = 1/4 x 1/4", "", true, true},
    {"Size1", "Shift12x121", "Shift = -1/4 x -1/4", "", true, true},
    {"Help1", "Contents1", "&Contents", "", false, true},
    {"Help1", "SearchforHelpOn1", "&Search for Help On...", "", false, false},
    {"Help1", "About1", "&About...", "", true, true},
};

// Walks the window's menus and kMenus in step, so the rows must stay grouped by menu, in the order
// of the menu bar and of the items in each menu.
TEST_F(MainFormTest, MenuTreeHasItsCaptionsShortcutsAndStates) {
  const QList<QAction*> bar = form.menuBar()->actions();
  ASSERT_EQ(bar.size(), 4);
  const char* menus[][2] = {
      {"File1", "&File"}, {"Edit1", "&Edit"}, {"Size1", "&Size"}, {"Help1", "&Help"}};
  std::vector<const MenuRow*> expected;
  for (const MenuRow& row : kMenus) expected.push_back(&row);
  // Runs on across the menus and is not reset: File1 uses rows 0 to 5 and Edit1 starts at row 6.
  std::size_t next = 0;
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(menus[m][0]);
    QMenu* menu = bar[m]->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QString::fromLatin1(menus[m][0]));
    EXPECT_EQ(bar[m]->text(), QString::fromLatin1(menus[m][1]));
    for (QAction* item : menu->actions()) {
      // An item too many in the window fails here instead of reading past the end of the table.
      ASSERT_LT(next, expected.size());
      const MenuRow& row = *expected[next++];
      SCOPED_TRACE(row.name);
      // Catches a menu that came out too short. Without Exit1 in File1, the first item of Edit1
      // would meet the Exit1 row, whose menu is still File1.
      EXPECT_STREQ(row.menu, menus[m][0]);
      EXPECT_EQ(item->objectName(), QString::fromLatin1(row.name));
      if (std::string_view(row.caption) == "-") {
        EXPECT_TRUE(item->isSeparator());
      } else {
        EXPECT_FALSE(item->isSeparator());
        EXPECT_EQ(item->text(), QString::fromLatin1(row.caption));
      }
      EXPECT_EQ(item->shortcut().toString(), QString::fromLatin1(row.shortcut));
      EXPECT_EQ(item->isEnabled(), row.enabled);
      EXPECT_EQ(item->isVisible(), row.visible);
    }
  }
  // Rows left over mean that items are missing at the end of the last menu.
  EXPECT_EQ(next, expected.size());
}

// Which named control holds the focus: the editor of a field counts as the
// field, a radio item as its group, the tab bar as the pages.
QString FocusName() {
  // Climbs from the focused widget to the nearest ancestor with a usable name. With the focus in
  // the editor inside Ox, "editor" is passed over and the parent gives "Ox".
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
    // Must come before the name test, because Qt gives the tab bar of a QTabWidget an object name
    // of its own.
    if (qobject_cast<QTabBar*>(w)) return QStringLiteral("ImagePage");
    if (!w->objectName().isEmpty() && w->objectName() != QStringLiteral("editor"))
      return w->objectName();
  }
  // Nothing has the focus, or no ancestor is named; a walk then shows an empty entry.
  return QString();
}

// Gives steps + 1 names, the first being the start itself. The window must be active, or the focus
// does not move.
std::vector<std::string> TabWalk(QWidget* start, int steps) {
  start->setFocus(Qt::TabFocusReason);
  std::vector<std::string> seen{FocusName().toStdString()};
  for (int i = 0; i < steps; ++i) {
    // The focused widget is looked up anew for each key, since the previous Tab has moved the
    // focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    seen.push_back(FocusName().toStdString());
  }
  return seen;
}

TEST_F(MainFormTest, TabWalksTheFocusOrderSkippingDisabledFields) {
  Activate();
  using V = std::vector<std::string>;
  // No picture is loaded, so the numeric fields are disabled and skipped; the fifth Tab comes
  // round to the start again.
  EXPECT_EQ(TabWalk(form.ExecuteButton, 5), (V{"ExecuteButton", "PileToRight", "PileToLower",
                                               "Method", "ImagePage", "ExecuteButton"}));

  // Loading enables the eight coordinate fields. MaskSmooth stays out of the walk, as Fade Mix is
  // still the selected method.
  form.LoadPicture(40, 30);
  EXPECT_EQ(TabWalk(form.ExecuteButton, 13),
            (V{"ExecuteButton", "Ox", "Oy", "Sx", "Sy", "Mx", "My", "Dx", "Dy", "PileToRight",
               "PileToLower", "Method", "ImagePage", "ExecuteButton"}));

  // Mask Edge Color enables MaskSmooth, which then has its place; the group
  // is one stop, at its selected item.
  QTest::mouseClick(form.Method->Item(2), Qt::LeftButton, {}, QPoint(7, 11));
  // Fatal, because the walk below makes sense only if the click selected the third item.
  ASSERT_EQ(form.Method->ItemIndex(), 2);
  const V walk = TabWalk(form.PileToLower, 3);
  EXPECT_EQ(walk, (V{"PileToLower", "MaskSmooth", "Method", "ImagePage"}));
  // FocusName reports a radio item as its group, so the walk cannot tell which item has the focus.
  // Two Tabs, by way of MaskSmooth, and a look at the widget itself settle it.
  form.PileToLower->setFocus();
  QTest::keyClick(form.PileToLower, Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form.Method->Item(2));
}

// One key press and the calls it must cause.
struct KeyCase {
  const char* focus;  // control that has the focus
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  // Mind the order, pastes before copies: the Ctrl+C row ends in 0, 0, 1.
  int executes, pastes, copies;
};

// GoogleTest prints a failing parameter with this, for instance "Ctrl+C in Ox".
std::ostream& operator<<(std::ostream& os, const KeyCase& c) {
  return os << QKeySequence(c.key | c.modifiers).toString().toStdString() << " in " << c.focus;
}

// Adds the parameter to the plain fixture, so each case gets a window of its own with counts at 0.
class ShortcutTest : public MainFormTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ShortcutTest, ReachesItsHandlerWhateverHasTheFocus) {
  const KeyCase& c = GetParam();
  Activate();
  // The numeric fields must be enabled before they can take the focus.
  form.LoadPicture(20, 20);
  QWidget* target = Find(c.focus);
  if (auto* group = qobject_cast<sw::TRadioGroup*>(target))
    target = group->Item(group->ItemIndex());
  // Covers both a name that was not found and a group without a selected item.
  ASSERT_NE(target, nullptr);
  target->setFocus(Qt::OtherFocusReason);
  // The key goes to the widget that really holds the focus, which for a numeric field is the
  // editor inside it.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  // Kept to show that the window takes the key before the field does: Ctrl+V in Dx must run Paste
  // and not put text into the field.
  const int dx = form.Dx->Value();
  QTest::keyClick(focus, c.key, c.modifiers);
  EXPECT_EQ(form.executes, c.executes);
  EXPECT_EQ(form.pastes, c.pastes);
  EXPECT_EQ(form.copies, c.copies);
  EXPECT_EQ(form.Dx->Value(), dx);  // the key changed no field
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ShortcutTest,
    ::testing::Values(KeyCase{"Ox", Qt::Key_C, Qt::ControlModifier, 0, 0, 1},
                      KeyCase{"Dx", Qt::Key_V, Qt::ControlModifier, 0, 1, 0},
                      KeyCase{"Sy", Qt::Key_Return, Qt::NoModifier, 1, 0, 0},
                      KeyCase{"My", Qt::Key_Enter, Qt::KeypadModifier, 1, 0, 0},
                      KeyCase{"ExecuteButton", Qt::Key_Return, Qt::NoModifier, 1, 0, 0},
                      KeyCase{"PileToRight", Qt::Key_Return, Qt::NoModifier, 1, 0, 0},
                      KeyCase{"Method", Qt::Key_Return, Qt::NoModifier, 1, 0, 0},
                      KeyCase{"PileToLower", Qt::Key_V, Qt::ControlModifier, 0, 1, 0}));

TEST_F(MainFormTest, ButtonsAndMenuItemsShareTheirHandlers) {
  QTest::mouseClick(form.ExecuteButton, Qt::LeftButton);
  form.Execute1->trigger();
  // One call from the button and one from the menu item; the Paste and Copy pairs below add up the
  // same way.
  EXPECT_EQ(form.executes, 2);
  QTest::mouseClick(form.PasteButton, Qt::LeftButton);
  form.Paste1->trigger();
  EXPECT_EQ(form.pastes, 2);
  QTest::mouseClick(form.CopyButton, Qt::LeftButton);
  form.Copy1->trigger();
  EXPECT_EQ(form.copies, 2);
  // Open: the dialog is asked each time; a cancel changes nothing.
  QTest::mouseClick(form.OpenButton, Qt::LeftButton);
  form.Open1->trigger();
  // No answer was scripted for the dialog, so both calls end as a cancel.
  EXPECT_EQ(form.Scripted().openCalls, 2);
  EXPECT_TRUE(form.SourceImage->Picture().IsEmpty());
  // Contents does nothing and cannot be chosen.
  form.Contents1->trigger();
  // Still the 2 + 2 + 2 from above: triggering the disabled Contents1 added no call.
  EXPECT_EQ(form.executes + form.pastes + form.copies, 6);
}

// Qt does not support exceptions that leave an event handler, so a failing command has to be
// caught on each route that can start it. Three routes are tried, and each must end in one box.
TEST_F(MainFormTest, AFailingHandlerShowsTheErrorBoxAndTheWindowGoesOn) {
  ErrorBoxRecorder recorder;
  form.failExecute = std::string(sw::msg::kOutOfMemory);
  Activate();
  QTest::mouseClick(form.ExecuteButton, Qt::LeftButton);  // button
  form.Execute1->trigger();                               // menu item
  form.Ox->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // default button
  ASSERT_EQ(recorder.boxes.size(), 3u);
  for (const auto& box : recorder.boxes) {
    // The box shows the message with a full stop added to it.
    EXPECT_EQ(box.text, Q(sw::msg::kOutOfMemory) + QStringLiteral("."));
    EXPECT_EQ(box.title, QStringLiteral("Seamwright"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
  }
  // ProbeForm counts a call before it throws, so the failed runs are included.
  EXPECT_EQ(form.executes, 3);

  // Still working: a preset and a later command run as usual.
  form.LoadPicture(50, 40);
  form.DestinationSize32x321->trigger();
  EXPECT_EQ(form.Dx->Value(), 32);
  // With the optional empty Execute no longer throws, and the number of boxes stays at 3.
  form.failExecute.reset();
  form.Execute1->trigger();
  EXPECT_EQ(recorder.boxes.size(), 3u);
}

TEST_F(MainFormTest, ErrorBoxIsTitledWithTheCaptionAfterASave) {
  ErrorBoxRecorder recorder;
  // The process id keeps test runs that go on at the same time out of each other's folder.
  const QString dir = QDir::tempPath() + QStringLiteral("/seamwright_ui_caption_") +
                      QString::number(QCoreApplication::applicationPid());
  QDir().mkpath(dir);
  const std::string file = (dir + QStringLiteral("/saved.bmp")).toStdString();
  // Put in directly, because the Execute of ProbeForm makes no picture that could be saved.
  form.DestImage->Picture() = swtest::MakePicture(4, 3);
  // Called directly with the path, so no file dialog takes part.
  form.SaveDestination(file);
  const QString caption = QStringLiteral("Seamwright - ") + QString::fromStdString(file);
  EXPECT_EQ(form.windowTitle(), caption);
  EXPECT_EQ(sw::ApplicationTitle(), caption);
  EXPECT_EQ(form.DestFileName, QString::fromStdString(file));

  form.failExecute = std::string(sw::msg::kOutOfMemory);
  form.Execute1->trigger();
  ASSERT_EQ(recorder.boxes.size(), 1u);
  // The failure came after the save, so the title must be the new caption with the file name, not
  // the plain program name.
  EXPECT_EQ(recorder.boxes[0].title, caption);

  // A new source resets caption, title and remembered name.
  form.LoadPicture(3, 3);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Seamwright"));
  EXPECT_EQ(sw::ApplicationTitle(), QStringLiteral("Seamwright"));
  EXPECT_TRUE(form.DestFileName.isEmpty());
  QDir(dir).removeRecursively();
}

TEST_F(MainFormTest, ExitClosesTheWindowWithoutAQuestion) {
  ErrorBoxRecorder recorder;
  form.DestImage->Picture() = swtest::MakePicture(4, 4);  // unsaved result
  form.Exit1->trigger();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(recorder.boxes.empty());
  // The recorder covers error boxes; this covers any other modal dialog that might have been left
  // open.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
