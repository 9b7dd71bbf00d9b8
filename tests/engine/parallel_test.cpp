// The engine's row bands: a run gives the same bytes and the same progress
// positions on one thread as on many, and a cancelled run stops at a
// checkpoint.
#include "engine/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "engine/error.h"
#include "engine/execute.h"
#include "engine/seams.h"
#include "engine_test_util.h"
#include "support/pictures.h"

namespace sw::test {
namespace {

// Everything a run writes, kept together so that two runs can be compared after their bars and
// targets are gone.
template <class Px>
struct RunOf {
  Picture mask;
  BasicPicture<Px> destination, preview;
  std::vector<std::int32_t> positions;
};

// Runs the composition on the given number of threads with all three pictures requested. The
// preview counts are fixed at 3 and 2, so both runs of a pair build the same preview.
template <class Px>
RunOf<Px> Execute(int threads, const BasicPicture<Px>& source, const CompositionParams& s) {
  RunOf<Px> r;
  RunWithThreads(threads, [&] {
    RecordingBar bar;
    BasicExecuteTargets<Px> targets;
    targets.mask = &r.mask;
    targets.destination = &r.destination;
    targets.preview = &r.preview;
    targets.maskForEveryMethod = true;
    targets.previewCounts = [](const BasicPicture<Px>&) { return PreviewCounts{3, 2}; };
    ExecuteComposition(source, s, bar, targets);
    r.positions = bar.positions;
  });
  return r;
}

// Draws settings that fit a W x H source: the region first, then a tile no larger than it, then
// the offsets that depend on both. The methods drawn are ids 0 to 2, so balanced-blend does not
// occur.
CompositionParams RandomSettings(std::mt19937& rng, int W, int H) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int sx = pick(1, W), sy = pick(1, H);
  const int dx = pick(1, sx), dy = pick(1, sy);
  return Settings(pick(0, W - sx), pick(0, H - sy), sx, sy, dx, dy, pick(0, dx), pick(0, dy),
                  pick(MethodPaste, MethodMaskEdgeColor), pick(0, 1) == 1, pick(0, 1) == 1,
                  pick(0, 255));
}

// The counters are atomic because bands may run at the same time. A row in two bands would count 2
// and a missed row 0; rows 0 to 2 lie before the start and must stay 0.
TEST(ParallelRows, BandsCoverTheRangeOnce) {
  for (int threads : {1, 4}) {
    RunWithThreads(threads, [&] {
      std::vector<std::atomic<int>> seen(1000);
      std::atomic<int> bands{0};
      ParallelRows(3, 1000, 16, [&](int a, int b) {
        ++bands;
        for (int i = a; i < b; ++i) ++seen[i];
      });
      for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i].load(), i >= 3 ? 1 : 0) << i;
      EXPECT_EQ(bands.load() > 1, threads > 1);
      EXPECT_EQ(CurrentThreadCount(), threads);
    });
  }
  int calls = 0;
  // An empty range must not call the body at all, not even with an empty band.
  ParallelRows(5, 5, 1, [&](int, int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(ParallelRows, AnExceptionFromABandReachesTheCaller) {
  EXPECT_THROW(RunWithThreads(4,
                              [] {
                                // The throw happens only in a band that starts exactly at row
                                // 2000. If the way rows are split changes so that no band begins
                                // there, nothing is thrown and the test fails.
                                ParallelRows(0, 4096, 1, [](int a, int) {
                                  if (a == 2000) throw Error("band");
                                });
                              }),
               Error);
}

// Large enough that every routine splits into many bands.
TEST(ParallelExecute, OneThreadAndManyGiveTheSameBytesAndPositions) {
  std::mt19937 rng(20261220);
  const Picture source = Random(700, 530, rng);
  for (int i = 0; i < 40; ++i) {
    // Drawn even when the next line replaces it, so the later random cases stay the same. The
    // first three cases run methods 0, 1 and 2 on the full picture, since a random region may be
    // small.
    CompositionParams s = RandomSettings(rng, source.Width(), source.Height());
    if (i < 3) s = Settings(0, 0, 700, 530, 520, 400, 260, 200, i, true, true);
    SCOPED_TRACE(i);
    const auto one = Execute(1, source, s);
    const auto many = Execute(8, source, s);
    ASSERT_TRUE(swtest::SamePicture(one.destination, many.destination));
    ASSERT_TRUE(swtest::SamePicture(one.preview, many.preview));
    ASSERT_TRUE(swtest::SamePicture(one.mask, many.mask));
    ASSERT_EQ(one.positions, many.positions);
  }
}

TEST(ParallelExecute, SixteenBitsWithAlphaToo) {
  std::mt19937 rng(7);
  Picture16 source(300, 260);
  // The pixels below fill all 64 bits, so the top 16, above the three colour channels, hold random
  // alpha.
  source.SetHasAlpha(true);
  for (int y = 0; y < 260; ++y)
    for (int x = 0; x < 300; ++x)
      source.WritePixel(x, y, (static_cast<Colour16>(rng()) << 32) | rng());
  for (int method : {MethodPaste, MethodFadeMix, MethodMaskEdgeColor}) {
    const CompositionParams s = Settings(10, 5, 280, 250, 200, 170, 50, 60, method, false, true);
    const auto one = Execute(1, source, s);
    const auto many = Execute(6, source, s);
    EXPECT_TRUE(swtest::SamePicture(one.destination, many.destination)) << method;
    EXPECT_TRUE(swtest::SamePicture(one.preview, many.preview)) << method;
    EXPECT_EQ(one.positions, many.positions);
  }
}

TEST(ParallelExecute, SeamScoresAreTheSameOnOneThreadAndMany) {
  std::mt19937 rng(5);
  const Picture source = Random(301, 1100, rng);  // several bands of rows
  Picture16 wide(301, 1100);
  for (int y = 0; y < 1100; ++y)
    for (int x = 0; x < 301; ++x)
      wide.WritePixel(x, y, (static_cast<Colour16>(rng()) << 32) | rng());
  const Rect region{0, 0, 301, 1100};
  auto scores = [&](int threads, auto& picture) {
    SeamScores s;
    RunWithThreads(threads, [&] { s = MeasureSeams(picture, picture, region); });
    return std::vector<double>{s.scoreX, s.scoreY, s.worstX, s.worstY, s.detail};
  };
  // The doubles are compared exactly. Floating-point sums depend on the order of adding, so band
  // results must be combined in an order that does not vary with the threads.
  EXPECT_EQ(scores(1, source), scores(8, source));
  EXPECT_EQ(scores(1, wide), scores(6, wide));
}

// Asks to stop once the bar has passed `at`.
class CancellingBar : public RecordingBar {
 public:
  explicit CancellingBar(std::int32_t at) : at_(at) {}
  // Depends on the bar's position alone, not on time, and already holds when the bar stands
  // exactly at the limit.
  bool CancelRequested() const override { return Position() >= at_; }

 private:
  std::int32_t at_;
};

TEST(ParallelExecute, ACancelledRunStopsAtTheNextCheckpointWithTheSamePositionsSoFar) {
  std::mt19937 rng(3);
  const Picture source = Random(200, 150, rng);
  for (int method : {MethodPaste, MethodFadeMix, MethodMaskEdgeColor}) {
    const CompositionParams s = Settings(0, 0, 200, 150, 150, 100, 10, 10, method, true, true);
    const auto full = Execute(4, source, s);
    // A limit must be reached while a checkpoint is still to come, otherwise the run finishes and
    // nothing is thrown.
    for (std::int32_t at : {1, 150, 300, 449}) {
      CancellingBar bar(at);
      Picture mask, destination, preview;
      // No preview counts are set here, unlike in Execute, so the comparison below relies on the
      // positions not depending on them.
      ExecuteTargets targets;
      targets.mask = &mask;
      targets.destination = &destination;
      targets.preview = &preview;
      targets.maskForEveryMethod = true;
      EXPECT_THROW(ExecuteComposition(source, s, bar, targets), Cancelled) << method << " " << at;
      // What was written before the stop is the uncancelled run's beginning.
      ASSERT_LE(bar.positions.size(), full.positions.size());
      // The size check has to come first: std::equal reads as many entries from the full run as
      // the stopped run has.
      EXPECT_TRUE(std::equal(bar.positions.begin(), bar.positions.end(), full.positions.begin()));
      EXPECT_GE(bar.Position(), at);
    }
  }
}

}  // namespace
}  // namespace sw::test
