/*
 * Runs ExecuteComposition whole on small made-up pictures and checks what a caller sees of it: the
 * pictures written, the path of the progress bar and the change notices. Outputs owns the three
 * result pictures and wires them into the targets, and RecordingBar keeps the positions the run
 * sets. Expected positions follow from the source height H: the bar's Max is 3 * H, with mask,
 * mask view and tile taking about a third each.
 */
#include "engine/execute.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "engine_test_util.h"

namespace sw {
namespace {

using test::Coordinates;
using test::RecordingBar;
using test::Settings;

// The targets hold pointers to this object's own pictures, so a copied or moved Outputs would
// still write to the first one; use it in place.
struct Outputs {
  Picture mask, dest, tile;
  ExecuteTargets targets;
  Outputs() {
    targets.mask = &mask;
    targets.destination = &dest;
    targets.preview = &tile;
    // The counts come from the finished destination's size, for a fixed view of 584 x 211.
    targets.previewCounts = [](const Picture& d) {
      return CountPreview(584, 211, d.Width(), d.Height());
    };
  }
};

struct ProgressCase {
  const char* name;
  int W, H;
  CompositionParams p;
  std::vector<int> positions;
  int step;
};

TEST(ExecuteComposition, ProgressCheckpointsAndIncrements) {
  const ProgressCase cases[] = {
      // 100 rows, Fade Mix with overhang both ways: 5 x 20 while the mask is
      // built, then 100, 200 (no mask view), ComposeTile's (H - Sy) and Dy per
      // block row, then 300.
      {"fade 100",
       50,
       100,
       Settings(0, 0, 50, 100, 30, 60, 0, 0, MethodFadeMix, true, true),
       {0, 20, 40, 60, 80, 100, 100, 200, 200, 260, 320, 300},
       6},
      // 10 rows: Max 30, StepSize 0, Fade Mix adds 10 div 5 per pass.
      {"fade 10",
       8,
       10,
       Settings(0, 0, 8, 10, 5, 6, 0, 0, MethodFadeMix, false, false),
       {0, 2, 4, 6, 8, 10, 10, 20, 20, 26, 32, 30},
       0},
      // Paste leaves the bar alone while the mask is built; one block.
      {"paste one block",
       8,
       10,
       Settings(2, 3, 6, 7, 6, 7, 1, 1, MethodPaste, false, false),
       {0, 10, 20, 23, 30, 30},
       0},
  };
  for (const ProgressCase& c : cases) {
    const Picture src = Coordinates(c.W, c.H);
    Outputs out;
    RecordingBar bar;
    ExecuteComposition(src, c.p, bar, out.targets);
    // The whole list is compared, repeats included. It may pass Max on the way: in "fade 100" two
    // block rows of Dy = 60 go 200, 260, 320 before the final 300.
    EXPECT_EQ(bar.positions, c.positions) << c.name;
    EXPECT_EQ(bar.Max(), 3 * c.H) << c.name;
    EXPECT_EQ(bar.StepSize(), c.step) << c.name;
    EXPECT_TRUE(out.mask.IsEmpty()) << c.name << ": the mask view is for Mask Edge Color only";
    EXPECT_EQ(out.dest.Width(), c.p.Dx);
    EXPECT_EQ(out.dest.Height(), c.p.Dy);
  }
}

TEST(ExecuteComposition, MaskEdgeColorDrawsTheMaskViewInBatches) {
  const Picture src = Coordinates(20, 100);
  Outputs out;
  RecordingBar bar;
  const auto p = Settings(0, 10, 20, 80, 20, 80, 0, 0, MethodMaskEdgeColor, true, true);
  ExecuteComposition(src, p, bar, out.targets);
  // The mask stage starts with H - Sy = 100 - 80 = 20 for the rows outside the region.
  std::vector<int> want = {0, 20};
  for (int r = 1; r <= 80; ++r) want.push_back(20 + r);  // + 1 per region row
  want.push_back(100);
  // 14 batches of 7 cover 98 of the 100 rows and reach 198.
  for (int b = 1; b <= 14; ++b) want.push_back(100 + 7 * b);  // batches of StepSize + 1 = 7
  want.push_back(200);                                        // the last batch: 2 rows
  want.push_back(200);
  want.push_back(220);  // ComposeTile: + (H - Sy)
  want.push_back(300);  // + Dy
  want.push_back(300);
  EXPECT_EQ(bar.positions, want);
  ASSERT_EQ(out.mask.Width(), 20);
  ASSERT_EQ(out.mask.Height(), 100);
  // The region starts at row 10, so row 0 lies outside it.
  EXPECT_EQ(out.mask.ReadPixel(0, 0), 0xFFFFFFu) << "outside the region the mask is 255";
}

TEST(ExecuteComposition, ResultsAndPreview) {
  const Picture src = Coordinates(64, 48);
  Outputs out;
  RecordingBar bar;
  const auto p = Settings(0, 0, 64, 48, 64, 48, 0, 0, MethodFadeMix, true, true);
  ExecuteComposition(src, p, bar, out.targets);
  // 584 x 211 view: 9 x 4 copies of the 64 x 48 tile
  EXPECT_EQ(out.tile.Width(), 9 * 64);
  EXPECT_EQ(out.tile.Height(), 4 * 48);
  // The tile is as large as the region, so nothing overhangs to be mixed and the source comes
  // through unchanged.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(out.dest.ReadPixel(x, y), src.ReadPixel(x, y));
  // A pixel of the last copy, ninth across and fourth down, at (517, 151).
  EXPECT_EQ(out.tile.ReadPixel(64 * 8 + 5, 48 * 3 + 7), src.ReadPixel(5, 7));

  // Running again with the same settings gives the same destination.
  const Picture first = out.dest.Clone();
  // The second run writes into pictures already filled by the first, hence the clone to compare
  // with.
  ExecuteComposition(src, p, bar, out.targets);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(out.dest.ReadPixel(x, y), first.ReadPixel(x, y));
}

TEST(ExecuteComposition, APreviewTooLargeLeavesTheDestinationCompleteAndTheBarAtMax) {
  const Picture src = Coordinates(70000, 2);
  Outputs out;
  // 40000 copies of 70000 pixels would be 2,800,000,000 wide, more than a 32-bit int holds.
  out.targets.previewCounts = [](const Picture&) { return PreviewCounts{40000, 2}; };
  RecordingBar bar;
  const auto p = Settings(0, 0, 70000, 2, 70000, 2, 0, 0, MethodPaste, true, true);
  // Caught by hand so that the message can be compared and the outputs still checked afterwards;
  // FAIL leaves the test if nothing is thrown.
  try {
    ExecuteComposition(src, p, bar, out.targets);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), std::string(msg::kSystemResources));
  }
  EXPECT_EQ(out.dest.Width(), 70000);
  EXPECT_EQ(out.dest.ReadPixel(69999, 1), src.ReadPixel(69999, 1));
  EXPECT_TRUE(out.tile.IsEmpty());
  EXPECT_EQ(bar.Position(), bar.Max());
}

TEST(ExecuteComposition, ViewsAreToldWhenEachPictureIsEmptiedAndWritten) {
  const Picture src = Coordinates(6, 5);
  Outputs out;
  std::vector<std::pair<const Picture*, bool>> events;
  // Emptiness is read during the call, since the same picture is filled later; the address tells
  // which picture it is.
  out.targets.changed = [&](Picture& p) { events.push_back({&p, p.IsEmpty()}); };
  RecordingBar bar;
  // Mask Edge Color is used because the other methods leave the mask view empty.
  ExecuteComposition(src, Settings(0, 0, 6, 5, 4, 3, 0, 0, MethodMaskEdgeColor, true, true), bar,
                     out.targets);
  // Each picture is announced twice, first emptied and then written, in the order mask,
  // destination, preview; an extra or missing notice fails too.
  const std::vector<std::pair<const Picture*, bool>> want = {{&out.mask, true}, {&out.mask, false},
                                                             {&out.dest, true}, {&out.dest, false},
                                                             {&out.tile, true}, {&out.tile, false}};
  EXPECT_EQ(events, want);
}

}  // namespace
}  // namespace sw
