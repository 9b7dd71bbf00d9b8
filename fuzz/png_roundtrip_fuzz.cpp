// libFuzzer target for the PNG writer against the reader: a picture made from
// the input (size, depth, alpha, pixels) must come back exactly, on one
// thread and on several, and still exactly when the input also rewrites bytes
// of the band index (the reader must then check and fall back, never trust).
//
// Input: flags (bit 0: 16 bits, bit 1: alpha, bit 2: grey, written as grey
// with its red channel in green and blue), width - 1 and height - 1 (one
// byte each, bounded below), rows per band (0: the writer's own choice, which
// gives one band at these sizes), the index's byte changes (a count, then
// offset/xor pairs), then the pixel bytes, repeated to fill the picture.
// Pictures are small and the bands short, so that every input takes the
// paths of many bands in a few milliseconds, under the sanitizers too.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/error.h"
#include "engine/parallel.h"
#include "io/codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kMaxWidth = 64;
constexpr int kMaxHeight = 64;

template <class P>
P MakePicture(int w, int h, bool alpha, bool grey, const std::uint8_t* bytes, std::size_t size) {
  P p(w, h);
  p.SetHasAlpha(alpha);
  using Px = typename P::Pixel;
  constexpr int kBits = P::kChannelBits;
  std::size_t at = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Px v = 0;
      for (std::size_t k = 0; k < sizeof(Px); ++k) {
        const std::uint8_t b = size == 0 ? 0 : bytes[at++ % size];
        v |= static_cast<Px>(static_cast<std::uint8_t>(b + x + 3 * y)) << (8 * k);
      }
      if (!alpha) v &= (Px{1} << (3 * kBits)) - 1;  // no alpha: the channel is 0
      if (grey) {
        const Px r = v & ((Px{1} << kBits) - 1);
        v = (v & ~((Px{1} << (3 * kBits)) - 1)) | r | r << kBits | r << (2 * kBits);
      }
      p.Row(y)[x] = v;
    }
  }
  return p;
}

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Applies the changes to the band index's data and makes its CRC good again.
void Tamper(Bytes& png, const std::uint8_t* changes, std::size_t pairs) {
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = Be32(&png[at]);
    if (std::memcmp(&png[at + 4], "swBd", 4) == 0 && length > 0) {
      for (std::size_t i = 0; i < pairs; ++i)
        png[at + 8 + changes[2 * i] % length] ^= changes[2 * i + 1];
      const uLong crc = crc32(0, &png[at + 4], length + 4);
      for (int k = 0; k < 4; ++k)
        png[at + 8 + length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
      return;
    }
    at += 12 + std::uint64_t{length};
  }
}

template <class P>
void RoundTrip(int w, int h, bool alpha, bool grey, const std::uint8_t* changes, std::size_t pairs,
               const std::uint8_t* bytes, std::size_t size) {
  const P picture = MakePicture<P>(w, h, alpha, grey, bytes, size);
  // Written on one thread (the bytes do not depend on the count; several
  // threads only fight over the coverage counters).
  sw::codec::VectorSink sink;
  sw::WriteOptions options;
  options.layout.grey = grey;
  sw::RunWithThreads(1, [&] { sw::codec::EncodePng(sink, &picture, options); });
  Bytes png = std::move(sink.bytes);
  if (pairs > 0) Tamper(png, changes, pairs);
  for (int threads : {1, 3}) {
    sw::RunWithThreads(threads, [&] {
      sw::codec::Source source(png.data(), png.size());
      sw::PictureFile out;
      sw::codec::DecodePng(source, sw::ReadOptions{}, out);
      const P* read = std::get_if<P>(&out.picture);
      if (read == nullptr || read->Width() != w || read->Height() != h ||
          read->HasAlpha() != alpha || out.layout.grey != grey ||
          std::memcmp(read->Pixels(), picture.Pixels(),
                      picture.PixelCount() * sizeof(typename P::Pixel)) != 0) {
        std::abort();  // not the picture written
      }
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const bool sixteen = (data[0] & 1) != 0;
  const bool alpha = (data[0] & 2) != 0;
  const bool grey = (data[0] & 4) != 0;
  const int w = 1 + data[1] % kMaxWidth;
  const int h = 1 + data[2] % kMaxHeight;
  sw::codec::SetPngBandRowsForTesting(data[3] % 24);
  const std::size_t pairs = std::min<std::size_t>(data[4] % 8, (size - 5) / 2);
  const std::uint8_t* changes = data + 5;
  const std::uint8_t* pixels = changes + 2 * pairs;
  const std::size_t pixelBytes = size - 5 - 2 * pairs;
  if (sixteen) {
    RoundTrip<sw::Picture16>(w, h, alpha, grey, changes, pairs, pixels, pixelBytes);
  } else {
    RoundTrip<sw::Picture>(w, h, alpha, grey, changes, pairs, pixels, pixelBytes);
  }
  return 0;
}
