// The main window's frame as the user sees it: the client area has the
// designed size below the menu bar that the platform actually lays out, and
// the menu bar and its drop-down menus speak in one font. Runs on Qt's
// offscreen platform and, as XvfbWidgets.WindowFrame, on a real X server,
// whose menu bar is laid out differently.
#include <gtest/gtest.h>

#include <QAction>
#include <QFontInfo>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>

#include "ui/mainform_support.h"

namespace {

using swtest::ProbeForm;

// The style the program runs in (app/main.cpp), which lays out the menu bar.
class WindowFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
      QApplication::setStyle(style);
  }
};

TEST_F(WindowFrame, TheClientAreaIsTheDesignedSizeBelowTheMenuBar) {
  ProbeForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QApplication::processEvents();
  const QRect bar = form.menuBar()->geometry();
  EXPECT_EQ(bar.top(), 0);
  EXPECT_EQ(form.centralWidget()->geometry(), QRect(0, bar.height(), 592, 394));
  EXPECT_EQ(form.size(), QSize(592, bar.height() + 394));
  // The page area at the designed size.
  EXPECT_EQ(form.ImagePage->geometry(), QRect(0, 113, 592, 281));
}

TEST_F(WindowFrame, TheMenuBarAndItsMenusUseOneFont) {
  ProbeForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QFontInfo bar(form.menuBar()->font());
  int menus = 0;
  for (QAction* item : form.menuBar()->actions()) {
    QMenu* menu = item->menu();
    if (menu == nullptr) continue;
    ++menus;
    SCOPED_TRACE(menu->objectName().toStdString());
    // As the menu shows itself: open it, then read the font it draws with.
    menu->popup(form.mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QFontInfo shown(menu->font());
    EXPECT_EQ(shown.family().toStdString(), bar.family().toStdString());
    EXPECT_EQ(shown.pixelSize(), bar.pixelSize());
    EXPECT_EQ(shown.style(), bar.style());
    EXPECT_EQ(shown.weight(), bar.weight());
    menu->hide();
  }
  EXPECT_EQ(menus, 4);
}

}  // namespace
