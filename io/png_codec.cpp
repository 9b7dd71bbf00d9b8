// PNG through libpng. Every colour type and depth is read: palette, grey
// (1..16 bits) and tRNS expand to RGB(A); 16-bit files give Picture16, all
// others Picture; Adam7 is deinterlaced straight into the picture's rows.
// gAMA, cHRM and sRGB are not applied (the pixels are taken as stored, as
// most tools do); iCCP is kept.
//
// Writing: 8 or 16 bits as the picture is, RGB or RGBA as its alpha flag;
// libpng writes the header chunks, the image data is filtered and deflated
// here in bands on several threads (see WriteImageData).
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/messages.h"
#include "engine/parallel.h"
#include "io/codec.h"

namespace sw::codec {
namespace {

constexpr PictureFormat kPng = PictureFormat::kPng;

struct WriteJob {
  int width = 0;
  int height = 0;
  bool alpha = false;
  bool sixteen = false;
  const std::vector<std::uint8_t>* icc = nullptr;
};

// Plain data the callbacks share with the trampolines; no destructors.
struct PngState {
  Source* source = nullptr;
  Sink* sink = nullptr;
  bool cutShort = false;
  bool writeFailed = false;
  char message[192] = {};
  // Filled by the header step.
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colourType = 0;
  bool alpha = false;
  png_size_t rowBytes = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccLength = 0;
  png_bytepp rows = nullptr;
  const WriteJob* job = nullptr;
};

PngState* StateOf(png_structp png) {
  return static_cast<PngState*>(png_get_error_ptr(png));
}

void OnError(png_structp png, png_const_charp message) {
  PngState* s = StateOf(png);
  if (s->message[0] == '\0') std::snprintf(s->message, sizeof s->message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}  // never printed; the picture decides

void OnRead(png_structp png, png_bytep to, png_size_t bytes) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (s->source->Read(to, bytes) != bytes) {
    s->cutShort = true;
    png_error(png, "file cut short");
  }
}

void OnWrite(png_structp png, png_bytep from, png_size_t bytes) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (!s->sink->Write(from, bytes)) {
    s->writeFailed = true;
    png_error(png, "write failed");
  }
}

void OnFlush(png_structp) {}

// The trampoline: runs `step` with libpng's error jump set. Returns false
// when libpng jumped. Neither this frame nor any step holds a C++ object with
// a destructor, so the jump skips nothing.
using PngStep = void (*)(png_structp, png_infop, PngState*);
bool Protected(png_structp png, png_infop info, PngState* state, PngStep step) {
  if (setjmp(png_jmpbuf(png))) return false;
  step(png, info, state);
  return true;
}

void ReadHeaderStep(png_structp png, png_infop info, PngState* s) {
  png_set_read_fn(png, s, OnRead);
  // Our own pixel limit decides what is too large, with its own message.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  int interlace = 0;
  png_get_IHDR(png, info, &s->width, &s->height, &s->bitDepth, &s->colourType, &interlace, nullptr,
               nullptr);
  png_charp name = nullptr;
  int compression = 0;
  if (png_get_iCCP(png, info, &name, &compression, &s->icc, &s->iccLength) == 0) {
    s->icc = nullptr;
    s->iccLength = 0;
  }
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  s->alpha = (s->colourType & PNG_COLOR_MASK_ALPHA) != 0 || trns;
  if (s->colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (s->colourType == PNG_COLOR_TYPE_GRAY && s->bitDepth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (trns) png_set_tRNS_to_alpha(png);
  if ((s->colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if (s->bitDepth == 16) png_set_swap(png);  // our 16-bit channels are little-endian words
  if (!s->alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  s->rowBytes = png_get_rowbytes(png, info);
}

void ReadImageStep(png_structp png, png_infop, PngState* s) {
  png_read_image(png, s->rows);
}

template <class P>
void ReadRows(png_structp png, png_infop info, PngState& s, PictureFile& out) {
  P picture;
  Allocate(picture, kPng, static_cast<int>(s.width), static_cast<int>(s.height));
  picture.SetHasAlpha(s.alpha);
  if (s.rowBytes != static_cast<png_size_t>(s.width) * sizeof(typename P::Pixel)) {
    Fail(kPng, msg::kInvalidBitmap, "unexpected row layout");
  }
  std::vector<png_bytep> rows(s.height);
  for (png_uint_32 y = 0; y < s.height; ++y) {
    rows[y] = reinterpret_cast<png_bytep>(picture.Row(static_cast<int>(y)));
  }
  s.rows = rows.data();
  if (!Protected(png, info, &s, ReadImageStep)) {
    Fail(kPng, msg::kStreamRead, s.message);
  }
  out.picture = std::move(picture);
}

struct ReadGuard {
  png_structp png;
  png_infop info;
  ~ReadGuard() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct WriteGuard {
  png_structp png;
  png_infop info;
  ~WriteGuard() { png_destroy_write_struct(&png, &info); }
};

// libpng writes the signature, IHDR and iCCP; the image data is ours (below).
void WriteHeaderStep(png_structp png, png_infop info, PngState* s) {
  const WriteJob* job = s->job;
  png_set_write_fn(png, s, OnWrite, OnFlush);
  png_set_benign_errors(png, 1);  // an ICC profile libpng dislikes is left out, not fatal
  png_set_IHDR(png, info, static_cast<png_uint_32>(job->width),
               static_cast<png_uint_32>(job->height), job->sixteen ? 16 : 8,
               job->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!job->icc->empty()) {
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, job->icc->data(),
                 static_cast<png_uint_32>(job->icc->size()));
  }
  png_write_info(png, info);
}

// The image data: rows filtered and deflated in bands of about 1 MiB on the
// engine's thread pool, the bands' streams joined into one zlib stream as pigz
// does (each but the last ends on a byte boundary with a sync flush; the
// Adler-32 sums are combined). Bands depend on the picture's size alone, so
// the file is the same whatever the number of threads.
constexpr int kLevel =
    1;  // zlib's fastest: with per-row filters, files within a few percent of level 6
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

template <class P>
void PackRow(const P& picture, int y, int channels, std::uint8_t* out) {
  const auto* row = picture.Row(y);
  const int w = picture.Width();
  if constexpr (std::is_same_v<P, Picture16>) {
    for (int x = 0; x < w; ++x) {
      const Colour16 c = row[x];
      for (int k = 0; k < channels; ++k) {
        const auto v = static_cast<std::uint16_t>(c >> (16 * k));
        *out++ = static_cast<std::uint8_t>(v >> 8);  // PNG is big-endian
        *out++ = static_cast<std::uint8_t>(v);
      }
    }
  } else if (channels == 4) {
    std::memcpy(out, row, static_cast<std::size_t>(w) * 4);
  } else {
    for (int x = 0; x < w; ++x) {
      const Colour c = row[x];
      *out++ = static_cast<std::uint8_t>(c);
      *out++ = static_cast<std::uint8_t>(c >> 8);
      *out++ = static_cast<std::uint8_t>(c >> 16);
    }
  }
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filters `row` against `prev` (zeros for the first row) with whichever of
// Sub, Up, Average and Paeth gives the smallest sum of absolute values, the
// usual heuristic. out has room for 5 filtered rows of 1 + n bytes.
const std::uint8_t* FilterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                              int bpp, std::uint8_t* out) {
  std::uint8_t* f[4];
  std::uint64_t cost[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    f[k] = out + k * (n + 1);
    f[k][0] = static_cast<std::uint8_t>(k + 1);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0;
    const int b = prev[i];
    const int c = i >= static_cast<std::size_t>(bpp) ? prev[i - bpp] : 0;
    const auto v0 = static_cast<std::uint8_t>(row[i] - a);
    const auto v1 = static_cast<std::uint8_t>(row[i] - b);
    const auto v2 = static_cast<std::uint8_t>(row[i] - ((a + b) >> 1));
    const auto v3 = static_cast<std::uint8_t>(row[i] - Paeth(a, b, c));
    f[0][i + 1] = v0, f[1][i + 1] = v1, f[2][i + 1] = v2, f[3][i + 1] = v3;
    cost[0] += v0 < 128 ? v0 : 256 - v0;
    cost[1] += v1 < 128 ? v1 : 256 - v1;
    cost[2] += v2 < 128 ? v2 : 256 - v2;
    cost[3] += v3 < 128 ? v3 : 256 - v3;
  }
  int best = 0;
  for (int k = 1; k < 4; ++k) {
    if (cost[k] < cost[best]) best = k;
  }
  return f[best];
}

// Room before a band's deflate output for the zlib header and after it for
// the Adler-32 sum, so the first and last bands go out as they stand.
constexpr std::size_t kHeadRoom = 2;
constexpr std::size_t kTailRoom = 4;

struct Band {
  // Raw deflate output at [kHeadRoom, kHeadRoom + size). Left uninitialised:
  // only what deflate writes is touched, so no pages are faulted and cleared
  // for the unused end of the bound.
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  uLong adler = 1;
  uLong length = 0;  // filtered bytes in
  bool failed = false;
};

template <class P>
void CompressBand(const P& picture, int channels, int y0, int y1, bool last, Band& band) {
  const int bpp = channels * static_cast<int>(sizeof(typename P::Pixel) / 4);
  const std::size_t n = static_cast<std::size_t>(picture.Width()) * bpp;
  std::vector<std::uint8_t> prev(n, 0), row(n), filtered(4 * (n + 1));
  if (y0 > 0) PackRow(picture, y0 - 1, channels, prev.data());
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    band.failed = true;
    return;
  }
  const std::size_t bound = deflateBound(&z, static_cast<uLong>((n + 1) * (y1 - y0))) + 64;
  band.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kHeadRoom + bound + kTailRoom);
  z.next_out = band.bytes.get() + kHeadRoom;
  z.avail_out = static_cast<uInt>(bound);
  bool ok = true;
  for (int y = y0; y < y1 && ok; ++y) {
    PackRow(picture, y, channels, row.data());
    const std::uint8_t* f = FilterRow(row.data(), prev.data(), n, bpp, filtered.data());
    band.adler = adler32(band.adler, f, static_cast<uInt>(n + 1));
    band.length += static_cast<uLong>(n + 1);
    z.next_in = const_cast<Bytef*>(f);
    z.avail_in = static_cast<uInt>(n + 1);
    const int flush = y + 1 < y1 ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    const int r = deflate(&z, flush);
    ok = (r == Z_OK || r == Z_STREAM_END) && z.avail_in == 0;
    row.swap(prev);
  }
  band.size = bound - z.avail_out;
  deflateEnd(&z);
  band.failed = !ok;
}

bool WriteChunk(Sink& sink, const char* type, const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[8] = {static_cast<std::uint8_t>(size >> 24),
                          static_cast<std::uint8_t>(size >> 16),
                          static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
  const std::uint8_t tail[4] = {
      static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
      static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
  return sink.Write(head, 8) && (size == 0 || sink.Write(data, size)) && sink.Write(tail, 4);
}

template <class P>
void WriteImageData(Sink& sink, const P& picture) {
  const int channels = picture.HasAlpha() ? 4 : 3;
  const std::size_t rowBytes =
      static_cast<std::size_t>(picture.Width()) * channels * (sizeof(typename P::Pixel) / 4) + 1;
  const int h = picture.Height();
  const int bandRows = static_cast<int>(std::clamp<std::size_t>(kBandBytes / rowBytes, 1, h));
  const int bands = (h + bandRows - 1) / bandRows;
  // Bands are compressed a wave at a time on the shared pool and written in
  // order between waves, so little more than a wave's output waits in memory.
  const int wave = std::max(1, 2 * CurrentThreadCount());
  std::vector<Band> results;
  uLong adler = 1;
  const std::uint8_t zlibHeader[2] = {0x78, 0x01};
  for (int first = 0; first < bands; first += wave) {
    const int count = std::min(wave, bands - first);
    results.clear();
    results.resize(static_cast<std::size_t>(count));
    ParallelRows(0, count, 1, [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        const int b = first + i;
        CompressBand(picture, channels, b * bandRows, std::min(h, (b + 1) * bandRows),
                     b == bands - 1, results[i]);
      }
    });
    for (int i = 0; i < count; ++i) {
      Band& band = results[i];
      const int b = first + i;
      if (band.failed) Fail(kPng, msg::kSystemResources, "no memory to compress the image data");
      adler = b == 0 ? band.adler
                     : adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
      std::uint8_t* begin = band.bytes.get() + kHeadRoom;
      std::uint8_t* end = begin + band.size;
      if (b == 0) begin = std::copy_backward(zlibHeader, zlibHeader + 2, begin);
      if (b == bands - 1) {
        for (int k = 3; k >= 0; --k) *end++ = static_cast<std::uint8_t>(adler >> (8 * k));
      }
      if (!WriteChunk(sink, "IDAT", begin, static_cast<std::size_t>(end - begin))) {
        Fail(kPng, msg::kStreamWrite, "write failed");
      }
      band = Band{};
    }
  }
  if (!WriteChunk(sink, "IEND", nullptr, 0)) Fail(kPng, msg::kStreamWrite, "write failed");
}

}  // namespace

void DecodePng(Source& source, const ReadOptions& options, PictureFile& out) {
  PngState s;
  s.source = &source;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (png == nullptr) Fail(kPng, msg::kSystemResources, "no memory for the decoder");
  png_infop info = png_create_info_struct(png);
  ReadGuard guard{png, info};
  if (info == nullptr) Fail(kPng, msg::kSystemResources, "no memory for the decoder");

  if (!Protected(png, info, &s, ReadHeaderStep)) {
    // A file that ends early, or whose chunk fails its check, is damaged data;
    // a header that makes no sense is no PNG we read.
    const bool damaged = s.cutShort || std::strstr(s.message, "CRC") != nullptr;
    Fail(kPng, damaged ? msg::kStreamRead : msg::kInvalidBitmap, s.message);
  }
  CheckSize(kPng, s.width, s.height, options);
  if (s.icc != nullptr && s.iccLength > 0) out.iccProfile.assign(s.icc, s.icc + s.iccLength);
  if (s.bitDepth == 16) {
    ReadRows<Picture16>(png, info, s, out);
  } else {
    ReadRows<Picture>(png, info, s, out);
  }
}

bool EncodePng(Sink& sink, PictureRef picture, const WriteOptions& options) {
  PngState s;
  s.sink = &sink;
  WriteJob job;
  job.sixteen = std::holds_alternative<const Picture16*>(picture);
  std::visit(
      [&](auto* p) {
        job.width = p->Width();
        job.height = p->Height();
        job.alpha = p->HasAlpha();
      },
      picture);
  job.icc = &options.iccProfile;
  s.job = &job;
  bool profileKept = false;
  {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (png == nullptr) Fail(kPng, msg::kSystemResources, "no memory for the encoder");
    png_infop info = png_create_info_struct(png);
    WriteGuard guard{png, info};
    if (info == nullptr) Fail(kPng, msg::kSystemResources, "no memory for the encoder");
    if (!Protected(png, info, &s, WriteHeaderStep)) Fail(kPng, msg::kStreamWrite, s.message);
    profileKept = options.iccProfile.empty() || png_get_valid(png, info, PNG_INFO_iCCP) != 0;
  }
  std::visit([&](auto* p) { WriteImageData(sink, *p); }, picture);
  return profileKept;
}

}  // namespace sw::codec
