// Engine speed against a warm memcpy of the same bytes, measured in one run so
// the figures read as ratios on a noisy machine. Settings as a user would
// make them: region = the whole picture, tile = 3/4 of it, shift = half the
// tile, both pile flags on. Each run allocates what Execute allocates (the
// mask); ComposeTile piles the blocks straight into the destination at their
// shifted places, so no separate tile is made and no ShiftWrap runs there.
// Pictures the window keeps between runs (destination, preview) are kept here
// too, and made once before the timing, as they are from the window's second
// Execute on: fresh pages would otherwise weigh on the few iterations of a
// large run (the more so at 16 bits). Every routine runs at both depths: Picture (8 bits a channel,
// opaque) and Picture16 (16 bits a channel, with alpha), each with its own memcpy of the same
// bytes; the 16-bit names end in 16.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/balanced.h"
#include "engine/execute.h"
#include "engine/ghosting.h"
#include "engine/methods.h"
#include "engine/parallel.h"
#include "engine/polish.h"
#include "engine/seamcut.h"
#include "engine/seamcut_float.h"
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

// The same content at 16 bits with noise in the low byte (values 8 bits do
// not hold, as a real 16-bit picture has) and a varying alpha.
Picture16 MakeSource16(int n) {
  const Picture p = MakeSource(n);
  Picture16 q(n, n);
  q.SetHasAlpha(true);
  std::mt19937 rng(4);
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    const Colour c = p.Pixels()[i];
    Colour16 v = 0;
    for (int ch = 0; ch < 3; ++ch)
      v |= Colour16(((c >> (8 * ch)) & 0xFF) * 256 + (rng() & 0xFF)) << (16 * ch);
    q.Pixels()[i] = v | Colour16(0xC000 + (rng() & 0x3FFF)) << 48;
  }
  return q;
}

template <class Px>
const BasicPicture<Px>& Source(int n) {
  if constexpr (sizeof(Px) == sizeof(Colour)) {
    static Picture small = MakeSource(1024);
    static Picture large = MakeSource(4096);
    return n == 1024 ? small : large;
  } else {
    static Picture16 small = MakeSource16(1024);
    static Picture16 large = MakeSource16(4096);
    return n == 1024 ? small : large;
  }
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

// The floors: a memcpy of the source's pixel bytes; of the tile's (what
// ShiftWrap writes); of six tiles (TileRepeat 3 x 2); of the source and the
// destination with its 2 x 2 preview (what Execute writes besides the mask).
template <class Px>
void MemcpySource(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Floor(state, n * n * sizeof(Px));
}
template <class Px>
void MemcpyTile(benchmark::State& state) {
  const auto t = static_cast<std::size_t>(state.range(0) * 3 / 4);
  Floor(state, t * t * sizeof(Px));
}
template <class Px>
void MemcpyPreview(benchmark::State& state) {
  const auto t = static_cast<std::size_t>(state.range(0) * 3 / 4);
  Floor(state, t * t * sizeof(Px) * 6);
}
template <class Px>
void MemcpyExecute(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::size_t t = n * 3 / 4;
  Floor(state, (n * n + t * t * 5) * sizeof(Px));
}

template <class Px>
void BuildMaskRun(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto p = Settings(n, static_cast<int>(state.range(1)));
  const auto& src = Source<Px>(n);
  PlainProgressBar bar;
  for (auto _ : state) {
    BlendMask mask(n, n);
    BuildMask(mask, src, p, bar);
    benchmark::DoNotOptimize(mask.Data());
  }
}

// What Execute's engine part costs up to the tile: a fresh mask, BuildMask,
// and ComposeTile into the kept destination.
template <class Px>
void MaskAndCompose(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto p = Settings(n, static_cast<int>(state.range(1)));
  const auto& src = Source<Px>(n);
  PlainProgressBar bar;
  BasicPicture<Px> dest;
  {
    BlendMask mask(n, n);
    BuildMask(mask, src, p, bar);
    ComposeTile(dest, src, mask, p, bar);  // warm: the kept destination's pages exist
  }
  for (auto _ : state) {
    BlendMask mask(n, n);
    BuildMask(mask, src, p, bar);
    dest.Clear();
    ComposeTile(dest, src, mask, p, bar);
    benchmark::DoNotOptimize(dest.Pixels());
  }
}

// Balanced Blend as Execute runs it: no mask, the fold and its work rows.
// Compare with BM_MaskAndCompose for Fade Mix (method 1).
void BM_BalancedBlend(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto p = Settings(n, MethodBalancedBlend);
  const Picture& src = Source<Colour>(n);
  PlainProgressBar bar;
  Picture dest;
  for (auto _ : state) {
    dest.Clear();
    ComposeBalanced(dest, src, p, bar);
    benchmark::DoNotOptimize(dest.Pixels());
  }
}

// Seam Cut as Execute runs it (no mask picture: the cut is found on the
// way). Its target: at most twice BM_BalancedBlend's time at the same size.
void BM_SeamCut(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto p = Settings(n, MethodSeamCut);
  const Picture& src = Source<Colour>(n);
  PlainProgressBar bar;
  Picture dest;
  for (auto _ : state) {
    dest.Clear();
    SeamCut::Compose(dest, src, p, bar);
    benchmark::DoNotOptimize(dest.Pixels());
  }
}

// A memcpy of a float source's pixel bytes (16 a pixel), the floor for the
// float routines below.
void BM_MemcpySourceFloat(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Floor(state, n * n * sizeof(ColourF));
}

// A float picture's Seam Cut, as a material's height or an HDR picture gets
// it: the 8-bit content as floats, stretched past 0..1 (HDR values), with
// alpha. The cut is made once beforehand (a material's maps share it), so
// ApplySeamCut alone is timed: compare with BM_SeamCut (the whole 8-bit run)
// and BM_MemcpySource.
void BM_SeamCutApplyFloat(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto p = Settings(n, MethodSeamCut);
  const Picture& src8 = Source<Colour>(n);
  PictureF src(n, n);
  src.SetHasAlpha(true);
  for (std::size_t i = 0; i < src.PixelCount(); ++i) {
    const Colour c = src8.Pixels()[i];
    auto at = [&](int ch) { return static_cast<float>((c >> (8 * ch)) & 0xFF) / 255.0f; };
    src.Pixels()[i] = {at(0) * 3 - 1, at(1) * 2, at(2), 0.5f + 0.5f * at(0)};
  }
  const SeamCut cut = MakeSeamCutAtFloat(src, p);
  PlainProgressBar bar;
  PictureF dest;
  ApplySeamCut(cut, dest, src, bar);  // warm: the kept destination's pages exist
  for (auto _ : state) {
    ApplySeamCut(cut, dest, src, bar);
    benchmark::DoNotOptimize(dest.Pixels());
  }
}

// The ghosting measure of a 768 x 768 tile of a 1024 x 1024 region (a copy:
// every patch is found).
void BM_MeasureGhosting(benchmark::State& state) {
  const Picture& src = Source<Colour>(1024);
  Picture tile(768, 768);
  tile.CopyRectangle({0, 0, 768, 768}, src, {100, 60, 868, 828});
  for (auto _ : state) {
    benchmark::DoNotOptimize(MeasureGhosting(tile, src, {0, 0, 1024, 1024}));
  }
}

template <class Px>
void ComposeTileRun(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto p = Settings(n, static_cast<int>(state.range(1)));
  const auto& src = Source<Px>(n);
  PlainProgressBar bar;
  BlendMask mask(n, n);
  BuildMask(mask, src, p, bar);
  BasicPicture<Px> dest;
  ComposeTile(dest, src, mask, p, bar);  // warm
  for (auto _ : state) {
    dest.Clear();
    ComposeTile(dest, src, mask, p, bar);
    benchmark::DoNotOptimize(dest.Pixels());
  }
}

// The whole engine path of Execute: mask, pile, and the 2 x 2 preview (the
// command-line tool's run when asked for a preview; no mask picture).
template <class Px>
void ExecuteRun(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto p = Settings(n, static_cast<int>(state.range(1)));
  const auto& src = Source<Px>(n);
  PlainProgressBar bar;
  BasicPicture<Px> dest, preview;
  BasicExecuteTargets<Px> targets;
  targets.destination = &dest;
  targets.preview = &preview;
  ExecuteComposition(src, p, bar, targets);  // warm
  for (auto _ : state) {
    ExecuteComposition(src, p, bar, targets);
    benchmark::DoNotOptimize(preview.Pixels());
  }
}

template <class Px>
void ShiftWrapRun(benchmark::State& state) {
  const int t = static_cast<int>(state.range(0)) * 3 / 4;
  BasicPicture<Px> tile(t, t), dest(t, t);
  tile.CopyRectangle({0, 0, t, t}, Source<Px>(static_cast<int>(state.range(0))), {0, 0, t, t});
  ShiftWrap(dest, tile, t / 2, t / 2);  // warm
  for (auto _ : state) {
    ShiftWrap(dest, tile, t / 2, t / 2);
    benchmark::DoNotOptimize(dest.Pixels());
  }
}

template <class Px>
void TileRepeatRun(benchmark::State& state) {
  const int t = static_cast<int>(state.range(0)) * 3 / 4;
  BasicPicture<Px> tile(t, t), preview;
  tile.CopyRectangle({0, 0, t, t}, Source<Px>(static_cast<int>(state.range(0))), {0, 0, t, t});
  TileRepeat(preview, tile, 3, 2);  // warm
  for (auto _ : state) {
    preview.Clear();
    TileRepeat(preview, tile, 3, 2);
    benchmark::DoNotOptimize(preview.Pixels());
  }
}

#define SW_BOTH_DEPTHS(Name, Impl)           \
  void BM_##Name(benchmark::State& s) {      \
    Impl<Colour>(s);                         \
  }                                          \
  void BM_##Name##16(benchmark::State & s) { \
    Impl<Colour16>(s);                       \
  }
SW_BOTH_DEPTHS(MemcpySource, MemcpySource)
SW_BOTH_DEPTHS(MemcpyTile, MemcpyTile)
SW_BOTH_DEPTHS(MemcpyPreview, MemcpyPreview)
SW_BOTH_DEPTHS(MemcpyExecute, MemcpyExecute)
SW_BOTH_DEPTHS(BuildMask, BuildMaskRun)
SW_BOTH_DEPTHS(MaskAndCompose, MaskAndCompose)
SW_BOTH_DEPTHS(ComposeTile, ComposeTileRun)
SW_BOTH_DEPTHS(Execute, ExecuteRun)
SW_BOTH_DEPTHS(ShiftWrap, ShiftWrapRun)
SW_BOTH_DEPTHS(TileRepeat, TileRepeatRun)
#undef SW_BOTH_DEPTHS

// The seam score of a 4096 x 4096 tile (the region's high-pass measured
// beforehand, as a caller comparing several tiles does), against a memcpy of
// the tile's bytes.
void BM_MemcpySeamTile(benchmark::State& state) {
  Floor(state, std::size_t{4096} * 4096 * 4);
}
// Arg 1: on one thread (the score's own target); 0: every core.
void BM_MeasureSeams(benchmark::State& state) {
  const Picture& tile = Source<Colour>(4096);
  RunWithThreads(state.range(0) == 1 ? 1 : 0, [&] {
    for (auto _ : state) {
      const SeamScores s = MeasureSeams(tile, 1.0);
      benchmark::DoNotOptimize(s);
    }
  });
}

// Seam Polish on a 3072 x 3072 tile, against a memcpy of its bytes.
void BM_MemcpyPolishTile(benchmark::State& state) {
  Floor(state, std::size_t{3072} * 3072 * 4);
}
void BM_PolishSeams(benchmark::State& state) {
  Picture tile(3072, 3072);
  tile.CopyRectangle({0, 0, 3072, 3072}, Source<Colour>(4096), {0, 0, 3072, 3072});
  for (auto _ : state) {
    PolishSeams(tile, 1536, 1536);
    benchmark::DoNotOptimize(tile.Pixels());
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

#define SW_REGISTER(Name, Args)                                     \
  BENCHMARK(BM_##Name)->Apply(Args)->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_##Name##16)->Apply(Args)->Unit(benchmark::kMillisecond);
SW_REGISTER(MemcpySource, Sizes)
SW_REGISTER(BuildMask, SizesAndMethods)
SW_REGISTER(ComposeTile, SizesAndMethods)
SW_REGISTER(MaskAndCompose, SizesAndMethods)
SW_REGISTER(MemcpyExecute, Sizes)
SW_REGISTER(Execute, SizesAndMethods)
SW_REGISTER(MemcpyTile, Sizes)
SW_REGISTER(ShiftWrap, Sizes)
SW_REGISTER(MemcpyPreview, Sizes)
SW_REGISTER(TileRepeat, Sizes)
#undef SW_REGISTER
BENCHMARK(BM_BalancedBlend)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeamCut)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpySourceFloat)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeamCutApplyFloat)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeasureGhosting)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_MemcpySeamTile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureSeams)
    ->ArgName("oneThread")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemcpyPolishTile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolishSeams)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
