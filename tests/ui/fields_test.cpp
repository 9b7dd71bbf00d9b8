// The parameter fields once a source arrives, the chains of change handlers
// that keep region, tile and shift consistent, the Size presets and the
// Method group.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <iterator>
#include <random>

#include "engine/messages.h"
#include "engine/settings.h"
#include "io/bmpfile.h"
#include "support/field_text.h"
#include "ui/mainform_support.h"

namespace {

using swtest::ChangeLog;
using swtest::ErrorBoxRecorder;
using swtest::ProbeForm;
using V = std::vector<std::string>;

// Each test gets a form of its own, already on screen, with no source loaded. A failed wait in
// SetUp is fatal, so googletest skips the test body.
class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  ProbeForm form;
};

// One axis of the region, tile and shift fields.
struct Axis {
  sw::TSpinEdit* O;
  sw::TSpinEdit* S;
  sw::TSpinEdit* D;
  sw::TSpinEdit* M;
};
// The pointers are borrowed from form and valid only as long as it lives. Calling it with y and
// then with !y gives the axis under test and the one that must stay untouched.
Axis AxisOf(ProbeForm& form, bool y) {
  return y ? Axis{form.Oy, form.Sy, form.Dy, form.My} : Axis{form.Ox, form.Sx, form.Dx, form.Mx};
}

// Range and value are compared together because the change handlers move the limits as well as the
// values; a right value within a stale range would otherwise pass.
struct Bounds {
  int min, max, value;
  bool operator==(const Bounds&) const = default;
};
Bounds Of(const sw::TSpinEdit* f) {
  return {f->MinValue(), f->MaxValue(), f->Value()};
}
// googletest uses this for its failure messages, so a mismatch reads like "30 in 1..50" instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Bounds& b) {
  return os << b.value << " in " << b.min << ".." << b.max;
}

// Whatever a handler chain did, the settings the window reads are ones the
// engine may be called with.
void ExpectSettingsInBounds(const sw::TSwMainForm& form) {
  // CheckSettings returns an empty optional when all is well. Reading bad-> in the message is
  // still fine, since googletest evaluates the streamed part only when the expectation fails.
  const sw::Picture& source = form.SourceImage->Picture();
  const auto bad = sw::CheckSettings(form.CurrentSettings(), source.Width(), source.Height());
  EXPECT_FALSE(bad.has_value()) << bad->name << " = " << bad->value << " not in " << bad->min
                                << ".." << bad->max;
}

// The loads share one form on purpose: each must replace the limits and values left by the one
// before, whether the new picture is larger or smaller. Ranges follow from the size, so 200 x 150
// gives an x origin of 0..199 and an x size of 1..200.
TEST_F(FieldsTest, ANewSourceResetsEveryRegionTileAndShiftField) {
  struct Case {
    int w, h;
  };
  // The second and third loads follow changed fields, smaller and larger.
  for (const Case c : {Case{200, 150}, Case{1, 1}, Case{30, 30}, Case{12345, 2}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    form.LoadPicture(c.w, c.h);
    EXPECT_EQ(Of(form.Ox), (Bounds{0, c.w - 1, 0}));
    EXPECT_EQ(Of(form.Oy), (Bounds{0, c.h - 1, 0}));
    EXPECT_EQ(Of(form.Sx), (Bounds{1, c.w, c.w}));
    EXPECT_EQ(Of(form.Sy), (Bounds{1, c.h, c.h}));
    EXPECT_EQ(Of(form.Dx), (Bounds{1, c.w, c.w}));
    EXPECT_EQ(Of(form.Dy), (Bounds{1, c.h, c.h}));
    EXPECT_EQ(Of(form.Mx), (Bounds{0, c.w, 0}));
    EXPECT_EQ(Of(form.My), (Bounds{0, c.h, 0}));
    for (sw::TSpinEdit* f :
         {form.Ox, form.Oy, form.Sx, form.Sy, form.Dx, form.Dy, form.Mx, form.My}) {
      EXPECT_TRUE(f->Enabled()) << f->objectName().toStdString();
      EXPECT_EQ(f->Color(), sw::clWindow) << f->objectName().toStdString();
    }
    // Untouched by a new source.
    EXPECT_FALSE(form.MaskSmooth->Enabled());
    EXPECT_EQ(form.MaskSmooth->Value(), 30);
    EXPECT_EQ(form.Method->ItemIndex(), 1);
    // Mess the fields up for the next load.
    form.Sx->SetValue(form.Sx->MaxValue() / 2 + 1);
    // For the 200 wide source the size was just set to 101. An origin of 199 now cuts size and
    // tile to 1, which leaves the shift a maximum of 1 for the next line, so the next load has
    // narrowed limits to undo.
    form.Ox->SetValue(form.Ox->MaxValue());
    form.Mx->SetValue(form.Mx->MaxValue());
  }
  // Every digit shows, whatever MaxLength says.
  form.LoadPicture(12345, 2);
  EXPECT_EQ(form.Sx->Text(), QStringLiteral("12345"));
  EXPECT_EQ(form.Dx->Text(), QStringLiteral("12345"));
}

// A source six digits wide: every field shows every digit of its value, in
// the window's font, at the designed size.
TEST_F(FieldsTest, SixDigitSizesShowWhole) {
  form.LoadPicture(123456, 2);
  // A new source leaves the shift at 0, a single digit. Its maximum is the tile width, still the
  // whole 123456 here, so this gives the third field six digits as well.
  form.Mx->SetValue(form.Mx->MaxValue());
  for (sw::TSpinEdit* f : {form.Sx, form.Dx, form.Mx}) {
    SCOPED_TRACE(f->objectName().toStdString());
    EXPECT_EQ(f->Text().size(), 6);
    EXPECT_TRUE(swtest::ShowsWholeText(*f));
    EXPECT_EQ(f->size(), QSize(49, 24));
  }
}

// Before the load size and tile are 1, and origin and shift are 0. A 64 x 1 source changes only
// the x size and x tile, so the log also shows that a new range without a new value raises no
// event.
TEST_F(FieldsTest, TheFirstSourceRunsOnlyTheSizeHandlers) {
  ChangeLog log(form);
  form.LoadPicture(64, 1);
  EXPECT_EQ(log.events, (V{"Sx", "Dx"}));  // H = 1: Sy, Dy keep their 1
}

TEST_F(FieldsTest, TheTilePageShowsTheSourceRepeatedByTheCountingRule) {
  for (int side : {64, 300}) {
    form.LoadPicture(side, side);
    // As many whole copies as fit, but at least two each way. A side of 64 is governed by the
    // division, while a side of 300 that fits less than twice falls back to two, so the joins
    // between copies can be seen.
    const int cols = std::max(2, form.TileScrollBox->width() / side);
    const int rows = std::max(2, form.TileScrollBox->height() / side);
    const sw::Picture& tile = form.TileImage->Picture();
    ASSERT_EQ(tile.Width(), cols * side);
    ASSERT_EQ(tile.Height(), rows * side);
    EXPECT_EQ(form.TileImage->size(), QSize(tile.Width(), tile.Height()));
    const sw::Picture& source = form.SourceImage->Picture();
    // Column side + 5 lies in the second copy and the row is the last one of the bottom copy, so
    // the pixel matches only if the source is repeated on both axes, not stretched or left blank.
    EXPECT_EQ(tile.ReadPixel(side + 5, rows * side - 1), source.ReadPixel(5, side - 1));
  }
  // The page area at the designed size: a 64 x 64 source fits 9 x 3 times
  // across the tile page's scroll box.
  EXPECT_GE(form.TileScrollBox->width() / 64, 9);
}

// One row of the chain table: a setup, one assignment, and the expected end state. In the rows
// below dMax equals s2 and mMax equals d2, because the size limits the tile and the tile limits
// the shift.
struct ChainCase {
  const char* what;
  // Setup assignments after loading a 100 x 100 source: size, origin, tile,
  // shift (0 = leave as loaded).
  int s, o, d, m;
  char field;  // 'O', 'S', 'D' or 'M'
  int value;   // assigned through the field's setter
  int o2, s2, d2, m2, dMax, mMax;
  V events;  // the handlers' fields, in the order they ran (x names)
};

std::ostream& operator<<(std::ostream& os, const ChainCase& c) {
  return os << c.what;
}

// Taking the first row: size 50, origin 40, tile 45, shift 40. Raising the origin to 70 leaves 100
// - 70 = 30 for the size, which cuts the tile to 30, which cuts the shift to 30, hence four
// events. In the second row the tile of 20 still fits into 30, so the chain ends after the size.
const ChainCase kChains[] = {
    {"origin raised past the edge", 50, 40, 45, 40, 'O', 70, 70, 30, 30, 30, 30, 30,
     V{"Ox", "Sx", "Dx", "Mx"}},
    {"origin raised past the edge, tile fits", 50, 40, 20, 10, 'O', 70, 70, 30, 20, 10, 30, 20,
     V{"Ox", "Sx"}},
    {"origin lowered", 50, 40, 0, 0, 'O', 10, 10, 50, 50, 0, 50, 50, V{"Ox"}},
    {"origin raised within", 50, 10, 0, 0, 'O', 50, 50, 50, 50, 0, 50, 50, V{"Ox"}},
    {"origin set past its bound", 0, 0, 0, 0, 'O', 500, 99, 1, 1, 0, 1, 1, V{"Ox", "Sx", "Dx"}},
    {"size raised at the edge", 50, 40, 20, 0, 'S', 80, 20, 80, 20, 0, 80, 20, V{"Sx", "Ox"}},
    {"size lowered", 50, 0, 40, 35, 'S', 30, 0, 30, 30, 30, 30, 30, V{"Sx", "Dx", "Mx"}},
    {"tile raised", 0, 0, 20, 10, 'D', 60, 0, 100, 60, 10, 100, 60, V{"Dx"}},
    {"tile lowered cuts the shift", 0, 0, 60, 50, 'D', 30, 0, 100, 30, 30, 100, 30, V{"Dx", "Mx"}},
    {"tile set above the size", 50, 0, 0, 0, 'D', 90, 0, 50, 50, 0, 50, 50, V{}},
    {"shift changed", 0, 0, 40, 0, 'M', 5, 0, 100, 40, 5, 100, 40, V{"Mx"}},
    {"same value again", 50, 0, 0, 0, 'S', 50, 0, 50, 50, 0, 50, 50, V{}},
};

// The bool chooses the axis, so one table written for x also covers y.
class ChainTest : public FieldsTest,
                  public ::testing::WithParamInterface<std::tuple<ChainCase, bool>> {};

TEST_P(ChainTest, RunsTheHandlersInOrderOnOneAxisOnly) {
  const auto& [c, y] = GetParam();
  form.LoadPicture(100, 100);
  const Axis a = AxisOf(form, y);
  const Axis other = AxisOf(form, !y);
  // The size goes first to make room for the origin: 50 + 40 fits into 100, whereas an origin of
  // 40 against the loaded size of 100 would cut the size to 60 by itself. Tile and shift follow
  // because their limits depend on what was set before.
  if (c.s) a.S->SetValue(c.s);
  if (c.o) a.O->SetValue(c.o);
  if (c.d) a.D->SetValue(c.d);
  if (c.m) a.M->SetValue(c.m);
  // Attached only after the setup, so the log holds just what the single assignment below sets
  // off.
  ChangeLog log(form);
  sw::TSpinEdit* target = c.field == 'O' ? a.O : c.field == 'S' ? a.S : c.field == 'D' ? a.D : a.M;
  target->SetValue(c.value);
  EXPECT_EQ(a.O->Value(), c.o2);
  EXPECT_EQ(a.S->Value(), c.s2);
  EXPECT_EQ(a.D->Value(), c.d2);
  EXPECT_EQ(a.M->Value(), c.m2);
  EXPECT_EQ(a.D->MaxValue(), c.dMax);
  EXPECT_EQ(a.M->MaxValue(), c.mMax);
  // The table names the x fields; for the y run the second letter is replaced, turning "Sx" into
  // "Sy".
  V expected = c.events;
  if (y)
    for (auto& name : expected) name[1] = 'y';
  EXPECT_EQ(log.events, expected);
  // The other axis is as loaded.
  EXPECT_EQ(Of(other.O), (Bounds{0, 99, 0}));
  EXPECT_EQ(Of(other.S), (Bounds{1, 100, 100}));
  EXPECT_EQ(Of(other.D), (Bounds{1, 100, 100}));
  EXPECT_EQ(Of(other.M), (Bounds{0, 100, 0}));
  // The region stays inside the picture, the tile inside the region, the
  // shift inside the tile.
  EXPECT_LE(a.O->Value() + a.S->Value(), 100);
  EXPECT_LE(a.D->Value(), a.S->Value());
  EXPECT_LE(a.M->Value(), a.D->Value());
  ExpectSettingsInBounds(form);
}

// Combine pairs each of the 12 rows with both values of the bool, giving 24 tests.
INSTANTIATE_TEST_SUITE_P(Chains, ChainTest,
                         ::testing::Combine(::testing::ValuesIn(kChains), ::testing::Bool()));

struct PresetCase {
  const char* preset;          // the menu item's name
  int sx, sy, dx, dy, mx, my;  // setup on a 300 x 200 source (0 = as loaded)
  int dx2, dy2, mx2, my2;
};
std::ostream& operator<<(std::ostream& os, const PresetCase& c) {
  return os << c.preset;
}

// Fractions are rounded down. For a 9 x 20 region the 4/5 preset gives 7 x 16 and the 9/10 preset
// 8 x 18; three quarters of a 5 x 9 tile gives a shift of 3 and 6. Fixed sizes are capped by the
// region, so 256 becomes 200 on the y axis of a 300 x 200 source.
const PresetCase kPresets[] = {
    {"DestinationSizeSourceSize3", 150, 120, 10, 20, 5, 7, 150, 120, 5, 7},
    {"DestinationSize12Source1", 9, 20, 0, 0, 0, 0, 7, 16, 0, 0},
    {"DestinationSizeSourceSize2", 9, 20, 0, 0, 0, 0, 8, 18, 0, 0},
    {"DestinationSize32x321", 20, 100, 0, 0, 0, 0, 20, 32, 0, 0},
    {"DestinationSize64x641", 100, 50, 0, 0, 0, 0, 64, 50, 0, 0},
    {"DestinationSize128x1281", 0, 0, 0, 0, 0, 0, 128, 128, 0, 0},
    {"DestinationSize256x2561", 0, 0, 0, 0, 0, 0, 256, 200, 0, 0},
    {"DestinationSize32x321", 0, 0, 64, 64, 48, 10, 32, 32, 32, 10},  // shift cut, not scaled
    {"Shift12x122", 0, 0, 40, 30, 20, 15, 40, 30, 0, 0},
    {"Shift12x123", 0, 0, 5, 9, 0, 0, 5, 9, 2, 4},
    {"Shift14x141", 0, 0, 5, 9, 0, 0, 5, 9, 1, 2},
    {"Shift12x121", 0, 0, 5, 9, 0, 0, 5, 9, 3, 6},
    {"Shift12x121", 0, 0, 64, 200, 0, 0, 64, 200, 48, 150},
};

class PresetTest : public FieldsTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(PresetTest, SetsTileOrShiftXFirstThroughTheFields) {
  const PresetCase& c = GetParam();
  form.LoadPicture(300, 200);
  if (c.sx) form.Sx->SetValue(c.sx);
  if (c.sy) form.Sy->SetValue(c.sy);
  if (c.dx) form.Dx->SetValue(c.dx);
  if (c.dy) form.Dy->SetValue(c.dy);
  if (c.mx) form.Mx->SetValue(c.mx);
  if (c.my) form.My->SetValue(c.my);
  // Presets may change tile and shift only, so the x origin and both sizes are noted here and
  // compared afterwards.
  const int ox = form.Ox->Value(), sx = form.Sx->Value(), sy = form.Sy->Value();
  ChangeLog log(form);
  auto* item = form.findChild<QAction*>(QString::fromLatin1(c.preset));
  // The action is looked up by object name, so a name in the table that matches no action ends the
  // test here instead of dereferencing null.
  ASSERT_NE(item, nullptr);
  item->trigger();
  EXPECT_EQ(form.Dx->Value(), c.dx2);
  EXPECT_EQ(form.Dy->Value(), c.dy2);
  EXPECT_EQ(form.Mx->Value(), c.mx2);
  EXPECT_EQ(form.My->Value(), c.my2);
  EXPECT_EQ(form.Ox->Value(), ox);
  EXPECT_EQ(form.Sx->Value(), sx);
  EXPECT_EQ(form.Sy->Value(), sy);
  // x before y: no y field changed ahead of an x field.
  bool seenY = false;
  // Once a y field has been logged, a later x field fails. A preset that changes nothing, or one
  // axis only, passes.
  for (const auto& name : log.events) {
    const bool isY = name[1] == 'y';
    EXPECT_FALSE(seenY && !isY) << "x field changed after a y field";
    seenY = seenY || isY;
  }
  ExpectSettingsInBounds(form);
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetTest, ::testing::ValuesIn(kPresets));

// The fixed seed makes the 400 steps the same on each run, so a failure can be repeated. The sides
// differ, 97 and 61, so mixing up the axes can show as a value out of range.
TEST_F(FieldsTest, ARandomWalkOfStepsAndPresetsKeepsTheSettingsInBounds) {
  form.LoadPicture(97, 61);
  std::mt19937 rng(11);
  sw::TSpinEdit* fields[] = {form.Ox, form.Oy, form.Sx, form.Sy,        form.Dx,
                             form.Dy, form.Mx, form.My, form.MaskSmooth};
  QAction* presets[] = {form.SeletAllofSource1,
                        form.DestinationSizeSourceSize3,
                        form.DestinationSize12Source1,
                        form.DestinationSizeSourceSize2,
                        form.DestinationSize32x321,
                        form.DestinationSize64x641,
                        form.Shift12x122,
                        form.Shift12x123,
                        form.Shift14x141,
                        form.Shift12x121};
  for (int i = 0; i < 400; ++i) {
    sw::TSpinEdit* f = fields[rng() % std::size(fields)];
    switch (rng() % 4) {
      case 0:
        // Gives -10..119, beyond both ends of either side. The cast comes before the subtraction
        // because rng() is unsigned and a small draw would otherwise wrap round instead of going
        // negative.
        f->SetValue(static_cast<int>(rng() % 130) - 10);
        break;
      case 1:
        f->StepUp();
        break;
      case 2:
        f->StepDown();
        break;
      default:
        presets[rng() % std::size(presets)]->trigger();
    }
    SCOPED_TRACE(i);
    ExpectSettingsInBounds(form);
    // Stops at the first bad step, whose index SCOPED_TRACE reports; later failures would only be
    // consequences of it.
    if (HasFailure()) return;
  }
}

// Three quarters of 64 is 48. The smaller tile then limits the shift to 32 rather than scaling it
// to 24, so a shift chosen by preset does not follow later tile changes.
TEST_F(FieldsTest, ShiftMinusQuarterThenTileOf32CutsTheShift) {
  form.LoadPicture(100, 100);
  form.Dx->SetValue(64);
  form.Shift12x121->trigger();
  EXPECT_EQ(form.Mx->Value(), 48);
  form.DestinationSize32x321->trigger();
  EXPECT_EQ(form.Dx->Value(), 32);
  EXPECT_EQ(form.Mx->Value(), 32);
  EXPECT_EQ(form.Mx->MaxValue(), 32);
}

TEST_F(FieldsTest, SelectAllRestoresTheWholeSourceAndKeepsTileAndShift) {
  form.LoadPicture(120, 90);
  form.Sx->SetValue(50);
  form.Ox->SetValue(30);
  form.Sy->SetValue(40);
  form.Oy->SetValue(20);
  form.Dx->SetValue(25);
  form.Mx->SetValue(7);
  form.Dy->SetValue(11);
  ChangeLog log(form);
  form.SeletAllofSource1->trigger();
  // The origins go to 0 before the sizes grow. The other way round, a size of 120 at origin 30
  // would pull the origin back through the size handler and the log would read differently.
  EXPECT_EQ(log.events, (V{"Ox", "Oy", "Sx", "Sy"}));
  EXPECT_EQ(Of(form.Ox), (Bounds{0, 119, 0}));
  EXPECT_EQ(Of(form.Sx), (Bounds{1, 120, 120}));
  EXPECT_EQ(Of(form.Sy), (Bounds{1, 90, 90}));
  // Only the limit widens, from the old size of 50 back to 120; the tile of 25 stays and so raises
  // no event.
  EXPECT_EQ(Of(form.Dx), (Bounds{1, 120, 25}));
  EXPECT_EQ(form.Dy->Value(), 11);
  EXPECT_EQ(form.Mx->Value(), 7);
}

TEST_F(FieldsTest, BeforeAnySourceThePresetsChangeNothing) {
  ChangeLog log(form);
  for (QAction* item : form.Size1->actions()) item->trigger();
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(form.Sx->Value(), 1);
  EXPECT_EQ(form.Dx->Value(), 1);
  EXPECT_EQ(form.Mx->Value(), 0);
  EXPECT_TRUE(form.SourceImage->Picture().IsEmpty());
}

// With one pixel, origin, size and tile have a range of a single value, so neither steps nor the
// preset can change them; 4/5 of 1 rounds down to 0 and is held at 1. The shift can still move, as
// it may equal the tile: 0..1.
TEST_F(FieldsTest, AOnePixelSourceFixesOriginSizeAndTile) {
  form.LoadPicture(1, 1);
  ChangeLog log(form);
  for (sw::TSpinEdit* f : {form.Ox, form.Sx, form.Dx, form.Oy, form.Sy, form.Dy}) {
    f->StepUp();
    f->StepDown();
  }
  form.DestinationSize12Source1->trigger();
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(Of(form.Ox), (Bounds{0, 0, 0}));
  EXPECT_EQ(Of(form.Sx), (Bounds{1, 1, 1}));
  EXPECT_EQ(Of(form.Dx), (Bounds{1, 1, 1}));
  form.Mx->StepUp();
  EXPECT_EQ(Of(form.Mx), (Bounds{0, 1, 1}));
}

// Origin 6 plus size 4 already reaches the edge of 10, so each step right must take one from the
// size: 7 and 3, 8 and 2, 9 and 1. On the way back each step in size takes one from the origin
// instead.
TEST_F(FieldsTest, StepsAtTheRightEdgeTradeOriginForSize) {
  form.LoadPicture(10, 10);
  form.Sx->SetValue(4);
  form.Ox->SetValue(6);
  for (int ox = 7; ox <= 9; ++ox) {
    form.Ox->StepUp();
    EXPECT_EQ(form.Ox->Value(), ox);
    EXPECT_EQ(form.Sx->Value(), 10 - ox);
  }
  ChangeLog log(form);
  form.Ox->StepUp();  // Ox = W - 1, size 1: nothing more
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(form.Sx->Value(), 1);
  EXPECT_EQ(form.Dx->Value(), 1);

  // Growing the size at the edge moves the origin left until it is 0.
  for (int sx = 2; sx <= 10; ++sx) {
    form.Sx->StepUp();
    EXPECT_EQ(form.Sx->Value(), sx);
    EXPECT_EQ(form.Ox->Value(), 10 - sx);
  }
  // The same log recorded the growth above, so it is emptied to judge the last step alone: size 10
  // is the maximum and the step must raise nothing.
  log.events.clear();
  form.Sx->StepUp();
  EXPECT_TRUE(log.events.empty());
  // The tile stayed at 1, which the size let it keep.
  EXPECT_EQ(Of(form.Dx), (Bounds{1, 10, 1}));
}

TEST_F(FieldsTest, ASizeOfOneHoldsTheTileAtOne) {
  form.LoadPicture(50, 50);
  while (form.Sx->Value() > 1) form.Sx->StepDown();
  // The size handler brought the tile's maximum down along with it. The step up and the two
  // fractional presets that follow therefore find nowhere to go: 4/5 and 9/10 of 1 round down to 0
  // and are held at 1.
  EXPECT_EQ(Of(form.Dx), (Bounds{1, 1, 1}));
  form.Dx->StepUp();
  form.DestinationSize12Source1->trigger();
  form.DestinationSizeSourceSize2->trigger();
  EXPECT_EQ(form.Dx->Value(), 1);
}

TEST_F(FieldsTest, MethodEnablesMaskSmoothOnlyForMaskEdgeColor) {
  // On the round indicator: a radio button takes clicks on its indicator
  // and caption only.
  auto ClickItem = [&](int i) {
    QRadioButton* item = form.Method->Item(i);
    QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(7, item->height() / 2));
  };
  int clicks = 0;
  // The form's own handler is kept and called from the counting one. Without that call the clicks
  // would be counted but MaskSmooth would not be switched.
  auto original = form.Method->OnClick;
  form.Method->OnClick = [&] {
    ++clicks;
    original();
  };
  // Clicking the selected item raises nothing.
  ClickItem(1);
  // Item 1 is selected from the start, so this click must not reach the handler.
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(form.MaskSmooth->Enabled());

  ClickItem(2);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(form.Method->ItemIndex(), 2);
  EXPECT_TRUE(form.MaskSmooth->Enabled());
  EXPECT_EQ(form.MaskSmooth->Color(), sw::clWindow);
  form.MaskSmooth->StepUp();
  EXPECT_EQ(form.MaskSmooth->Value(), 31);
  form.MaskSmooth->SetValue(1000);
  // The value is clamped to the field's maximum of 255, not refused.
  EXPECT_EQ(form.MaskSmooth->Value(), 255);
  ClickItem(2);
  EXPECT_EQ(clicks, 1);

  ClickItem(0);
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(form.MaskSmooth->Enabled());
  EXPECT_EQ(form.MaskSmooth->Color(), sw::clBtnFace);
  EXPECT_EQ(form.MaskSmooth->Value(), 255);  // kept
  // Changing the method touches no other field and no result page.
  EXPECT_EQ(form.Sx->Value(), 1);
  // Still disabled because no source has been loaded; choosing a method must not open the region
  // fields early.
  EXPECT_FALSE(form.Sx->Enabled());
}

// The pictures must go while the views keep their measurements, so sizes are compared with those
// from before the reset: 12 x 8 for the result, and whatever the tile preview had.
TEST_F(FieldsTest, ResetResultsEmptiesTheResultViewsAtTheirSize) {
  form.LoadPicture(40, 30);
  form.DestImage->Picture() = swtest::MakePicture(12, 8);
  form.DestImage->PictureChanged();
  // Leaves the source page first, so that the return to it below is the work of ResetResults.
  form.ImagePage->setCurrentWidget(form.TileSheet);
  const QSize tileSize = form.TileImage->size();
  form.ResetResults();
  EXPECT_EQ(form.ImagePage->currentWidget(), form.SourceSheet);
  EXPECT_TRUE(form.DestImage->Picture().IsEmpty());
  EXPECT_TRUE(form.TileImage->Picture().IsEmpty());
  EXPECT_TRUE(form.MaskImage->Picture().IsEmpty());
  EXPECT_EQ(form.DestImage->size(), QSize(12, 8));
  EXPECT_EQ(form.TileImage->size(), tileSize);
  EXPECT_EQ(form.SourceImage->Picture().Width(), 40);
  EXPECT_EQ(form.Sx->Value(), 40);
}

// Open through the scripted dialog, with files written in a scratch folder.
class OpenTest : public FieldsTest {
 protected:
  void SetUp() override {
    FieldsTest::SetUp();
    // The process id in the name keeps test programs running at the same time out of each other's
    // folder, which TearDown deletes with all it holds.
    dir = QDir::tempPath() + QStringLiteral("/seamwright_ui_open_") +
          QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(dir);
  }
  void TearDown() override { QDir(dir).removeRecursively(); }
  std::string Path(const char* name) { return (dir + QLatin1Char('/') + name).toStdString(); }
  QString dir;
};

TEST_F(OpenTest, OpensAFileIntoTheSourceAndResetsTheFields) {
  const std::string file = Path("source.bmp");
  sw::WriteBmpFile(file, swtest::MakePicture(37, 21));
  // Answers are queued before the action is triggered, because the scripted dialog takes its reply
  // during the call. With an empty queue it acts as cancelled.
  form.Scripted().openAnswers.push_back(file);
  form.Open1->trigger();
  EXPECT_EQ(form.Scripted().openCalls, 1);
  const sw::Picture& source = form.SourceImage->Picture();
  ASSERT_EQ(source.Width(), 37);
  ASSERT_EQ(source.Height(), 21);
  // The bottom right pixel is the one most likely to be wrong if rows are flipped or their length
  // misjudged. The comparison relies on MakePicture giving the same pixels for the same size.
  EXPECT_EQ(source.ReadPixel(36, 20), swtest::MakePicture(37, 21).ReadPixel(36, 20));
  EXPECT_EQ(form.SourceImage->size(), QSize(37, 21));
  EXPECT_EQ(Of(form.Sx), (Bounds{1, 37, 37}));
  EXPECT_EQ(Of(form.My), (Bounds{0, 21, 0}));
  EXPECT_FALSE(form.TileImage->Picture().IsEmpty());
}

// Guards the order inside Open: the results may be cleared only after a file has been chosen, so a
// cancelled dialog must leave both views filled.
TEST_F(OpenTest, CancellingChangesNothing) {
  form.LoadPicture(20, 20);
  form.DestImage->Picture() = swtest::MakePicture(5, 5);
  form.Open1->trigger();  // no answer scripted: cancel
  EXPECT_EQ(form.Scripted().openCalls, 1);
  EXPECT_FALSE(form.DestImage->Picture().IsEmpty());
  EXPECT_FALSE(form.TileImage->Picture().IsEmpty());
}

TEST_F(OpenTest, AFailedReadClearsTheResultsAndKeepsTheSource) {
  ErrorBoxRecorder recorder;
  const std::string missing = Path("missing.bmp");
  const std::string empty = Path("empty.bmp");
  // The unnamed QFile creates the file and closes it when it is destroyed at the end of this
  // statement, leaving zero bytes for the test to open.
  QFile(QString::fromStdString(empty)).open(QIODevice::WriteOnly);  // zero bytes
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {missing, sw::msg::Format(sw::msg::kCannotOpenFile, missing)},
      // A file with no pixels would leave the fields without bounds.
      {empty, std::string(sw::msg::kInvalidBitmap)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    recorder.boxes.clear();
    // Loaded anew for each case, since the previous failure emptied the views; otherwise the
    // checks for empty pictures would pass without Open doing anything.
    form.LoadPicture(20, 10);
    form.Sx->SetValue(5);
    form.DestImage->Picture() = swtest::MakePicture(5, 5);
    form.Scripted().openAnswers.push_back(c.file);
    form.Open1->trigger();
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, QString::fromStdString(c.message) + QStringLiteral("."));
    EXPECT_EQ(recorder.boxes[0].title, QStringLiteral("Seamwright"));
    EXPECT_TRUE(form.DestImage->Picture().IsEmpty());
    EXPECT_TRUE(form.TileImage->Picture().IsEmpty());
    EXPECT_EQ(form.SourceImage->Picture().Width(), 20);
    // The loaded width is 20, so a value of 5 shows that the fields were not reset: that belongs
    // to a successful read only.
    EXPECT_EQ(form.Sx->Value(), 5);
  }
}

// The first save asks for a name and keeps it in DestFileName, the second writes without asking,
// and Save As asks again even though a name is known. The call counts tell these paths apart.
TEST_F(OpenTest, SaveAsksOnceThenWritesToTheSameFile) {
  form.Save1->trigger();  // nothing to save: no dialog
  EXPECT_EQ(form.Scripted().saveCalls, 0);
  form.DestImage->Picture() = swtest::MakePicture(6, 4);
  const std::string file = Path("tile.bmp");
  form.Scripted().saveAnswers.push_back(file);
  form.Save1->trigger();
  EXPECT_EQ(form.Scripted().saveCalls, 1);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Seamwright - ") + QString::fromStdString(file));
  form.Save1->trigger();
  EXPECT_EQ(form.Scripted().saveCalls, 1);
  form.SaveAs1->trigger();  // cancelled: the name stays
  EXPECT_EQ(form.Scripted().saveCalls, 2);
  EXPECT_EQ(form.DestFileName, QString::fromStdString(file));
  sw::Picture back;
  // Reading the file back shows that saving really wrote the picture, not just the title and the
  // remembered name.
  sw::ReadBmpFile(file, back);
  EXPECT_EQ(back.Width(), 6);
}

}  // namespace
