// The engine on every core: Fade Mix mask + compose of a 4096 x 4096 picture
// (region = picture, tile 3/4, shift 1/2, both piles) on 1, 2, 4, 8 threads and
// every core, beside a warm memcpy of the source in the same run. Read the
// ratios: threads/8 against threads/1 is the speed-up.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/parallel.h"
#include "engine/tile_engine.h"

namespace {

using namespace sw;

constexpr int kSize = 4096;

const Picture& Source() {
  static const Picture p = [] {
    Picture q(kSize, kSize);
    std::mt19937 rng(3);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) q.WritePixel(x, y, rng() & 0x00FFFFFFu);
    return q;
  }();
  return p;
}

CompositionParams FadeMixSettings() {
  CompositionParams p;
  p.Sx = p.Sy = kSize;
  p.Dx = p.Dy = kSize * 3 / 4;
  p.Mx = p.My = p.Dx / 2;
  p.Method = MethodFadeMix;
  return p;
}

void BM_MemcpySource(benchmark::State& state) {
  const Picture& src = Source();
  std::vector<Colour> copy(src.PixelCount());
  for (auto _ : state) {
    std::memcpy(copy.data(), src.Pixels(), src.PixelCount() * sizeof(Colour));
    benchmark::DoNotOptimize(copy.data());
  }
}

void BM_FadeMixMaskAndCompose(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const Picture& src = Source();
  const CompositionParams p = FadeMixSettings();
  PlainProgressBar bar;
  Picture dest;
  BlendMask mask(kSize, kSize);
  RunWithThreads(threads, [&] {
    for (auto _ : state) {
      BuildMask(mask, src, p, bar);
      dest.Clear();
      ComposeTile(dest, src, mask, p, bar);
      benchmark::DoNotOptimize(dest.Pixels());
    }
  });
  state.counters["threads"] = threads;
}

void Threads(benchmark::internal::Benchmark* b) {
  for (int t : {1, 2, 4, 8}) b->Arg(t);
  if (DefaultThreadCount() > 8) b->Arg(DefaultThreadCount());
}

BENCHMARK(BM_MemcpySource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FadeMixMaskAndCompose)->Apply(Threads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
