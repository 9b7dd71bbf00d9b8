// The material run: one geometry for every map, each map folded as what it
// holds (colour, normal vectors, linear data at its own depth).
#include "job/material.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine/methods.h"
#include "engine/parallel.h"
#include "engine/seamcut.h"
#include "engine/tile_engine.h"

namespace sw {
namespace {

// A smooth random texture: the guide, with structure for the cut and the
// searches to find.
Picture Texture(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<float> a(static_cast<std::size_t>(w) * h);
  for (float& v : a) v = static_cast<float>(rng() % 256);
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float s = 0;
      for (int k = -1; k <= 1; ++k)
        for (int l = -1; l <= 1; ++l) {
          const int xx = std::clamp(x + k, 0, w - 1), yy = std::clamp(y + l, 0, h - 1);
          s += a[static_cast<std::size_t>(yy) * w + xx];
        }
      const Colour v = static_cast<Colour>(s / 9);
      p.WritePixel(x, y, v | (255 - v) << 8 | ((v * 3) & 255) << 16);
    }
  return p;
}

// Maps that name their source pixel: x in red, y in green, at each depth (a
// float map's outside 0..1, as heights are).
constexpr float k16x = 500, k16y = 600, kFx = 0.02f, kFy = 0.37f;
Picture Coords8(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.WritePixel(x, y, Colour(x) | Colour(y) << 8);
  return p;
}
Picture16 Coords16(int w, int h) {
  Picture16 p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.WritePixel(x, y, Colour16(x * k16x) | Colour16(y * k16y) << 16);
  return p;
}
PictureF CoordsF(int w, int h) {
  PictureF p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.WritePixel(x, y, {x * kFx - 1, y * kFy, 0, 0});
  return p;
}
struct XY {
  double x, y;
};
XY Decode(const MapPicture& p, int x, int y) {
  if (const auto* q = std::get_if<Picture>(&p)) {
    const Colour c = q->ReadPixel(x, y);
    return {double(c & 255), double(c >> 8 & 255)};
  }
  if (const auto* q = std::get_if<Picture16>(&p)) {
    const Colour16 c = q->ReadPixel(x, y);
    return {double(c & 0xFFFF) / k16x, double(c >> 16 & 0xFFFF) / k16y};
  }
  const ColourF c = std::get<PictureF>(p).ReadPixel(x, y);
  return {(c.r + 1.0) / kFx, c.g / kFy};
}

constexpr int kW = 120, kH = 100;

TileJob Job(int method) {
  TileJob job;
  job.tile = LengthPair{Length::Pixels(80), Length::Pixels(70)};
  job.shift = LengthPair{Length::Pixels(9), Length::Pixels(4)};
  job.method = method;
  return job;
}

std::vector<MaterialMap> CoordinateSet(bool withFloat) {
  std::vector<MaterialMap> maps;
  maps.push_back({"guide", MapKind::kColour, GreenAxis::kUp, Texture(kW, kH, 7)});
  maps.push_back({"x8", MapKind::kData, GreenAxis::kUp, Coords8(kW, kH)});
  maps.push_back({"x16", MapKind::kData, GreenAxis::kUp, Coords16(kW, kH)});
  if (withFloat) maps.push_back({"xf", MapKind::kData, GreenAxis::kUp, CoordsF(kW, kH)});
  return maps;
}

// Every map names the same source pixel (Paste), or the same mix of source
// pixels (the blend methods): the depths agree within their rounding.
TEST(MaterialRegister, EveryMapTakesTheSameSourcePixelsAndWeights) {
  struct Case {
    int method;
    bool floatMap;  // Balanced Blend has no float form
    double within;  // the 8-bit map's rounding: it rounds at each block laid
  };
  for (const Case c :
       {Case{MethodPaste, true, 0}, Case{MethodFadeMix, true, 3.0},
        Case{MethodMaskEdgeColor, true, 3.0}, Case{MethodBalancedBlend, false, 3.0}}) {
    SCOPED_TRACE(std::string(MethodOf(c.method).name));
    std::vector<MaterialMap> maps = CoordinateSet(c.floatMap);
    PlainProgressBar bar;
    const MaterialOutputs out = RunMaterial(maps, Job(c.method), 0, bar);
    ASSERT_EQ(out.tiles.size(), maps.size());
    int checked = 0;
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 80; ++x) {
        // The 16-bit map is the reference (the float one is missing for
        // Balanced Blend): the 8-bit map within its rounding, the float one
        // within the 16-bit map's.
        const XY a = Decode(out.tiles[2].tile, x, y);
        const XY b = Decode(out.tiles[1].tile, x, y);
        ASSERT_NEAR(a.x, b.x, c.within) << "x8 at " << x << "," << y;
        ASSERT_NEAR(a.y, b.y, c.within) << "x8 at " << x << "," << y;
        if (c.floatMap) {
          const XY f = Decode(out.tiles[3].tile, x, y);
          ASSERT_NEAR(a.x, f.x, 0.005) << "xf at " << x << "," << y;
          ASSERT_NEAR(a.y, f.y, 0.005) << "xf at " << x << "," << y;
        }
        if (c.method == MethodPaste) {
          // A pasted tile pixel is a source pixel: whole coordinates.
          ASSERT_EQ(a.x, std::round(a.x));
          ASSERT_EQ(a.y, std::round(a.y));
          ++checked;
        }
      }
    if (c.method == MethodPaste) {
      EXPECT_EQ(checked, 80 * 70);
    }
  }
}

// Seam Cut: every map takes its fine detail from the pixel the guide's cut
// chose; where no fade of the lower bands reaches, each map's pixel is that
// source pixel exactly, and elsewhere the depths agree.
TEST(MaterialRegister, SeamCutTakesTheGuidesCut) {
  std::vector<MaterialMap> maps = CoordinateSet(true);
  const TileJob job = Job(MethodSeamCut);
  PlainProgressBar bar;
  const MaterialOutputs out = RunMaterial(maps, job, 0, bar);
  const CompositionParams& s = out.resolved.settings;
  const SeamCut cut = SeamCut::Make(std::get<Picture>(maps[0].picture), s);
  // The guide's tile is the tile a single run makes.
  Picture single;
  cut.Apply(single, std::get<Picture>(maps[0].picture), bar);
  const Picture& guideTile = std::get<Picture>(out.tiles[0].tile);
  ASSERT_EQ(guideTile.PixelCount(), single.PixelCount());
  EXPECT_TRUE(
      std::equal(single.Pixels(), single.Pixels() + single.PixelCount(), guideTile.Pixels()));
  const int ox = s.Sx - s.Dx, oy = s.Sy - s.Dy;
  auto untouched = [&](int tx, int ty) {
    const SeamCut::Pixel c = cut.Choice(tx, ty);
    auto plain = [](SeamCut::LowWeights w, float want) { return w.mid == want && w.wide == want; };
    if (c.x < ox && !plain(cut.WeightAcross(c.y, c.x), 0)) return false;
    if (c.x >= s.Dx && !plain(cut.WeightAcross(c.y, c.x - s.Dx), 1)) return false;
    if (c.y < oy && !plain(cut.WeightDown(tx, c.y), 0)) return false;
    if (c.y >= s.Dy && !plain(cut.WeightDown(tx, c.y - s.Dy), 1)) return false;
    return true;
  };
  int exact = 0;
  double worstFloat = 0;
  for (int ty = 0; ty < s.Dy; ++ty)
    for (int tx = 0; tx < s.Dx; ++tx) {
      const int x = (tx + s.Mx) % s.Dx, y = (ty + s.My) % s.Dy;
      // The 8- and 16-bit maps go through the same Apply, within the 8-bit
      // rounding; the float one's bands are made by its own code (blurred
      // cells as the integer Apply's, in float), so its fades differ a
      // little.
      const XY a = Decode(out.tiles[2].tile, x, y);
      const XY b = Decode(out.tiles[1].tile, x, y);
      const XY f = Decode(out.tiles[3].tile, x, y);
      ASSERT_NEAR(a.x, b.x, 1.0) << "x8 at " << x << "," << y;
      ASSERT_NEAR(a.y, b.y, 1.0) << "x8 at " << x << "," << y;
      worstFloat = std::max({worstFloat, std::abs(a.x - f.x), std::abs(a.y - f.y)});
      // The lines next to the wrap are softened on purpose: judged above
      // with the rest, not as exact copies.
      const int k = SeamCut::kSoftLines;
      const bool softX = s.Sx > s.Dx && (x - s.Mx % s.Dx + k + s.Dx) % s.Dx < 2 * k;
      const bool softY = s.Sy > s.Dy && (y - s.My % s.Dy + k + s.Dy) % s.Dy < 2 * k;
      if (softX || softY || !untouched(tx, ty)) continue;
      ++exact;
      const SeamCut::Pixel c = cut.Choice(tx, ty);
      for (std::size_t m = 1; m < maps.size(); ++m) {
        const XY b = Decode(out.tiles[m].tile, x, y);
        ASSERT_NEAR(b.x, s.Ox + c.x, 1e-3) << maps[m].name << " at " << x << "," << y;
        ASSERT_NEAR(b.y, s.Oy + c.y, 1e-3) << maps[m].name << " at " << x << "," << y;
      }
    }
  EXPECT_GT(exact, s.Dx * s.Dy / 4);
  // The float map's fades against the 16-bit map's, in source pixels.
  EXPECT_LT(worstFloat, 0.05);
  std::printf("seam cut: float map within %.3f source pixels of the 16-bit map\n", worstFloat);
}

// A float guide is cut as a single run of it cuts it: its tile is the single
// run's, and the other maps follow that cut.
TEST(MaterialRegister, AFloatGuideIsCutAsASingleRunCutsIt) {
  std::vector<MaterialMap> maps = CoordinateSet(true);
  const Picture texture = std::get<Picture>(maps[0].picture).Clone();
  PictureF guide(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Light above 1 and values below 0: the cut's copy takes the range.
      const float v = float(texture.ReadPixel(x, y) & 255) / 255.0f * 3.0f - 0.5f;
      guide.WritePixel(x, y, {v, 1 - v, v * 0.5f, 0});
    }
  maps[0] = {"guide", MapKind::kColour, GreenAxis::kUp, guide.Clone()};
  const TileJob job = Job(MethodSeamCut);
  PlainProgressBar bar;
  const MaterialOutputs out = RunMaterial(maps, job, 0, bar);
  const ResolvedJob r = Resolve(job, guide);
  const TileOutputs<ColourF> single = sw::Run(guide, job, r, bar);
  const PictureF& t = std::get<PictureF>(out.tiles[0].tile);
  ASSERT_EQ(t.PixelCount(), single.tile.PixelCount());
  EXPECT_EQ(std::memcmp(t.Pixels(), single.tile.Pixels(), t.PixelCount() * sizeof(ColourF)), 0);
  const SeamCut cut = MakeSeamCutAtFloat(guide, out.resolved.settings);
  Picture x8;
  cut.Apply(x8, std::get<Picture>(maps[1].picture), bar);
  const Picture& made = std::get<Picture>(out.tiles[1].tile);
  ASSERT_EQ(made.PixelCount(), x8.PixelCount());
  EXPECT_EQ(std::memcmp(made.Pixels(), x8.Pixels(), made.PixelCount() * sizeof(Colour)), 0);
}

// The guide's tile is the tile a single run of it makes, with every pass after
// the fold too (they are called by two callers: a pass given another argument
// by one of them shows here), at 8 bits and at float.
TEST(MaterialRun, TheGuidesTileIsTheSingleRunsWithEveryPass) {
  struct Case {
    const char* name;
    int method;
    bool polish;
    std::optional<int> equalize, flatten;
  };
  const Picture texture = Texture(kW, kH, 7);
  PictureF floats(kW, kH);
  for (std::size_t i = 0; i < floats.PixelCount(); ++i) {
    const Colour c = texture.Pixels()[i];
    floats.Pixels()[i] = {float(c & 255) / 200.0f, float(c >> 8 & 255) / 255.0f,
                          float(c >> 16 & 255) / 300.0f, 0};
  }
  for (const Case& c : {Case{"equalize", MethodFadeMix, false, 0, {}},
                        Case{"equalize 6, polish", MethodBalancedBlend, true, 6, {}},
                        Case{"flatten, equalize, polish", MethodSeamCut, true, 0, 10},
                        Case{"mask edge colour, flatten", MethodMaskEdgeColor, false, {}, 0}}) {
    SCOPED_TRACE(c.name);
    TileJob job = Job(c.method);
    job.polish = c.polish;
    job.equalizeRadius = c.equalize;
    job.flattenRadius = c.flatten;
    PlainProgressBar bar;
    {
      std::vector<MaterialMap> maps = CoordinateSet(false);
      const MaterialOutputs out = RunMaterial(maps, job, 0, bar);
      Picture guide = texture.Clone();
      const TileOutputs<Colour> single = sw::Run(guide, job, Resolve(job, guide), bar);
      const Picture& t = std::get<Picture>(out.tiles[0].tile);
      ASSERT_EQ(t.PixelCount(), single.tile.PixelCount());
      EXPECT_TRUE(std::equal(t.Pixels(), t.Pixels() + t.PixelCount(), single.tile.Pixels()));
    }
    {
      std::vector<MaterialMap> maps = CoordinateSet(true);
      maps[0] = {"guide", MapKind::kColour, GreenAxis::kUp, floats.Clone()};
      const MaterialOutputs out = RunMaterial(maps, job, 0, bar);
      PictureF guide = floats.Clone();
      const TileOutputs<ColourF> single = sw::Run(guide, job, Resolve(job, guide), bar);
      const PictureF& t = std::get<PictureF>(out.tiles[0].tile);
      ASSERT_EQ(t.PixelCount(), single.tile.PixelCount());
      EXPECT_EQ(std::memcmp(t.Pixels(), single.tile.Pixels(), t.PixelCount() * sizeof(ColourF)), 0);
    }
  }
}

// The geometry is the guide's, found once: with the automatic tile and
// origin, the guide's tile is what a single run of the guide makes, and the
// other maps take its settings.
TEST(MaterialRun, AutomaticGeometryIsTheGuides) {
  TileJob job = Job(MethodFadeMix);
  job.tile.reset();
  job.tileAuto = job.originAuto = true;
  job.region =
      RegionLengths{Length::Pixels(4), Length::Pixels(4), Length::Pixels(100), Length::Pixels(90)};
  std::vector<MaterialMap> maps = CoordinateSet(true);
  // The guide second: the order does not matter.
  std::swap(maps[0], maps[1]);
  PlainProgressBar bar;
  const MaterialOutputs out = RunMaterial(maps, job, 1, bar);
  Picture guide = Texture(kW, kH, 7);
  const ResolvedJob r = Resolve(job, guide);
  EXPECT_EQ(out.resolved.settings, r.settings);
  const TileOutputs<Colour> single = sw::Run(guide, job, r, bar);
  const Picture& t = std::get<Picture>(out.tiles[1].tile);
  ASSERT_EQ(t.Width(), single.tile.Width());
  ASSERT_EQ(t.Height(), single.tile.Height());
  EXPECT_TRUE(std::equal(t.Pixels(), t.Pixels() + t.PixelCount(), single.tile.Pixels()));
  for (const MapTile& m : out.tiles) {
    EXPECT_EQ(std::visit([](const auto& p) { return p.Width(); }, m.tile), r.settings.Dx);
  }
}

TEST(MaterialRun, RefusesMapsOfAnotherSize) {
  std::vector<MaterialMap> maps;
  maps.push_back({"base", MapKind::kColour, GreenAxis::kUp, Texture(kW, kH, 1)});
  maps.push_back({"n", MapKind::kNormal, GreenAxis::kUp, Texture(kW, kH + 1, 2)});
  PlainProgressBar bar;
  try {
    RunMaterial(maps, Job(MethodFadeMix), 0, bar);
    ADD_FAILURE() << "not refused";
  } catch (const MaterialError& e) {
    EXPECT_NE(std::string(e.what()).find("n is 120 x 101 pixels, the guide base 120 x 100"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(RunMaterial(maps, Job(MethodFadeMix), 2, bar), MaterialError);
}

// Normal maps.
template <class Px>
BasicPicture<Px> EncodeField(int w, int h, GreenAxis green,
                             const std::function<std::array<double, 3>(int, int)>& field) {
  PictureF v(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto n = field(x, y);
      v.WritePixel(x, y, {float(n[0]), float(n[1]), float(n[2]), 0});
    }
  BasicPicture<Px> out;
  EncodeNormals(v, green, out);
  return out;
}

std::array<double, 3> Ridge(int x, int y) {
  // A ridge along the diagonal x + y = 110: each side leans away from it.
  const double d = (x + y - 110) / 12.0;
  const double lean = std::tanh(d);
  const double nx = lean / std::sqrt(2), ny = lean / std::sqrt(2);
  return {nx, ny, std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny))};
}

template <class Px>
void CheckNormals(int method, GreenAxis green, bool polish = false) {
  constexpr double step = 2.0 / ((1 << BasicPicture<Px>::kChannelBits) - 1);
  std::vector<MaterialMap> maps;
  maps.push_back({"base", MapKind::kColour, GreenAxis::kUp, Texture(kW, kH, 3)});
  maps.push_back({"ridge", MapKind::kNormal, green, EncodeField<Px>(kW, kH, green, Ridge)});
  maps.push_back({"flat", MapKind::kNormal, green, EncodeField<Px>(kW, kH, green, [](int, int) {
                    return std::array<double, 3>{0, 0, 1};
                  })});
  TileJob job = Job(method);
  job.polish = polish;
  PlainProgressBar bar;
  const MaterialOutputs out = RunMaterial(maps, job, 0, bar);
  const CompositionParams& s = out.resolved.settings;
  // The reference: the decoded vectors folded at float by the same method
  // with the guide's mask (Mask Edge Color weighs by the guide's edge
  // colour), renormalised when compared.
  PictureF reference;
  if (method != MethodSeamCut && !polish) {
    const PictureF v = DecodeNormals(std::get<BasicPicture<Px>>(maps[1].picture), green);
    BlendMask mask;
    mask.Allocate(kW, kH);
    BuildMask(mask, std::get<Picture>(maps[0].picture), s, bar);
    MethodOf(method).composeF(reference, v, mask, s, bar);
  }
  const PictureF ridge = DecodeNormals(std::get<BasicPicture<Px>>(out.tiles[1].tile), green);
  const auto& flatIn = std::get<BasicPicture<Px>>(maps[2].picture);
  const auto& flat = std::get<BasicPicture<Px>>(out.tiles[2].tile);
  double worst = 0;
  for (int y = 0; y < s.Dy; ++y)
    for (int x = 0; x < s.Dx; ++x) {
      const ColourF n = ridge.ReadPixel(x, y);
      const double len = std::sqrt(double(n.r) * n.r + double(n.g) * n.g + double(n.b) * n.b);
      ASSERT_NEAR(len, 1.0, step) << x << "," << y;
      ASSERT_EQ(flat.ReadPixel(x, y), flatIn.ReadPixel(0, 0)) << x << "," << y;
      // The ridge runs along x = y: its vectors keep x = y wherever they are.
      ASSERT_NEAR(n.r, n.g, 4 * step) << x << "," << y;
      if (!reference.IsEmpty()) {
        const ColourF r = reference.ReadPixel(x, y);
        const double rl = std::sqrt(double(r.r) * r.r + double(r.g) * r.g + double(r.b) * r.b);
        // The angle from the cross product and the dot, exact near 0.
        const double cx = double(n.g) * r.b - double(n.b) * r.g;
        const double cy = double(n.b) * r.r - double(n.r) * r.b;
        const double cz = double(n.r) * r.g - double(n.g) * r.r;
        const double dot = double(n.r) * r.r + double(n.g) * r.g + double(n.b) * r.b;
        const double angle = std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), dot);
        (void)rl;
        worst = std::max(worst, angle * 180 / std::numbers::pi);
      }
    }
  if (!reference.IsEmpty()) {
    // One step of the depth at most, in degrees.
    EXPECT_LT(worst, step * 180 / std::numbers::pi) << "angle error " << worst << " degrees";
    testing::Test::RecordProperty("angle_error_degrees", std::to_string(worst));
    std::printf("%s at %d bits: largest angle to the reference vector fold %.4f degrees\n",
                std::string(MethodOf(method).name).c_str(), BasicPicture<Px>::kChannelBits, worst);
  }
}

TEST(MaterialNormals, UnitFlatAndTheRidgeKeepsItsDirection) {
  for (int method :
       {MethodFadeMix, MethodMaskEdgeColor, MethodSeamCut, MethodPaste, MethodBalancedBlend}) {
    SCOPED_TRACE(std::string(MethodOf(method).name));
    CheckNormals<Colour>(method, GreenAxis::kUp);
    CheckNormals<Colour16>(method, GreenAxis::kDown);
  }
  // Seam Polish on the vectors: still unit, still flat where flat.
  SCOPED_TRACE("polish");
  CheckNormals<Colour>(MethodFadeMix, GreenAxis::kUp, true);
  CheckNormals<Colour16>(MethodSeamCut, GreenAxis::kUp, true);
}

// A normal map folded by the pile (Paste, Fade Mix, Mask Edge Color) is the
// vector fold of its decoded picture, encoded: exactly at 16 bits and at
// float, within a step at 8 bits (renormalised with the fast inverse square
// root). The same bytes on one thread and on several. Cases where the pile's
// walk and the shift's wrap differ: piles from the far edges, no shift, a
// shift of the whole tile, alpha, a tile of the region's size.
template <class Px>
void CheckPile(int method, bool right, bool lower, int mx, int my, bool alpha, int dx, int dy,
               GreenAxis green) {
  BasicPicture<Px> normal = EncodeField<Px>(kW, kH, green, [](int x, int y) {
    const double a = std::sin(x * 0.21) * 0.6, b = std::cos(y * 0.17 + x * 0.05) * 0.5;
    return std::array<double, 3>{a, b, std::sqrt(std::max(0.0, 1 - a * a - b * b))};
  });
  if (alpha) {
    normal.SetHasAlpha(true);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        Px c = normal.ReadPixel(x, y);
        if constexpr (BasicPicture<Px>::kFloat) {
          c.a = float((x * 7 + y * 3) % 256) / 255.0f;
        } else {
          constexpr int bits = BasicPicture<Px>::kChannelBits;
          c |= Px((x * 7 + y * 3) % 256) << (3 * bits + bits - 8);
        }
        normal.WritePixel(x, y, c);
      }
  }
  std::vector<MaterialMap> maps;
  maps.push_back({"base", MapKind::kColour, GreenAxis::kUp, Texture(kW, kH, 11)});
  maps.push_back({"n", MapKind::kNormal, green, normal.Clone()});
  TileJob job;
  job.tile = LengthPair{Length::Pixels(dx), Length::Pixels(dy)};
  job.shift = LengthPair{Length::Pixels(mx), Length::Pixels(my)};
  job.method = method;
  job.pileToRight = right;
  job.pileToLower = lower;
  PlainProgressBar bar;
  MaterialOutputs many, one;
  RunWithThreads(0, [&] { many = RunMaterial(maps, job, 0, bar); });
  RunWithThreads(1, [&] { one = RunMaterial(maps, job, 0, bar); });
  const CompositionParams& s = many.resolved.settings;
  const auto& tile = std::get<BasicPicture<Px>>(many.tiles[1].tile);
  const auto& single = std::get<BasicPicture<Px>>(one.tiles[1].tile);
  ASSERT_EQ(tile.Width(), s.Dx);
  ASSERT_EQ(tile.Height(), s.Dy);
  EXPECT_EQ(tile.HasAlpha(), alpha);
  ASSERT_EQ(single.PixelCount(), tile.PixelCount());
  EXPECT_EQ(std::memcmp(single.Pixels(), tile.Pixels(), tile.PixelCount() * sizeof(Px)), 0);
  BlendMask mask;
  if (MethodOf(method).readsMask) {
    mask.Allocate(kW, kH);
    BuildMask(mask, std::get<Picture>(maps[0].picture), s, bar);
  }
  PictureF folded;
  MethodOf(method).composeF(folded, DecodeNormals(normal, green), mask, s, bar);
  BasicPicture<Px> reference;
  EncodeNormals(folded, green, reference);
  // The vectors only: the alpha is folded as data (AlphaIsFoldedAsAHeightMapIs).
  int off = 0;
  for (int y = 0; y < s.Dy; ++y)
    for (int x = 0; x < s.Dx; ++x) {
      Px a = tile.ReadPixel(x, y), b = reference.ReadPixel(x, y);
      if constexpr (BasicPicture<Px>::kFloat) {
        a.a = b.a = 0;
      } else {
        constexpr Px rgb = (Px{1} << (3 * BasicPicture<Px>::kChannelBits)) - 1;
        a &= rgb;
        b &= rgb;
      }
      if constexpr (std::is_same_v<Px, Colour>) {
        for (int k = 0; k < 24; k += 8) {
          ASSERT_NEAR(int(a >> k & 255), int(b >> k & 255), 1) << x << "," << y << " channel " << k;
        }
        off += a != b;
      } else {
        ASSERT_EQ(a, b) << x << "," << y;
      }
    }
  // Off by one step only at a rounding's edge.
  EXPECT_LT(off, s.Dx * s.Dy / 50);
}

TEST(MaterialNormals, PileIsTheVectorFoldEncoded) {
  struct Case {
    const char* name;
    int method;
    bool right, lower;
    int mx, my;
    bool alpha;
    int dx, dy;
  };
  for (const Case& c : {
           Case{"fade-mix", MethodFadeMix, true, true, 9, 4, false, 80, 70},
           Case{"from the far edges, alpha", MethodFadeMix, false, false, 13, 61, true, 47, 66},
           Case{"mask-edge-color, no shift", MethodMaskEdgeColor, true, false, 0, 0, false, 80, 70},
           Case{"shift of the whole tile", MethodMaskEdgeColor, false, true, 80, 70, true, 80, 70},
           Case{"paste, three blocks a row", MethodPaste, true, true, 5, 7, true, 50, 45},
           Case{"one block", MethodFadeMix, true, true, 30, 20, false, kW, kH},
       }) {
    SCOPED_TRACE(c.name);
    CheckPile<Colour>(c.method, c.right, c.lower, c.mx, c.my, c.alpha, c.dx, c.dy, GreenAxis::kUp);
    CheckPile<Colour16>(c.method, c.right, c.lower, c.mx, c.my, c.alpha, c.dx, c.dy,
                        GreenAxis::kDown);
    CheckPile<ColourF>(c.method, c.right, c.lower, c.mx, c.my, c.alpha, c.dx, c.dy, GreenAxis::kUp);
  }
}

// A normal map's alpha (a height, as games pack it) comes out as the same
// values folded as a height map: every method, polished or not, each depth.
template <class Px>
void CheckAlphaIsFoldedAsData(int method, bool polish) {
  const Picture texture = Texture(kW, kH, 5);
  BasicPicture<Px> normal = EncodeField<Px>(kW, kH, GreenAxis::kUp, Ridge);
  BasicPicture<Px> height(kW, kH);
  normal.SetHasAlpha(true);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const Colour t = texture.ReadPixel(x, y) & 255;
      Px n = normal.ReadPixel(x, y);
      if constexpr (BasicPicture<Px>::kFloat) {
        const float v = float(t) / 255.0f * 2.5f - 0.5f;
        n.a = v;
        height.WritePixel(x, y, {v, v, v, 0});
      } else {
        constexpr int bits = BasicPicture<Px>::kChannelBits;
        const Px v = bits == 8 ? Px(t) : Px(t * 257 + (x % 7));
        n = (n & ((Px{1} << (3 * bits)) - 1)) | v << (3 * bits);
        height.WritePixel(x, y, v | v << bits | v << (2 * bits));
      }
      normal.WritePixel(x, y, n);
    }
  std::vector<MaterialMap> maps;
  maps.push_back({"base", MapKind::kColour, GreenAxis::kUp, texture.Clone()});
  maps.push_back({"n", MapKind::kNormal, GreenAxis::kUp, normal.Clone()});
  maps.push_back({"h", MapKind::kData, GreenAxis::kUp, height.Clone()});
  TileJob job = Job(method);
  job.polish = polish;
  PlainProgressBar bar;
  const MaterialOutputs out = RunMaterial(maps, job, 0, bar);
  const auto& n = std::get<BasicPicture<Px>>(out.tiles[1].tile);
  const auto& h = std::get<BasicPicture<Px>>(out.tiles[2].tile);
  ASSERT_TRUE(n.HasAlpha());
  ASSERT_EQ(n.PixelCount(), h.PixelCount());
  for (std::size_t i = 0; i < n.PixelCount(); ++i) {
    if constexpr (BasicPicture<Px>::kFloat) {
      ASSERT_EQ(n.Pixels()[i].a, h.Pixels()[i].r) << i;
    } else {
      constexpr int bits = BasicPicture<Px>::kChannelBits;
      ASSERT_EQ(n.Pixels()[i] >> (3 * bits), h.Pixels()[i] & ((Px{1} << bits) - 1)) << i;
    }
  }
}

TEST(MaterialNormals, AlphaIsFoldedAsAHeightMapIs) {
  for (int method : {MethodPaste, MethodFadeMix, MethodBalancedBlend, MethodSeamCut}) {
    for (bool polish : {false, true}) {
      SCOPED_TRACE(std::to_string(method) + (polish ? " polished" : ""));
      CheckAlphaIsFoldedAsData<Colour>(method, polish);
      CheckAlphaIsFoldedAsData<Colour16>(method, polish);
      CheckAlphaIsFoldedAsData<ColourF>(method, polish);
    }
  }
}

// Both green conventions: encoded and decoded back to the same bytes, and a
// map of the other convention folds to the mirror image of its green.
TEST(MaterialNormals, BothGreenConventionsRoundTrip) {
  for (GreenAxis green : {GreenAxis::kUp, GreenAxis::kDown}) {
    const Picture p = EncodeField<Colour>(kW, kH, green, Ridge);
    Picture back;
    EncodeNormals(DecodeNormals(p, green), green, back);
    EXPECT_TRUE(std::equal(p.Pixels(), p.Pixels() + p.PixelCount(), back.Pixels()));
  }
  const Picture up = EncodeField<Colour>(kW, kH, GreenAxis::kUp, Ridge);
  const Picture down = EncodeField<Colour>(kW, kH, GreenAxis::kDown, Ridge);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const Colour a = up.ReadPixel(x, y), b = down.ReadPixel(x, y);
      ASSERT_EQ(a & 0xFF00FF, b & 0xFF00FF);
      ASSERT_NEAR(int(a >> 8 & 255), 255 - int(b >> 8 & 255), 1);
    }
  std::vector<MaterialMap> maps;
  maps.push_back({"base", MapKind::kColour, GreenAxis::kUp, Texture(kW, kH, 5)});
  maps.push_back({"gl", MapKind::kNormal, GreenAxis::kUp, up.Clone()});
  maps.push_back({"dx", MapKind::kNormal, GreenAxis::kDown, down.Clone()});
  PlainProgressBar bar;
  const MaterialOutputs out = RunMaterial(maps, Job(MethodFadeMix), 0, bar);
  const PictureF a = DecodeNormals(std::get<Picture>(out.tiles[1].tile), GreenAxis::kUp);
  const PictureF b = DecodeNormals(std::get<Picture>(out.tiles[2].tile), GreenAxis::kDown);
  for (std::size_t i = 0; i < a.PixelCount(); ++i) {
    ASSERT_NEAR(a.Pixels()[i].g, b.Pixels()[i].g, 2.5 / 255) << i;
    ASSERT_NEAR(a.Pixels()[i].r, b.Pixels()[i].r, 2.5 / 255) << i;
  }
}

// A grey data map stays grey; a float height keeps values outside 0..1; the
// depth of each map is its own.
TEST(MaterialRun, DataMapsKeepTheirDepthAndChannels) {
  std::vector<MaterialMap> maps;
  maps.push_back({"base", MapKind::kColour, GreenAxis::kUp, Texture(kW, kH, 9)});
  Picture16 rough(kW, kH);
  PictureF height(kW, kH);
  std::mt19937 rng(4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const Colour16 g = rng() & 0xFFFF;
      rough.WritePixel(x, y, g | g << 16 | g << 32);
      const float h = 3.5f * std::sin(x * 0.1f) - 2.0f;
      height.WritePixel(x, y, {h, h, h, 0});
    }
  maps.push_back({"rough", MapKind::kData, GreenAxis::kUp, std::move(rough)});
  maps.push_back({"height", MapKind::kData, GreenAxis::kUp, std::move(height)});
  TileJob job = Job(MethodSeamCut);
  job.scores = true;
  PlainProgressBar bar;
  const MaterialOutputs out = RunMaterial(maps, job, 0, bar);
  const auto& r = std::get<Picture16>(out.tiles[1].tile);
  const auto& h = std::get<PictureF>(out.tiles[2].tile);
  float lo = 1e9f, hi = -1e9f;
  for (std::size_t i = 0; i < r.PixelCount(); ++i) {
    const Colour16 c = r.Pixels()[i];
    ASSERT_EQ(c & 0xFFFF, c >> 16 & 0xFFFF);
    ASSERT_EQ(c & 0xFFFF, c >> 32 & 0xFFFF);
    const ColourF f = h.Pixels()[i];
    ASSERT_EQ(f.r, f.g);
    ASSERT_EQ(f.r, f.b);
    lo = std::min(lo, f.r), hi = std::max(hi, f.r);
  }
  EXPECT_LT(lo, -5.0f);
  EXPECT_GT(hi, 1.0f);
  for (const MapTile& t : out.tiles) EXPECT_TRUE(t.verdict.has_value());
}

}  // namespace
}  // namespace sw
