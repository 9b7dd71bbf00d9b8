// The C++ engine path's time for one tile, as seamwright-cli runs it (a fresh
// result picture each run, made and released; no mask or preview picture), for other programs'
// benchmarks to set beside theirs in the same run (bench/python_bench.py).
//   execute_time SIZE METHOD RUNS
// Prints one line: median_ms=... min_ms=... checksum=...
// The source is SIZE x SIZE, filled by the formula bench/python_bench.py
// uses; the settings: tile 3/4 of the picture, shift half the tile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/execute.h"

int main(int argc, char** argv) {
  using namespace sw;
  if (argc != 4) {
    std::fprintf(stderr, "usage: execute_time SIZE METHOD(0..2) RUNS\n");
    return 2;
  }
  const int n = std::atoi(argv[1]);
  const int method = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);
  if (n < 4 || method < 0 || method > 2 || runs < 1) return 2;
  Picture source(n, n);
  for (int y = 0; y < n; ++y) {
    Colour* row = source.Row(y);
    for (int x = 0; x < n; ++x) {
      const Colour r = (x * 255 / n + ((x * 7 + y * 13) & 15)) & 0xFF;
      const Colour g = (y * 255 / n + ((x * 5 + y * 3) & 15)) & 0xFF;
      row[x] = r | g << 8 | (r ^ g) << 16;
    }
  }
  CompositionParams p;
  p.Sx = p.Sy = n;
  p.Dx = p.Dy = n * 3 / 4;
  p.Mx = p.My = p.Dx / 2;
  p.Method = method;
  std::vector<double> ms;
  unsigned checksum = 0;
  for (int i = 0; i < runs; ++i) {
    // A run holds its tile until the next starts, as a caller that uses it
    // would; releasing it is part of the run.
    const auto start = std::chrono::steady_clock::now();
    {
      Picture tile;
      ExecuteTargets targets;
      targets.destination = &tile;
      targets.skipUnreadMask = true;
      PlainProgressBar bar;
      ExecuteComposition(source, p, bar, targets);
      checksum += tile.ReadPixel(n / 3, n / 5);
    }
    const auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("median_ms=%.3f min_ms=%.3f checksum=%u\n", ms[ms.size() / 2], ms.front(), checksum);
  return 0;
}
