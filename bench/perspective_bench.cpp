// The Tile page in perspective: one redraw of the floor at the page's size
// (592 x 281, the designed page area) from a 1024 x 1024 tile, on one core,
// against memcpy of the same page bytes and of the tile's bytes in the same
// run. The floor's reduced copies are made once per tile (timed apart):
// a redraw (zoom, pan, seam lines) reuses them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/picture.h"
#include "ui/perspective.h"

namespace {

constexpr int kTile = 1024;
constexpr int kPageWidth = 592;
constexpr int kPageHeight = 281;

sw::Picture Tile() {
  sw::Picture picture(kTile, kTile);
  for (int y = 0; y < kTile; ++y) {
    sw::Colour* row = picture.Row(y);
    for (int x = 0; x < kTile; ++x)
      row[x] = sw::Colour(x & 0xFF) | sw::Colour(y & 0xFF) << 8 | sw::Colour((x ^ y) & 0xFF) << 16;
  }
  return picture;
}

const sw::FloorTexture& Floor() {
  static const sw::FloorTexture floor(Tile());
  return floor;
}

void BM_FloorRedraw(benchmark::State& state) {
  const sw::FloorTexture& floor = Floor();
  std::vector<std::uint32_t> page(std::size_t(kPageWidth) * kPageHeight);
  sw::FloorView view;
  view.zoom = 1.0;
  view.periodX = view.periodY = kTile;
  view.offsetX = view.offsetY = kTile / 3;
  double pan = 0;
  for (auto _ : state) {
    view.panX = pan;  // each redraw at another place, as a pan makes it
    pan += 7.5;
    sw::RenderFloor(floor, view, kPageWidth, kPageHeight, page.data(), kPageWidth);
    benchmark::DoNotOptimize(page.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(page.size()) * 4);
}
BENCHMARK(BM_FloorRedraw)->Unit(benchmark::kMillisecond);

void BM_FloorRedrawZoomedOut(benchmark::State& state) {
  const sw::FloorTexture& floor = Floor();
  std::vector<std::uint32_t> page(std::size_t(kPageWidth) * kPageHeight);
  sw::FloorView view;
  view.zoom = 1.0 / 8;
  for (auto _ : state) {
    sw::RenderFloor(floor, view, kPageWidth, kPageHeight, page.data(), kPageWidth);
    benchmark::DoNotOptimize(page.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FloorRedrawZoomedOut)->Unit(benchmark::kMillisecond);

// Once per new tile (Execute, a Live Update result).
void BM_FloorTexture(benchmark::State& state) {
  const sw::Picture tile = Tile();
  for (auto _ : state) {
    sw::FloorTexture floor(tile);
    benchmark::DoNotOptimize(&floor);
  }
}
BENCHMARK(BM_FloorTexture)->Unit(benchmark::kMillisecond);

// References: the page's bytes, and the tile's.
void BM_MemcpyPage(benchmark::State& state) {
  std::vector<std::uint32_t> from(std::size_t(kPageWidth) * kPageHeight, 1), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(from.size()) * 4);
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond);

void BM_MemcpyTile(benchmark::State& state) {
  std::vector<std::uint32_t> from(std::size_t(kTile) * kTile, 1), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(from.size()) * 4);
}
BENCHMARK(BM_MemcpyTile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
