// Peak memory of one Execute on a 16-bit RGBA 8192 x 8192 source, against
// what the run must hold: the source, the tile and the mask (the command-line
// tool's run: no mask picture, no preview). Prints the figures, with the time
// of the run beside a memcpy of the source's bytes from the same run.
//   execute_memory [side] [method 0..2]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/execute.h"

namespace {

// The process's peak resident set (VmHWM) in bytes.
std::size_t PeakResident() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      std::size_t kib = 0;
      in >> kib;
      return kib * 1024;
    }
    std::getline(in, key);
  }
  return 0;
}

double Mib(std::size_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sw;
  const int n = argc > 1 ? std::atoi(argv[1]) : 8192;
  const int method = argc > 2 ? std::atoi(argv[2]) : MethodFadeMix;
  const std::size_t before = PeakResident();

  Picture16 source(n, n);
  source.SetHasAlpha(true);
  for (int y = 0; y < n; ++y) {
    Colour16* row = source.Row(y);
    for (int x = 0; x < n; ++x) {
      const auto r = static_cast<Colour16>(x * 65535LL / n);
      const auto g = static_cast<Colour16>(y * 65535LL / n);
      row[x] = r | g << 16 | (r ^ g) << 32 | Colour16(0xFFFF - (x & 0xFF)) << 48;
    }
  }

  CompositionParams p;
  p.Sx = p.Sy = n;
  p.Dx = p.Dy = n * 3 / 4;
  p.Mx = p.Dx / 2;
  p.My = p.Dy / 2;
  p.Method = method;
  Picture16 tile;
  ExecuteTargets16 targets;
  targets.destination = &tile;
  PlainProgressBar bar;
  const auto start = std::chrono::steady_clock::now();
  ExecuteComposition(source, p, bar, targets);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::size_t peak = PeakResident();

  const std::size_t sourceBytes = source.PixelCount() * sizeof(Colour16);
  const std::size_t tileBytes = tile.PixelCount() * sizeof(Colour16);
  const std::size_t maskBytes = static_cast<std::size_t>(n) * n;
  const std::size_t need = sourceBytes + tileBytes + maskBytes;

  // The reference: a warm memcpy of the source's bytes, timed the same way.
  double copySeconds = 0;
  {
    std::vector<char> a(sourceBytes, 1), b(sourceBytes, 2);
    std::memcpy(b.data(), a.data(), sourceBytes);
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(b.data(), a.data(), sourceBytes);
    copySeconds = Seconds(std::chrono::steady_clock::now() - t0);
  }

  std::printf("16-bit RGBA %d x %d, method %d, tile %d x %d\n", n, n, method, p.Dx, p.Dy);
  std::printf("source %.0f MiB + tile %.0f MiB + mask %.0f MiB = %.0f MiB; +10%% = %.0f MiB\n",
              Mib(sourceBytes), Mib(tileBytes), Mib(maskBytes), Mib(need), Mib(need) * 1.1);
  std::printf("peak resident %.0f MiB (%.0f MiB before the source) = %.3f x what it holds\n",
              Mib(peak), Mib(before), static_cast<double>(peak) / static_cast<double>(need));
  std::printf("Execute %.1f ms (its pages fresh); warm memcpy of the source %.1f ms (%.2f x)\n",
              Seconds(took) * 1e3, copySeconds * 1e3, Seconds(took) / copySeconds);
  std::printf("%s\n", peak <= need + need / 10 ? "within picture + tile + mask + 10%"
                                               : "OVER picture + tile + mask + 10%");
  return 0;
}
