/*
 * Checks, through Qt's application-wide stack of override cursors, that a BusyCursor shows for its
 * scope and is gone afterwards, also when an exception unwinds it or two are nested.
 */
#include "platform/busycursor.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <stdexcept>

#include "engine/error.h"

namespace sw {
namespace {

TEST(BusyCursor, ShownWhileAliveAndGoneAfterEveryWayOut) {
  ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
  {
    BusyCursor busy;
    EXPECT_TRUE(BusyCursor::Shown());
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // A failure passing through.
  EXPECT_THROW(
      {
        BusyCursor busy;
        ASSERT_TRUE(BusyCursor::Shown());
        throw Error("failed inside");
      },
      Error);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(BusyCursor::Shown());
}

TEST(BusyCursor, NestsAndGivesBackTheCursorShownBefore) {
  QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
  {
    BusyCursor outer;
    {
      BusyCursor inner;
      EXPECT_TRUE(BusyCursor::Shown());
    }
    // The inner one's end must not take the outer one's cursor with it.
    EXPECT_TRUE(BusyCursor::Shown());
  }
  // Fatal on null, since the next line dereferences the pointer.
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
  // Pops the test's own cross; the stack outlives this test, and the one above requires it empty.
  QGuiApplication::restoreOverrideCursor();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace sw
