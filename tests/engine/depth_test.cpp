// 16-bit channels and alpha through the engine: each rule of tile_engine.h
// against a direct statement of it, and the promise that a 16-bit picture
// whose values are all multiples of 257 gives exactly the 8-bit result x 257.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/execute.h"
#include "engine/tile_engine.h"
#include "engine_test_util.h"

namespace sw {
namespace {

using test::RecordingBar;
using test::Settings;

int Ch(Colour c, int i) {
  return static_cast<int>((c >> (8 * i)) & 0xFF);
}
int Ch(Colour16 c, int i) {
  return static_cast<int>((c >> (16 * i)) & 0xFFFF);
}
Colour16 Make16(int r, int g, int b, int a) {
  return Colour16(r) | Colour16(g) << 16 | Colour16(b) << 32 | Colour16(a) << 48;
}
Colour16 Times257(Colour c) {
  return Make16(257 * Ch(c, 0), 257 * Ch(c, 1), 257 * Ch(c, 2), 257 * Ch(c, 3));
}
Picture16 Times257(const Picture& p) {
  Picture16 out(p.Width(), p.Height());
  out.SetHasAlpha(p.HasAlpha());
  for (std::size_t i = 0; i < p.PixelCount(); ++i) out.Pixels()[i] = Times257(p.Pixels()[i]);
  return out;
}
bool HeldBy8Bits(Colour16 c) {
  for (int i = 0; i < 4; ++i)
    if (Ch(c, i) % 257 != 0) return false;
  return true;
}

// The blend as the header states it, one channel at a time.
Colour Blend(Colour t, Colour s, int m) {
  Colour out = 0;
  for (int i = 0; i < 4; ++i) out |= Colour((Ch(t, i) * (255 - m) + Ch(s, i) * m) / 255) << (8 * i);
  return out;
}
Colour16 Blend(Colour16 t, Colour16 s, int m) {
  const bool eight = HeldBy8Bits(t) && HeldBy8Bits(s);
  Colour16 out = 0;
  for (int i = 0; i < 4; ++i) {
    const std::int64_t n = std::int64_t{Ch(t, i)} * (255 - m) + std::int64_t{Ch(s, i)} * m;
    const std::int64_t v = eight ? 257 * (n / 65535) : n / 255;
    out |= Colour16(v) << (16 * i);
  }
  return out;
}

// Runs BlendBlock over one row of (t[i], s[i], m[i]) and returns the row.
template <class Px>
std::vector<Px> BlendRowOf(const std::vector<Px>& t, const std::vector<Px>& s,
                           const std::vector<std::uint8_t>& m) {
  const int n = static_cast<int>(t.size());
  BasicPicture<Px> tile(n, 1), src(n, 1);
  BlendMask mask(n, 1);
  for (int x = 0; x < n; ++x) {
    tile.WritePixel(x, 0, t[x]);
    src.WritePixel(x, 0, s[x]);
    mask[x] = m[x];
  }
  BlendBlock(tile, 0, 0, src, mask, {0, 0, n, 1});
  return {tile.Row(0), tile.Row(0) + n};
}

// Exhaustive over the byte triples, in all four channels at once (alpha
// too): the 8-bit blend is the formula, and the 16-bit blend of the values
// times 257 is that result times 257.
TEST(Blend16, EveryByteTripleTimes257IsThe8BitResultTimes257) {
  const int n = 256;
  std::vector<Colour> t(n), s(n);
  std::vector<std::uint8_t> m(n);
  std::vector<Colour16> t16(n), s16(n);
  for (int w = 0; w < 256; ++w) {
    for (int a = 0; a < 256; ++a) {
      for (int x = 0; x < n; ++x) {
        t[x] = Colour(a) | Colour(255 - a) << 8 | Colour(x) << 16 | Colour(255 - x) << 24;
        s[x] = Colour(x) | Colour(a) << 8 | Colour(255 - x) << 16 | Colour(a ^ x) << 24;
        m[x] = static_cast<std::uint8_t>(w);
        t16[x] = Times257(t[x]);
        s16[x] = Times257(s[x]);
      }
      const std::vector<Colour> got = BlendRowOf(t, s, m);
      const std::vector<Colour16> got16 = BlendRowOf(t16, s16, m);
      for (int x = 0; x < n; ++x) {
        ASSERT_EQ(got[x], Blend(t[x], s[x], w)) << "a " << a << " m " << w << " x " << x;
        ASSERT_EQ(got16[x], Times257(got[x])) << "a " << a << " m " << w << " x " << x;
      }
    }
  }
}

// Every 16-bit tile value against every weight, for source values at the
// ends, next to a multiple of 257 and on one, in one channel (the others
// random); beside them every pixel pair that 8 bits hold in that channel, so
// both branches of the rule meet every weight.
TEST(Blend16, EveryTileValueAndWeightMatchesTheRule) {
  std::mt19937 rng(5);
  const int kSources[] = {0, 258, 32896, 65535};
  const int n = 65536 + 256;
  std::vector<Colour16> t(n), s(n);
  std::vector<std::uint8_t> m(n);
  auto any = [&] { return static_cast<int>(rng() & 0xFFFF); };
  auto held = [&] { return 257 * static_cast<int>(rng() % 256); };
  for (int sv : kSources) {
    for (int v = 0; v < 65536; ++v) {
      t[v] = Make16(v, any(), any(), any());
      s[v] = Make16(sv, any(), any(), any());
    }
    for (int k = 0; k < 256; ++k) {
      t[65536 + k] = Make16(257 * k, held(), held(), held());
      s[65536 + k] = Make16(257 * (sv / 257), held(), held(), held());
    }
    for (int w = 0; w < 256; ++w) {
      std::fill(m.begin(), m.end(), static_cast<std::uint8_t>(w));
      const std::vector<Colour16> got = BlendRowOf(t, s, m);
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(got[i], Blend(t[i], s[i], w)) << "i " << i << " s " << sv << " m " << w;
    }
  }
}

TEST(Blend16, WorkedValues) {
  struct Case {
    int t, s, m;
    int want;
  } cases[] = {
      // plain 16-bit formula: (1000 * 127 + 50000 * 128) div 255
      {1000, 50000, 128, (1000 * 127 + 50000 * 128) / 255},
      // both 8-bit values: 8-bit blend of 200 and 100 at 128 is 149; x 257
      {200 * 257, 100 * 257, 128, 149 * 257},
      // one side off the 8-bit grid by 1: the plain formula again
      {200 * 257 + 1, 100 * 257, 128, ((200 * 257 + 1) * 127 + 100 * 257 * 128) / 255},
      {0, 65535, 1, 257},
      {65535, 0, 254, 257},
      {12345, 54321, 0, 12345},
      {12345, 54321, 255, 54321},
  };
  for (const Case& c : cases) {
    const std::vector<Colour16> got = BlendRowOf<Colour16>(
        {Make16(c.t, 0, 0, 0)}, {Make16(c.s, 0, 0, 0)}, {static_cast<std::uint8_t>(c.m)});
    EXPECT_EQ(Ch(got[0], 0), c.want) << c.t << " " << c.s << " " << c.m;
    EXPECT_EQ(got[0] >> 16, 0u) << "opaque: alpha and the empty channels stay 0";
  }
}

// Mask Edge Color at 16 bits as the header states it.
std::vector<std::uint8_t> EdgeColorMask(const Picture16& src, const CompositionParams& p) {
  std::vector<Colour16> edge;
  for (int x = p.Ox; x < p.Ox + p.Sx; ++x) {
    edge.push_back(src.ReadPixel(x, p.Oy));
    edge.push_back(src.ReadPixel(x, p.Oy + p.Sy - 1));
  }
  for (int y = p.Oy; y < p.Oy + p.Sy; ++y) {
    edge.push_back(src.ReadPixel(p.Ox, y));
    edge.push_back(src.ReadPixel(p.Ox + p.Sx - 1, y));
  }
  bool eight = true;
  for (Colour16 c : edge)
    for (int i = 0; i < 3; ++i) eight = eight && Ch(c, i) % 257 == 0;
  const auto n = static_cast<std::int64_t>(edge.size());
  std::int64_t avg[3];
  for (int i = 0; i < 3; ++i) {
    std::int64_t sum = 0;
    for (Colour16 c : edge) sum += Ch(c, i);
    avg[i] = eight ? 257 * (sum / (257 * n)) : sum / n;
  }
  const std::int64_t t = 3 * p.MaskSmooth;
  std::vector<std::uint8_t> mask(src.PixelCount(), 255);
  for (int y = p.Oy; y < p.Oy + p.Sy; ++y) {
    for (int x = p.Ox; x < p.Ox + p.Sx; ++x) {
      std::int64_t d = 0;
      for (int i = 0; i < 3; ++i) d += std::llabs(Ch(src.ReadPixel(x, y), i) - avg[i]);
      mask[x + y * src.Width()] =
          static_cast<std::uint8_t>(d == 0        ? 0
                                    : d > 257 * t ? 255
                                                  : d * 255 / (257 * (t + 1)));
    }
  }
  return mask;
}

TEST(MaskEdgeColor16, MatchesTheRuleOnRandomPictures) {
  std::mt19937 rng(17);
  for (int iter = 0; iter < 400; ++iter) {
    const int W = 1 + rng() % 24, H = 1 + rng() % 24;
    const int sx = 1 + rng() % W, sy = 1 + rng() % H;
    const auto p = Settings(rng() % (W - sx + 1), rng() % (H - sy + 1), sx, sy, 1, 1, 0, 0,
                            MethodMaskEdgeColor, true, true, rng() % 256);
    // Narrow colour ranges, so every kind of weight shows up; the edge is
    // sometimes all colours 8 bits hold while the inside is not.
    const int base = rng() % 60000, spread = 1 + rng() % 5000;
    const int kind = iter % 3;
    Picture16 src(W, H);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        auto v = [&] {
          const int c = base + static_cast<int>(rng() % spread);
          return kind == 0 ? c : 257 * (c / 257);
        };
        src.WritePixel(x, y, Make16(v(), v(), v(), rng() & 0xFFFF));
      }
    }
    if (kind == 2 && sx > 2 && sy > 2) {
      src.WritePixel(p.Ox + 1, p.Oy + 1, src.ReadPixel(p.Ox + 1, p.Oy + 1) + 1);
    }
    BlendMask mask(W, H);
    RecordingBar bar;
    BuildMask(mask, src, p, bar);
    const std::vector<std::uint8_t> want = EdgeColorMask(src, p);
    for (std::size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(mask[i], want[i]) << "iter " << iter << " at " << i;
  }
}

TEST(MaskEdgeColor16, AlphaPlaysNoPart) {
  Picture16 a(4, 4), b(4, 4);
  std::mt19937 rng(2);
  for (std::size_t i = 0; i < a.PixelCount(); ++i) {
    a.Pixels()[i] = Make16(rng() & 0xFFFF, rng() & 0xFFFF, rng() & 0xFFFF, 0);
    b.Pixels()[i] = a.Pixels()[i] | Colour16(rng() & 0xFFFF) << 48;
  }
  b.SetHasAlpha(true);
  const auto p = Settings(0, 0, 4, 4, 2, 2, 0, 0, MethodMaskEdgeColor, true, true, 200);
  BlendMask ma(4, 4), mb(4, 4);
  RecordingBar bar;
  BuildMask(ma, a, p, bar);
  BuildMask(mb, b, p, bar);
  EXPECT_TRUE(std::equal(ma.Data(), ma.Data() + ma.Size(), mb.Data()));
}

int Mod(int a, int b) {
  return ((a % b) + b) % b;
}

// ComposeTile per pixel, at either depth: every region pixel lands on
// ((x - Ox [- Sx]) mod Dx, (y - Oy [- Sy]) mod Dy), later blocks on top, the
// first copied, later ones blended by the rule (copied for Paste), then the
// whole shifted by (Mx, My).
template <class Px>
BasicPicture<Px> Reference(const BasicPicture<Px>& src, const BlendMask& mask,
                           const CompositionParams& p) {
  BasicPicture<Px> work(p.Dx, p.Dy);
  const int cols = (p.Sx + p.Dx - 1) / p.Dx, rows = (p.Sy + p.Dy - 1) / p.Dy;
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < cols; ++i) {
      for (int v = j * p.Dy; v < std::min((j + 1) * p.Dy, p.Sy); ++v) {
        for (int u = i * p.Dx; u < std::min((i + 1) * p.Dx, p.Sx); ++u) {
          const int x = PileX(p, u), y = PileY(p, v);
          const int tx = p.PileToRight ? Mod(x - p.Ox - p.Sx, p.Dx) : Mod(x - p.Ox, p.Dx);
          const int ty = p.PileToLower ? Mod(y - p.Oy - p.Sy, p.Dy) : Mod(y - p.Oy, p.Dy);
          const Px s = src.ReadPixel(x, y);
          const bool copy = (i == 0 && j == 0) || p.Method == MethodPaste;
          work.WritePixel(tx, ty,
                          copy ? s : Blend(work.ReadPixel(tx, ty), s, mask[x + y * src.Width()]));
        }
      }
    }
  }
  BasicPicture<Px> out(p.Dx, p.Dy);
  for (int y = 0; y < p.Dy; ++y)
    for (int x = 0; x < p.Dx; ++x)
      out.WritePixel((x + p.Mx) % p.Dx, (y + p.My) % p.Dy, work.ReadPixel(x, y));
  return out;
}

CompositionParams RandomSettings(std::mt19937& rng, int W, int H, int iter) {
  const int sx = 1 + rng() % W, sy = 1 + rng() % H;
  const int ox = rng() % (W - sx + 1), oy = rng() % (H - sy + 1);
  const int dx = 1 + rng() % sx, dy = 1 + rng() % sy;
  const int mx = rng() % (dx + 1), my = rng() % (dy + 1);
  return Settings(ox, oy, sx, sy, dx, dy, mx, my, iter % 3, (iter / 3) & 1, (iter / 6) & 1,
                  rng() % 256);
}

TEST(ComposeTile16, MatchesThePlacementAndBlendRulesWithAlpha) {
  std::mt19937 rng(23);
  for (int iter = 0; iter < 300; ++iter) {
    const int W = 1 + rng() % 30, H = 1 + rng() % 30;
    const auto p = RandomSettings(rng, W, H, iter);
    Picture16 src(W, H);
    src.SetHasAlpha(true);
    for (std::size_t i = 0; i < src.PixelCount(); ++i) {
      // Half the pixels are ones 8 bits hold, so both branches meet.
      const Colour16 c = Make16(rng() & 0xFFFF, rng() & 0xFFFF, rng() & 0xFFFF, rng() & 0xFFFF);
      src.Pixels()[i] =
          rng() % 2 ? c : (c & 0xFF00FF00FF00FF00ull) | ((c >> 8) & 0x00FF00FF00FF00FFull);
    }
    BlendMask mask(W, H);
    for (std::size_t i = 0; i < mask.Size(); ++i) mask[i] = static_cast<std::uint8_t>(rng());
    RecordingBar bar;
    Picture16 dst;
    ComposeTile(dst, src, mask, p, bar);
    const Picture16 want = Reference(src, mask, p);
    ASSERT_TRUE(dst.HasAlpha());
    ASSERT_EQ(dst.Width(), p.Dx);
    ASSERT_EQ(dst.Height(), p.Dy);
    for (int y = 0; y < p.Dy; ++y)
      for (int x = 0; x < p.Dx; ++x)
        ASSERT_EQ(dst.ReadPixel(x, y), want.ReadPixel(x, y))
            << "iter " << iter << " method " << p.Method << " at " << x << "," << y;
  }
}

// The promise for Paste, Fade Mix and Mask Edge Color in every pile order:
// the same run on the 16-bit copy (every value times 257) gives the same mask
// bytes and progress, and the 8-bit pictures times 257; alpha is carried (and
// stays 0 when opaque).
TEST(Execute16, ValuesTimes257GiveThe8BitResultTimes257) {
  std::mt19937 rng(31);
  for (int iter = 0; iter < 600; ++iter) {
    const int W = 1 + rng() % 40, H = 1 + rng() % 40;
    const auto p = RandomSettings(rng, W, H, iter);
    const bool alpha = (iter / 12) % 2 != 0;
    // Narrow ranges now and then, so Mask Edge Color meets every weight.
    const Colour spread = iter % 5 == 0 ? 0x0F0F0F0Fu : 0xFFFFFFFFu;
    Picture src8(W, H);
    src8.SetHasAlpha(alpha);
    for (std::size_t i = 0; i < src8.PixelCount(); ++i)
      src8.Pixels()[i] = (rng() & spread) & (alpha ? 0xFFFFFFFFu : 0x00FFFFFFu);
    const Picture16 src16 = Times257(src8);

    Picture mask8, mask16, dest8, preview8;
    Picture16 dest16, preview16;
    ExecuteTargets t8;
    t8.mask = &mask8;
    t8.destination = &dest8;
    t8.preview = &preview8;
    t8.maskForEveryMethod = true;
    t8.previewCounts = [](const Picture&) { return PreviewCounts{2, 3}; };
    ExecuteTargets16 t16;
    t16.mask = &mask16;
    t16.destination = &dest16;
    t16.preview = &preview16;
    t16.maskForEveryMethod = true;
    t16.previewCounts = [](const Picture16&) { return PreviewCounts{2, 3}; };
    RecordingBar bar8, bar16;
    ExecuteComposition(src8, p, bar8, t8);
    ExecuteComposition(src16, p, bar16, t16);

    const std::string where = "iter " + std::to_string(iter) + " method " +
                              std::to_string(p.Method) + " right " + std::to_string(p.PileToRight) +
                              " lower " + std::to_string(p.PileToLower);
    ASSERT_EQ(bar16.positions, bar8.positions) << where;
    ASSERT_EQ(mask16.Width(), W) << where;
    ASSERT_TRUE(std::equal(mask8.Pixels(), mask8.Pixels() + mask8.PixelCount(), mask16.Pixels()))
        << where;
    EXPECT_FALSE(mask16.HasAlpha());
    ASSERT_EQ(dest16.HasAlpha(), alpha) << where;
    ASSERT_EQ(preview16.HasAlpha(), alpha) << where;
    ASSERT_EQ(dest16.Width(), dest8.Width());
    ASSERT_EQ(dest16.Height(), dest8.Height());
    for (std::size_t i = 0; i < dest8.PixelCount(); ++i) {
      ASSERT_EQ(dest16.Pixels()[i], Times257(dest8.Pixels()[i])) << where << " pixel " << i;
      if (!alpha) {
        ASSERT_EQ(dest8.Pixels()[i] >> 24, 0u) << where;
      }
    }
    ASSERT_EQ(preview16.PixelCount(), preview8.PixelCount());
    for (std::size_t i = 0; i < preview8.PixelCount(); ++i)
      ASSERT_EQ(preview16.Pixels()[i], Times257(preview8.Pixels()[i])) << where;
  }
}

// The same promise for the floating-point steps: Balanced Blend, and Seam
// Polish after any method.
TEST(Execute16, BalancedBlendAndPolishTimes257GiveThe8BitResultTimes257) {
  std::mt19937 rng(37);
  for (int iter = 0; iter < 80; ++iter) {
    const int W = 2 + rng() % 60, H = 2 + rng() % 60;
    CompositionParams p = RandomSettings(rng, W, H, iter);
    if (iter % 2 == 0) p.Method = MethodBalancedBlend;
    const bool polish = iter % 4 < 2 || p.Method != MethodBalancedBlend;
    Picture src8(W, H);
    src8.SetHasAlpha(iter % 3 == 0);
    for (std::size_t i = 0; i < src8.PixelCount(); ++i)
      src8.Pixels()[i] = rng() & (src8.HasAlpha() ? 0xFFFFFFFFu : 0x00FFFFFFu);
    const Picture16 src16 = Times257(src8);
    Picture dest8;
    Picture16 dest16;
    ExecuteTargets t8;
    t8.destination = &dest8;
    t8.polish = polish;
    ExecuteTargets16 t16;
    t16.destination = &dest16;
    t16.polish = polish;
    RecordingBar bar8, bar16;
    ExecuteComposition(src8, p, bar8, t8);
    ExecuteComposition(src16, p, bar16, t16);
    ASSERT_EQ(bar16.positions, bar8.positions) << iter;
    ASSERT_EQ(dest16.PixelCount(), dest8.PixelCount()) << iter;
    ASSERT_EQ(dest16.HasAlpha(), dest8.HasAlpha()) << iter;
    for (std::size_t i = 0; i < dest8.PixelCount(); ++i)
      ASSERT_EQ(dest16.Pixels()[i], Times257(dest8.Pixels()[i])) << iter << " pixel " << i;
  }
}

// Views of a 16-bit run hear of the 8-bit mask picture through maskChanged,
// of the others through changed, in the 8-bit run's order.
TEST(Execute16, ViewsAreToldInOrder) {
  Picture16 src(6, 5);
  for (std::size_t i = 0; i < src.PixelCount(); ++i) src.Pixels()[i] = Colour16(i) * 0x1234567;
  Picture mask;
  Picture16 dest, preview;
  ExecuteTargets16 t;
  t.mask = &mask;
  t.destination = &dest;
  t.preview = &preview;
  std::vector<std::pair<const void*, bool>> events;
  t.changed = [&](Picture16& p) { events.push_back({&p, p.IsEmpty()}); };
  t.maskChanged = [&](Picture& p) { events.push_back({&p, p.IsEmpty()}); };
  RecordingBar bar;
  ExecuteComposition(src, Settings(0, 0, 6, 5, 4, 3, 0, 0, MethodMaskEdgeColor, true, true), bar,
                     t);
  const std::vector<std::pair<const void*, bool>> want = {{&mask, true},    {&mask, false},
                                                          {&dest, true},    {&dest, false},
                                                          {&preview, true}, {&preview, false}};
  EXPECT_EQ(events, want);
}

TEST(ShiftWrapAndTileRepeat16, MoveWholePixelsAndKeepAlpha) {
  Picture16 src(5, 3);
  src.SetHasAlpha(true);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) src.WritePixel(x, y, Make16(x, y, 65535 - x, 1000 * x + y));
  Picture16 shifted(5, 3);
  ShiftWrap(shifted, src, 2, 1);
  EXPECT_TRUE(shifted.HasAlpha());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(shifted.ReadPixel((x + 2) % 5, (y + 1) % 3), src.ReadPixel(x, y));
  Picture16 repeated;
  TileRepeat(repeated, src, 3, 2);
  EXPECT_TRUE(repeated.HasAlpha());
  ASSERT_EQ(repeated.Width(), 15);
  ASSERT_EQ(repeated.Height(), 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 15; ++x) EXPECT_EQ(repeated.ReadPixel(x, y), src.ReadPixel(x % 5, y % 3));
}

}  // namespace
}  // namespace sw
