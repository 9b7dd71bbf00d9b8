// Seam Cut against Fade Mix and Balanced Blend, each followed by Seam Polish,
// on real photographic textures and on the shared test textures: wrap seam
// scores, the hardest line inside the tile, detail kept, ghosting, time.
//   seamcut_report [--list] REAL_DIR SHARED_DIR
// REAL_DIR is what bench/collect_textures.sh writes (textures.tsv and
// NAME.bmp); SHARED_DIR holds smooth, detailed, periodic and lit.bmp
// (make_textures.py). bench/seamcut_report.sh makes both and runs this.
//
// Settings, per texture and for both piles (both flags on, both off):
//  - real textures are tiles already, so the region is cut off their period:
//    it starts at (W/16 + 5, H/12 + 3) and is W - W/8 - 13 by H - H/8 - 7;
//  - the shared ones do not tile: the region is the whole picture;
//  - tile = 3/4 of the region, shift = half the tile.
// Figures (each tile shifted back before its lines are measured):
//  S      the larger of the wrap scores S_x, S_y (engine/seams.h);
//  inner  the hardest line change inside the tile (the wrap left out), over
//         the hardest inside the region itself: above 1, the tile has a
//         line harder than any the texture has of its own;
//  detail the tile's high-pass variance over the region's;
//  ghost  the share of 16 x 16 patches no region patch matches at 0.9
//         (engine/ghosting.h).
// --list prints a line per texture, pile and method (--only=A,B: those
// textures alone); the summary (median
// and worst of each figure per method and set) is always printed. Times are
// one run each, with a memcpy of the source as the reference.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/balanced.h"
#include "engine/error.h"
#include "engine/ghosting.h"
#include "engine/polish.h"
#include "engine/seamcut.h"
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

// Line changes of `p` over `rect`: e_x(i) between columns i and i + 1 (the
// last one across the wrap when `wrap`), RMS over the rows of the RGB
// distance; the same down. Returns the hardest one that is not the wrap.
double HardestLine(const Picture& p, const Rect& r) {
  const int W = r.Width(), H = r.Height();
  auto px = [&](int x, int y) { return p.ReadPixel(r.left + x, r.top + y); };
  auto dist2 = [](Colour a, Colour b) {
    double s = 0;
    for (int k = 0; k < 3; ++k) {
      const double d = static_cast<double>((a >> 8 * k) & 0xFF) - ((b >> 8 * k) & 0xFF);
      s += d * d;
    }
    return s;
  };
  double worst = 0;
  for (int x = 0; x + 1 < W; ++x) {
    double s = 0;
    for (int y = 0; y < H; ++y) s += dist2(px(x + 1, y), px(x, y));
    worst = std::max(worst, std::sqrt(s / H));
  }
  for (int y = 0; y + 1 < H; ++y) {
    double s = 0;
    for (int x = 0; x < W; ++x) s += dist2(px(x, y + 1), px(x, y));
    worst = std::max(worst, std::sqrt(s / W));
  }
  return worst;
}

struct Figures {
  double S = 0, inner = 0, detail = 0, ghost = 0, ms = 0;
};

struct Case {
  std::string name;
  bool real = false;
  Picture source;
  Rect region;
};

enum Kind { kFade, kBalanced, kCut, kKinds };
const char* const kNames[kKinds] = {"Fade Mix + Polish", "Balanced Blend + Polish",
                                    "Seam Cut + Polish"};

Figures Run(const Case& c, int kind, bool pile, double regionHighPass, double regionHardest) {
  CompositionParams p;
  p.Ox = c.region.left;
  p.Oy = c.region.top;
  p.Sx = c.region.Width();
  p.Sy = c.region.Height();
  p.Dx = p.Sx * 3 / 4;
  p.Dy = p.Sy * 3 / 4;
  p.Mx = p.Dx / 2;
  p.My = p.Dy / 2;
  p.PileToRight = p.PileToLower = pile;
  p.Method = kind == kFade       ? MethodFadeMix
             : kind == kBalanced ? MethodBalancedBlend
                                 : MethodSeamCut;
  PlainProgressBar bar;
  Picture tile;
  Figures f;
  f.ms = 1e3 * Seconds([&] {
           if (kind == kBalanced) {
             ComposeBalanced(tile, c.source, p, bar);
           } else if (kind == kCut) {
             SeamCut::Compose(tile, c.source, p, bar);
           } else {
             BlendMask mask(c.source.Width(), c.source.Height());
             BuildMask(mask, c.source, p, bar);
             ComposeTile(tile, c.source, mask, p, bar);
           }
           PolishSeams(tile, p.Mx, p.My);
         });
  const SeamScores s = MeasureSeams(tile, regionHighPass, p.Mx, p.My);
  f.S = std::max(s.scoreX, s.scoreY);
  f.detail = s.detail;
  Picture unshifted(tile.Width(), tile.Height());
  ShiftWrap(unshifted, tile, tile.Width() - p.Mx, tile.Height() - p.My);
  f.inner = HardestLine(unshifted, {0, 0, tile.Width(), tile.Height()}) / regionHardest;
  f.ghost = MeasureGhosting(tile, c.source, c.region);
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  std::string only;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) {
      list = true;
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      only = "," + std::string(argv[i] + 7) + ",";
    } else {
      dirs.push_back(argv[i]);
    }
  }
  if (dirs.size() != 2) {
    std::fprintf(stderr, "usage: seamcut_report [--list] [--only=NAME,...] REAL_DIR SHARED_DIR\n");
    return 2;
  }
  std::vector<Case> cases;
  try {
    std::ifstream tsv(std::filesystem::path(dirs[0]) / "textures.tsv");
    std::string line;
    std::getline(tsv, line);  // header
    while (std::getline(tsv, line)) {
      std::istringstream in(line);
      Case c;
      std::getline(in, c.name, '\t');
      c.real = true;
      ReadBmpFile((std::filesystem::path(dirs[0]) / (c.name + ".bmp")).string(), c.source);
      const int W = c.source.Width(), H = c.source.Height();
      c.region = {W / 16 + 5, H / 12 + 3, W / 16 + 5 + W - W / 8 - 13, H / 12 + 3 + H - H / 8 - 7};
      cases.push_back(std::move(c));
    }
    for (const char* name : {"smooth", "detailed", "periodic", "lit"}) {
      Case c;
      c.name = name;
      ReadBmpFile((std::filesystem::path(dirs[1]) / (std::string(name) + ".bmp")).string(),
                  c.source);
      c.region = {0, 0, c.source.Width(), c.source.Height()};
      cases.push_back(std::move(c));
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "seamcut_report: %s\n", e.what());
    return 1;
  }
  if (cases.size() < 5) {
    std::fprintf(stderr, "seamcut_report: no real textures in %s\n", dirs[0].c_str());
    return 1;
  }

  // results[set][kind]: set 0 real, 1 shared.
  std::vector<Figures> results[2][kKinds];
  // How often Seam Cut beats Balanced Blend on ghosting and on S.
  int cutBetterGhost = 0, cutBetterS = 0, pairs = 0;
  if (list) {
    std::printf("%-13s %-4s %-24s %6s %6s %6s %6s %8s\n", "texture", "pile", "method", "S", "inner",
                "detail", "ghost", "ms");
  }
  for (const Case& c : cases) {
    if (!only.empty() && only.find("," + c.name + ",") == std::string::npos) continue;
    const double hp = HighPassVariance(c.source, c.region);
    const double hardest = HardestLine(c.source, c.region);
    for (bool pile : {true, false}) {
      Figures f[kKinds];
      for (int k = 0; k < kKinds; ++k) {
        f[k] = Run(c, k, pile, hp, hardest);
        results[c.real ? 0 : 1][k].push_back(f[k]);
        if (list) {
          std::printf("%-13s %-4s %-24s %6.3f %6.3f %6.3f %6.3f %8.1f\n", c.name.c_str(),
                      pile ? "on" : "off", kNames[k], f[k].S, f[k].inner, f[k].detail, f[k].ghost,
                      f[k].ms);
        }
      }
      if (c.real) {
        ++pairs;
        cutBetterGhost += f[kCut].ghost < f[kBalanced].ghost;
        cutBetterS += f[kCut].S < f[kBalanced].S;
      }
    }
  }
  std::printf("\n%-7s %-24s %13s %13s %13s %13s %13s\n", "set", "method", "S med/worst",
              "inner med/max", "detail min-max", "ghost med/max", "ms median");
  for (int set = 0; set < 2; ++set) {
    for (int k = 0; k < kKinds; ++k) {
      const auto& r = results[set][k];
      std::vector<double> S, inner, detail, ghost, ms;
      for (const Figures& f : r) {
        S.push_back(f.S);
        inner.push_back(f.inner);
        detail.push_back(f.detail);
        ghost.push_back(f.ghost);
        ms.push_back(f.ms);
      }
      std::printf("%-7s %-24s %6.3f/%6.3f %6.3f/%6.3f %6.3f-%6.3f %6.3f/%6.3f %13.1f\n",
                  set == 0 ? "real" : "shared", kNames[k], Median(S),
                  *std::max_element(S.begin(), S.end()), Median(inner),
                  *std::max_element(inner.begin(), inner.end()),
                  *std::min_element(detail.begin(), detail.end()),
                  *std::max_element(detail.begin(), detail.end()), Median(ghost),
                  *std::max_element(ghost.begin(), ghost.end()), Median(ms));
    }
  }
  std::printf(
      "\nreal: %zu textures x 2 piles; Seam Cut less ghosting than Balanced Blend in %d "
      "of %d, lower S in %d\n",
      results[0][0].size() / 2, cutBetterGhost, pairs, cutBetterS);
  {
    const Case& c = cases.front();
    std::vector<char> a(c.source.PixelCount() * 4), b(a.size());
    const double s = Seconds([&] { std::memcpy(b.data(), a.data(), a.size()); });
    std::printf("reference: memcpy of %s's %dx%d pixels %.2f ms\n", c.name.c_str(),
                c.source.Width(), c.source.Height(), s * 1e3);
  }
  return 0;
}
