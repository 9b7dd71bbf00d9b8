// Picture files: each format's encoder and decoder on a 4096 x 4096 picture,
// in memory (no disk), beside a warm memcpy of the picture's bytes in the
// same run, so the figures read as ratios. Each encode reports the file's
// size ("bytes"); photo-like content (gradients with noise), as a texture
// artist's source would be.
//
//   build/release/bench/io_bench [--benchmark_filter=PNG]
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "io/picturefile.h"

namespace {

using namespace sw;

constexpr int kSide = 4096;

template <class P>
P MakeSource(bool alpha) {
  P p(kSide, kSide);
  p.SetHasAlpha(alpha);
  std::mt19937 rng(3);
  constexpr int kBits = P::kChannelBits;
  using Px = typename P::Pixel;
  const Px scale = kBits == 16 ? 257 : 1;
  for (int y = 0; y < kSide; ++y) {
    Px* row = p.Row(y);
    for (int x = 0; x < kSide; ++x) {
      const Px r =
          ((x * 255 / kSide + (rng() & 15)) & 0xFF) * scale + (kBits == 16 ? rng() & 0xFF : 0);
      const Px g = ((y * 255 / kSide + (rng() & 15)) & 0xFF) * scale;
      const Px b = ((r ^ g) & 0xFF) * scale;
      const Px a = alpha ? ((x + y) * 255 / (2 * kSide)) * scale : 0;
      row[x] = r | g << kBits | b << (2 * kBits) | a << (3 * kBits);
    }
  }
  return p;
}

const AnyPicture& Source(bool sixteen) {
  static const AnyPicture eight = MakeSource<Picture>(false);
  static const AnyPicture wide = MakeSource<Picture16>(false);
  return sixteen ? wide : eight;
}

std::size_t ByteCount(bool sixteen) {
  return static_cast<std::size_t>(kSide) * kSide * (sixteen ? 8 : 4);
}

// The reference: a warm copy of the picture's bytes.
void Memcpy(benchmark::State& state) {
  const bool sixteen = state.range(0) == 16;
  const std::size_t bytes = ByteCount(sixteen);
  std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(Memcpy)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Case {
  const char* name;
  PictureFormat format;
  bool sixteen;
  bool lossy;
};

constexpr Case kCases[] = {
    {"BMP", PictureFormat::kBmp, false, false},
    {"PNG8", PictureFormat::kPng, false, false},
    {"PNG16", PictureFormat::kPng, true, false},
    {"JPEG", PictureFormat::kJpeg, false, false},
    {"WebPLossless", PictureFormat::kWebp, false, false},
    {"WebPLossy", PictureFormat::kWebp, false, true},
    {"TIFF8", PictureFormat::kTiff, false, false},
    {"TIFF16", PictureFormat::kTiff, true, false},
    {"TGA", PictureFormat::kTga, false, false},
};

WriteOptions OptionsFor(const Case& c) {
  WriteOptions o;
  o.webpLossless = !c.lossy;
  return o;
}

void Encode(benchmark::State& state, const Case& c) {
  const AnyPicture& picture = Source(c.sixteen);
  std::size_t size = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> file = EncodePicture(c.format, picture, OptionsFor(c));
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ByteCount(c.sixteen)));
}

void Decode(benchmark::State& state, const Case& c) {
  const std::vector<std::uint8_t> file = EncodePicture(c.format, Source(c.sixteen), OptionsFor(c));
  for (auto _ : state) {
    PictureFile read = DecodePicture(file.data(), file.size());
    benchmark::DoNotOptimize(&read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ByteCount(c.sixteen)));
}

const bool kRegistered = [] {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("Encode/") + c.name).c_str(), Encode, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("Decode/") + c.name).c_str(), Decode, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
