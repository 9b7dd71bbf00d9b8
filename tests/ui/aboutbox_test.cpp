// The about box: its layout, and About showing it modally, centred, with OK
// holding the focus.
#include <gtest/gtest.h>

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "ui/mainform_support.h"
#include "ui/swabout.h"

namespace {

// Nothing here shows the box, so the sizes and positions read are the ones its constructor gave
// it, before a window system could move or resize anything.
TEST(AboutBox, HasItsFixedLayout) {
  sw::TSwAboutBox box;
  EXPECT_FALSE(box.isVisible());  // created hidden
  EXPECT_EQ(box.windowTitle(), QStringLiteral("About Seamwright"));
  EXPECT_EQ(box.size(), QSize(234, 189));
  // Equal minimum and maximum sizes are what keep the user from resizing the window; the size
  // check above would pass for a resizable one too.
  EXPECT_EQ(box.minimumSize(), box.maximumSize());
  const Qt::WindowFlags flags = box.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
  EXPECT_FALSE(box.windowIcon().isNull());
  EXPECT_EQ(box.font().family(), QStringLiteral("Times New Roman"));
  EXPECT_EQ(box.font().pixelSize(), 12);

  EXPECT_EQ(box.Panel1->geometry(), QRect(4, 4, 225, 141));
  EXPECT_EQ(box.Panel1->frameShadow(), QFrame::Sunken);
  EXPECT_EQ(box.ProgramIcon->parentWidget(), box.Panel1);
  EXPECT_EQ(box.ProgramIcon->geometry(), QRect(8, 8, 32, 32));
  EXPECT_EQ(box.ProgramIcon->pixmap().size(), QSize(32, 32));
  EXPECT_EQ(box.ProductName->parentWidget(), box.Panel1);
  EXPECT_EQ(box.ProductName->pos(), QPoint(54, 8));
  EXPECT_EQ(box.ProductName->text(), QStringLiteral("Seamwright"));
  EXPECT_EQ(box.Version->pos(), QPoint(54, 23));
  EXPECT_EQ(box.Version->text(), QStringLiteral("Version 1.0"));
  EXPECT_EQ(box.OKButton->geometry(), QRect(80, 155, 65, 26));
  EXPECT_EQ(box.OKButton->text(), QStringLiteral("OK"));
  EXPECT_TRUE(box.OKButton->isDefault());
}

TEST(AboutBox, AboutShowsItModallyCentredUntilClosed) {
  swtest::ProbeForm form;
  sw::TSwAboutBox box(&form);
  // About1 opens the box handed over here, so the checks below can look at that same object. The
  // box is declared after form and therefore destroyed before it.
  form.SetAboutBox(&box);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  // Once by OK, once by Enter, once by the close box: the same.
  enum class Close { Ok, Enter, CloseBox };
  for (Close how : {Close::Ok, Close::Enter, Close::CloseBox}) {
    bool checked = false;
    // trigger() below returns only once the modal box is closed, so the checks are queued first
    // and run inside the box's own event loop. Capturing by reference works because the locals
    // outlive that call.
    QTimer::singleShot(0, [&] {
      EXPECT_EQ(QApplication::activeModalWidget(), &box);
      EXPECT_TRUE(box.isVisible());
      const QRect screen = box.screen()->availableGeometry();
      // QRect::center() rounds to whole pixels, so a centred box may be off by one on either axis.
      EXPECT_LE(std::abs(box.frameGeometry().center().x() - screen.center().x()), 1);
      EXPECT_LE(std::abs(box.frameGeometry().center().y() - screen.center().y()), 1);
      // The window system activates a window in its own time, and focusWidget() tells nothing
      // useful before that.
      EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &box; }));
      EXPECT_EQ(QApplication::focusWidget(), box.OKButton)
          << QApplication::focusWidget()->metaObject()->className() << " "
          << QApplication::focusWidget()->objectName().toStdString();
      checked = true;
      // One of these three must close the box, or trigger() would not return.
      if (how == Close::Ok) QTest::mouseClick(box.OKButton, Qt::LeftButton);
      if (how == Close::Enter) QTest::keyClick(box.OKButton, Qt::Key_Return);
      if (how == Close::CloseBox) box.close();
    });
    form.About1->trigger();
    // Catches a box that was not modal: trigger() would then return before the timer had fired.
    EXPECT_TRUE(checked);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(form.executes, 0);  // Enter went to the box, not to Execute
  }
}

}  // namespace
