// Picture files: each format's encoder and decoder on a 4096 x 4096 picture,
// in memory (no disk), beside a warm memcpy of the picture's bytes in the
// same run, so the figures read as ratios. Each encode reports the file's
// size ("bytes"); photo-like content (gradients with noise), as a texture
// artist's source would be. The *Grey cases: the picture's red channel in all
// three, written as grey (one channel), against the same formats' RGB cases.
//
//   build/release/bench/io_bench [--benchmark_filter=PNG]
//
// The PNG codec against its references in the same run:
//   PngEncodeOneCore/<picture> and PngEncodeOneCoreToday/<picture>: the
//     writer on one thread against the writer it replaced (libpng's way: all
//     four filters per row in plain C, chosen by the sum of absolute values,
//     zlib level 1), each with the file's size ("bytes"). The pictures: a
//     4096 x 4096 RGB and an RGBA photo-like picture, and every *.png or
//     *.bmp in $IO_BENCH_PICTURES (the shared textures at 4096, made by
//     /work/shared/textures/make_textures.py, and photos).
//   PngDeflate/<deflater>/<picture>: the rows as the writer filters them,
//     deflated by zlib's strategies, libdeflate and ISA-L (when built with
//     them), one core, in the writer's 1 MiB bands.
//   PngDecodeOurs/8192/0/B (every core) and /1/B (one thread) against
//     PngDecodeLibpngSerial/8192/B: an 8192 x 8192 file as the writer makes
//     it (B = 8: RGB; 16: RGBA at 16 bits), read by our reader and by plain
//     libpng row by row.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#ifdef IO_BENCH_DEFLATE_PEERS
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#endif

#include "engine/parallel.h"
#include "io/picturefile.h"

namespace {

using namespace sw;

// Sides of this length keep the colour ramps in int range: 4095 * 255 / 4096 is 254, so a ramp
// ends just under full scale. One picture takes 64 MiB at 4 bytes a pixel and 128 MiB at 8.
constexpr int kSide = 4096;

template <class P>
P MakeSource(bool alpha) {
  P p(kSide, kSide);
  p.SetHasAlpha(alpha);
  // The fixed seed gives the same noise on each run, so the file sizes reported as "bytes" can be
  // compared between runs.
  std::mt19937 rng(3);
  constexpr int kBits = P::kChannelBits;
  using Px = typename P::Pixel;
  // Multiplying by 257 copies a byte into both halves of a 16-bit channel: 0x41 becomes 0x4141,
  // and 0xFF becomes 0xFFFF.
  const Px scale = kBits == 16 ? 257 : 1;
  for (int y = 0; y < kSide; ++y) {
    Px* row = p.Row(y);
    for (int x = 0; x < kSide; ++x) {
      const Px r =
          ((x * 255 / kSide + (rng() & 15)) & 0xFF) * scale + (kBits == 16 ? rng() & 0xFF : 0);
      // The noise is added before the mask, so bright areas wrap: 254 + 15 = 269 becomes 13. The
      // content therefore has some hard jumps as well as smooth ramps.
      const Px g = ((y * 255 / kSide + (rng() & 15)) & 0xFF) * scale;
      const Px b = ((r ^ g) & 0xFF) * scale;
      const Px a = alpha ? ((x + y) * 255 / (2 * kSide)) * scale : 0;
      // Red sits in the lowest bits and alpha in the highest. PackRow reads the channels back in
      // the same order.
      row[x] = r | g << kBits | b << (2 * kBits) | a << (3 * kBits);
    }
  }
  return p;
}

template <class P>
P MakeSized(int side, bool alpha) {
  // Unlike MakeSource, the side is free, but the shifts below are fixed at 8 bits a channel, so P
  // has to be a picture with that pixel layout.
  P p(side, side);
  p.SetHasAlpha(alpha);
  std::mt19937 rng(5);
  for (int y = 0; y < side; ++y) {
    auto* row = p.Row(y);
    for (int x = 0; x < side; ++x) {
      const std::uint32_t r = (x * 255 / side + (rng() & 15)) & 0xFF;
      const std::uint32_t g = (y * 255 / side + (rng() & 15)) & 0xFF;
      const std::uint32_t a = alpha ? (x + y) * 255 / (2 * side) : 0;
      row[x] = r | g << 8 | ((r ^ g) & 0xFF) << 16 | a << 24;
    }
  }
  return p;
}

// The same picture grey: its red channel in all three.
template <class P>
P MakeGrey() {
  P p = MakeSource<P>(false);
  constexpr int kBits = P::kChannelBits;
  using Px = typename P::Pixel;
  // All ones over one channel: 0xFF at 8 bits, 0xFFFF at 16. The mask leaves red alone, and the
  // shifts below repeat it, so 0x41 becomes 0x414141 with the alpha bits at zero.
  constexpr Px kOne = (Px{1} << kBits) - 1;
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    const Px r = p.Pixels()[i] & kOne;
    p.Pixels()[i] = r | r << kBits | r << (2 * kBits);
  }
  return p;
}

const AnyPicture& Source(bool sixteen, bool grey = false) {
  // The first call makes both colour pictures, whichever depth it asks for; the grey pair waits
  // until a grey case asks for it. Callers fetch their picture before the timed loop, so none of
  // this is measured.
  static const AnyPicture eight = MakeSource<Picture>(false);
  static const AnyPicture wide = MakeSource<Picture16>(false);
  if (grey) {
    static const AnyPicture greyEight = MakeGrey<Picture>();
    static const AnyPicture greyWide = MakeGrey<Picture16>();
    return sixteen ? greyWide : greyEight;
  }
  return sixteen ? wide : eight;
}

std::size_t ByteCount(bool sixteen) {
  // This is the size in memory, 4 or 8 bytes a pixel, even for RGB and grey content whose file
  // holds fewer channels. Encode, Decode and Memcpy share it, so their byte rates divide directly
  // into ratios.
  return static_cast<std::size_t>(kSide) * kSide * (sixteen ? 8 : 4);
}

// The reference: a warm copy of the picture's bytes.
void Memcpy(benchmark::State& state) {
  const bool sixteen = state.range(0) == 16;
  const std::size_t bytes = ByteCount(sixteen);
  // Filling both buffers touches their pages before the timing starts, so the loop measures
  // copying and not the first page faults.
  std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    // Makes the compiler treat the copied bytes as read; without it the repeated copy could be
    // dropped as having no effect.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(Memcpy)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Case {
  const char* name;
  PictureFormat format;
  bool sixteen;
  // OptionsFor turns this into the WebP lossless switch and nothing else, which is why the JPEG
  // rows leave it false.
  bool lossy;
  bool grey = false;  // a grey picture written as grey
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
    {"PNG8Grey", PictureFormat::kPng, false, false, true},
    {"PNG16Grey", PictureFormat::kPng, true, false, true},
    {"TIFF8Grey", PictureFormat::kTiff, false, false, true},
    {"JPEGGrey", PictureFormat::kJpeg, false, false, true},
};

WriteOptions OptionsFor(const Case& c) {
  WriteOptions o;
  // Set for every format, though in the table only the WebPLossy row turns lossless off.
  o.webpLossless = !c.lossy;
  o.layout.grey = c.grey;
  return o;
}

void Encode(benchmark::State& state, const Case& c) {
  const AnyPicture& picture = Source(c.sixteen, c.grey);
  std::size_t size = 0;
  for (auto _ : state) {
    // The file is created and released inside the loop, so its allocation counts as part of the
    // encoding time.
    const std::vector<std::uint8_t> file = EncodePicture(c.format, picture, OptionsFor(c));
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  // The rate counts the picture's bytes taken in, not the file's bytes put out; a format that
  // compresses better does not look slower for it.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ByteCount(c.sixteen)));
}

void Decode(benchmark::State& state, const Case& c) {
  // Encoded once before the loop with the case's own options, so only the decoding is timed and
  // the input comes from this program's writer.
  const std::vector<std::uint8_t> file =
      EncodePicture(c.format, Source(c.sixteen, c.grey), OptionsFor(c));
  for (auto _ : state) {
    PictureFile read = DecodePicture(file.data(), file.size());
    benchmark::DoNotOptimize(&read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ByteCount(c.sixteen)));
}

// ---------------------------------------------------------------------------
// PNG: the writer it replaced, as it was (the image data only; the header
// chunks cost nothing next to it).

int OldPaeth(int a, int b, int c) {
  // Picks the neighbour nearest to a + b - c, where a is left, b above and c above left. With a =
  // 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and the result is b. Ties
  // go to a, then b, as the PNG format requires; another order would give rows a reader cannot
  // undo.
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

const std::uint8_t* OldFilterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                                 int bpp, std::uint8_t* out) {
  // Lays out four candidate rows of n + 1 bytes in out, which must hold 4 * (n + 1). Each starts
  // with its PNG filter type, 1 to 4: Sub, Up, Average, Paeth. Type 0, no filter, is not tried.
  // The returned pointer is one of these rows, so it is valid only until the next call with the
  // same buffer.
  std::uint8_t* f[4];
  std::uint64_t cost[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    f[k] = out + k * (n + 1);
    f[k][0] = static_cast<std::uint8_t>(k + 1);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The first bpp bytes have no pixel to their left, and PNG counts the missing neighbours as
    // zero. The same holds for the pixel above left.
    const int a = i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0;
    const int b = prev[i];
    const int c = i >= static_cast<std::size_t>(bpp) ? prev[i - bpp] : 0;
    const auto v0 = static_cast<std::uint8_t>(row[i] - a);
    const auto v1 = static_cast<std::uint8_t>(row[i] - b);
    const auto v2 = static_cast<std::uint8_t>(row[i] - ((a + b) >> 1));
    const auto v3 = static_cast<std::uint8_t>(row[i] - OldPaeth(a, b, c));
    f[0][i + 1] = v0, f[1][i + 1] = v1, f[2][i + 1] = v2, f[3][i + 1] = v3;
    // Weighs a residual as a signed distance from zero, since the bytes wrap: 3 costs 3, and 253
    // (that is, -3) also costs 3. A small sum means many bytes near zero, which usually deflate
    // well.
    cost[0] += v0 < 128 ? v0 : 256 - v0;
    cost[1] += v1 < 128 ? v1 : 256 - v1;
    cost[2] += v2 < 128 ? v2 : 256 - v2;
    cost[3] += v3 < 128 ? v3 : 256 - v3;
  }
  int best = 0;
  for (int k = 1; k < 4; ++k) {
    // The strict comparison keeps the lower filter type on a tie, so the choice is repeatable.
    if (cost[k] < cost[best]) best = k;
  }
  return f[best];
}

// The picture's rows as PNG bytes (RGB or RGBA, 8 or 16 bits big-endian).
template <class P>
void PackRow(const P& p, int y, std::uint8_t* out) {
  const int channels = p.HasAlpha() ? 4 : 3;
  constexpr int kBits = P::kChannelBits;
  for (int x = 0; x < p.Width(); ++x) {
    const auto c = p.Row(y)[x];
    for (int k = 0; k < channels; ++k) {
      const auto v = static_cast<std::uint32_t>(c >> (kBits * k)) & ((1u << kBits) - 1);
      // PNG stores 16-bit samples with the high byte first, so it goes out before the low byte
      // that follows for both depths.
      if (kBits == 16) *out++ = static_cast<std::uint8_t>(v >> 8);
      *out++ = static_cast<std::uint8_t>(v);
    }
  }
}

template <class P>
std::size_t OldEncode(const P& p) {
  const int bpp = (p.HasAlpha() ? 4 : 3) * (P::kChannelBits / 8);
  const std::size_t n = static_cast<std::size_t>(p.Width()) * bpp;
  // About 1 MiB of filtered rows to a band, but at least one row and at most the whole picture. A
  // 4096-wide RGB row is 12288 bytes plus the filter byte, so 1048576 / 12289 gives 85 rows, and a
  // height of 4096 makes 49 bands, the last of 16 rows.
  const int bandRows =
      static_cast<int>(std::clamp<std::size_t>((1u << 20) / (n + 1), 1, p.Height()));
  std::vector<std::uint8_t> prev(n), row(n), filtered(4 * (n + 1)), out;
  std::size_t total = 0;
  for (int y0 = 0; y0 < p.Height(); y0 += bandRows) {
    const int y1 = std::min(p.Height(), y0 + bandRows);
    std::fill(prev.begin(), prev.end(), 0);
    // Filtering runs on across the band edge: the first row of a later band is predicted from the
    // last row of the band before. Only the first row of the picture sees the zeros, as PNG
    // requires.
    if (y0 > 0) PackRow(p, y0 - 1, prev.data());
    z_stream z{};
    // Negative window bits ask zlib for raw deflate without its header and trailer. Each band
    // starts a new stream with an empty window, so it finds no matches in the band before.
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, static_cast<uLong>((n + 1) * (y1 - y0))) + 64);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    uLong adler = 1;
    for (int y = y0; y < y1; ++y) {
      PackRow(p, y, row.data());
      const std::uint8_t* f = OldFilterRow(row.data(), prev.data(), n, bpp, filtered.data());
      // The checksum covers the filter byte as well as the row, as the zlib wrapper of PNG image
      // data defines it.
      adler = adler32(adler, f, static_cast<uInt>(n + 1));
      z.next_in = const_cast<Bytef*>(f);
      z.avail_in = static_cast<uInt>(n + 1);
      // Rows inside a band flow on without a flush. The band's last row ends with a sync flush,
      // which stops at a byte boundary without a final block, so the next band's bytes can follow
      // directly. Only the picture's last row finishes the stream.
      deflate(&z, y + 1 < y1 ? Z_NO_FLUSH : y1 == p.Height() ? Z_FINISH : Z_SYNC_FLUSH);
      // The row just packed becomes the one above for the next pass. The swap exchanges buffers
      // without copying, and the old contents left in row are overwritten by the next PackRow.
      row.swap(prev);
    }
    // Nothing else reads the checksum, so this keeps its cost in the measured time.
    benchmark::DoNotOptimize(adler);
    total += out.size() - z.avail_out;
    deflateEnd(&z);
  }
  // Adds what a whole file would hold around the deflated bytes: 2 for the zlib header, 4 for its
  // checksum, 12 for each band's chunk (length, type, CRC), 8 for the signature, 25 for IHDR and
  // 12 for IEND. With 49 bands that is 588 + 51 = 639 bytes, so the size compares with a complete
  // file from EncodePicture.
  return total + 2 + 4 + 12 * ((p.Height() + bandRows - 1) / bandRows) + 8 + 25 + 12;
}

struct NamedPicture {
  std::string name;
  AnyPicture picture;
};

const std::vector<NamedPicture>& PngPictures() {
  // Built once and then left unchanged: the benchmarks hold indexes into this vector, taken when
  // they were registered.
  static const std::vector<NamedPicture> pictures = [] {
    std::vector<NamedPicture> out;
    out.push_back({"photo_rgb", AnyPicture(MakeSized<Picture>(kSide, false))});
    out.push_back({"photo_rgba", AnyPicture(MakeSized<Picture>(kSide, true))});
    const char* dir = std::getenv("IO_BENCH_PICTURES");
    if (dir != nullptr) {
      std::vector<std::string> names;
      // A directory that cannot be opened adds nothing, and the two generated pictures still run.
      if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d)) {
          const std::string n = e->d_name;
          // The match is case-sensitive, and the length test leaves out a file named just ".png"
          // or ".bmp".
          if (n.size() > 4 && (n.ends_with(".png") || n.ends_with(".bmp"))) names.push_back(n);
        }
        closedir(d);
      }
      // readdir gives names in no fixed order; sorting keeps the list of benchmarks the same from
      // run to run.
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) {
        out.push_back({n, ReadPicture(std::string(dir) + "/" + n).picture});
      }
    }
    return out;
  }();
  return pictures;
}

void PngEncodeOneCore(benchmark::State& state, std::size_t which, bool today) {
  const AnyPicture& picture = PngPictures()[which].picture;
  std::size_t size = 0;
  // Holds both writers to one thread, so the comparison is of work done and not of how many cores
  // each can use.
  RunWithThreads(1, [&] {
    for (auto _ : state) {
      // Despite its name, this flag selects OldEncode, the replaced writer; false selects
      // EncodePicture.
      if (today) {
        size = std::visit([](const auto& p) { return OldEncode(p); }, picture);
      } else {
        size = EncodePicture(PictureFormat::kPng, picture).size();
      }
      benchmark::DoNotOptimize(size);
    }
  });
  state.counters["bytes"] = static_cast<double>(size);
}

// The rows as the writer filters them, in its bands: recovered from its own
// file by inflating the image data.
template <class P>
std::vector<std::vector<std::uint8_t>> FilteredBands(const P& p) {
  const std::vector<std::uint8_t> file = EncodePicture(PictureFormat::kPng, AnyPicture(p.Clone()));
  std::vector<std::uint8_t> stream;
  // Walks the chunks after the 8-byte signature. Each has a 4-byte big-endian length, a 4-byte
  // type, the data and a 4-byte CRC, hence the step of 12 + len. The image data may be split over
  // several IDAT chunks that form one zlib stream, so they are joined before inflating.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t len =
        file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      stream.insert(stream.end(), &file[at + 8], &file[at + 8 + len]);
    }
    at += 12 + len;
  }
  const int bpp = (p.HasAlpha() ? 4 : 3) * (P::kChannelBits / 8);
  // Here n includes the filter byte in front of each row, unlike the n in OldEncode. The inflated
  // size is n times the height only if the file keeps 3 or 4 channels at the picture's own depth
  // and is not interlaced.
  const std::size_t n = static_cast<std::size_t>(p.Width()) * bpp + 1;
  std::vector<std::uint8_t> raw(n * p.Height());
  uLongf rawSize = static_cast<uLongf>(raw.size());
  uncompress(raw.data(), &rawSize, stream.data(), static_cast<uLong>(stream.size()));
  // The same arithmetic as bandRows in OldEncode; change them together, or the deflaters here see
  // bands of another size.
  const std::size_t bandRows = std::max<std::size_t>(1, (1u << 20) / n);
  std::vector<std::vector<std::uint8_t>> bands;
  for (std::size_t at = 0; at < raw.size(); at += bandRows * n) {
    // The last band takes whatever rows remain, so the end is held to the size of raw.
    bands.emplace_back(raw.begin() + at, raw.begin() + std::min(raw.size(), at + bandRows * n));
  }
  return bands;
}

enum class Deflater {
  kZlibDefault,
  kZlibRle,
  kZlibHuffman,
  kZlibFiltered,
  kLibdeflate1,
  kIsal1,
  kIsal2,
  kIsal3
};

std::size_t DeflateBand(Deflater d, const std::vector<std::uint8_t>& in,
                        std::vector<std::uint8_t>& out) {
  // Leaves room for data that does not shrink, so one call can take the whole band. The caller
  // passes the same buffer each time, so its memory is reused once it has grown to the largest
  // band.
  out.resize(in.size() + in.size() / 8 + 1024);
  switch (d) {
    case Deflater::kZlibDefault:
    case Deflater::kZlibRle:
    case Deflater::kZlibHuffman:
    case Deflater::kZlibFiltered: {
      const int strategy = d == Deflater::kZlibRle        ? Z_RLE
                           : d == Deflater::kZlibHuffman  ? Z_HUFFMAN_ONLY
                           : d == Deflater::kZlibFiltered ? Z_FILTERED
                                                          : Z_DEFAULT_STRATEGY;
      z_stream z{};
      deflateInit2(&z, 1, Z_DEFLATED, -15, 8, strategy);
      z.next_in = const_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      // Ends on a byte boundary without a final block, as a band in the middle of a file would, so
      // the size includes the flush marker.
      deflate(&z, Z_SYNC_FLUSH);
      const std::size_t size = out.size() - z.avail_out;
      deflateEnd(&z);
      return size;
    }
#ifdef IO_BENCH_DEFLATE_PEERS
    case Deflater::kLibdeflate1: {
      // Whole-buffer only (its last block is final, so bands cannot be
      // joined into one stream without re-parsing): measured for its speed.
      static thread_local libdeflate_compressor* c = libdeflate_alloc_compressor(1);
      // Returns the compressed size, or 0 if the result did not fit in out.
      return libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    }
    case Deflater::kIsal1:
    case Deflater::kIsal2:
    case Deflater::kIsal3: {
      const int lvl = d == Deflater::kIsal1 ? 1 : d == Deflater::kIsal2 ? 2 : 3;
      // Sized for the most demanding of the three levels, so one buffer serves them all and is not
      // allocated again for each band.
      static thread_local std::vector<std::uint8_t> level(
          std::max({ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT}));
      isal_zstream z;
      isal_deflate_init(&z);
      // The level and its buffer have to be set after isal_deflate_init, which puts the stream's
      // fields back to their defaults.
      z.level = static_cast<std::uint32_t>(lvl);
      z.level_buf = level.data();
      z.level_buf_size = static_cast<std::uint32_t>(level.size());
      z.flush = SYNC_FLUSH;
      z.end_of_stream = 0;
      z.next_in = const_cast<std::uint8_t*>(in.data());
      z.avail_in = static_cast<std::uint32_t>(in.size());
      z.next_out = out.data();
      z.avail_out = static_cast<std::uint32_t>(out.size());
      isal_deflate(&z);
      return out.size() - z.avail_out;
    }
#else
    default:
      // Without the peer libraries the remaining enumerators have no code; kPngRegistered leaves
      // them out under the same macro, so its runs do not reach this.
      return 0;
#endif
  }
  return 0;
}

void PngDeflate(benchmark::State& state, std::size_t which, Deflater d) {
  // Encoding, inflating and splitting the picture all happen before the loop; only deflating the
  // finished bands is timed.
  const auto bands =
      std::visit([](const auto& p) { return FilteredBands(p); }, PngPictures()[which].picture);
  std::vector<std::uint8_t> out;
  std::size_t size = 0;
  for (auto _ : state) {
    // Starts again for each pass, so the reported figure is the size of one picture and not a sum
    // over the iterations.
    size = 0;
    for (const auto& band : bands) size += DeflateBand(d, band, out);
    benchmark::DoNotOptimize(size);
  }
  state.counters["bytes"] = static_cast<double>(size);
}

// An 8192 x 8192 RGB file, or (sixteen) an RGBA one at 16 bits (the photo's
// channels times 257 plus a low byte of noise, as 16-bit photos are).
const std::vector<std::uint8_t>& Png8192(bool sixteen) {
  // The first call encodes both files, even if only one is wanted. Both decoders fetch theirs
  // before the loop, so this stays out of the timing, but whichever runs first waits for it.
  static const std::vector<std::uint8_t> eight =
      EncodePicture(PictureFormat::kPng, AnyPicture(MakeSized<Picture>(8192, false)));
  static const std::vector<std::uint8_t> wide = [] {
    const Picture p = MakeSized<Picture>(8192, true);
    Picture16 q(8192, 8192);
    q.SetHasAlpha(true);
    std::mt19937 rng(9);
    for (int y = 0; y < 8192; ++y) {
      for (int x = 0; x < 8192; ++x) {
        const std::uint32_t c = p.Row(y)[x];
        Colour16 v = 0;
        for (int k = 0; k < 4; ++k) {
          // The 8-bit value becomes the high byte and noise fills the low one: 0x80 gives 0x8000
          // to 0x80FF. The sum stays within 16 bits, so it cannot spill into the next channel.
          v |= static_cast<Colour16>(((c >> (8 * k)) & 0xFF) * 256 + (rng() & 0xFF)) << (16 * k);
        }
        q.Row(y)[x] = v;
      }
    }
    return EncodePicture(PictureFormat::kPng, AnyPicture(std::move(q)));
  }();
  return sixteen ? wide : eight;
}

void PngDecodeOurs(benchmark::State& state) {
  const std::vector<std::uint8_t>& file = Png8192(state.range(1) == 16);
  // The first argument is the thread count, with 0 for every core; the second, read above, is the
  // bits a channel and chooses the file.
  RunWithThreads(static_cast<int>(state.range(0)), [&] {
    for (auto _ : state) {
      PictureFile read = DecodePicture(file.data(), file.size());
      benchmark::DoNotOptimize(&read);
    }
  });
}

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size, at;
};

template <class P>
void PngDecodeLibpngSerial(benchmark::State& state) {
  constexpr bool kSixteen = std::is_same_v<P, Picture16>;
  const std::vector<std::uint8_t>& file = Png8192(kSixteen);
  for (auto _ : state) {
    // A fresh picture each time, as a reader makes one.
    P p(8192, 8192);
    // libpng keeps a pointer to this reader, so it has to live until the read struct is destroyed
    // below.
    MemoryReader r{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &r, [](png_structp s, png_bytep to, png_size_t n) {
      auto* m = static_cast<MemoryReader*>(png_get_io_ptr(s));
      // png_error does not return, so a request past the end of the file never reaches the copy.
      if (m->at + n > m->size) png_error(s, "short");
      std::memcpy(to, m->data + m->at, n);
      m->at += n;
    });
    png_read_info(png, info);
    if (kSixteen) {
      // PNG samples are big-endian; the swap gives the byte order that a 16-bit channel of a
      // Colour16 has on a little-endian machine.
      png_set_swap(png);
    } else {
      // The file has three bytes a pixel and the picture four. The filler puts a zero after blue,
      // so a row of 8192 pixels fills exactly 32768 bytes.
      png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    // Has to come after the transformations are chosen and before the first row, since it fixes
    // the row layout that png_read_row delivers.
    png_read_update_info(png, info);
    for (int y = 0; y < 8192; ++y)
      png_read_row(png, reinterpret_cast<png_bytep>(p.Row(y)), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(p.Row(0));
  }
}

const bool kPngRegistered = [] {
  // This initializer runs before main, so the pictures are generated and the directory is read at
  // start-up, even when a filter then selects other benchmarks. The list has to exist here because
  // its names become part of the benchmark names.
  const auto& pictures = PngPictures();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const std::string& n = pictures[i].name;
    // The index and the flag are stored with the benchmark and handed to PngEncodeOneCore when it
    // runs. Real time is used throughout so that single-threaded and threaded runs are measured by
    // the same clock.
    benchmark::RegisterBenchmark(("PngEncodeOneCoreToday/" + n).c_str(), PngEncodeOneCore, i, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("PngEncodeOneCore/" + n).c_str(), PngEncodeOneCore, i, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::pair<const char*, Deflater> deflaters[] = {
        {"zlib1", Deflater::kZlibDefault},
        {"zlib1_rle", Deflater::kZlibRle},
        {"zlib1_huffman", Deflater::kZlibHuffman},
        {"zlib1_filtered", Deflater::kZlibFiltered},
#ifdef IO_BENCH_DEFLATE_PEERS
        {"libdeflate1", Deflater::kLibdeflate1},
        {"isal1", Deflater::kIsal1},
        {"isal2", Deflater::kIsal2},
        {"isal3", Deflater::kIsal3},
#endif
    };
    // Each picture gets one benchmark for each deflater, named after both, so a filter such as
    // PngDeflate/zlib1_rle picks one deflater over all pictures.
    for (const auto& [name, d] : deflaters) {
      benchmark::RegisterBenchmark(("PngDeflate/" + std::string(name) + "/" + n).c_str(),
                                   PngDeflate, i, d)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("PngDecodeLibpngSerial/8192/8", PngDecodeLibpngSerial<Picture>)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("PngDecodeLibpngSerial/8192/16", PngDecodeLibpngSerial<Picture16>)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  // Arguments: threads (0: every core), bits a channel.
  benchmark::RegisterBenchmark("PngDecodeOurs/8192", PngDecodeOurs)
      ->Args({0, 8})
      ->Args({1, 8})
      ->Args({0, 16})
      ->Args({1, 16})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}();

// Also runs before main, but only records the cases; their pictures are made when the first of
// them runs. A new row in kCases gets its Encode and Decode benchmarks from this loop without
// further changes.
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
