// The analysis routines (lighting, period, tile size, the verdict) at 4096 x 4096 on every core,
// beside a warm memcpy of the same picture's bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/lighting.h"
#include "engine/period.h"
#include "engine/verdict.h"

namespace {

using namespace sw;

constexpr int kSize = 4096;

// Grain under a ramp and a hot spot, 8 bits a channel.
const Picture& LitSource() {
  static const Picture p = [] {
    Picture q(kSize, kSize);
    std::mt19937 rng(5);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const double dx = x - kSize * 0.3, dy = y - kSize * 0.7;
        const double k =
            0.55 + 0.6 * x / kSize + 0.25 * std::exp(-(dx * dx + dy * dy) / (0.02 * kSize * kSize));
        const Colour g = static_cast<Colour>(std::min(255.0, (90 + (rng() & 63)) * k));
        q.WritePixel(x, y, g | (g * 7 / 8) << 8 | (g * 3 / 4) << 16);
      }
    return q;
  }();
  return p;
}

void BM_MemcpyPicture(benchmark::State& state) {
  const std::size_t bytes = std::size_t(kSize) * kSize * 4;
  std::vector<char> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// FlattenLighting works in place: each run restores the source first, and
// that copy is timed apart (paused) so the figure is the routine alone.
void BM_FlattenLighting(benchmark::State& state) {
  Picture work = LitSource().Clone();
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.Pixels(), LitSource().Pixels(), work.PixelCount() * 4);
    state.ResumeTiming();
    FlattenLighting(work, static_cast<double>(state.range(0)), 1.0);
    benchmark::ClobberMemory();
  }
}

// A 97 x 61 motif of soft blobs with grain, over the whole picture.
const Picture& PeriodicSource() {
  static const Picture p = [] {
    std::mt19937 rng(7);
    std::vector<Colour> cell(97 * 61);
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 97; ++x) {
        const double dx = std::min(std::abs(x - 30), 97 - std::abs(x - 30)), dy = y - 25.0;
        const double k = std::exp(-(dx * dx + dy * dy) / 120.0);
        const Colour g = static_cast<Colour>(70 + 120 * k + (y < 3 ? -30 : 0));
        cell[y * 97 + x] = g | (g / 2) << 8 | (200 - g / 2) << 16;
      }
    Picture q(kSize, kSize);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        q.WritePixel(x, y, cell[(y % 61) * 97 + x % 97] + (rng() & 7));
    return q;
  }();
  return p;
}

void BM_FindPeriod(benchmark::State& state) {
  const Picture& p = PeriodicSource();
  for (auto _ : state) {
    PeriodEstimate e = FindPeriod(p, Rect{0, 0, kSize, kSize});
    benchmark::DoNotOptimize(e);
    if (e.x != 97 || e.y != 61) state.SkipWithError("wrong period");
  }
}

void BM_ChooseTileSize(benchmark::State& state) {
  const Picture& p = LitSource();
  for (auto _ : state) {
    TileSizeChoice c = ChooseTileSize(p, Rect{0, 0, kSize, kSize}, DefaultTileRange(kSize),
                                      DefaultTileRange(kSize));
    benchmark::DoNotOptimize(c);
  }
}

// The origin for a tile of 41 x 66 periods (3977 x 4026) in the periodic
// picture less a period each way, one period of candidates each way.
void BM_FindOrigin(benchmark::State& state) {
  const Picture& p = PeriodicSource();
  const Rect region{0, 0, kSize - 97, kSize - 61};
  for (auto _ : state) {
    OriginChoice o = FindOrigin(p, region, 41 * 97, 66 * 61, 97, 61);
    benchmark::DoNotOptimize(o);
  }
}

// The top left 3072 x 3072 of the lit picture, as a tile.
const Picture& VerdictTile() {
  static const Picture t = [] {
    Picture q(3072, 3072);
    q.CopyRectangle({0, 0, 3072, 3072}, LitSource(), {0, 0, 3072, 3072});
    return q;
  }();
  return t;
}

// The full verdict (without the ghosting search, which a caller measures
// apart) of a 3072 x 3072 tile of the lit picture's 4096 x 4096 region.
void BM_JudgeTile(benchmark::State& state) {
  const Picture& p = LitSource();
  const Picture& tile = VerdictTile();
  for (auto _ : state) {
    const TileVerdict v = JudgeTile(tile, p, Rect{0, 0, kSize, kSize}, 1536, 1536, 1, false);
    benchmark::DoNotOptimize(v);
  }
}

// The verdict's parts on the same tile and region: the period search of the
// (aperiodic) region, the tile's banding figure and the region's.
void BM_JudgeTilePeriod(benchmark::State& state) {
  const Picture& p = LitSource();
  for (auto _ : state) {
    PeriodEstimate e = FindPeriod(p, Rect{0, 0, kSize, kSize});
    benchmark::DoNotOptimize(e);
  }
}

void BM_JudgeTileBanding(benchmark::State& state) {
  const Picture& t = VerdictTile();
  for (auto _ : state) benchmark::DoNotOptimize(MeasureBanding(t));
}

void BM_JudgeTileRegionBanding(benchmark::State& state) {
  const Picture& p = LitSource();
  for (auto _ : state)
    benchmark::DoNotOptimize(MeasureRegionBanding(p, Rect{0, 0, kSize, kSize}, 3072, 3072, 0, 0));
}

}  // namespace

BENCHMARK(BM_MemcpyPicture)->Unit(benchmark::kMillisecond);
// Radius 64 and the default (a quarter of the side): the cost is the same.
BENCHMARK(BM_FlattenLighting)->Arg(64)->Arg(0)->Unit(benchmark::kMillisecond);
// A periodic picture (found: refined at full resolution); an aperiodic one
// (the fold size from lags up to 90 % of the side).
BENCHMARK(BM_FindPeriod)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChooseTileSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindOrigin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgeTile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JudgeTilePeriod)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JudgeTileBanding)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JudgeTileRegionBanding)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
