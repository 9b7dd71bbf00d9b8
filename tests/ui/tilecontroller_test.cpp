// The controller behind Execute and Live Update, driven without a window:
// its results are the engine's for the request (at the source's depth, from
// the flattened copy when asked), they carry the request that made them and
// its seam scores, and Live Update brings the last request's results.
#include "ui/tilecontroller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <variant>

#include "engine/error.h"
#include "engine/execute.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "engine/textures.h"
#include "job/tilejob.h"
#include "support/event_waits.h"
#include "support/pictures.h"

namespace {

using namespace swtest;

sw::Picture Source8() {
  return sw::test::Texture("detailed", 96);
}

sw::Picture16 Source16() {
  const sw::Picture eight = Source8();
  sw::Picture16 picture(eight.Width(), eight.Height());
  for (int y = 0; y < eight.Height(); ++y)
    for (int x = 0; x < eight.Width(); ++x) {
      const sw::Colour c = eight.ReadPixel(x, y);
      // Low bytes that an 8-bit copy would lose.
      const auto ch = [&](int shift) { return std::uint64_t(((c >> shift) & 0xff) * 257 ^ 0x35); };
      picture.WritePixel(x, y, ch(0) | ch(8) << 16 | ch(16) << 32 | std::uint64_t(0xffff) << 48);
    }
  return picture;
}

sw::TileRequest Request(int dx, int dy, int mx, int my, int method = sw::MethodFadeMix) {
  sw::TileRequest request;
  request.settings.Ox = 4;
  request.settings.Oy = 2;
  request.settings.Sx = 88;
  request.settings.Sy = 90;
  request.settings.Dx = dx;
  request.settings.Dy = dy;
  request.settings.Mx = mx;
  request.settings.My = my;
  request.settings.Method = method;
  request.counts = {3, 2};
  return request;
}

// The engine's destination for `request` on `source`, directly.
template <class Px>
sw::BasicPicture<Px> Expected(const sw::BasicPicture<Px>& source, const sw::TileRequest& request) {
  sw::BasicPicture<Px> folded = source.Clone();
  if (request.flatten) sw::FlattenLighting(folded, request.lightingRadius);
  sw::BasicPicture<Px> destination;
  sw::PlainProgressBar bar;
  sw::BasicExecuteTargets<Px> targets;
  targets.destination = &destination;
  targets.polish = request.polish;
  targets.equalize = request.equalize;
  sw::ExecuteComposition(folded, request.settings, bar, targets);
  return destination;
}

template <class Px>
bool Same(const sw::BasicPicture<Px>& a, const sw::BasicPicture<Px>& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.ReadPixel(x, y) != b.ReadPixel(x, y)) return false;
  return true;
}

TEST(TileController, ExecuteGivesTheEnginesResultsAtTheSourcesDepth) {
  struct Case {
    const char* name;
    sw::TileRequest request;
  };
  sw::TileRequest flattened = Request(60, 70, 10, 20);
  flattened.flatten = true;
  sw::TileRequest polished = Request(64, 64, 32, 32, sw::MethodBalancedBlend);
  polished.polish = true;
  sw::TileRequest equalized = polished;
  equalized.equalize = 0.0;
  sw::TileRequest equalizedRadius = Request(60, 70, 10, 20);
  equalizedRadius.equalize = 9.0;
  const Case cases[] = {
      {"fade mix", Request(60, 70, 10, 20)},
      {"mask edge color", Request(50, 50, 0, 0, sw::MethodMaskEdgeColor)},
      {"balanced blend, polished", polished},
      {"flattened lighting", flattened},
      {"balanced blend, polished, equalized", equalized},
      {"fade mix, equalized with a radius", equalizedRadius},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      sw::TileController controller;
      controller.SetSource(sw::AnyPicture(Source8()));
      sw::PlainProgressBar bar;
      controller.Execute(c.request, bar);
      const auto* destination = std::get_if<sw::Picture>(&controller.Destination());
      ASSERT_NE(destination, nullptr);
      EXPECT_TRUE(Same(*destination, Expected(Source8(), c.request)));
      const auto& preview = std::get<sw::Picture>(controller.Preview());
      EXPECT_EQ(preview.Width(), 3 * c.request.settings.Dx) << "the request's counts";
      EXPECT_EQ(preview.Height(), 2 * c.request.settings.Dy);
      EXPECT_EQ(controller.Mask().IsEmpty(), c.request.settings.Method != sw::MethodMaskEdgeColor);
      ASSERT_NE(controller.ResultsRequest(), nullptr);
      EXPECT_EQ(controller.ResultsRequest()->settings, c.request.settings);
    }
    {
      sw::TileController controller;
      controller.SetSource(sw::AnyPicture(Source16()));
      sw::PlainProgressBar bar;
      controller.Execute(c.request, bar);
      const auto* destination = std::get_if<sw::Picture16>(&controller.Destination());
      ASSERT_NE(destination, nullptr) << "the model keeps 16 bits";
      EXPECT_TRUE(Same(*destination, Expected(Source16(), c.request)));
    }
  }
}

TEST(TileController, ScoresAreMeasuredWhenAskedAndResetWithTheResults) {
  sw::TileController controller;
  controller.SetSource(sw::AnyPicture(Source8()));
  sw::PlainProgressBar bar;
  sw::TileRequest request = Request(60, 70, 10, 20);
  controller.Execute(request, bar);
  EXPECT_FALSE(controller.Results().scores);
  request.measureSeams = true;
  controller.Execute(request, bar);
  ASSERT_TRUE(controller.Results().scores);
  const sw::SeamScores want = sw::MeasureSeams(std::get<sw::Picture>(controller.Destination()),
                                               Source8(), sw::Rect{4, 2, 92, 92}, 10, 20);
  EXPECT_EQ(controller.Results().scores->scoreX, want.scoreX);
  EXPECT_EQ(controller.Results().scores->scoreY, want.scoreY);

  // With the full verdict, whose seams are the scores.
  ASSERT_TRUE(controller.Results().verdict);
  EXPECT_EQ(controller.Results().verdict->seams.scoreX, want.scoreX);
  EXPECT_TRUE(controller.Results().verdict->ghosting) << "a small tile's is measured";

  controller.ClearResults();
  EXPECT_FALSE(controller.Results().scores);
  EXPECT_FALSE(controller.Results().verdict);
  EXPECT_EQ(controller.ResultsRequest(), nullptr);
  EXPECT_TRUE(std::get<sw::Picture>(controller.Destination()).IsEmpty());
}

// A run made stale while its verdict's ghosting search goes on stops in the
// search (a Live Update run's bar asks to stop when a newer change comes):
// the bar says "stop" only once the tile is made and the check before the
// verdict has passed, so only the search itself can see it.
TEST(TileController, AStaleRunStopsInsideTheGhostingSearch) {
  // Says no to the first `allowed` questions, then yes.
  struct StoppingBar : sw::PlainProgressBar {
    mutable std::atomic<int> asked{0};
    int allowed = 1 << 30;
    bool CancelRequested() const override { return asked.fetch_add(1) >= allowed; }
  };
  sw::TileRequest request = Request(60, 70, 10, 20, sw::MethodBalancedBlend);
  request.polish = true;
  const sw::AnyPicture source(Source8());
  StoppingBar counting;
  sw::TileResults results;
  sw::RunTileRequest(source, request, counting, results);
  const int made = counting.asked.load();  // the tile and its preview, no verdict asked

  request.measureSeams = true;
  StoppingBar stopping;
  stopping.allowed = made + 1;  // the check before the verdict passes
  sw::TileResults stopped;
  EXPECT_THROW(sw::RunTileRequest(source, request, stopping, stopped), sw::Cancelled);
  EXPECT_FALSE(stopped.verdict);
  EXPECT_GT(stopping.asked.load(), made + 1) << "the search asked";

  // Not stopped, the same run measures it.
  StoppingBar going;
  sw::TileResults done;
  sw::RunTileRequest(source, request, going, done);
  ASSERT_TRUE(done.verdict);
  EXPECT_TRUE(done.verdict->ghosting);
}

// Execute runs the tile job the command line, batch and Python run: the same
// tile and the same verdict for the same settings, Equalize's ghosting the
// fold's in the job and left out in the window.
TEST(TileController, ExecuteMakesTheTileJobsTileAndVerdict) {
  struct Case {
    const char* name;
    int method;
    bool polish;
    std::optional<int> equalize;
  };
  const Case cases[] = {
      {"fade mix", sw::MethodFadeMix, false, std::nullopt},
      {"paste, polished", sw::MethodPaste, true, std::nullopt},
      {"balanced blend, polished, equalized", sw::MethodBalancedBlend, true, 0},
      {"mask edge color, equalized with a radius", sw::MethodMaskEdgeColor, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sw::TileRequest request = Request(60, 70, 10, 20, c.method);
    request.polish = c.polish;
    if (c.equalize) request.equalize = *c.equalize;
    request.measureSeams = true;
    sw::TileController controller;
    controller.SetSource(sw::AnyPicture(Source8()));
    sw::PlainProgressBar bar;
    controller.Execute(request, bar);

    sw::TileJob job;
    job.region = sw::RegionLengths{sw::Length::Pixels(4), sw::Length::Pixels(2),
                                   sw::Length::Pixels(88), sw::Length::Pixels(90)};
    job.tile = sw::LengthPair{sw::Length::Pixels(60), sw::Length::Pixels(70)};
    job.shift = sw::LengthPair{sw::Length::Pixels(10), sw::Length::Pixels(20)};
    job.method = c.method;
    job.polish = c.polish;
    job.equalizeRadius = c.equalize;
    job.scores = true;
    sw::Picture source = Source8();
    const sw::ResolvedJob resolved = sw::Resolve(job, source);
    const sw::TileOutputs<sw::Colour> out = sw::Run(source, job, resolved, bar);

    EXPECT_TRUE(Same(std::get<sw::Picture>(controller.Destination()), out.tile));
    ASSERT_TRUE(controller.Results().verdict);
    ASSERT_TRUE(out.verdict);
    const sw::TileVerdict& shown = *controller.Results().verdict;
    EXPECT_EQ(shown.seams.scoreX, out.verdict->seams.scoreX);
    EXPECT_EQ(shown.seams.scoreY, out.verdict->seams.scoreY);
    EXPECT_EQ(shown.innerX, out.verdict->innerX);
    EXPECT_EQ(shown.banding, out.verdict->banding);
    EXPECT_TRUE(out.verdict->ghosting);
    if (c.equalize) {
      EXPECT_FALSE(shown.ghosting);
    } else {
      EXPECT_EQ(shown.ghosting, out.verdict->ghosting);
      EXPECT_EQ(shown.Name(), out.verdict->Name());
    }
  }
}

TEST(TileController, AnEmptySourceIsRefusedAndTheOldOneKept) {
  sw::TileController controller;
  EXPECT_FALSE(controller.HasSource());
  controller.SetSource(sw::AnyPicture(Source8()));
  try {
    controller.SetSource(sw::AnyPicture(sw::Picture16()));
    FAIL() << "an empty picture was taken";
  } catch (const sw::Error& e) {
    EXPECT_EQ(std::string(e.what()), sw::msg::kInvalidBitmap);
  }
  ASSERT_TRUE(controller.HasSource());
  EXPECT_TRUE(Same(std::get<sw::Picture>(controller.Source()), Source8()));
}

// Live Update: the runs follow the request given at each start; the last
// one's results, scores and request are the shown ones.
TEST(TileController, LiveUpdateShowsTheLastRequestsResults) {
  sw::TileController controller;
  controller.SetSource(sw::AnyPicture(Source8()));
  sw::TileRequest request = Request(60, 70, 10, 20);
  request.measureSeams = true;
  int shown = 0;
  controller.liveRequest = [&] { return std::optional<sw::TileRequest>(request); };
  controller.onLiveResults = [&] { ++shown; };
  controller.onLiveFailure = [](std::exception_ptr) { ADD_FAILURE() << "a live run failed"; };
  controller.ScheduleLive();
  Settle();
  EXPECT_EQ(shown, 0) << "nothing runs while Live Update is off";

  controller.SetLiveEnabled(true);
  // Three quick changes: the runs of the first two may be cancelled, the
  // last one's results are the ones left.
  for (int shift : {5, 15, 25}) {
    request.settings.Mx = shift;
    request.settings.Dy = 70 - shift;
    controller.ScheduleLive();
  }
  ASSERT_TRUE(WaitFor([&] {
    return shown > 0 && !controller.LiveRunning() && controller.ResultsRequest() &&
           controller.ResultsRequest()->settings == request.settings;
  }));
  EXPECT_TRUE(Same(std::get<sw::Picture>(controller.Destination()), Expected(Source8(), request)));
  ASSERT_TRUE(controller.Results().scores) << "the live tile is scored as Execute's is";
  const sw::SeamScores want = sw::MeasureSeams(std::get<sw::Picture>(controller.Destination()),
                                               Source8(), sw::Rect{4, 2, 92, 92}, 25, 20);
  EXPECT_EQ(controller.Results().scores->scoreX, want.scoreX);

  // Off: a change runs nothing.
  controller.SetLiveEnabled(false);
  const int before = shown;
  request.settings.Mx = 1;
  controller.ScheduleLive();
  Settle();
  EXPECT_EQ(shown, before);
}

}  // namespace
