/*
 * Checks how a source region is cut into Dx by Dy blocks that are piled onto one tile, first with
 * hand-worked tables and then against a slow per-pixel model. PileBlocks is tested for the order
 * and rectangles of the blocks, BlendBlock for mixing one rectangle through the mask, and
 * ComposeTile for the finished tile and the progress it reports. Reference builds the expected
 * tile from PileX and PileY, which turn walk offsets into source coordinates. The random settings
 * come from a fixed seed, so a failing iteration can be repeated.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/tile_engine.h"
#include "engine_test_util.h"

namespace sw {
namespace {

using test::Coordinates;
using test::RecordingBar;
using test::Settings;

TEST(PileBlocks, WorkedExampleInAllFourOrders) {
  // Each block pairs a source rectangle with a tile rectangle, right and bottom exclusive. The 10
  // by 8 region at (2, 1) spans x 2 to 12 and y 1 to 9. Piling to the right starts at 12 - 7 = 5,
  // and the 3 columns left over land on tile columns 4 to 7, against the far edge. Piling to lower
  // starts at 9 - 5 = 4 in the same way.
  struct Case {
    bool right, lower;
    std::vector<PileBlock> blocks;
  } cases[] = {
      {false,
       false,
       {{{2, 1, 9, 6}, {0, 0, 7, 5}},
        {{9, 1, 12, 6}, {0, 0, 3, 5}},
        {{2, 6, 9, 9}, {0, 0, 7, 3}},
        {{9, 6, 12, 9}, {0, 0, 3, 3}}}},
      {false,
       true,
       {{{2, 4, 9, 9}, {0, 0, 7, 5}},
        {{9, 4, 12, 9}, {0, 0, 3, 5}},
        {{2, 1, 9, 4}, {0, 2, 7, 5}},
        {{9, 1, 12, 4}, {0, 2, 3, 5}}}},
      {true,
       false,
       {{{5, 1, 12, 6}, {0, 0, 7, 5}},
        {{2, 1, 5, 6}, {4, 0, 7, 5}},
        {{5, 6, 12, 9}, {0, 0, 7, 3}},
        {{2, 6, 5, 9}, {4, 0, 7, 3}}}},
      {true,
       true,
       {{{5, 4, 12, 9}, {0, 0, 7, 5}},
        {{2, 4, 5, 9}, {4, 0, 7, 5}},
        {{5, 1, 12, 4}, {0, 2, 7, 5}},
        {{2, 1, 5, 4}, {4, 2, 7, 5}}}},
  };
  for (const Case& c : cases) {
    int rows = 0;
    const auto blocks =
        PileBlocks(Settings(2, 1, 10, 8, 7, 5, 0, 0, MethodFadeMix, c.right, c.lower), &rows);
    EXPECT_EQ(blocks, c.blocks) << "right " << c.right << " lower " << c.lower;
    EXPECT_EQ(rows, 2);
  }
}

TEST(ComposeTile, WorkedExampleProgressAndPasteResult) {
  const Picture src = Coordinates(12, 9);
  BlendMask mask(12, 9);
  std::fill(mask.Data(), mask.Data() + mask.Size(), 255);
  RecordingBar bar;
  bar.SetPosition(0);
  // Drops anything recorded by the reset, so the list holds only the steps made by ComposeTile.
  bar.positions.clear();
  Picture dst;
  ComposeTile(dst, src, mask, Settings(2, 1, 10, 8, 7, 5, 0, 0, MethodPaste, false, false), bar);
  // (source height - Sy) before the first block, then Dy after each row
  EXPECT_EQ(bar.positions, (std::vector<int>{1, 6, 11}));
  ASSERT_EQ(dst.Width(), 7);
  ASSERT_EQ(dst.Height(), 5);
  // The last block, source (9, 6) to (12, 9), lies on top of the tile's upper left 3 by 3 corner,
  // and Paste replaces what was there.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(dst.ReadPixel(x, y), src.ReadPixel(9 + x, 6 + y));
}

TEST(BlendBlock, WorkedExample) {
  // Division truncates in each channel. In the first case the low byte is (200 * 127 + 100 * 128)
  // / 255 = 38200 / 255, which gives 149.
  struct Case {
    Colour t, s;
    int m;
    Colour want;
  } cases[] = {
      {200 | 100 << 8 | 10 << 16, 100 | 200 << 8 | 250 << 16, 128, 149 | 150 << 8 | 130 << 16},
      {0x000000, 0xFFFFFF, 1, 0x010101},
      {0xFFFFFF, 0x000000, 254, 0x010101},
      {0x123456, 0xABCDEF, 0, 0x123456},
      {0x123456, 0xABCDEF, 255, 0xABCDEF},
  };
  for (const Case& c : cases) {
    Picture tile(2, 1), src(3, 2);
    tile.WritePixel(0, 0, 0x777777);
    tile.WritePixel(1, 0, c.t);
    src.WritePixel(2, 1, c.s);
    BlendMask mask(3, 2);
    // The mask is indexed by source position, here 2 + 1 * 3 = 5. The tile position (1, 0)
    // differs, so mixing up the two coordinates would pick another byte.
    mask[2 + 1 * 3] = static_cast<std::uint8_t>(c.m);
    BlendBlock(tile, 1, 0, src, mask, {2, 1, 3, 2});
    EXPECT_EQ(tile.ReadPixel(1, 0), c.want) << "m " << c.m;
    EXPECT_EQ(tile.ReadPixel(0, 0), 0x777777u) << "outside the block";
  }
}

// Exhaustive over the channel arithmetic: every (T, S, m) byte triple through
// the packed blend equals the per-channel formula.
TEST(BlendBlock, EveryByteTripleMatchesTheFormula) {
  const int n = 256;
  Picture tile(n, 1), src(n, 1);
  BlendMask mask(n, 1);
  for (int m = 0; m < 256; ++m) {
    for (int t = 0; t < 256; ++t) {
      for (int x = 0; x < n; ++x) {
        // The low channel alone runs through every triple, with t as tile byte and x as source
        // byte. The other channels hold different values, so a carry between packed channels would
        // show. The tile is refilled each round because BlendBlock writes its result into it.
        tile.WritePixel(x, 0, Colour(t) | Colour(255 - t) << 8 | Colour(x) << 16);
        src.WritePixel(x, 0, Colour(x) | Colour(t) << 8 | Colour(255 - x) << 16);
        mask[x] = static_cast<std::uint8_t>(m);
      }
      BlendBlock(tile, 0, 0, src, mask, {0, 0, n, 1});
      for (int x = 0; x < n; ++x) {
        auto mix = [&](int tb, int sb) { return Colour((tb * (255 - m) + sb * m) / 255); };
        const Colour want = mix(t, x) | mix(255 - t, t) << 8 | mix(x, 255 - x) << 16;
        ASSERT_EQ(tile.ReadPixel(x, 0), want) << "t " << t << " m " << m << " x " << x;
      }
    }
  }
}

// In C++ the remainder takes the sign of the dividend, so a negative offset needs the extra b: -10
// % 7 is -3, and Mod gives 4. Offsets are negative whenever piling goes to the right or lower.
int Mod(int a, int b) {
  return ((a % b) + b) % b;
}

// ComposeTile stated per pixel: every region pixel lands on
// ((x - Ox [- Sx]) mod Dx, (y - Oy [- Sy]) mod Dy); blocks walked later lie on
// top; the first block is copied, later ones blended through their own mask
// bytes (copied for Paste); the result is shifted by (Mx, My).
Picture Reference(const Picture& src, const BlendMask& mask, const CompositionParams& p) {
  Picture work(p.Dx, p.Dy);
  // Rounds up so that a partial block counts: 10 columns in blocks of 7 give (10 + 6) / 7 = 2.
  const int cols = (p.Sx + p.Dx - 1) / p.Dx, rows = (p.Sy + p.Dy - 1) / p.Dy;
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < cols; ++i) {
      for (int v = j * p.Dy; v < std::min((j + 1) * p.Dy, p.Sy); ++v) {
        for (int u = i * p.Dx; u < std::min((i + 1) * p.Dx, p.Sx); ++u) {
          const int x = PileX(p, u), y = PileY(p, v);
          const int tx = p.PileToRight ? Mod(x - p.Ox - p.Sx, p.Dx) : Mod(x - p.Ox, p.Dx);
          const int ty = p.PileToLower ? Mod(y - p.Oy - p.Sy, p.Dy) : Mod(y - p.Oy, p.Dy);
          const Colour s = src.ReadPixel(x, y);
          if ((i == 0 && j == 0) || p.Method == MethodPaste) {
            work.WritePixel(tx, ty, s);
            continue;
          }
          const int m = mask[x + y * src.Width()];
          const Colour t = work.ReadPixel(tx, ty);
          Colour out = 0;
          // Only the three low channels are mixed, so a blended pixel has a zero top byte.
          for (int sh = 0; sh < 24; sh += 8) {
            const int tb = (t >> sh) & 0xFF, sb = (s >> sh) & 0xFF;
            out |= Colour((tb * (255 - m) + sb * m) / 255) << sh;
          }
          work.WritePixel(tx, ty, out);
        }
      }
    }
  }
  Picture out(p.Dx, p.Dy);
  // Mx may equal Dx and My may equal Dy; the remainder then brings the shift back to none.
  for (int y = 0; y < p.Dy; ++y)
    for (int x = 0; x < p.Dx; ++x)
      out.WritePixel((x + p.Mx) % p.Dx, (y + p.My) % p.Dy, work.ReadPixel(x, y));
  return out;
}

TEST(ComposeTile, MatchesThePlacementRuleOnRandomSettings) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 600; ++iter) {
    const int W = 1 + rng() % 30, H = 1 + rng() % 30;
    // The ranges keep the region inside the picture and the block no larger than the region, with
    // every size at least 1. The shifts include dx and dy themselves, to cover the full wrap.
    const int sx = 1 + rng() % W, sy = 1 + rng() % H;
    const int ox = rng() % (W - sx + 1), oy = rng() % (H - sy + 1);
    const int dx = 1 + rng() % sx, dy = 1 + rng() % sy;
    const int mx = rng() % (dx + 1), my = rng() % (dy + 1);
    // Twelve successive iterations meet each pairing of the three method values with the four pile
    // orders.
    const auto p =
        Settings(ox, oy, sx, sy, dx, dy, mx, my, iter % 3, (iter / 3) & 1, (iter / 6) & 1);
    const Picture src = test::Random(W, H, rng);
    BlendMask mask(W, H);
    for (std::size_t i = 0; i < mask.Size(); ++i) {
      const int r = rng() % 4;  // the exact ends show up often
      mask[i] = static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rng() % 256);
    }
    RecordingBar bar;
    bar.SetPosition(0);
    Picture dst;
    ComposeTile(dst, src, mask, p, bar);
    const Picture want = Reference(src, mask, p);
    ASSERT_EQ(dst.Width(), dx);
    ASSERT_EQ(dst.Height(), dy);
    for (int y = 0; y < dy; ++y)
      for (int x = 0; x < dx; ++x)
        ASSERT_EQ(dst.ReadPixel(x, y), want.ReadPixel(x, y))
            << "iter " << iter << " method " << p.Method << " at " << x << "," << y;
    // A partial last row still advances the bar by a full dy. With H 9, sy 8 and dy 5 the end is 1
    // + 2 * 5 = 11, though the region has only 8 rows.
    const int blockRows = (sy + dy - 1) / dy;
    EXPECT_EQ(bar.Position(), (H - sy) + blockRows * dy);
  }
}

// The 9 by 7 region gives nine blocks of up to 4 by 3. The first is copied without looking at the
// mask, and the other eight blend with weight 0, so the tile stays equal to the source's upper
// left corner.
TEST(ComposeTile, MaskOfZeroLeavesTheFirstBlockAlone) {
  const Picture src = Coordinates(9, 7);
  BlendMask mask(9, 7);
  std::fill(mask.Data(), mask.Data() + mask.Size(), 0);
  RecordingBar bar;
  Picture dst;
  ComposeTile(dst, src, mask, Settings(0, 0, 9, 7, 4, 3, 0, 0, MethodFadeMix, false, false), bar);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.ReadPixel(x, y), src.ReadPixel(x, y));
}

}  // namespace
}  // namespace sw
