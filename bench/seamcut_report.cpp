// Seam Cut against Fade Mix and Balanced Blend, each followed by Seam Polish,
// on real photographic textures and on the shared test textures: wrap seam
// scores, the hardest line inside the tile, detail kept, ghosting, time.
//   seamcut_report [--list] [--only=A,B] [--methods=M,...] [--jobs=N] [--check-ghosting]
//                  [--by-size] REAL_DIR SHARED_DIR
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
//  stretch the same hardest inner line over the region's hardest stretch
//         of a line as long as the tile's (a tile line shows Dx or Dy pixels
//         of a region line, so a line hard over part of its length is the
//         texture's own; inner compares with whole lines of the region);
//  detail the tile's high-pass variance over the region's;
//  own    detail against its own pixels: the tile's high-pass variance over
//         that of the copy its pixels come from (Seam Cut: each tile pixel
//         the region pixel SeamCut::Choice names, shifted as the tile is),
//         so what the fades, the wrap's softening and Polish take away or
//         add, not which stretch of the region the tile shows (the other
//         methods have no such copy: "-");
//  away   own, with the pixels within 4 of the cut left out of both: where
//         the copy jumps from one block to the other it holds a step the
//         tile's fades hide, which on a smooth texture (sky) is most of the
//         copy's high-pass variance, so own reads low there for no detail
//         lost; away is what the tile keeps of the detail it shows;
//  crop   a plain tile-sized crop of the region (its first Dx x Dy pixels):
//         its high-pass variance over the region's, the detail figure of a
//         tile that lost nothing (how uneven the texture is, not the method);
//  line   S of the copy own is measured against: the same natural region
//         lines at the wrap with no softening or Polish, how hard the
//         texture's own line is where the fold puts the wrap;
//  ghost  the share of 16 x 16 patches no region patch matches at 0.9
//         (engine/ghosting.h).
// --list prints a line per texture, pile and method (--only=A,B: those
// textures alone; --methods=fade,balanced,cut: those methods alone); the
// summary (median and worst of each figure per method and set, and the
// textures past each of Seam Cut's targets) is always printed. Times are one
// run each, with a memcpy of the source as the reference. --jobs=N works on N
// textures at a time, each on one thread (times are then one thread's).
// --check-ghosting searches again, over every position of the region, for
// each patch the ghosting measure rated below 0.9, and counts those that do
// match at 0.9 (the measure's search missed them; slow: use with --only).
// --by-size also gives the real textures' summary and target lists for those
// under 1024 pixels on their shorter side ("<1024") and the others ("1024+"),
// and lists the tiles past the medians' targets too (ghosting 5 %, S 0.6):
// the ghosting a cut leaves along its lines is a larger share of a small tile.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/balanced.h"
#include "engine/error.h"
#include "engine/ghosting.h"
#include "engine/parallel.h"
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

// The hardest line change of `r` over any stretch of a line as long as the
// tile's: columns' changes over `down` consecutive rows, rows' over `across`
// consecutive columns (RMS over the stretch, as HardestLine). A tile line
// shows such a stretch of a region line, not the whole of it: a line that is
// hard over part of its length is the texture's own there.
double HardestStretch(const Picture& p, const Rect& r, int across, int down) {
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
  std::vector<double> prefix;
  auto stretch = [&](int n, int len, const std::function<double(int)>& at) {
    len = std::clamp(len, 1, n);
    prefix.assign(static_cast<std::size_t>(n) + 1, 0.0);
    for (int k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + at(k);
    for (int k = 0; k + len <= n; ++k)
      worst = std::max(worst, std::sqrt((prefix[k + len] - prefix[k]) / len));
  };
  for (int x = 0; x + 1 < W; ++x)
    stretch(H, down, [&](int y) { return dist2(px(x + 1, y), px(x, y)); });
  for (int y = 0; y + 1 < H; ++y)
    stretch(W, across, [&](int x) { return dist2(px(x, y + 1), px(x, y)); });
  return worst;
}

// The high-pass variance of the wrapped picture `p` (each channel less its
// mean over the 7 x 7 box round it, squared, summed over the channels and
// averaged) over the pixels `keep` marks.
double MaskedHighPass(const Picture& p, const std::vector<char>& keep) {
  const int W = p.Width(), H = p.Height();
  double sum = 0;
  long count = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (!keep[static_cast<std::size_t>(y) * W + x]) continue;
      const Colour c = p.ReadPixel(x, y);
      for (int k = 0; k < 3; ++k) {
        double box = 0;
        for (int dy = -3; dy <= 3; ++dy)
          for (int dx = -3; dx <= 3; ++dx)
            box += (p.ReadPixel((x + dx + W) % W, (y + dy + H) % H) >> 8 * k) & 0xFF;
        const double d = static_cast<double>((c >> 8 * k) & 0xFF) - box / 49;
        sum += d * d;
      }
      ++count;
    }
  return count > 0 ? sum / count : 0;
}

// --check-ghosting: each ghost patch searched for again exhaustively.
bool checkGhosting = false;
// --by-size: the real textures' figures also by size.
bool bySize = false;

struct Figures {
  double S = 0, inner = 0, stretch = 0, detail = 0, own = 0, away = 0, crop = 0, line = 0,
         ghost = 0, ms = 0;
  int ghosts = 0, missed = 0;  // with --check-ghosting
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
  SeamCut cut;
  f.ms = 1e3 * Seconds([&] {
           if (kind == kBalanced) {
             ComposeBalanced(tile, c.source, p, bar);
           } else if (kind == kCut) {
             cut = SeamCut::Compose(tile, c.source, p, bar);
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
  const double tileHardest = HardestLine(unshifted, {0, 0, tile.Width(), tile.Height()});
  f.inner = tileHardest / regionHardest;
  f.stretch = tileHardest / HardestStretch(c.source, c.region, p.Dx, p.Dy);
  f.ghost = MeasureGhosting(tile, c.source, c.region);
  if (kind == kCut) {
    // The region pixels the cut chose, laid out (and shifted) as the tile.
    const int W = tile.Width(), H = tile.Height();
    Picture copy(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const SeamCut::Pixel from = cut.Choice(x, y);
        copy.WritePixel((x + p.Mx) % W, (y + p.My) % H,
                        c.source.ReadPixel(p.Ox + from.x, p.Oy + from.y));
      }
    const Rect all{0, 0, W, H};
    const double v = HighPassVariance(copy, all);
    f.own = v > 0 ? HighPassVariance(tile, all) / v : 1;
    // Pixels within 4 of a place where the copy's neighbours are not
    // neighbours in the region (the cut) are left out.
    std::vector<char> jump(static_cast<std::size_t>(W) * H, 0), keep(jump.size(), 1);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const SeamCut::Pixel a = cut.Choice(x, y);
        const SeamCut::Pixel r = cut.Choice((x + 1) % W, y), d = cut.Choice(x, (y + 1) % H);
        if (r.x != a.x + 1 || r.y != a.y || d.y != a.y + 1 || d.x != a.x)
          jump[static_cast<std::size_t>((y + p.My) % H) * W + (x + p.Mx) % W] = 1;
      }
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (!jump[static_cast<std::size_t>(y) * W + x]) continue;
        for (int dy = -4; dy <= 5; ++dy)
          for (int dx = -4; dx <= 5; ++dx)
            keep[static_cast<std::size_t>((y + dy + H) % H) * W + (x + dx + W) % W] = 0;
      }
    const double va = MaskedHighPass(copy, keep);
    f.crop = HighPassVariance(c.source, Rect{p.Ox, p.Oy, p.Ox + p.Dx, p.Oy + p.Dy}) /
             HighPassVariance(c.source, c.region);
    const SeamScores cs = MeasureSeams(copy, regionHighPass, p.Mx, p.My);
    f.line = std::max(cs.scoreX, cs.scoreY);
    f.away = va > 0 ? MaskedHighPass(tile, keep) / va : 1;
  }
  if (checkGhosting) {
    // The measure's ghosts, each searched for again over every region
    // position: a patch the search rated below what it is shows here.
    const GhostingMap m = MeasureGhostingMap(tile, c.source, c.region);
    const int W = tile.Width(), H = tile.Height();
    const int Sx = c.region.Width(), Sy = c.region.Height();
    auto luma = [](Colour v) {
      return 0.299 * (v & 0xFF) + 0.587 * ((v >> 8) & 0xFF) + 0.114 * ((v >> 16) & 0xFF);
    };
    std::vector<double> lum(static_cast<std::size_t>(Sx) * Sy);
    for (int y = 0; y < Sy; ++y)
      for (int x = 0; x < Sx; ++x)
        lum[static_cast<std::size_t>(y) * Sx + x] =
            luma(c.source.ReadPixel(c.region.left + x, c.region.top + y));
    for (int j = 0; j < m.rows; ++j)
      for (int i = 0; i < m.cols; ++i) {
        if (m.best[static_cast<std::size_t>(j) * m.cols + i] >= GhostingMap::kThreshold) continue;
        ++f.ghosts;
        double q[256], mean = 0, spread = 0;
        for (int k = 0; k < 256; ++k) {
          q[k] = luma(tile.ReadPixel((8 * i + k % 16) % W, (8 * j + k / 16) % H));
          mean += q[k] / 256;
        }
        for (double& v : q) spread += (v - mean) * (v - mean);
        for (double& v : q) v = (v - mean) / std::sqrt(spread);
        double top = -1;
        for (int y = 0; y + 16 <= Sy; ++y)
          for (int x = 0; x + 16 <= Sx; ++x) {
            double d = 0, s1 = 0, s2 = 0;
            for (int k = 0; k < 256; ++k) {
              const double r = lum[static_cast<std::size_t>(y + k / 16) * Sx + x + k % 16];
              d += q[k] * r;
              s1 += r;
              s2 += r * r;
            }
            const double v = s2 - s1 * s1 / 256;
            if (v > 1e-3) top = std::max(top, d / std::sqrt(v));
          }
        f.missed += top >= GhostingMap::kThreshold;
      }
  }
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The tiles past a target, as "texture/pile", or "none".
std::string Past(const std::vector<std::string>& names, const std::vector<Figures>& r,
                 const std::function<bool(const Figures&)>& over) {
  std::string out;
  for (std::size_t k = 0; k < r.size(); ++k)
    if (over(r[k])) out += (out.empty() ? "" : " ") + names[k];
  return out.empty() ? "none" : out;
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  std::string only;
  bool run[kKinds] = {true, true, true};
  int jobs = 0;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) {
      list = true;
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      only = "," + std::string(argv[i] + 7) + ",";
    } else if (std::strncmp(argv[i], "--methods=", 10) == 0) {
      const std::string m = "," + std::string(argv[i] + 10) + ",";
      run[kFade] = m.find(",fade,") != std::string::npos;
      run[kBalanced] = m.find(",balanced,") != std::string::npos;
      run[kCut] = m.find(",cut,") != std::string::npos;
    } else if (std::strcmp(argv[i], "--check-ghosting") == 0) {
      checkGhosting = true;
    } else if (std::strcmp(argv[i], "--by-size") == 0) {
      bySize = true;
    } else if (std::strncmp(argv[i], "--jobs=", 7) == 0) {
      jobs = std::max(1, std::atoi(argv[i] + 7));
    } else {
      dirs.push_back(argv[i]);
    }
  }
  if (dirs.size() != 2) {
    std::fprintf(stderr,
                 "usage: seamcut_report [--list] [--only=NAME,...] [--methods=fade,balanced,cut] "
                 "[--jobs=N] [--check-ghosting] [--by-size] REAL_DIR SHARED_DIR\n");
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

  std::vector<const Case*> chosen;
  for (const Case& c : cases)
    if (only.empty() || only.find("," + c.name + ",") != std::string::npos) chosen.push_back(&c);

  // Each chosen texture's figures, [pile][kind] (pile 0 on, 1 off).
  struct Done {
    Figures f[2][kKinds];
  };
  std::vector<Done> done(chosen.size());
  auto measure = [&](std::size_t n) {
    const Case& c = *chosen[n];
    const double hp = HighPassVariance(c.source, c.region);
    const double hardest = HardestLine(c.source, c.region);
    for (int pile = 0; pile < 2; ++pile)
      for (int k = 0; k < kKinds; ++k)
        if (run[k]) done[n].f[pile][k] = Run(c, k, pile == 0, hp, hardest);
  };
  if (jobs > 0) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < jobs; ++w)
      workers.emplace_back([&] {
        for (std::size_t n; (n = next++) < chosen.size();) RunWithThreads(1, [&] { measure(n); });
      });
    for (std::thread& t : workers) t.join();
  } else {
    for (std::size_t n = 0; n < chosen.size(); ++n) measure(n);
  }

  // results[set][kind]: set 0 real, 1 shared, then with --by-size the real
  // ones under 1024 pixels and the others; names[set]: "texture/pile".
  const int sets = bySize ? 4 : 2;
  const char* const kSets[4] = {"real", "shared", "<1024", "1024+"};
  std::vector<Figures> results[4][kKinds];
  std::vector<std::string> names[4];
  // How often Seam Cut beats Balanced Blend on ghosting and on S.
  int cutBetterGhost = 0, cutBetterS = 0, pairs = 0;
  if (list) {
    std::printf("%-13s %-4s %-24s %6s %6s %6s %6s %6s %6s %6s %6s %6s %8s\n", "texture", "pile",
                "method", "S", "inner", "stretch", "detail", "own", "away", "crop", "line", "ghost",
                "ms");
  }
  for (std::size_t n = 0; n < chosen.size(); ++n) {
    const Case& c = *chosen[n];
    const int set = c.real ? 0 : 1;
    const int size = std::min(c.source.Width(), c.source.Height()) < 1024 ? 2 : 3;
    for (int pile = 0; pile < 2; ++pile) {
      const Figures* f = done[n].f[pile];
      names[set].push_back(c.name + (pile == 0 ? "/on" : "/off"));
      if (bySize && c.real) names[size].push_back(names[set].back());
      for (int k = 0; k < kKinds; ++k) {
        if (!run[k]) continue;
        results[set][k].push_back(f[k]);
        if (bySize && c.real) results[size][k].push_back(f[k]);
        if (list) {
          char own[16] = "-", away[16] = "-", crop[16] = "-", line[16] = "-";
          if (k == kCut) {
            std::snprintf(own, sizeof own, "%.3f", f[k].own);
            std::snprintf(away, sizeof away, "%.3f", f[k].away);
            std::snprintf(crop, sizeof crop, "%.3f", f[k].crop);
            std::snprintf(line, sizeof line, "%.3f", f[k].line);
          }
          std::printf("%-13s %-4s %-24s %6.3f %6.3f %6.3f %6.3f %6s %6s %6s %6s %6.3f %8.1f\n",
                      c.name.c_str(), pile == 0 ? "on" : "off", kNames[k], f[k].S, f[k].inner,
                      f[k].stretch, f[k].detail, own, away, crop, line, f[k].ghost, f[k].ms);
        }
      }
      if (c.real && run[kCut] && run[kBalanced]) {
        ++pairs;
        cutBetterGhost += f[kCut].ghost < f[kBalanced].ghost;
        cutBetterS += f[kCut].S < f[kBalanced].S;
      }
    }
  }
  std::printf("\n%-7s %-24s %13s %13s %13s %13s %13s %13s %13s %13s %13s\n", "set", "method",
              "S med/worst", "inner med/max", "stretch med/max", "detail min-max", "own min-max",
              "away min-max", "crop min-max", "ghost med/max", "ms median");
  const int order[4] = {0, 2, 3, 1};
  for (int at = 0; at < 4; ++at) {
    const int set = order[at];
    if (set >= sets) continue;
    for (int k = 0; k < kKinds; ++k) {
      const auto& r = results[set][k];
      if (r.empty()) continue;
      std::vector<double> S, inner, stretch, detail, own, away, crop, ghost, ms;
      for (const Figures& f : r) {
        S.push_back(f.S);
        inner.push_back(f.inner);
        stretch.push_back(f.stretch);
        detail.push_back(f.detail);
        own.push_back(f.own);
        away.push_back(f.away);
        crop.push_back(f.crop);
        ghost.push_back(f.ghost);
        ms.push_back(f.ms);
      }
      char ownRange[32] = "            -", awayRange[32] = "            -",
           cropRange[32] = "            -";
      if (k == kCut) {
        std::snprintf(ownRange, sizeof ownRange, "%6.3f-%6.3f",
                      *std::min_element(own.begin(), own.end()),
                      *std::max_element(own.begin(), own.end()));
        std::snprintf(awayRange, sizeof awayRange, "%6.3f-%6.3f",
                      *std::min_element(away.begin(), away.end()),
                      *std::max_element(away.begin(), away.end()));
        std::snprintf(cropRange, sizeof cropRange, "%6.3f-%6.3f",
                      *std::min_element(crop.begin(), crop.end()),
                      *std::max_element(crop.begin(), crop.end()));
      }
      std::printf(
          "%-7s %-24s %6.3f/%6.3f %6.3f/%6.3f %6.3f/%6.3f %6.3f-%6.3f %13s %13s %13s %6.3f/%6.3f "
          "%13.1f\n",
          kSets[set], kNames[k], Median(S), *std::max_element(S.begin(), S.end()), Median(inner),
          *std::max_element(inner.begin(), inner.end()), Median(stretch),
          *std::max_element(stretch.begin(), stretch.end()),
          *std::min_element(detail.begin(), detail.end()),
          *std::max_element(detail.begin(), detail.end()), ownRange, awayRange, cropRange,
          Median(ghost), *std::max_element(ghost.begin(), ghost.end()), Median(ms));
    }
  }
  if (run[kCut]) {
    // Seam Cut's targets, tile by tile: S at most 0.8, ghosting at most 12 %,
    // no inner line harder than the region's own, detail 0.98 .. 1.05.
    std::printf("\nSeam Cut + Polish past its targets:\n");
    for (int at = 0; at < 4; ++at) {
      const int set = order[at];
      if (set >= sets) continue;
      const auto& r = results[set][kCut];
      if (r.empty()) continue;
      const char* name = kSets[set];
      auto show = [&](const char* what, const std::function<bool(const Figures&)>& over) {
        std::printf("%-7s %-14s %s\n", name, what, Past(names[set], r, over).c_str());
      };
      if (bySize) show("S > 0.6", [](const Figures& f) { return f.S > 0.6; });
      show("S > 0.8", [](const Figures& f) { return f.S > 0.8; });
      show("S > 0.8, line", [](const Figures& f) { return f.S > 0.8 && f.S <= f.line; });
      if (bySize) show("ghost > 0.05", [](const Figures& f) { return f.ghost > 0.05; });
      show("ghost > 0.12", [](const Figures& f) { return f.ghost > 0.12; });
      show("inner > 1", [](const Figures& f) { return f.inner > 1.0; });
      show("stretch > 1", [](const Figures& f) { return f.stretch > 1.0; });
      show("detail out", [](const Figures& f) { return f.detail < 0.98 || f.detail > 1.05; });
      show("own out", [](const Figures& f) { return f.own < 0.98 || f.own > 1.05; });
      show("away out", [](const Figures& f) { return f.away < 0.98 || f.away > 1.05; });
    }
  }
  if (checkGhosting) {
    std::printf(
        "\nghosting checked exhaustively (patches below 0.9 that some region patch matches "
        "at 0.9 or more):\n");
    for (int set = 0; set < 2; ++set)
      for (int k = 0; k < kKinds; ++k) {
        int ghosts = 0, missed = 0;
        for (const Figures& f : results[set][k]) {
          ghosts += f.ghosts;
          missed += f.missed;
        }
        if (!results[set][k].empty())
          std::printf("%-7s %-24s %d of %d\n", set == 0 ? "real" : "shared", kNames[k], missed,
                      ghosts);
      }
  }
  if (run[kCut] && run[kBalanced]) {
    std::printf(
        "\nreal: %zu textures x 2 piles; Seam Cut less ghosting than Balanced Blend in %d "
        "of %d, lower S in %d\n",
        names[0].size() / 2, cutBetterGhost, pairs, cutBetterS);
  }
  {
    const Case& c = cases.front();
    std::vector<char> a(c.source.PixelCount() * 4), b(a.size());
    const double s = Seconds([&] { std::memcpy(b.data(), a.data(), a.size()); });
    std::printf("reference: memcpy of %s's %dx%d pixels %.2f ms\n", c.name.c_str(),
                c.source.Width(), c.source.Height(), s * 1e3);
  }
  return 0;
}
