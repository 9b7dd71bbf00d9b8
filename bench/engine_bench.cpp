// Engine speed against a warm memcpy of the same bytes, measured in one run so
// the figures read as ratios on a noisy machine. Settings as a user would
// make them: region = the whole picture, tile = 3/4 of it, shift = half the
// tile, both pile flags on. Each run allocates what Execute allocates (the
// mask, and the work tile inside ComposeTile); pictures the window keeps
// between runs (destination, preview) are kept here too.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/seams.h"
#include "engine/tile_engine.h"

namespace {

using namespace sw;

Picture MakeSource(int n) {
  Picture p(n, n);
  std::mt19937 rng(3);
  // Smooth content with noise, so Mask Edge Color sees every kind of weight.
  for (int y = 0; y < n; ++y) {
    Colour* row = p.Row(y);
    for (int x = 0; x < n; ++x) {
      const Colour r = (x * 255 / n + (rng() & 15)) & 0xFF;
      const Colour g = (y * 255 / n + (rng() & 15)) & 0xFF;
      row[x] = r | g << 8 | ((r ^ g) & 0xFF) << 16;
    }
  }
  return p;
}

const Picture& Source(int n) {
  static Picture small = MakeSource(1024);
  static Picture large = MakeSource(4096);
  return n == 1024 ? small : large;
}

CompositionParams Settings(int n, int method) {
  CompositionParams p;
  p.Ox = 0;
  p.Oy = 0;
  p.Sx = n;
  p.Sy = n;
  p.Dx = n * 3 / 4;
  p.Dy = n * 3 / 4;
  p.Mx = p.Dx / 2;
  p.My = p.Dy / 2;
  p.Method = method;
  p.PileToRight = true;
  p.PileToLower = true;
  p.MaskSmooth = 30;
  return p;
}

void Floor(benchmark::State& state, std::size_t bytes) {
  std::vector<char> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The floor: a memcpy of the source's pixel bytes.
void BM_MemcpySource(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Floor(state, n * n * 4);
}
// The bytes ShiftWrap writes (the tile), and TileRepeat 3 x 2 (six tiles).
void BM_MemcpyTile(benchmark::State& state) {
  const auto t = static_cast<std::size_t>(state.range(0) * 3 / 4);
  Floor(state, t * t * 4);
}
void BM_MemcpyPreview(benchmark::State& state) {
  const auto t = static_cast<std::size_t>(state.range(0) * 3 / 4);
  Floor(state, t * t * 4 * 6);
}

void BM_BuildMask(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto p = Settings(n, static_cast<int>(state.range(1)));
  const Picture& src = Source(n);
  PlainProgressBar bar;
  for (auto _ : state) {
    BlendMask mask(n, n);
    BuildMask(mask, src, p, bar);
    benchmark::DoNotOptimize(mask.Data());
  }
}

// What Execute's engine part costs up to the tile: a fresh mask, BuildMask,
// ComposeTile with its work tile and ShiftWrap.
void BM_MaskAndCompose(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto p = Settings(n, static_cast<int>(state.range(1)));
  const Picture& src = Source(n);
  PlainProgressBar bar;
  Picture dest;
  for (auto _ : state) {
    BlendMask mask(n, n);
    BuildMask(mask, src, p, bar);
    dest.Clear();
    ComposeTile(dest, src, mask, p, bar);
    benchmark::DoNotOptimize(dest.Pixels());
  }
}

void BM_ComposeTile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto p = Settings(n, static_cast<int>(state.range(1)));
  const Picture& src = Source(n);
  PlainProgressBar bar;
  BlendMask mask(n, n);
  BuildMask(mask, src, p, bar);
  Picture dest;
  for (auto _ : state) {
    dest.Clear();
    ComposeTile(dest, src, mask, p, bar);
    benchmark::DoNotOptimize(dest.Pixels());
  }
}

void BM_ShiftWrap(benchmark::State& state) {
  const int t = static_cast<int>(state.range(0)) * 3 / 4;
  Picture tile(t, t), dest(t, t);
  tile.CopyRectangle({0, 0, t, t}, Source(static_cast<int>(state.range(0))), {0, 0, t, t});
  for (auto _ : state) {
    ShiftWrap(dest, tile, t / 2, t / 2);
    benchmark::DoNotOptimize(dest.Pixels());
  }
}

void BM_TileRepeat(benchmark::State& state) {
  const int t = static_cast<int>(state.range(0)) * 3 / 4;
  Picture tile(t, t), preview;
  tile.CopyRectangle({0, 0, t, t}, Source(static_cast<int>(state.range(0))), {0, 0, t, t});
  for (auto _ : state) {
    preview.Clear();
    TileRepeat(preview, tile, 3, 2);
    benchmark::DoNotOptimize(preview.Pixels());
  }
}

// The seam score of a 4096 x 4096 tile (the region's high-pass measured
// beforehand, as a caller comparing several tiles does), against a memcpy of
// the tile's bytes.
void BM_MemcpySeamTile(benchmark::State& state) {
  Floor(state, std::size_t{4096} * 4096 * 4);
}
void BM_MeasureSeams(benchmark::State& state) {
  const Picture& tile = Source(4096);
  for (auto _ : state) {
    const SeamScores s = MeasureSeams(tile, 1.0);
    benchmark::DoNotOptimize(s);
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {1024, 4096}) b->Arg(n);
}
void SizesAndMethods(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "method"});
  for (int n : {1024, 4096})
    for (int m : {MethodPaste, MethodFadeMix, MethodMaskEdgeColor}) b->Args({n, m});
}

BENCHMARK(BM_MemcpySource)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildMask)->Apply(SizesAndMethods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeTile)->Apply(SizesAndMethods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskAndCompose)->Apply(SizesAndMethods)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyTile)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftWrap)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPreview)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileRepeat)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySeamTile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureSeams)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
