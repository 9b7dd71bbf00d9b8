// The settings contract: the first setting out of bounds, in the order the
// command-line tool reports them, each against the settings before it.
#include "engine/settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "engine/execute.h"
#include "engine_test_util.h"

namespace sw {

// GoogleTest finds this by argument-dependent lookup, so it stays outside the unnamed namespace
// below. A failed comparison then reads like "Ox = -1 not in 0..99" instead of a dump of raw
// bytes.
void PrintTo(const SettingOutOfBounds& s, std::ostream* os) {
  *os << s.name << " = " << s.value << " not in " << s.min << ".." << s.max;
}

namespace {

using test::Settings;

struct Case {
  const char* what;
  int W, H;
  CompositionParams p;
  // Empty when the settings should pass; otherwise the first one refused, as name, value, lowest
  // and highest allowed.
  std::optional<SettingOutOfBounds> expected;
};

// A 100 x 80 source; region (10, 20) 60 x 50, tile 40 x 30, shift 5, 6.
CompositionParams Good() {
  // The ranges expected in the cases derive from these numbers: Sx may reach 100 - 10 = 90 and Sy
  // 80 - 20 = 60, Dx may reach Sx = 60, and Mx may reach Dx = 40 inclusive.
  return Settings(10, 20, 60, 50, 40, 30, 5, 6, MethodFadeMix, true, false, 30);
}
// Edits a fresh copy of Good(), so a case differs from it only in the fields its lambda sets.
// Changing an early field also moves the limits of those that depend on it.
template <class F>
CompositionParams With(F change) {
  CompositionParams p = Good();
  change(p);
  return p;
}

// Rows that break two settings pin the order of the checks: with Sx = 95 and Dx = 96 only Sx is
// reported, against 1..90. A source of width 0 leaves Ox the empty range 0..-1, so even 0 is
// refused. The INT_MAX rows need the limit taken as W - Ox, since Ox + Sx would overflow an int.
TEST(CheckSettings, NamesTheFirstSettingOutOfBoundsWithItsRange) {
  const Case cases[] = {
      {"in bounds", 100, 80, Good(), std::nullopt},
      {"the first design values on a 1 x 1 source", 1, 1, CompositionParams{}, std::nullopt},
      {"every edge reached", 100, 80,
       Settings(99, 79, 1, 1, 1, 1, 1, 1, MethodMaskEdgeColor, false, true, 255), std::nullopt},
      {"whole picture, shift by the whole tile", 100, 80,
       Settings(0, 0, 100, 80, 100, 80, 100, 80, MethodPaste, true, true, 0), std::nullopt},

      {"Ox below 0", 100, 80, With([](auto& p) { p.Ox = -1; }), {{"Ox", -1, 0, 99}}},
      {"Ox at W", 100, 80, With([](auto& p) { p.Ox = 100; }), {{"Ox", 100, 0, 99}}},
      {"Oy at H", 100, 80, With([](auto& p) { p.Oy = 80; }), {{"Oy", 80, 0, 79}}},
      {"Sx 0", 100, 80, With([](auto& p) { p.Sx = 0; }), {{"Sx", 0, 1, 90}}},
      {"Ox + Sx beyond W", 100, 80, With([](auto& p) { p.Sx = 91; }), {{"Sx", 91, 1, 90}}},
      {"Oy + Sy beyond H", 100, 80, With([](auto& p) { p.Sy = 61; }), {{"Sy", 61, 1, 60}}},
      {"Dx 0", 100, 80, With([](auto& p) { p.Dx = 0; }), {{"Dx", 0, 1, 60}}},
      {"Dx above Sx", 100, 80, With([](auto& p) { p.Dx = 61; }), {{"Dx", 61, 1, 60}}},
      {"Dy above Sy", 100, 80, With([](auto& p) { p.Dy = 51; }), {{"Dy", 51, 1, 50}}},
      {"Mx below 0", 100, 80, With([](auto& p) { p.Mx = -1; }), {{"Mx", -1, 0, 40}}},
      {"Mx above Dx", 100, 80, With([](auto& p) { p.Mx = 41; }), {{"Mx", 41, 0, 40}}},
      {"My above Dy", 100, 80, With([](auto& p) { p.My = 31; }), {{"My", 31, 0, 30}}},
      {"MaskSmooth below 0",
       100,
       80,
       With([](auto& p) { p.MaskSmooth = -1; }),
       {{"MaskSmooth", -1, 0, 255}}},
      {"MaskSmooth above 255",
       100,
       80,
       With([](auto& p) { p.MaskSmooth = 256; }),
       {{"MaskSmooth", 256, 0, 255}}},
      {"Method below 0", 100, 80, With([](auto& p) { p.Method = -1; }), {{"Method", -1, 0, 4}}},
      {"Method 5", 100, 80, With([](auto& p) { p.Method = 5; }), {{"Method", 5, 0, 4}}},

      // The order: x before y, region before tile before shift.
      {"Oy and Ox both out: Ox",
       100,
       80,
       With([](auto& p) { p.Ox = 100, p.Oy = 80; }),
       {{"Ox", 100, 0, 99}}},
      {"Sx and Oy both out: Oy",
       100,
       80,
       With([](auto& p) { p.Sx = 0, p.Oy = -5; }),
       {{"Oy", -5, 0, 79}}},
      {"Mx and Dy both out: Dy",
       100,
       80,
       With([](auto& p) { p.Mx = 99, p.Dy = 0; }),
       {{"Dy", 0, 1, 50}}},
      {"a tile too big for a region too big: the region",
       100,
       80,
       With([](auto& p) { p.Sx = 95, p.Dx = 96; }),
       {{"Sx", 95, 1, 90}}},

      {"a source without pixels", 0, 0, CompositionParams{}, {{"Ox", 0, 0, -1}}},
      {"the widest ints do not wrap", INT_MAX, 1,
       Settings(1, 0, INT_MAX - 1, 1, INT_MAX - 1, 1, INT_MAX - 1, 1, MethodPaste, true, true),
       std::nullopt},
      {"INT_MAX past the region",
       INT_MAX,
       1,
       Settings(1, 0, INT_MAX, 1, 1, 1, 0, 0, MethodPaste, true, true),
       {{"Sx", INT_MAX, 1, INT_MAX - 1}}},
      {"INT_MIN origin",
       10,
       10,
       Settings(INT_MIN, 0, 1, 1, 1, 1, 0, 0, MethodPaste, true, true),
       {{"Ox", INT_MIN, 0, 9}}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the label tells which
  // row failed.
  for (const Case& c : cases) EXPECT_EQ(CheckSettings(c.p, c.W, c.H), c.expected) << c.what;
}

#ifndef NDEBUG
TEST(CheckSettingsDeathTest, ExecuteRefusesSettingsOutOfBoundsInDebugBuilds) {
  // Runs the dying statement in a freshly started test process, since a bare fork is unreliable
  // once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Picture source(8, 8);
  Picture destination;
  ExecuteTargets targets;
  targets.destination = &destination;
  PlainProgressBar bar;
  // Only the width is wrong: 4 + 5 = 9 passes the source's 8 columns, while the tile and shift
  // fit.
  const CompositionParams tooWide = Settings(4, 0, 5, 8, 4, 4, 0, 0, MethodPaste, true, true);
  // The text is a pattern sought in the dying process's error output, so a crash for another
  // reason does not pass.
  EXPECT_DEATH(ExecuteComposition(source, tooWide, bar, targets), "within their bounds");
}
#endif

}  // namespace
}  // namespace sw
