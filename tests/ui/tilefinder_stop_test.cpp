// Find Tile Size's worker stopped by Wait (a new source, the window
// closing): the stopped run's answer never arrives, and the next run, with
// its origin judged by the full verdict (ghosting included), is whole.
#include <gtest/gtest.h>

#include <QApplication>

#include "engine/textures.h"
#include "support/event_waits.h"
#include "ui/tilefinder.h"

namespace {

using namespace swtest;

TEST(TileFinderStop, AStoppedRunIsDroppedAndTheNextOneIsWhole) {
  const sw::Picture source = sw::test::Texture("detailed", 240);
  const sw::Rect region{20, 20, 220, 220};
  sw::TileFinder::Fold fold;
  sw::CompositionParams settings;
  settings.Method = sw::MethodBalancedBlend;
  settings.Mx = 60;
  settings.My = 60;
  fold.settings = settings;
  fold.polish = true;

  sw::TileFinder finder;
  int finished = 0;
  QObject::connect(&finder, &sw::TileFinder::Finished, [&] { ++finished; });
  // Stopped wherever it has got to (before, in or after the ghosting
  // search): the answer is dropped either way.
  for (int run = 0; run < 3; ++run) {
    finder.Start(source, region, true, true, true, fold);
    finder.Wait();
  }
  Settle();
  EXPECT_EQ(finished, 0);
  EXPECT_FALSE(finder.TakeResult());
  EXPECT_FALSE(finder.TakeFailure());

  // The stop does not outlive the runs it stopped.
  finder.Start(source, region, true, true, true, fold);
  ASSERT_TRUE(WaitFor([&] { return finished == 1; }));
  EXPECT_FALSE(finder.TakeFailure());
  const std::unique_ptr<sw::TileFinder::Result> result = finder.TakeResult();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->origin.has_value());
  EXPECT_GT(result->choice.width, 0);
}

}  // namespace
