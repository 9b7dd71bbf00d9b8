// The verdict's figures, Equalize, the default lighting radius and
// --origin auto's choice over a set of textures, each with its reference
// measured in the same run.
//   verdict_bench [--no-ghosting] [--table N]... FILE...   (pictures of any format the
//   program reads; --no-ghosting leaves the ghosting search out of table 1, for a quick
//   look; --table N runs table N only, repeatable)
// For each texture: the region is the middle of the picture (at most 640 x 640,
// leaving room round it for the origin to move), the tile 3/4 of it, shifted
// by half. Tables:
//  1. each method's verdict (Paste, Fade Mix, Balanced Blend + Polish, and
//     Seam Cut + Polish where the engine has it);
//  2. Equalize at its default on the Balanced Blend + Polish and Fade Mix
//     tiles, as Execute runs it (the region's period, the tile's shift): the
//     tile's low-band contrast (MeasureBanding, with that period: the
//     harmonics Equalize takes out) before (the reference) and after, their
//     ratio (the pattern kept), detail after over before, S before and
//     after, the verdict's banding before and after, the mean luminance's
//     move, and which target each tile misses (kept over 1/3, detail under
//     0.99, S higher); and its time against a memcpy of the tile;
//  3. a hot spot (+40 % brightness in a Gaussian of sigma = region / 6) over
//     the region, flattened at the default radius: the share of its added
//     large-scale variation that goes (the reference: the added variation
//     itself), and how much the plain texture's large-scale luminance moves
//     (over its mean);
//  4. --origin auto's pick for Balanced Blend + Polish against the given
//     origin (the reference): the verdicts, never worse;
//  5. the ghosting of a straight crop of each region (no blend at all, so
//     it should be 0).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/equalize.h"
#include "engine/execute.h"
#include "engine/ghosting.h"
#include "engine/lighting.h"
#include "engine/period.h"
#include "engine/verdict.h"
#include "io/picturefile.h"

namespace {

using namespace sw;
using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
  const auto t = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string F(double v, int places = 3) {
  if (std::isinf(v)) return "inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

CompositionParams Settings(const Picture& src, int method) {
  CompositionParams p;
  p.Sx = std::min(640, src.Width() * 4 / 5);
  p.Sy = std::min(640, src.Height() * 4 / 5);
  p.Ox = (src.Width() - p.Sx) / 2;
  p.Oy = (src.Height() - p.Sy) / 2;
  p.Dx = p.Sx * 3 / 4;
  p.Dy = p.Sy * 3 / 4;
  p.Mx = p.Dx / 2;
  p.My = p.Dy / 2;
  p.Method = method;
  return p;
}

const char* MethodLabel(int method, bool polish) {
  switch (method) {
    case MethodPaste:
      return "paste";
    case MethodFadeMix:
      return "fade-mix";
    case MethodBalancedBlend:
      return polish ? "balanced+polish" : "balanced";
    default:
      return polish ? "method 4+polish" : "method 4";
  }
}

// The region's luminance blurred at a 24th of its sides, as banding reads it.
Plane Large(const Picture& src, const Rect& r) {
  Picture crop(r.Width(), r.Height());
  crop.CopyRectangle(Rect{0, 0, r.Width(), r.Height()}, src, r);
  return LargeScaleLuminance(crop, r.Width() / 24.0, r.Height() / 24.0);
}

double Mean(const Plane& a);

double MeanLuma(const Picture& p) {
  double s = 0;
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    const Colour c = p.Pixels()[i];
    s += 0.299 * (c & 0xFF) + 0.587 * ((c >> 8) & 0xFF) + 0.114 * ((c >> 16) & 0xFF);
  }
  return p.PixelCount() > 0 ? s / p.PixelCount() : 0;
}

// The root mean square difference of two fields' variations (each less its
// mean: a hot spot also raises the mean, which no flattening should undo).
double Rms(const Plane& a, const Plane& b) {
  const double ma = Mean(a), mb = Mean(b);
  double s = 0;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    const double d = (a.values[i] - ma) - (b.values[i] - mb);
    s += d * d;
  }
  return std::sqrt(s / a.values.size());
}

double Mean(const Plane& a) {
  double s = 0;
  for (float v : a.values) s += v;
  return s / a.values.size();
}

// The region with a hot spot: linear light times 1 + 0.4 g, g a Gaussian
// of sigma = a sixth of the region, in the region's middle.
Picture HotSpot(const Picture& src, const Rect& r) {
  Picture out = src.Clone();
  const double cx = r.left + r.Width() / 2.0, cy = r.top + r.Height() / 2.0;
  const double s = std::min(r.Width(), r.Height()) / 6.0;
  for (int y = 0; y < src.Height(); ++y)
    for (int x = 0; x < src.Width(); ++x) {
      const double g = std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s));
      const double k = 1 + 0.4 * g;
      const Colour c = src.ReadPixel(x, y);
      Colour o = c & 0xFF000000u;
      for (int ch = 0; ch < 3; ++ch) {
        const double v = ((c >> (8 * ch)) & 0xFF) / 255.0;
        const double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        const double l = std::min(1.0, lin * k);
        const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
        o |= static_cast<Colour>(std::lround(std::clamp(e, 0.0, 1.0) * 255)) << (8 * ch);
      }
      out.WritePixel(x, y, o);
    }
  return out;
}

struct Tally {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  std::string Summary() const {
    if (values.empty()) return "-";
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return "median " + F(v[v.size() / 2]) + ", min " + F(v.front()) + ", max " + F(v.back());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: verdict_bench FILE...\n");
    return 2;
  }
  std::vector<std::pair<std::string, Picture>> textures;
  bool ghosting = true;
  std::vector<int> tables;  // none named: all
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-ghosting") == 0) {
      ghosting = false;
      continue;
    }
    if (std::strcmp(argv[i], "--table") == 0 && i + 1 < argc) {
      tables.push_back(std::atoi(argv[++i]));
      continue;
    }
    try {
      PictureFile f = ReadPicture(argv[i]);
      Picture* p = std::get_if<Picture>(&f.picture);
      if (p == nullptr || p->Width() < 64 || p->Height() < 64) continue;
      std::string name = argv[i];
      name = name.substr(name.find_last_of('/') + 1);
      p->SetHasAlpha(false);
      textures.emplace_back(name, std::move(*p));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
    }
  }
  std::vector<int> methods = {MethodPaste, MethodFadeMix, MethodBalancedBlend};
#ifdef SW_HAVE_SEAM_CUT
  methods.push_back(MethodSeamCut);
#endif

  auto table = [&](int n) {
    return tables.empty() || std::find(tables.begin(), tables.end(), n) != tables.end();
  };

  if (table(1)) {
    std::printf("1. verdicts\n%-28s %-16s %6s %6s %7s %7s %6s %7s %7s %7s %6s  %s\n", "texture",
                "method", "S_x", "S_y", "inner_x", "inner_y", "detail", "tile_bd", "own_bd",
                "banding", "ghost", "verdict");
    for (const auto& [name, src] : textures) {
      for (int m : methods) {
        const bool polish = m >= MethodBalancedBlend;
        const TileVerdict v =
            JudgeSettings(src, Settings(src, m), polish,
                          ghosting ? AffordableGhosting<Colour>() : GhostingMeasure<Colour>());
        std::printf("%-28.28s %-16s %6s %6s %7s %7s %6s %7s %7s %7s %6s  %s\n", name.c_str(),
                    MethodLabel(m, polish), F(v.seams.scoreX, 2).c_str(),
                    F(v.seams.scoreY, 2).c_str(), F(v.innerX, 2).c_str(), F(v.innerY, 2).c_str(),
                    F(v.seams.detail, 2).c_str(), F(v.tileBanding, 4).c_str(),
                    F(v.regionBanding, 4).c_str(), F(v.banding, 4).c_str(),
                    v.ghosting ? F(*v.ghosting, 3).c_str() : "-",
                    v.Clean() ? "clean" : v.problems.front().text.c_str());
      }
    }
  }

  if (table(2)) {
    std::printf(
        "\n2. equalize (default radius, the region's period as Execute passes it)\n"
        "%-24s %-16s %7s %7s %6s %6s %6s %6s %6s %6s %6s %6s %6s  %s\n",
        "texture", "method", "band0", "band1", "kept", "detail", "S_x0", "S_x1", "S_y0", "S_y1",
        "added0", "added1", "mean", "misses");
    Tally ratio, detailKept, sWorse, added, moved;
    int misses[3] = {0, 0, 0}, tiles = 0;
    double eqSeconds = 0, copySeconds = 0;
    for (const auto& [name, src] : textures) {
      for (int m : {MethodFadeMix, MethodBalancedBlend}) {
        const bool polish = m == MethodBalancedBlend;
        const CompositionParams p = Settings(src, m);
        const Rect region{p.Ox, p.Oy, p.Ox + p.Sx, p.Oy + p.Sy};
        const PeriodEstimate period = FindPeriod(src, region);
        Picture tile;
        const TileVerdict before = JudgeSettings(src, p, polish, {}, &tile);
        const double mean0 = MeanLuma(tile);
        Picture copy(tile.Width(), tile.Height());
        copySeconds += Seconds(
            [&] { std::memcpy(copy.Row(0), tile.Row(0), tile.PixelCount() * sizeof(Colour)); });
        eqSeconds += Seconds([&] { Equalize(tile, 0, period.x, period.y, p.Mx, p.My); });
        const TileVerdict after = JudgeTile(tile, src, region, p.Mx, p.My, m, polish);
        const double meanMoved = MeanLuma(tile) - mean0;
        moved.Add(std::abs(meanMoved));
        // Equalize's target is the tile's own low band (what the verdict's
        // banding is made from, before the region's is taken off): kept at
        // most a third of it, detail at least 0.99 of what it was, S no
        // higher (within the third decimal the figures are printed to).
        const double r = before.tileBanding > 0 ? after.tileBanding / before.tileBanding : 0;
        const double d = after.seams.detail / before.seams.detail;
        const double ds = std::max(after.seams.scoreX - before.seams.scoreX,
                                   after.seams.scoreY - before.seams.scoreY);
        ratio.Add(r);
        detailKept.Add(d);
        sWorse.Add(ds);
        if (before.banding > 0) added.Add(after.banding / before.banding);
        std::string miss;
        if (r > 1 / 3.0) miss += " kept", ++misses[0];
        if (d < 0.99) miss += " detail", ++misses[1];
        if (ds > 0.0005) miss += " S", ++misses[2];
        ++tiles;
        std::printf("%-24.24s %-16s %7s %7s %6s %6s %6s %6s %6s %6s %6s %6s %6s %s\n", name.c_str(),
                    MethodLabel(m, polish), F(before.tileBanding, 4).c_str(),
                    F(after.tileBanding, 4).c_str(), F(r).c_str(), F(d).c_str(),
                    F(before.seams.scoreX).c_str(), F(after.seams.scoreX).c_str(),
                    F(before.seams.scoreY).c_str(), F(after.seams.scoreY).c_str(),
                    F(before.banding, 4).c_str(), F(after.banding, 4).c_str(),
                    F(meanMoved, 2).c_str(), miss.c_str());
      }
    }
    std::printf(
        "banding (pattern kept) after/before: %s\nthe verdict's banding (added) after/before, "
        "where it was above 0: %s\ndetail after/before: %s\nS after - before: %s\n"
        "the mean luminance moved (8-bit levels, either way): %s\n"
        "of %d tiles: kept over 1/3 on %d, detail under 0.99 on %d, S higher on %d\n",
        ratio.Summary().c_str(), added.Summary().c_str(), detailKept.Summary().c_str(),
        sWorse.Summary().c_str(), moved.Summary().c_str(), tiles, misses[0], misses[1], misses[2]);
    std::printf("time: equalize %.1f ms in all, memcpy of the same tiles %.2f ms\n",
                eqSeconds * 1e3, copySeconds * 1e3);
  }

  if (table(3)) {
    std::printf(
        "\n3. flatten lighting: a hot spot's added large-scale variation removed, and a\n"
        "   plain texture's large-scale luminance moved (over its mean), by radius\n");
    const double defaultShare = DefaultLightingRadius(640, 640) / 640;
    std::printf("%-28s", "texture");
    const double shares[] = {defaultShare, 1 / 4.0, 1 / 8.0, 1 / 12.0, 1 / 16.0};  // references
    for (double s : shares) std::printf("  r=%-5s rm   pl  ", F(s, 3).c_str());
    std::printf("\n");
    std::vector<Tally> removed(std::size(shares)), plain(std::size(shares));
    for (const auto& [name, src] : textures) {
      const CompositionParams p = Settings(src, MethodFadeMix);
      const Rect region{p.Ox, p.Oy, p.Ox + p.Sx, p.Oy + p.Sy};
      const Plane base = Large(src, region);
      const Picture hot = HotSpot(src, region);
      const double added = Rms(Large(hot, region), base);
      std::printf("%-28.28s", name.c_str());
      for (std::size_t i = 0; i < std::size(shares); ++i) {
        const double radius = shares[i] * std::max(p.Sx, p.Sy);
        Picture flatHot = hot.Clone(), flat = src.Clone();
        FlattenLighting(flatHot, radius);
        FlattenLighting(flat, radius);
        const Plane flatLarge = Large(flat, region);
        const double rm = 1 - Rms(Large(flatHot, region), flatLarge) / added;
        const double pl = Rms(flatLarge, base) / Mean(base);
        removed[i].Add(rm);
        plain[i].Add(pl);
        std::printf("  %13s %5s", F(rm, 3).c_str(), F(pl, 3).c_str());
      }
      std::printf("\n");
    }
    for (std::size_t i = 0; i < std::size(shares); ++i)
      std::printf("radius %s of the side%s: removed %s; plain moved %s\n", F(shares[i]).c_str(),
                  i == 0 ? " (the default)" : "", removed[i].Summary().c_str(),
                  plain[i].Summary().c_str());
  }

  if (table(4)) {
    std::printf("\n4. origin auto, balanced blend + polish\n%-28s %-24s %-24s %s\n", "texture",
                "given", "picked", "moved");
    int worse = 0, better = 0, kept = 0;
    for (const auto& [name, src] : textures) {
      CompositionParams p = Settings(src, MethodBalancedBlend);
      const Rect region{p.Ox, p.Oy, p.Ox + p.Sx, p.Oy + p.Sy};
      const PeriodEstimate period = FindPeriod(src, region);
      const OriginChoice o = FindOrigin(src, region, p.Dx, p.Dy, period.x, period.y, true, true);
      const OriginPick pick = PickOrigin(src, p, true, {{o.x, o.y}, {o.x, p.Oy}, {p.Ox, o.y}});
      auto describe = [](const TileVerdict& v) {
        return std::string(v.Name()) + " S " + F(v.seams.scoreX, 2) + "/" + F(v.seams.scoreY, 2);
      };
      if (pick.given.BetterThan(pick.chosen)) ++worse;
      if (pick.moved)
        ++better;
      else
        ++kept;
      std::printf("%-28.28s %-24s %-24s %s\n", name.c_str(), describe(pick.given).c_str(),
                  describe(pick.chosen).c_str(), pick.moved ? "yes" : "no");
    }
    std::printf("moved to a better tile %d, kept %d, worse %d\n", better, kept, worse);
  }

  if (table(5)) {
    // A straight crop has no blend in it: its ghosting is the measure's own
    // error (the patches across its wrap butt two copies at the seam, which
    // are no ghosts).
    std::printf("\n5. ghosting of a straight crop (the tile's size, from the region's middle)\n");
    Tally crops;
    for (const auto& [name, src] : textures) {
      const CompositionParams p = Settings(src, MethodFadeMix);
      const Rect region{p.Ox, p.Oy, p.Ox + p.Sx, p.Oy + p.Sy};
      const int x0 = p.Ox + (p.Sx - p.Dx) / 2, y0 = p.Oy + (p.Sy - p.Dy) / 2;
      Picture crop(p.Dx, p.Dy);
      crop.CopyRectangle(Rect{0, 0, p.Dx, p.Dy}, src, Rect{x0, y0, x0 + p.Dx, y0 + p.Dy});
      const double g = MeasureGhosting(crop, src, region);
      crops.Add(g);
      std::printf("%-28.28s %6s\n", name.c_str(), F(g, 3).c_str());
    }
    std::printf("straight crops' ghosting: %s\n", crops.Summary().c_str());
  }
  return 0;
}
