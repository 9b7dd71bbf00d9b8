// Seam scores and detail of each method on the shared test textures, in one
// table. usage: seam_report DIR
// Each method also with Seam Polish after it (its time included).
// DIR holds NAME.bmp for the textures (make_textures.py writes them) and, for
// the comparison, NAME.gegl.bmp: GEGL's tile-seamless filter run on the same
// picture (bench/seam_report.sh makes both). Settings as a user would make
// them: region = the whole picture, tile = 3/4 of it, shift = half the tile,
// both pile flags on. Times are one run each, with a memcpy of the source's
// bytes as the reference.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/balanced.h"
#include "engine/error.h"
#include "engine/polish.h"
#include "engine/seams.h"
#include "engine/tile_engine.h"
#include "io/bmpfile.h"

namespace {

using namespace sw;
using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
  const auto t = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t).count();
}

CompositionParams Settings(const Picture& src, int method) {
  CompositionParams p;
  p.Sx = src.Width();
  p.Sy = src.Height();
  p.Dx = p.Sx * 3 / 4;
  p.Dy = p.Sy * 3 / 4;
  p.Mx = p.Dx / 2;
  p.My = p.Dy / 2;
  p.Method = method;
  p.PileToRight = p.PileToLower = true;
  return p;
}

std::string Figure(double v) {
  char buf[32];
  if (std::isinf(v)) return "inf";
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

void Row(const std::string& texture, const std::string& method, const SeamScores& s,
         double bandDetail, double ms) {
  std::printf("%-9s %-24s %7s %7s %7s %7s %7s %7s %9s\n", texture.c_str(), method.c_str(),
              Figure(s.scoreX).c_str(), Figure(s.scoreY).c_str(), Figure(s.worstX).c_str(),
              Figure(s.worstY).c_str(), Figure(s.detail).c_str(),
              bandDetail < 0 ? "-" : Figure(bandDetail).c_str(), ms < 0 ? "-" : Figure(ms).c_str());
}

// The smallest detail over the overlap bands of an unshifted tile: the
// columns and rows where two blocks land (the first ox columns and oy rows
// from the pile origin's side, the corner apart).
double BandDetail(const Picture& tile, const CompositionParams& p, double regionHighPass) {
  const int ox = p.Sx - p.Dx, oy = p.Sy - p.Dy;
  const int W = tile.Width(), H = tile.Height();
  const int x0 = p.PileToRight ? W - ox : 0, y0 = p.PileToLower ? H - oy : 0;
  const int xr = p.PileToRight ? 0 : ox, yr = p.PileToLower ? 0 : oy;
  const Rect bands[] = {
      {x0, yr, x0 + ox, yr + H - oy},  // across overhang only
      {xr, y0, xr + W - ox, y0 + oy},  // down overhang only
      {x0, y0, x0 + ox, y0 + oy},      // the corner
  };
  double worst = 1e9;
  for (const Rect& r : bands) {
    if (r.Width() <= 0 || r.Height() <= 0) continue;
    worst = std::min(worst, HighPassVariance(tile, r) / regionHighPass);
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seam_report DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::printf("%-9s %-24s %7s %7s %7s %7s %7s %7s %9s\n", "texture", "method", "S_x", "S_y",
              "worst_x", "worst_y", "detail", "bands", "ms");
  try {
    for (const char* name : {"smooth", "detailed", "periodic", "lit"}) {
      Picture src;
      ReadBmpFile((dir / (std::string(name) + ".bmp")).string(), src);
      const Rect region{0, 0, src.Width(), src.Height()};
      const double hp = HighPassVariance(src, region);
      {
        std::vector<char> a(src.PixelCount() * 4), b(a.size());
        const double s = Seconds([&] { std::memcpy(b.data(), a.data(), a.size()); });
        std::printf("%-9s %-24s %57s\n", name, "(memcpy of the source)", Figure(s * 1e3).c_str());
      }
      for (int method : {MethodPaste, MethodFadeMix, MethodBalancedBlend}) {
        const CompositionParams p = Settings(src, method);
        PlainProgressBar bar;
        Picture tile;
        const double s = Seconds([&] {
          if (method == MethodBalancedBlend) {
            ComposeBalanced(tile, src, p, bar);
          } else {
            BlendMask mask(src.Width(), src.Height());
            BuildMask(mask, src, p, bar);
            ComposeTile(tile, src, mask, p, bar);
          }
        });
        const char* label = method == MethodPaste     ? "Paste"
                            : method == MethodFadeMix ? "Fade Mix"
                                                      : "Balanced Blend";
        // The band detail is read on the unshifted tile.
        Picture unshifted(tile.Width(), tile.Height());
        ShiftWrap(unshifted, tile, tile.Width() - p.Mx, tile.Height() - p.My);
        Row(name, label, MeasureSeams(tile, hp, p.Mx, p.My), BandDetail(unshifted, p, hp), s * 1e3);
        const double polish = Seconds([&] { PolishSeams(tile, p.Mx, p.My); });
        ShiftWrap(unshifted, tile, tile.Width() - p.Mx, tile.Height() - p.My);
        Row(name, std::string(label) + " + Polish", MeasureSeams(tile, hp, p.Mx, p.My),
            BandDetail(unshifted, p, hp), (s + polish) * 1e3);
      }
      const auto gegl = dir / (std::string(name) + ".gegl.bmp");
      if (std::filesystem::exists(gegl)) {
        Picture tile;
        ReadBmpFile(gegl.string(), tile);
        Row(name, "GEGL tile-seamless", MeasureSeams(tile, hp), -1, -1);
        PolishSeams(tile);
        Row(name, "GEGL + Polish", MeasureSeams(tile, hp), -1, -1);
      }
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "seam_report: %s\n", e.what());
    return 1;
  }
  return 0;
}
