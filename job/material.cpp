#include "job/material.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/eightbits.h"
#include "engine/equalize.h"
#include "engine/error.h"
#include "engine/lighting.h"
#include "engine/messages.h"
#include "engine/methods.h"
#include "engine/parallel.h"
#include "engine/period.h"
#include "engine/polish.h"
#include "engine/seamcut.h"
#include "engine/seamcut_float.h"
#include "engine/tile_engine.h"
#include "engine/vector_clones.h"

namespace sw {
namespace {

template <class Px>
constexpr float kTop = static_cast<float>((std::uint64_t{1} << BasicPicture<Px>::kChannelBits) - 1);

template <class Px>
float ChannelOf(Px c, int k) {
  constexpr int bits = BasicPicture<Px>::kChannelBits;
  return static_cast<float>((c >> (bits * k)) & ((Px{1} << bits) - 1));
}

int Width(const MapPicture& p) {
  return std::visit([](const auto& q) { return q.Width(); }, p);
}
int Height(const MapPicture& p) {
  return std::visit([](const auto& q) { return q.Height(); }, p);
}
bool IsFloat(const MapPicture& p) {
  return std::holds_alternative<PictureF>(p);
}

// A float picture at 16 bits for what reads integer pictures only (the
// search, the cut's paths, the verdict), scaled so that [lo, hi] fills
// 0..65535: a height in metres keeps its shapes.
struct Range {
  float lo = 0, hi = 1;
};
Range RangeOf(const PictureF& p) {
  float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    const ColourF c = p.Pixels()[i];
    lo = std::min({lo, c.r, c.g, c.b});
    hi = std::max({hi, c.r, c.g, c.b});
  }
  if (!(hi > lo)) return {lo, lo + 1};
  return {lo, hi};
}
Picture16 Scaled16(const PictureF& p, Range r) {
  Picture16 out(p.Width(), p.Height());
  out.SetHasAlpha(p.HasAlpha());
  const float k = 65535.0f / (r.hi - r.lo);
  ParallelRows(
      0, p.Height(), BandRows(static_cast<std::size_t>(p.Width()) * 16), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const ColourF* in = p.Row(y);
          Colour16* o = out.Row(y);
          for (int x = 0; x < p.Width(); ++x) {
            auto q = [&](float v) {
              return static_cast<Colour16>(std::clamp((v - r.lo) * k, 0.0f, 65535.0f) + 0.5f);
            };
            const float a = std::clamp(in[x].a, 0.0f, 1.0f) * 65535.0f + 0.5f;
            o[x] =
                q(in[x].r) | q(in[x].g) << 16 | q(in[x].b) << 32 | static_cast<Colour16>(a) << 48;
          }
        }
      });
  return out;
}

// The ghosting measure and verdict of a tile against its source, as the
// tile job's Run measures them.
template <class Px>
TileVerdict Judge(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                  const CompositionParams& s, bool polish, std::optional<double> ghosting) {
  const Rect region{s.Ox, s.Oy, s.Ox + s.Sx, s.Oy + s.Sy};
  return JudgeTile(tile, source, region, s.Mx, s.My, s.Method, polish, ghosting);
}
template <class Px>
std::optional<double> Ghosting(const BasicPicture<Px>& tile, const BasicPicture<Px>& source,
                               const CompositionParams& s) {
  const Rect region{s.Ox, s.Oy, s.Ox + s.Sx, s.Oy + s.Sy};
  return AffordableGhosting<Px>()(tile, source, region);
}

template <class Px>
void PolishAtDepth(BasicPicture<Px>& tile, int mx, int my) {
  if constexpr (std::is_same_v<Px, Colour16>) {
    if (HoldsEightBits(tile)) {
      Picture narrow = Narrow(tile);
      PolishSeams(narrow, mx, my);
      Widen(narrow, tile);
      return;
    }
  }
  PolishSeams(tile, mx, my);
}

struct MapPlan {
  const CompositionParams* settings;
  const SeamCut* cut;     // with Seam Cut
  const BlendMask* mask;  // the guide's, for the methods that read one
  bool polish;
  std::optional<double> equalize;
  bool scores;
};

// The method's compose function on `source` with the guide's mask (Mask
// Edge Color's weights come from the guide's edge colour, so every map is
// weighed alike), the bar where ExecuteComposition has it.
template <class Px>
void Compose(BasicPicture<Px>& tile, const BasicPicture<Px>& source, const MapPlan& plan,
             ProgressBar& bar) {
  const MethodRow& method = MethodOf(plan.settings->Method);
  bar.SetMax(3 * source.Height());
  bar.SetPosition(2 * bar.Max() / 3);
  if constexpr (std::is_same_v<Px, Colour16>) {
    method.compose16(tile, source, *plan.mask, *plan.settings, bar);
  } else if constexpr (std::is_same_v<Px, ColourF>) {
    method.composeF(tile, source, *plan.mask, *plan.settings, bar);
  } else {
    method.compose(tile, source, *plan.mask, *plan.settings, bar);
  }
}

// An 8- or 16-bit map (colour or data) folded as a single run folds it; with
// Seam Cut through the guide's cut.
template <class Px>
MapTile FoldInteger(const BasicPicture<Px>& source, const MapPlan& plan, ProgressBar& bar) {
  const CompositionParams& s = *plan.settings;
  BasicPicture<Px> tile;
  if (plan.cut != nullptr) {
    plan.cut->Apply(tile, source, bar);
  } else {
    Compose(tile, source, plan, bar);
  }
  if (plan.polish) PolishAtDepth(tile, s.Mx, s.My);
  MapTile out;
  std::optional<double> ghosting;
  if (plan.scores) ghosting = Ghosting(tile, source, s);
  if (plan.equalize) {
    const PeriodEstimate period = FindPeriod(source, Rect{s.Ox, s.Oy, s.Ox + s.Sx, s.Oy + s.Sy});
    Equalize(tile, *plan.equalize, period.x, period.y);
  }
  if (plan.scores) out.verdict = Judge(tile, source, s, plan.polish, ghosting);
  out.tile = std::move(tile);
  return out;
}

// A float picture (a float map, or a normal map's vectors) folded at float.
PictureF FoldFloat(const PictureF& source, const MapPlan& plan, ProgressBar& bar) {
  PictureF tile;
  if (plan.cut != nullptr) {
    ApplySeamCut(*plan.cut, tile, source, bar);
  } else {
    Compose(tile, source, plan, bar);
  }
  return tile;
}

// 1 / sqrt(v) for v > 0 to about 1e-6 of itself (far below an 8-bit
// step), in arithmetic the compiler vectorises (a sqrt call may set errno,
// which keeps it from doing so): the bit pattern's first guess and two
// Newton steps.
inline float InverseSqrt(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits = 0x5F3759DFu - (bits >> 1);
  float r;
  std::memcpy(&r, &bits, sizeof r);
  r = r * (1.5f - 0.5f * v * r * r);
  r = r * (1.5f - 0.5f * v * r * r);
  return r;
}

// A row of a folded 16-bit normal map (values 256 v + 128) as unit vectors
// at 8 bits; a zero vector becomes straight up. Read and written as the
// channels they are in memory (R, G, B, A from the low end), which the
// compiler vectorises.
inline std::uint8_t Encode8(float n) {
  float v = (n + 1) * 127.5f + 0.5f;
  v = v < 0.0f ? 0.0f : v;
  v = v > 255.0f ? 255.0f : v;
  return static_cast<std::uint8_t>(static_cast<int>(v));
}

SW_VECTOR_CLONES void Renormalise16To8(const std::uint16_t* __restrict in,
                                       std::uint8_t* __restrict out, int count) {
  // v = (u - 128) / 256, n = 2 v / 255 - 1.
  constexpr float k = 2.0f / (256.0f * 255.0f);
  constexpr float c = 1.0f + 128.0f * k;
  for (int x = 0; x < count; ++x) {
    const float nx = static_cast<float>(static_cast<int>(in[4 * x])) * k - c;
    const float ny = static_cast<float>(static_cast<int>(in[4 * x + 1])) * k - c;
    const float nz = static_cast<float>(static_cast<int>(in[4 * x + 2])) * k - c;
    const float len2 = nx * nx + ny * ny + nz * nz;
    // Selects as arithmetic, so the loop stays free of branches.
    const float zero = len2 < 1e-12f ? 1.0f : 0.0f;
    const float inv = InverseSqrt(len2 + zero) * (1.0f - zero);
    out[4 * x] = Encode8(nx * inv);
    out[4 * x + 1] = Encode8(ny * inv);
    out[4 * x + 2] = Encode8(nz * inv + zero);
    out[4 * x + 3] = static_cast<std::uint8_t>(in[4 * x + 3] >> 8);
  }
}

// An 8-bit normal map is folded at 16 bits (each value v as 256 v + 128,
// the middle of its step at a 256 times finer one; not times 257, which the
// 16-bit blend would take for 8-bit content and round as such): the
// decoding is affine and every method's weights sum to one, so this is the
// fold of its vectors within a 16-bit step, at half the memory traffic of
// floats. The tile's vectors are
// then renormalised into 8 bits; the green sign, applied on decoding and
// again on encoding, cancels.
MapTile FoldNormals8(const Picture& source, const MapPlan& plan, ProgressBar& bar) {
  Picture16 wide(source.Width(), source.Height());
  wide.SetHasAlpha(source.HasAlpha());
  ParallelRows(
      0, source.Height(), BandRows(static_cast<std::size_t>(source.Width()) * 12),
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const Colour* in = source.Row(y);
          Colour16* out = wide.Row(y);
          for (int x = 0; x < source.Width(); ++x) {
            const Colour16 c = in[x];
            out[x] =
                ((c & 0xFF) | (c & 0xFF00) << 8 | (c & 0xFF0000) << 16 | (c & 0xFF000000) << 24)
                    << 8 |
                0x0080008000800080ull;
          }
        }
      });
  Picture16 folded;
  if (plan.cut != nullptr) {
    plan.cut->Apply(folded, wide, bar);
  } else {
    Compose(folded, wide, plan, bar);
  }
  wide.Release();
  Picture tile(folded.Width(), folded.Height());
  tile.SetHasAlpha(folded.HasAlpha());
  ParallelRows(0, folded.Height(), BandRows(static_cast<std::size_t>(folded.Width()) * 12),
               [&](int y0, int y1) {
                 for (int y = y0; y < y1; ++y) {
                   Renormalise16To8(reinterpret_cast<const std::uint16_t*>(folded.Row(y)),
                                    reinterpret_cast<std::uint8_t*>(tile.Row(y)), folded.Width());
                 }
               });
  MapTile out;
  if (plan.scores) {
    out.verdict =
        Judge(tile, source, *plan.settings, false, Ghosting(tile, source, *plan.settings));
  }
  out.tile = std::move(tile);
  return out;
}

// A 16-bit or float normal map: folded at float.
template <class Px>
MapTile FoldNormals(const BasicPicture<Px>& source, GreenAxis green, const MapPlan& plan,
                    ProgressBar& bar) {
  if constexpr (std::is_same_v<Px, Colour>) {
    return FoldNormals8(source, plan, bar);
  }
  PictureF tile;
  {
    const PictureF vectors = DecodeNormals(source, green);
    tile = FoldFloat(vectors, plan, bar);
  }
  MapTile out;
  if constexpr (BasicPicture<Px>::kFloat) {
    PictureF encoded;
    EncodeNormals(tile, green, encoded);
    if (plan.scores) {
      const Picture16 t = Narrow16(encoded), f = Narrow16(source);
      out.verdict = Judge(t, f, *plan.settings, false, Ghosting(t, f, *plan.settings));
    }
    out.tile = std::move(encoded);
  } else {
    BasicPicture<Px> encoded;
    EncodeNormals(tile, green, encoded);
    if (plan.scores) {
      out.verdict =
          Judge(encoded, source, *plan.settings, false, Ghosting(encoded, source, *plan.settings));
    }
    out.tile = std::move(encoded);
  }
  return out;
}

MapTile FoldFloatData(const PictureF& source, const MapPlan& plan, ProgressBar& bar) {
  MapTile out;
  PictureF tile = FoldFloat(source, plan, bar);
  if (plan.scores) {
    const Range r = RangeOf(source);
    const Picture16 t = Scaled16(tile, r), f = Scaled16(source, r);
    out.verdict = Judge(t, f, *plan.settings, false, Ghosting(t, f, *plan.settings));
  }
  out.tile = std::move(tile);
  return out;
}

std::string Size(const MapPicture& p) {
  return std::to_string(Width(p)) + " x " + std::to_string(Height(p));
}

}  // namespace

template <class Px>
PictureF DecodeNormals(const BasicPicture<Px>& encoded, GreenAxis green) {
  PictureF v(encoded.Width(), encoded.Height());
  v.SetHasAlpha(encoded.HasAlpha());
  const float ySign = green == GreenAxis::kUp ? 1.0f : -1.0f;
  ParallelRows(
      0, encoded.Height(), BandRows(static_cast<std::size_t>(encoded.Width()) * 16),
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          const Px* in = encoded.Row(y);
          ColourF* out = v.Row(y);
          for (int x = 0; x < encoded.Width(); ++x) {
            if constexpr (BasicPicture<Px>::kFloat) {
              out[x] = {in[x].r * 2 - 1, ySign * (in[x].g * 2 - 1), in[x].b * 2 - 1, in[x].a};
            } else {
              constexpr float k = 2.0f / kTop<Px>;
              out[x] = {ChannelOf(in[x], 0) * k - 1, ySign * (ChannelOf(in[x], 1) * k - 1),
                        ChannelOf(in[x], 2) * k - 1, ChannelOf(in[x], 3) / kTop<Px>};
            }
          }
        }
      });
  return v;
}

template <class Px>
void EncodeNormals(const PictureF& vectors, GreenAxis green, BasicPicture<Px>& encoded) {
  encoded.SetSize(vectors.Width(), vectors.Height());
  encoded.SetHasAlpha(vectors.HasAlpha());
  const float ySign = green == GreenAxis::kUp ? 1.0f : -1.0f;
  ParallelRows(0, vectors.Height(), BandRows(static_cast<std::size_t>(vectors.Width()) * 16),
               [&](int y0, int y1) {
                 for (int y = y0; y < y1; ++y) {
                   const ColourF* in = vectors.Row(y);
                   Px* out = encoded.Row(y);
                   for (int x = 0; x < vectors.Width(); ++x) {
                     float nx = in[x].r, ny = in[x].g, nz = in[x].b;
                     const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
                     if (len > 1e-12f) {
                       nx /= len, ny /= len, nz /= len;
                     } else {
                       nx = ny = 0, nz = 1;
                     }
                     ny *= ySign;
                     if constexpr (BasicPicture<Px>::kFloat) {
                       out[x] = {(nx + 1) / 2, (ny + 1) / 2, (nz + 1) / 2, in[x].a};
                     } else {
                       constexpr float top = kTop<Px>;
                       constexpr int bits = BasicPicture<Px>::kChannelBits;
                       auto q = [&](float n) {
                         return static_cast<Px>(std::clamp((n + 1) * 0.5f * top + 0.5f, 0.0f, top));
                       };
                       const Px a = static_cast<Px>(std::clamp(in[x].a * top + 0.5f, 0.0f, top));
                       out[x] = q(nx) | q(ny) << bits | q(nz) << (2 * bits) | a << (3 * bits);
                     }
                   }
                 }
               });
}

template PictureF DecodeNormals(const Picture&, GreenAxis);
template PictureF DecodeNormals(const Picture16&, GreenAxis);
template PictureF DecodeNormals(const PictureF&, GreenAxis);
template void EncodeNormals(const PictureF&, GreenAxis, Picture&);
template void EncodeNormals(const PictureF&, GreenAxis, Picture16&);
template void EncodeNormals(const PictureF&, GreenAxis, PictureF&);

std::size_t MaterialWorkingBytes(const std::vector<MaterialMap>& maps, const TileJob&) {
  // The largest map's float vectors and its tile at float, plus every tile
  // (each at most its map's size).
  std::size_t largest = 0, tiles = 0;
  for (const MaterialMap& m : maps) {
    const std::size_t n = static_cast<std::size_t>(Width(m.picture)) * Height(m.picture);
    const std::size_t bytes = std::visit(
        [&](const auto& p) { return n * sizeof(typename std::decay_t<decltype(p)>::Pixel); },
        m.picture);
    tiles += bytes;
    if (m.kind == MapKind::kNormal || IsFloat(m.picture)) largest = std::max(largest, 3 * 16 * n);
  }
  return largest + tiles;
}

MaterialOutputs RunMaterial(std::vector<MaterialMap>& maps, const TileJob& job, std::size_t guide,
                            ProgressBar& bar) {
  if (maps.empty()) throw MaterialError("a material needs at least one map");
  if (guide >= maps.size()) throw MaterialError("the guide is not one of the maps");
  MaterialMap& g = maps[guide];
  for (const MaterialMap& m : maps) {
    if (Width(m.picture) != Width(g.picture) || Height(m.picture) != Height(g.picture)) {
      throw MaterialError(m.name + " is " + Size(m.picture) + " pixels, the guide " + g.name + " " +
                          Size(g.picture) + ": the maps of a material are of one size");
    }
  }
  const MethodRow& method = MethodOf(job.method);
  for (const MaterialMap& m : maps) {
    if (m.kind == MapKind::kColour && IsFloat(m.picture) &&
        (job.flattenRadius || job.equalizeRadius)) {
      throw MaterialError(std::string(job.flattenRadius ? "the lighting flattening" : "Equalize") +
                          " runs on 8- and 16-bit colour maps only, not on the float map " +
                          m.name);
    }
    const bool atFloat = m.kind == MapKind::kNormal || IsFloat(m.picture);
    if (!atFloat) continue;
    const std::string what = m.kind == MapKind::kNormal ? "the normal map " : "the float map ";
    if (method.composeF == nullptr && method.id != MethodSeamCut) {
      throw MaterialError(std::string(method.label) + " has no form for vectors or floats: " +
                          what + m.name + " cannot be folded with it");
    }
    if (job.polish) {
      throw MaterialError("Seam Polish runs on 8- and 16-bit colour and data maps only, not on " +
                          what + m.name);
    }
  }

  // The geometry, on the guide: flattened first when it is a colour map
  // (the search reads it as it is folded).
  TileJob guideJob = job;
  guideJob.maskPicture = guideJob.preview = false;
  if (g.kind != MapKind::kColour) guideJob.flattenRadius.reset();
  MaterialOutputs out;
  out.resolved = std::visit([&](auto& picture) { return Resolve(guideJob, picture); }, g.picture);
  const CompositionParams& s = out.resolved.settings;
  double lightingRadius = out.resolved.lightingRadius;
  if (job.flattenRadius && lightingRadius == 0) {
    lightingRadius =
        *job.flattenRadius > 0 ? *job.flattenRadius : DefaultLightingRadius(s.Sx, s.Sy);
  }
  for (std::size_t i = 0; i < maps.size(); ++i) {
    if (i == guide || maps[i].kind != MapKind::kColour || !job.flattenRadius) continue;
    std::visit(
        [&](auto& picture) {
          if constexpr (std::decay_t<decltype(picture)>::kFloat) {
            throw Error(msg::kInvalidBitmap,
                        "the lighting flattening runs on 8- and 16-bit pictures only");
          } else {
            FlattenLighting(picture, lightingRadius);
          }
        },
        maps[i].picture);
  }

  const auto started = std::chrono::steady_clock::now();
  std::optional<SeamCut> cut;
  if (job.method == MethodSeamCut) {
    cut = std::visit(
        [&](const auto& picture) {
          if constexpr (std::decay_t<decltype(picture)>::kFloat) {
            return SeamCut::Make(Scaled16(picture, RangeOf(picture)), s);
          } else {
            return SeamCut::Make(picture, s);
          }
        },
        g.picture);
  }
  // The mask, made once on the guide, for the methods that weigh by it.
  BlendMask mask;
  const bool oneBlock = s.Dx == s.Sx && s.Dy == s.Sy;
  if (method.readsMask && !oneBlock && !cut) {
    mask.Allocate(Width(g.picture), Height(g.picture));
    bar.SetMax(3 * Height(g.picture));
    bar.SetPosition(0);
    std::visit([&](const auto& picture) { BuildMask(mask, picture, s, bar); }, g.picture);
  }
  out.tiles.reserve(maps.size());
  for (const MaterialMap& m : maps) {
    const auto mapStarted = std::chrono::steady_clock::now();
    MapPlan plan{&s, cut ? &*cut : nullptr, &mask, false, std::nullopt, job.scores};
    if (m.kind != MapKind::kNormal) plan.polish = job.polish;
    if (m.kind == MapKind::kColour) plan.equalize = out.resolved.equalize;
    out.tiles.push_back(std::visit(
        [&](const auto& picture) -> MapTile {
          using P = std::decay_t<decltype(picture)>;
          if (m.kind == MapKind::kNormal) return FoldNormals(picture, m.green, plan, bar);
          if constexpr (P::kFloat) {
            if (plan.equalize) {
              throw Error(msg::kInvalidBitmap, "Equalize runs on 8- and 16-bit pictures only");
            }
            return FoldFloatData(picture, plan, bar);
          } else {
            return FoldInteger(picture, plan, bar);
          }
        },
        m.picture));
    MapTile& made = out.tiles.back();
    made.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - mapStarted).count();
    made.resolved = out.resolved;
    made.resolved.lightingRadius =
        m.kind == MapKind::kColour && job.flattenRadius ? lightingRadius : 0;
    made.resolved.polish = plan.polish;
    made.resolved.equalize = plan.equalize;
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return out;
}

}  // namespace sw
