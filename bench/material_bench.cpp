// The material run against the same maps run one by one, in the same run:
// five maps of SIZE x SIZE (base colour 8-bit, normal 8-bit, roughness 16-bit
// grey, ao 8-bit grey, height float) with one set of settings.
//   material_bench [SIZE] [RUNS] [FILTER]     (default 4096, 3, every case)
// For each case prints the median of RUNS material runs, the median of RUNS
// rounds of five separate runs (each map through the tile job alone, Resolve
// and Run, as five seamwright-cli calls would do them without the files), and
// their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/methods.h"
#include "job/material.h"

namespace {

using namespace sw;

Picture Colour8(int n, unsigned salt) {
  Picture p(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const Colour r = (x * 255 / n + ((x * 7 + y * 13 + salt) & 31)) & 0xFF;
      const Colour g = (y * 255 / n + ((x * 5 + y * 3) & 31)) & 0xFF;
      p.Row(y)[x] = r | g << 8 | (r ^ g) << 16;
    }
  return p;
}
Picture16 Grey16(int n) {
  Picture16 p(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const Colour16 g = static_cast<Colour16>((x * 13 + y * 7) * 977 % 65536);
      p.Row(y)[x] = g | g << 16 | g << 32;
    }
  return p;
}
PictureF Height(int n) {
  PictureF p(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float h = 0.3f * static_cast<float>((x * 31 + y * 17) % 97) - 2.0f;
      p.Row(y)[x] = {h, h, h, 0};
    }
  return p;
}

std::vector<MaterialMap> Maps(int n) {
  std::vector<MaterialMap> m;
  m.push_back({"basecolor", MapKind::kColour, GreenAxis::kUp, Colour8(n, 0)});
  m.push_back({"normal", MapKind::kNormal, GreenAxis::kUp, Colour8(n, 9)});
  m.push_back({"roughness", MapKind::kData, GreenAxis::kUp, Grey16(n)});
  m.push_back({"ao", MapKind::kData, GreenAxis::kUp, Colour8(n, 5)});
  m.push_back({"height", MapKind::kData, GreenAxis::kUp, Height(n)});
  return m;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Seconds(const std::function<void()>& f) {
  const auto t = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One separate run; with MATERIAL_BENCH_MAPS its engine run's seconds.
template <class Px>
void Single(const TileJob& job, BasicPicture<Px>& map) {
  PlainProgressBar bar;
  const ResolvedJob r = Resolve(job, map);
  const TileOutputs<Px> out = Run(map, job, r, bar);
  if (out.tile.IsEmpty()) std::abort();
  if (std::getenv("MATERIAL_BENCH_MAPS") != nullptr) std::printf(" %.3f", out.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 4096;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (n < 64 || runs < 1) return 2;
  struct Case {
    const char* name;
    TileJob job;
  };
  std::vector<Case> cases;
  {
    TileJob j;
    j.tile = LengthPair{Length::Share(75000), Length::Share(75000)};
    j.shift = LengthPair{Length::Share(50000), Length::Share(50000)};
    j.method = MethodFadeMix;
    cases.push_back({"fade-mix, tile 75%, shift 50%", j});
    j.method = MethodMaskEdgeColor;
    cases.push_back({"mask-edge-color, tile 75%, shift 50%", j});
    j.method = MethodBalancedBlend;
    cases.push_back({"balanced-blend, tile 75%, shift 50%", j});
    j.method = MethodSeamCut;
    cases.push_back({"seam-cut, tile 75%, shift 50%", j});
    j.tile.reset();
    j.tileAuto = j.originAuto = true;
    j.method = MethodFadeMix;
    cases.push_back({"fade-mix, tile auto, origin auto", j});
  }
  // Only the cases whose name holds FILTER, when given.
  if (argc > 3) {
    std::erase_if(cases, [&](const Case& c) { return std::strstr(c.name, argv[3]) == nullptr; });
  }
  const std::vector<MaterialMap> maps = Maps(n);
  std::printf("five %d x %d maps (basecolor 8, normal 8, roughness 16 grey, ao 8, height float)\n",
              n, n);
  for (const Case& c : cases) {
    std::vector<double> together, apart;
    for (int i = 0; i < runs; ++i) {
      // The copies are made outside the timing, as reading the files would.
      std::vector<MaterialMap> set;
      for (const MaterialMap& m : maps) {
        MaterialMap copy{m.name, m.kind, m.green, {}};
        std::visit([&](const auto& p) { copy.picture = p.Clone(); }, m.picture);
        set.push_back(std::move(copy));
      }
      together.push_back(Seconds([&] {
        PlainProgressBar bar;
        const MaterialOutputs out = RunMaterial(set, c.job, 0, bar);
        if (out.tiles.size() != 5) std::abort();
        if (std::getenv("MATERIAL_BENCH_MAPS") != nullptr) {
          for (const MapTile& t : out.tiles) std::printf(" %.3f", t.seconds);
          std::printf("  (each map's fold)\n");
        }
      }));
      set.clear();
      Picture base = std::get<Picture>(maps[0].picture).Clone();
      Picture normal = std::get<Picture>(maps[1].picture).Clone();
      Picture16 rough = std::get<Picture16>(maps[2].picture).Clone();
      Picture ao = std::get<Picture>(maps[3].picture).Clone();
      PictureF height = std::get<PictureF>(maps[4].picture).Clone();
      apart.push_back(Seconds([&] {
        Single(c.job, base);
        Single(c.job, normal);
        Single(c.job, rough);
        Single(c.job, ao);
        Single(c.job, height);
      }));
      if (std::getenv("MATERIAL_BENCH_MAPS") != nullptr) std::printf("  (each separate run)\n");
    }
    const double a = Median(together), b = Median(apart);
    std::printf("%-38s material %7.3f s   five separate runs %7.3f s   ratio %.2f\n", c.name, a, b,
                a / b);
  }
  return 0;
}
