// The methods table: one row per method in the engine's order, and a row's
// claim that its method reads no mask byte holds (the tile is the same
// whether the mask is made or skipped).
#include "engine/methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "engine/execute.h"
#include "engine/settings.h"
#include "engine_test_util.h"

namespace sw {
namespace {

using test::Random;
using test::Settings;

TEST(Methods, RowsAreInTheEnginesOrderWithUniqueNames) {
  std::set<std::string> names, labels;
  for (int i = 0; i < static_cast<int>(Methods().size()); ++i) {
    const MethodRow& m = Methods()[i];
    EXPECT_EQ(m.id, i);
    EXPECT_EQ(&MethodOf(i), &m);
    EXPECT_EQ(FindMethod(m.name), &m);
    EXPECT_TRUE(names.insert(std::string(m.name)).second) << m.name;
    EXPECT_TRUE(labels.insert(std::string(m.label)).second) << m.label;
    EXPECT_FALSE(m.hint.empty()) << m.name;
  }
  EXPECT_EQ(FindMethod("Fade Mix"), nullptr);
  EXPECT_EQ(MethodNameList(), "paste, fade-mix, mask-edge-color or balanced-blend");
  // CheckSettings bounds the method by the table.
  CompositionParams p = Settings(0, 0, 8, 8, 4, 4, 0, 0, 0, true, true);
  p.Method = static_cast<std::int32_t>(Methods().size());
  ASSERT_TRUE(CheckSettings(p, 8, 8));
  EXPECT_EQ(CheckSettings(p, 8, 8)->name, "Method");
  p.Method -= 1;
  EXPECT_FALSE(CheckSettings(p, 8, 8));
}

// For every method, with a fold and with a region of one block: skipping an
// unread mask changes no byte.
TEST(Methods, SkippingAnUnreadMaskChangesNoByte) {
  std::mt19937 rng(3);
  const Picture source = Random(29, 21, rng);
  for (const MethodRow& m : Methods()) {
    for (const auto& [dx, dy] : {std::pair{11, 8}, std::pair{25, 17}}) {
      CompositionParams p = Settings(2, 1, 25, 17, dx, dy, 3, 2, m.id, false, true);
      Picture kept, skipped;
      ExecuteTargets a, b;
      a.destination = &kept;
      b.destination = &skipped;
      b.skipUnreadMask = true;
      PlainProgressBar bar;
      ExecuteComposition(source, p, bar, a);
      ExecuteComposition(source, p, bar, b);
      ASSERT_EQ(kept.Width(), dx);
      EXPECT_TRUE(std::equal(kept.Pixels(), kept.Pixels() + dx * dy, skipped.Pixels()))
          << m.name << " " << dx << "x" << dy;
    }
  }
}

}  // namespace
}  // namespace sw
