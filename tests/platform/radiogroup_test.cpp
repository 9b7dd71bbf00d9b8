// The radio group: items laid out inside the box, one selected, OnClick only
// for a user's change of item, one Tab stop (the selected item).
#include "platform/radiogroup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWidget>

namespace sw {
namespace {

struct Group {
  QWidget window;
  TRadioGroup* group = nullptr;
  int clicks = 0;

  explicit Group(int selected) {
    group = new TRadioGroup(QStringLiteral("Method"), &window);
    group->setGeometry(4, 12, 117, 89);
    group->SetItems({QStringLiteral("Paste"), QStringLiteral("Fade Mix"), QStringLiteral("Edge")});
    group->SetItemIndex(selected);
    group->OnClick = [this] { ++clicks; };
  }
};

TEST(RadioGroup, LaysOutEveryItemInsideTheBoxTopToBottom) {
  Group g(1);
  ASSERT_EQ(g.group->ItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(g.group->rect().contains(g.group->Item(i)->geometry()));
    EXPECT_EQ(g.group->Item(i)->isChecked(), i == 1);
    if (i > 0) {
      EXPECT_GT(g.group->Item(i)->y(), g.group->Item(i - 1)->geometry().bottom());
    }
  }
}

TEST(RadioGroup, SelectingFromCodeRaisesNothing) {
  Group g(1);
  g.group->SetItemIndex(2);
  EXPECT_EQ(g.group->ItemIndex(), 2);
  EXPECT_TRUE(g.group->Item(2)->isChecked());
  EXPECT_FALSE(g.group->Item(1)->isChecked());
  EXPECT_EQ(g.clicks, 0);
}

// A click on another item selects it and raises OnClick once; a click on the
// selected one changes nothing.
TEST(RadioGroup, OnlyAClickOnAnotherItemRaisesOnClick) {
  Group g(1);
  g.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&g.window));
  int seen = -1;
  g.group->OnClick = [&] {
    ++g.clicks;
    seen = g.group->ItemIndex();
  };
  QTest::mouseClick(g.group->Item(1), Qt::LeftButton, {}, QPoint(7, 11));
  EXPECT_EQ(g.clicks, 0);
  QTest::mouseClick(g.group->Item(0), Qt::LeftButton, {}, QPoint(7, 11));
  EXPECT_EQ(g.clicks, 1);
  EXPECT_EQ(seen, 0);  // the handler sees the new item
  EXPECT_EQ(g.group->ItemIndex(), 0);
}

// The group is one stop of the Tab key: the selected item takes the focus
// from the keyboard, the others only from a click.
TEST(RadioGroup, TheSelectedItemIsTheGroupsOnlyTabStop) {
  for (int selected : {0, 2}) {
    SCOPED_TRACE(selected);
    Group g(selected);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(g.group->Item(i)->focusPolicy(), i == selected ? Qt::StrongFocus : Qt::ClickFocus)
          << i;
    }
  }
  Group none(-1);  // nothing selected yet: every item is a stop
  for (int i = 0; i < 3; ++i) EXPECT_EQ(none.group->Item(i)->focusPolicy(), Qt::StrongFocus);
}

TEST(RadioGroup, TabWalksFromTheSelectedItemPastTheGroup) {
  QWidget window;
  auto* before = new QPushButton(QStringLiteral("before"), &window);
  before->setGeometry(4, 0, 117, 20);
  auto* group = new TRadioGroup(QStringLiteral("Method"), &window);
  group->setGeometry(4, 24, 117, 89);
  group->SetItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
  group->SetItemIndex(1);
  auto* after = new QPushButton(QStringLiteral("after"), &window);
  after->setGeometry(4, 120, 117, 20);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  before->setFocus(Qt::TabFocusReason);
  QTest::keyClick(before, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), group->Item(1));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), after);
}

}  // namespace
}  // namespace sw
