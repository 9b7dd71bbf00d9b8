// PNG through libpng. Every colour type and depth is read: palette, grey
// (1..16 bits) and tRNS expand to RGB(A); 16-bit files give Picture16, all
// others Picture; Adam7 is deinterlaced straight into the picture's rows.
// gAMA, cHRM and sRGB are not applied (the pixels are taken as stored, as
// most tools do); iCCP is kept, and grey files (colour types 0 and 4) are
// recorded as grey.
//
// Writing: 8 or 16 bits as the picture is, RGB or RGBA as its alpha flag, or
// grey (grey and alpha) when the options ask for grey and the picture is;
// libpng writes the header chunks, the image data is filtered and deflated
// here in bands on several threads (see WriteImageData), and a private chunk
// says where the bands start so that this reader inflates them on several
// threads too (see DecodeBands); every other decoder skips that chunk. The
// image data of other non-interlaced 8- and 16-bit RGB(A) and grey (+ alpha)
// files is inflated here too, as one stream; libpng reads whatever does not
// check out.
//
// What a file may cost: libpng allocates no chunk larger than the file (text
// chunks are not even read), the picture's size is checked before any row
// buffer exists, and image data that goes on long after the last row is
// refused rather than inflated to its end.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <png.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/messages.h"
#include "engine/parallel.h"
#include "io/codec.h"

namespace sw::codec {
namespace {

constexpr PictureFormat kPng = PictureFormat::kPng;

// The byte loops of filtering and unfiltering hold no branch a fuzzer could
// learn from, only arithmetic; left out of its coverage, a fuzzing run tries
// several times the inputs.
// (Such builds are clang's with the sanitizers, which also take no AVX2 clone.)
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SW_PNG_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#define SW_PNG_CLONES
#endif
#endif
#ifndef SW_PNG_NO_COVERAGE
#define SW_PNG_NO_COVERAGE
#define SW_PNG_CLONES [[gnu::target_clones("avx2", "default")]]
#endif

// A buffer of whole pages straight from the kernel, handed back when it goes:
// the bands' large buffers would otherwise stay in malloc's per-thread arenas
// (its mmap threshold rises to the largest block freed) and add to the peak
// of whatever the program does next. Its pages are not cleared by us, and
// those never touched cost nothing.
class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(PageBuffer&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  PageBuffer& operator=(PageBuffer&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~PageBuffer() { Free(); }
  // At least `bytes` bytes (the old content is not kept); throws bad_alloc.
  std::uint8_t* Reserve(std::size_t bytes) {
    if (bytes <= size_ && data_ != nullptr) return data_;
    Free();
    const std::size_t size = std::max<std::size_t>(bytes, 1);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
    size_ = size;
    return data_;
  }
  std::uint8_t* get() const { return data_; }

 private:
  void Free() {
    if (data_ != nullptr) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

struct WriteJob {
  int width = 0;
  int height = 0;
  bool alpha = false;
  bool sixteen = false;
  bool grey = false;
  const std::vector<std::uint8_t>* icc = nullptr;
};

// Plain data the callbacks share with the trampolines; no destructors.
struct PngState {
  Source* source = nullptr;
  Sink* sink = nullptr;
  bool cutShort = false;
  bool writeFailed = false;
  // Set once png_read_image starts: reads after the last row are counted.
  bool readingRows = false;
  bool tooMuchData = false;
  bool interlaced = false;
  std::uint64_t trailingBytes = 0;
  png_alloc_size_t chunkLimit = 0;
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

// Compressed bytes read after the last row is complete: the stream's end and
// the chunk's CRC take a few, an encoder's odd chunking up to one read (8 KiB).
// More is refused: libpng would inflate all of it (an 8 MB file can hold 8 GiB
// of zeros), and accepting it unread would leave the CRC of the chunk holding
// the last rows unchecked.
constexpr std::uint64_t kMaxTrailingData = std::uint64_t{64} << 10;

bool RowsComplete(png_structp png, const PngState* s) {
  return s->interlaced ? png_get_current_pass_number(png) >= 7
                       : png_get_current_row_number(png) >= s->height;
}

void OnRead(png_structp png, png_bytep to, png_size_t bytes) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (s->readingRows && RowsComplete(png, s)) {
    s->trailingBytes += bytes;
    if (s->trailingBytes > kMaxTrailingData) {
      s->tooMuchData = true;
      png_error(png, "the image data goes on after the last row");
    }
  }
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
  // Our own pixel limit decides what is too large, with its own message: libpng
  // takes any side the format allows. What libpng allocates for a chunk is
  // bounded by the file (a claim of 2 GiB in a small file is a cut-short file,
  // not a 2 GiB buffer), and it keeps at most a few hundred chunks.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, s->chunkLimit);
  png_set_chunk_cache_max(png, 256);
  // Text, palettes of suggestions and EXIF are never used: skipped unread.
  static const png_byte kIgnored[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0tIME\0hIST\0pCAL\0sCAL";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnored, 9);
  png_read_info(png, info);
  int interlace = 0;
  png_get_IHDR(png, info, &s->width, &s->height, &s->bitDepth, &s->colourType, &interlace, nullptr,
               nullptr);
  s->interlaced = interlace != PNG_INTERLACE_NONE;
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
}

// After the size check: libpng sizes its row buffers here.
void UpdateInfoStep(png_structp png, png_infop info, PngState* s) {
  png_read_update_info(png, info);
  s->rowBytes = png_get_rowbytes(png, info);
}

void ReadImageStep(png_structp png, png_infop, PngState* s) {
  s->readingRows = true;
  png_read_image(png, s->rows);
}

template <class P>
void ReadRows(png_structp png, png_infop info, PngState& s, P& picture) {
  if (!Protected(png, info, &s, UpdateInfoStep)) Fail(kPng, msg::kSystemResources, s.message);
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
               job->grey    ? (job->alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
               : job->alpha ? PNG_COLOR_TYPE_RGB_ALPHA
                            : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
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
//
// Each band is deflated by a stream of its own, so it needs nothing of the one
// before; its first row is filtered with None or Sub, which need no row above.
// So a reader that knows where the bands start can inflate and unfilter them
// all at once: the band index chunk after the image data says where (written
// only when there are two bands or more):
//   version 1, flags 3 (bit 0: fresh deflate state at each band, bit 1: first
//   rows need no row above), two zero bytes; rows per band; band count N
//   (each 4 bytes, big-endian); then per band its offset in the zlib stream
//   (8 bytes) and the Adler-32 of its filtered rows (4 bytes).
// The deflate is ISA-L's igzip at level 2: measured on photos and textures at
// 4096 x 4096 it is 4 to 6 times faster than zlib's level 1 and gives smaller
// files on most (zlib's run-length strategy is 2 times faster but 10 % larger
// on photos with flat areas; libdeflate cannot end a band without ending the
// stream). zlib's level 1 takes the bands where a sample says it does better
// (see ChooseDeflater) and any band igzip cannot take.
constexpr int kIsalLevel = 2;
constexpr std::size_t kIsalLevelBuffer = ISAL_DEF_LVL2_DEFAULT;
// At 16 bits igzip's blocks hold twice as many symbols: fewer block headers,
// which cost more where the literals are mostly noise.
constexpr std::size_t kIsalLevelBuffer16 = ISAL_DEF_LVL2_EXTRA_LARGE;
constexpr int kLevel = 1;
constexpr std::size_t kBandBytes = std::size_t{1} << 20;
// A band's first row has no row above to predict from, so it costs more than
// the others; at 16 bits, where a row is long and predicting from above pays
// the most, a band has at least this many rows (0.1 % smaller files than 1 MiB
// bands of 16 to 32 rows).
constexpr std::size_t kMinBandRows16 = 128;
std::atomic<int> gBandRowsForTesting{0};
constexpr char kBandChunk[] = "swBd";  // ancillary, private, safe to copy
constexpr std::uint8_t kBandVersion = 1;
constexpr std::uint8_t kBandFlags = 3;
constexpr std::size_t kBandHead = 12;
constexpr std::size_t kBandEntry = 12;
// More bands than our writer makes for the largest picture the pixel limit
// lets through (2 GiB of rows in 1 MiB bands): beyond it a file is read as
// any other.
constexpr std::size_t kMaxBands = 4096;

// A row's samples as PNG stores them. `channels`: 1 grey (the red channel),
// 2 grey and alpha, 3 RGB, 4 RGBA.
template <class P>
SW_PNG_NO_COVERAGE void PackRow(const P& picture, int y, int channels, std::uint8_t* out) {
  const auto* row = picture.Row(y);
  const int w = picture.Width();
  if constexpr (std::is_same_v<P, Picture16>) {
    if (channels <= 2) {
      for (int x = 0; x < w; ++x) {
        const Colour16 c = row[x];
        *out++ = static_cast<std::uint8_t>(c >> 8);  // PNG is big-endian
        *out++ = static_cast<std::uint8_t>(c);
        if (channels == 2) {
          *out++ = static_cast<std::uint8_t>(c >> 56);
          *out++ = static_cast<std::uint8_t>(c >> 48);
        }
      }
      return;
    }
    for (int x = 0; x < w; ++x) {
      const Colour16 c = row[x];
      for (int k = 0; k < channels; ++k) {
        const auto v = static_cast<std::uint16_t>(c >> (16 * k));
        *out++ = static_cast<std::uint8_t>(v >> 8);  // PNG is big-endian
        *out++ = static_cast<std::uint8_t>(v);
      }
    }
  } else if (channels == 1) {
    for (int x = 0; x < w; ++x) *out++ = static_cast<std::uint8_t>(row[x]);
  } else if (channels == 2) {
    for (int x = 0; x < w; ++x) {
      *out++ = static_cast<std::uint8_t>(row[x]);
      *out++ = static_cast<std::uint8_t>(row[x] >> 24);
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

// The sum of the bytes taken as signed: the usual estimate of how well a
// filtered row compresses. 32-bit sums over pieces keep the loop in vectors.
[[gnu::always_inline]] SW_PNG_NO_COVERAGE inline std::uint64_t SignedSum(const std::uint8_t* f,
                                                                         std::size_t n) {
  std::uint64_t total = 0;
  for (std::size_t at = 0; at < n; at += 65536) {
    const std::size_t end = std::min(n, at + 65536);
    std::uint32_t sum = 0;
    for (std::size_t i = at; i < end; ++i) {
      const std::uint32_t v = f[i];
      sum += v < 128 ? v : 256 - v;
    }
    total += sum;
  }
  return total;
}

// The same for 16-bit samples, whose high byte (first, PNG being big-endian)
// counts four times: the low bytes of real 16-bit pictures are mostly noise
// that every filter leaves as it is, so the high bytes decide. Measured on
// a 16-bit texture this picks filters that deflate 0.05 % smaller.
[[gnu::always_inline]] SW_PNG_NO_COVERAGE inline std::uint64_t SignedSumWide(const std::uint8_t* f,
                                                                             std::size_t n) {
  std::uint64_t total = 0;
  for (std::size_t at = 0; at + 1 < n; at += 65536) {
    const std::size_t end = std::min(n, at + 65536) & ~std::size_t{1};
    std::uint32_t sum = 0;
    for (std::size_t i = at; i < end; i += 2) {
      const std::uint32_t hi = f[i], lo = f[i + 1];
      sum += 4 * (hi < 128 ? hi : 256 - hi) + (lo < 128 ? lo : 256 - lo);
    }
    total += sum;
  }
  return total;
}

// kWide: 16-bit samples.
template <bool kWide>
[[gnu::always_inline]] SW_PNG_NO_COVERAGE inline std::uint64_t FilterCost(const std::uint8_t* f,
                                                                          std::size_t n) {
  if constexpr (kWide) {
    return SignedSumWide(f, n);
  } else {
    return SignedSum(f, n);
  }
}

// Sub, Up, Average and Paeth of a row at once, each in a loop of its own with
// no dependence between bytes, so each is a few vector instructions per pixel.
template <int kBpp>
[[gnu::always_inline]] SW_PNG_NO_COVERAGE inline void FourFilters(const std::uint8_t* row,
                                                                  const std::uint8_t* prev,
                                                                  std::size_t n,
                                                                  std::uint8_t* const f[4]) {
  std::uint8_t* sub = f[0];
  std::uint8_t* up = f[1];
  std::uint8_t* avg = f[2];
  std::uint8_t* paeth = f[3];
  for (int i = 0; i < kBpp; ++i) {
    sub[i] = row[i];
    up[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
    avg[i] = static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
    paeth[i] = up[i];  // no left neighbour: Paeth predicts the byte above
  }
  for (std::size_t i = kBpp; i < n; ++i) sub[i] = static_cast<std::uint8_t>(row[i] - row[i - kBpp]);
  for (std::size_t i = kBpp; i < n; ++i) up[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
  for (std::size_t i = kBpp; i < n; ++i) {
    avg[i] = static_cast<std::uint8_t>(row[i] - ((row[i - kBpp] + prev[i]) >> 1));
  }
  for (std::size_t i = kBpp; i < n; ++i) {
    const std::int16_t a = row[i - kBpp], b = prev[i], c = prev[i - kBpp];
    const std::int16_t da = static_cast<std::int16_t>(b - c);  // |p - a|
    const std::int16_t db = static_cast<std::int16_t>(a - c);  // |p - b|
    const std::int16_t pa = da < 0 ? static_cast<std::int16_t>(-da) : da;
    const std::int16_t pb = db < 0 ? static_cast<std::int16_t>(-db) : db;
    const std::int16_t dc = static_cast<std::int16_t>(da + db);
    const std::int16_t pc = dc < 0 ? static_cast<std::int16_t>(-dc) : dc;
    const std::int16_t pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    paeth[i] = static_cast<std::uint8_t>(row[i] - pred);
  }
}

// Returns the index (0..3: Sub, Up, Average, Paeth) of the filter with the
// smallest signed sum. Built for AVX2 too where the processor has it.
template <int kBpp, bool kWide>
[[gnu::always_inline]] SW_PNG_NO_COVERAGE inline int BestFilter(const std::uint8_t* row,
                                                                const std::uint8_t* prev,
                                                                std::size_t n,
                                                                std::uint8_t* const f[4]) {
  FourFilters<kBpp>(row, prev, n, f);
  int best = 0;
  std::uint64_t bestCost = FilterCost<kWide>(f[0], n);
  for (int k = 1; k < 4; ++k) {
    const std::uint64_t cost = FilterCost<kWide>(f[k], n);
    if (cost < bestCost) best = k, bestCost = cost;
  }
  return best;
}

// One variant per layout, by bytes a pixel and 16-bit samples (Wide): 1 grey,
// 2 grey and alpha, 2Wide grey 16, 3 RGB, 4 RGBA, 4Wide grey and alpha 16,
// 6 RGB 16, 8 RGBA 16.
#define SW_PNG_FILTER_VARIANT(name, bpp, wide)                                                   \
  SW_PNG_CLONES SW_PNG_NO_COVERAGE int BestFilter##name(const std::uint8_t* row,                 \
                                                        const std::uint8_t* prev, std::size_t n, \
                                                        std::uint8_t* const f[4]) {              \
    return BestFilter<bpp, wide>(row, prev, n, f);                                               \
  }
SW_PNG_FILTER_VARIANT(1, 1, false)
SW_PNG_FILTER_VARIANT(2, 2, false)
SW_PNG_FILTER_VARIANT(2Wide, 2, true)
SW_PNG_FILTER_VARIANT(3, 3, false)
SW_PNG_FILTER_VARIANT(4, 4, false)
SW_PNG_FILTER_VARIANT(4Wide, 4, true)
SW_PNG_FILTER_VARIANT(6, 6, true)
SW_PNG_FILTER_VARIANT(8, 8, true)
#undef SW_PNG_FILTER_VARIANT

// Filters `row` against `prev` (zeros for the first row) and returns the
// filtered row, its filter type byte first. A band's first row (`first`) gets
// None or Sub, whichever sums less, so the band needs no row above. out has
// room for 4 filtered rows of 1 + n bytes. `wide`: 16-bit samples.
const std::uint8_t* FilterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                              int bpp, bool wide, bool first, std::uint8_t* out) {
  std::uint8_t* f[4];
  for (int k = 0; k < 4; ++k) {
    f[k] = out + k * (n + 1) + 1;
    f[k][-1] = static_cast<std::uint8_t>(k + 1);
  }
  if (first) {
    for (int i = 0; i < bpp; ++i) f[0][i] = row[i];
    for (std::size_t i = static_cast<std::size_t>(bpp); i < n; ++i) {
      f[0][i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
    }
    const bool sub = wide ? SignedSumWide(f[0], n) <= SignedSumWide(row, n)
                          : SignedSum(f[0], n) <= SignedSum(row, n);
    if (sub) return f[0] - 1;
    f[1][-1] = 0;
    std::memcpy(f[1], row, n);
    return f[1] - 1;
  }
  int best = 0;
  switch (bpp) {
    case 1:
      best = BestFilter1(row, prev, n, f);
      break;
    case 2:
      best = wide ? BestFilter2Wide(row, prev, n, f) : BestFilter2(row, prev, n, f);
      break;
    case 3:
      best = BestFilter3(row, prev, n, f);
      break;
    case 4:
      best = wide ? BestFilter4Wide(row, prev, n, f) : BestFilter4(row, prev, n, f);
      break;
    case 6:
      best = BestFilter6(row, prev, n, f);
      break;
    default:
      best = BestFilter8(row, prev, n, f);
      break;
  }
  return f[best] - 1;
}

// Room before a band's deflate output for the zlib header and after it for
// the Adler-32 sum, so the first and last bands go out as they stand.
constexpr std::size_t kHeadRoom = 2;
constexpr std::size_t kTailRoom = 4;

struct Band {
  // Raw deflate output at [kHeadRoom, kHeadRoom + size). Left uninitialised:
  // only what deflate writes is touched, so no pages are faulted and cleared
  // for the unused end of the bound.
  PageBuffer bytes;
  std::size_t size = 0;
  uLong adler = 1;
  uLong length = 0;  // filtered bytes in
  bool failed = false;
};

// Filters a band's rows in order, a few at a time, so that a band never needs
// all its filtered rows in memory at once.
template <class P>
class BandFilter {
  static constexpr bool kWide = std::is_same_v<P, Picture16>;

 public:
  BandFilter(const P& picture, int channels, int y0, int y1)
      : picture_(picture),
        channels_(channels),
        bpp_(channels * static_cast<int>(sizeof(typename P::Pixel) / 4)),
        n_(static_cast<std::size_t>(picture.Width()) * bpp_),
        y0_(y0),
        y1_(y1),
        prev_(n_, 0),
        row_(n_),
        filtered_(4 * (n_ + 1)) {
    Restart(y0);
  }
  std::size_t RowBytes() const { return n_ + 1; }
  int Left() const { return y1_ - y_; }
  // From row y on (the band's first row gets None or Sub).
  void Restart(int y) {
    y_ = y;
    if (y > 0) {
      PackRow(picture_, y - 1, channels_, prev_.data());
    } else {
      std::fill(prev_.begin(), prev_.end(), 0);
    }
  }
  // The next `rows` rows (at most Left()) into `out`.
  void Next(int rows, std::uint8_t* out) {
    for (int k = 0; k < rows; ++k, ++y_, out += n_ + 1) {
      PackRow(picture_, y_, channels_, row_.data());
      const std::uint8_t* f = FilterRow(row_.data(), prev_.data(), n_, bpp_, kWide,
                                        y_ == y0_ && y0_ > 0, filtered_.data());
      std::memcpy(out, f, n_ + 1);
      row_.swap(prev_);
    }
  }

 private:
  const P& picture_;
  int channels_, bpp_;
  std::size_t n_;
  int y0_, y1_, y_ = 0;
  std::vector<std::uint8_t> prev_, row_, filtered_;
};

// A band's deflate stream into [to, to + room), fed piece by piece: the
// band's own stream, ended by a sync flush or, for the last band, as the
// stream's end. Feed returns false when the output does not fit.
class IsalStream {
 public:
  IsalStream(std::uint8_t* levelBuffer, std::size_t levelBytes, int histBits, bool last,
             std::uint8_t* to, std::size_t room)
      : last_(last), room_(room) {
    isal_deflate_init(&z_);
    z_.level = kIsalLevel;
    z_.level_buf = levelBuffer;
    z_.level_buf_size = static_cast<std::uint32_t>(levelBytes);
    z_.hist_bits = static_cast<std::uint16_t>(histBits);
    z_.next_out = to;
    z_.avail_out = static_cast<std::uint32_t>(room);
  }
  bool Feed(const std::uint8_t* in, std::size_t size, bool final) {
    z_.end_of_stream = final && last_ ? 1 : 0;
    z_.flush = final && !last_ ? SYNC_FLUSH : NO_FLUSH;
    z_.next_in = const_cast<std::uint8_t*>(in);
    z_.avail_in = static_cast<std::uint32_t>(size);
    if (isal_deflate(&z_) != COMP_OK || z_.avail_in != 0) return false;
    if (!final) return true;
    return last_ ? z_.internal_state.state == ZSTATE_END
                 : z_.internal_state.state == ZSTATE_NEW_HDR;
  }
  std::size_t Size() const { return room_ - z_.avail_out; }

 private:
  isal_zstream z_;
  bool last_;
  std::size_t room_;
};

class ZlibStream {
 public:
  ZlibStream(bool last, std::uint8_t* to, std::size_t room) : last_(last), room_(room) {
    ok_ = deflateInit2(&z_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    z_.next_out = to;
    z_.avail_out = static_cast<uInt>(room);
  }
  ~ZlibStream() {
    if (ok_) deflateEnd(&z_);
  }
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;
  bool Feed(const std::uint8_t* in, std::size_t size, bool final) {
    if (!ok_) return false;
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(size);
    const int r = deflate(&z_, !final ? Z_NO_FLUSH : last_ ? Z_FINISH : Z_SYNC_FLUSH);
    return (final && last_ ? r == Z_STREAM_END : r == Z_OK) && z_.avail_in == 0;
  }
  std::size_t Size() const { return room_ - z_.avail_out; }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool last_;
  std::size_t room_;
};

// The deflate a band gets, chosen on a sample of its filtered rows.
struct Deflater {
  bool zlib = false;
  int histBits = 0;  // igzip's look-back (0: its default, 32 KiB)
};

// igzip's hash finds fewer of the long matches that smooth renders and
// flat areas are made of; where zlib's hash chains do better on the sample
// (by more than the 3 % a file may grow), zlib gets the band. At 16 bits the
// low bytes are mostly noise, where igzip's short matches cost more than they
// save: a look-back of 256 bytes (runs and repeats of the row's own pixels)
// is tried too and taken where it is smaller; it is also twice as fast.
// The sample: 16 KiB costs zlib 2 % of a band; larger ones chose the same.
constexpr std::size_t kSample = std::size_t{16} << 10;
constexpr int kShortHistBits = 8;
Deflater ChooseDeflater(const std::uint8_t* in, std::size_t size, bool sixteen,
                        std::uint8_t* levelBuffer, std::size_t levelBytes) {
  const std::size_t n = std::min(size, kSample);
  Deflater d;
  if (n == 0) return d;
  const std::size_t room = n + n / 1024 + 1024;
  std::unique_ptr<std::uint8_t[]> out = std::make_unique_for_overwrite<std::uint8_t[]>(room);
  const auto isal = [&](int histBits) {
    IsalStream z(levelBuffer, levelBytes, histBits, true, out.get(), room);
    return z.Feed(in, n, true) ? z.Size() : 0;
  };
  std::size_t best = isal(0);
  if (sixteen) {
    const std::size_t shortly = isal(kShortHistBits);
    if (shortly != 0 && (best == 0 || shortly <= best)) best = shortly, d.histBits = kShortHistBits;
  }
  ZlibStream z(true, out.get(), room);
  const std::size_t zlib = z.Feed(in, n, true) ? z.Size() : 0;
  d.zlib = best == 0 || (zlib != 0 && static_cast<double>(zlib) < 0.97 * static_cast<double>(best));
  return d;
}

// Rows are filtered and deflated in pieces of about this many bytes.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

// Filters and deflates rows [y0, y1) with `d` into `to`; the Adler-32 of the
// filtered rows into band.adler. The first piece is already in `piece`.
template <class P, class Stream>
bool DeflateBand(BandFilter<P>& filter, Stream& z, std::uint8_t* piece, int pieceRows,
                 int firstRows, Band& band) {
  uLong adler = 1;
  int rows = firstRows;
  for (;;) {
    const std::size_t bytes = static_cast<std::size_t>(rows) * filter.RowBytes();
    adler = isal_adler32(static_cast<std::uint32_t>(adler), piece, bytes);
    const bool final = filter.Left() == 0;
    if (!z.Feed(piece, bytes, final)) return false;
    if (final) break;
    rows = std::min(pieceRows, filter.Left());
    filter.Next(rows, piece);
  }
  band.adler = adler;
  band.size = z.Size();
  return true;
}

template <class P>
void CompressBand(const P& picture, int channels, int y0, int y1, bool last, Band& band) {
  constexpr bool kSixteen = std::is_same_v<P, Picture16>;
  const std::size_t levelBytes = kSixteen ? kIsalLevelBuffer16 : kIsalLevelBuffer;
  try {
    BandFilter<P> filter(picture, channels, y0, y1);
    const std::size_t rowBytes = filter.RowBytes();
    const std::size_t raw = rowBytes * static_cast<std::size_t>(y1 - y0);
    const int pieceRows = static_cast<int>(std::max<std::size_t>(1, kPieceBytes / rowBytes));
    // The output has room for stored blocks: 5 bytes per 16 KiB, and a flush.
    const std::size_t bound = raw + raw / 1024 + 1024;
    std::unique_ptr<std::uint8_t[]> level =
        std::make_unique_for_overwrite<std::uint8_t[]>(levelBytes);
    std::unique_ptr<std::uint8_t[]> piece = std::make_unique_for_overwrite<std::uint8_t[]>(
        std::max(static_cast<std::size_t>(pieceRows) * rowBytes, kSample + rowBytes));
    // The sample: at 8 bits the band's first rows (the first piece, filtered
    // once), at 16 bits rows from its middle, past the first row's None or Sub.
    const int sampleRows = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(y1 - y0), (kSample + rowBytes - 1) / rowBytes));
    Deflater d;
    int firstRows = 0;
    if (kSixteen) {
      const int mid = std::max(y0, (y0 + y1 - sampleRows) / 2);
      filter.Restart(mid);
      filter.Next(sampleRows, piece.get());
      d = ChooseDeflater(piece.get(), static_cast<std::size_t>(sampleRows) * rowBytes, true,
                         level.get(), levelBytes);
      filter.Restart(y0);
    } else {
      firstRows = std::min(std::max(pieceRows, sampleRows), y1 - y0);
      filter.Next(firstRows, piece.get());
      d = ChooseDeflater(piece.get(), static_cast<std::size_t>(firstRows) * rowBytes, false,
                         level.get(), levelBytes);
    }
    band.length = static_cast<uLong>(raw);
    band.bytes.Reserve(kHeadRoom + bound + kTailRoom);
    std::uint8_t* to = band.bytes.get() + kHeadRoom;
    const auto withZlib = [&] {
      if (firstRows == 0) {
        firstRows = std::min(pieceRows, y1 - y0);
        filter.Next(firstRows, piece.get());
      }
      ZlibStream z(last, to, bound);
      return DeflateBand(filter, z, piece.get(), pieceRows, firstRows, band);
    };
    bool done = false;
    if (!d.zlib) {
      if (firstRows == 0) {
        firstRows = std::min(pieceRows, y1 - y0);
        filter.Next(firstRows, piece.get());
      }
      IsalStream z(level.get(), levelBytes, d.histBits, last, to, bound);
      done = DeflateBand(filter, z, piece.get(), pieceRows, firstRows, band);
      if (!done) {
        // Any band igzip cannot take goes to zlib, from its first row again.
        filter.Restart(y0);
        firstRows = 0;
      }
    }
    if (!done) done = withZlib();
    band.failed = !done;
  } catch (const std::bad_alloc&) {
    band.failed = true;
  }
}

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

bool WriteChunk(Sink& sink, const char* type, const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[8];
  PutBe32(head, static_cast<std::uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  std::uint32_t crc = crc32_gzip_refl(0, head + 4, 4);  // zlib's crc32, with carry-less multiplies
  if (size > 0) crc = crc32_gzip_refl(crc, data, size);
  std::uint8_t tail[4];
  PutBe32(tail, static_cast<std::uint32_t>(crc));
  return sink.Write(head, 8) && (size == 0 || sink.Write(data, size)) && sink.Write(tail, 4);
}

template <class P>
void WriteImageData(Sink& sink, const P& picture, bool grey) {
  const int channels = (grey ? 1 : 3) + (picture.HasAlpha() ? 1 : 0);
  const std::size_t rowBytes =
      static_cast<std::size_t>(picture.Width()) * channels * (sizeof(typename P::Pixel) / 4) + 1;
  const int h = picture.Height();
  std::size_t rows = kBandBytes / rowBytes;
  if constexpr (std::is_same_v<P, Picture16>) rows = std::max(rows, kMinBandRows16);
  if (const int forced = gBandRowsForTesting.load(std::memory_order_relaxed); forced > 0) {
    rows = static_cast<std::size_t>(forced);
  }
  const int bandRows = static_cast<int>(std::clamp<std::size_t>(rows, 1, h));
  const int bands = (h + bandRows - 1) / bandRows;
  const bool indexed = bands >= 2 && static_cast<std::size_t>(bands) <= kMaxBands;
  std::vector<std::uint8_t> index;
  if (indexed) {
    index.assign(kBandHead + kBandEntry * static_cast<std::size_t>(bands), 0);
    index[0] = kBandVersion;
    index[1] = kBandFlags;
    PutBe32(&index[4], static_cast<std::uint32_t>(bandRows));
    PutBe32(&index[8], static_cast<std::uint32_t>(bands));
  }
  // Every thread of the pool takes the next band in order and compresses it;
  // whichever thread finishes the band next in line writes it, and the ones
  // after it that are done, while the others go on compressing. A thread is
  // at most a few bands a thread ahead of the writer, so little output waits
  // in memory, and no thread waits for the slowest band of a wave.
  const int workers = std::max(1, CurrentThreadCount());
  const int ahead = 4 * workers;
  std::vector<Band> results(static_cast<std::size_t>(bands));
  std::vector<char> done(static_cast<std::size_t>(bands), 0);
  std::mutex lock;
  int nextToWrite = 0;   // under lock
  bool writing = false;  // under lock: a thread is writing
  std::atomic<int> written{0};
  std::atomic<int> nextBand{0};
  std::atomic<int> failure{0};  // 1: no memory, 2: the sink failed
  uLong adler = 1;
  std::uint64_t streamAt = 2;  // after the zlib header
  const std::uint8_t zlibHeader[2] = {0x78, 0x01};
  // Writes band b (only one thread at a time, in order).
  const auto put = [&](int b) {
    Band& band = results[static_cast<std::size_t>(b)];
    if (band.failed) return 1;
    if (indexed) {
      std::uint8_t* entry = &index[kBandHead + kBandEntry * static_cast<std::size_t>(b)];
      PutBe32(entry, static_cast<std::uint32_t>(streamAt >> 32));
      PutBe32(entry + 4, static_cast<std::uint32_t>(streamAt));
      PutBe32(entry + 8, static_cast<std::uint32_t>(band.adler));
    }
    streamAt += band.size;
    adler =
        b == 0 ? band.adler : adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
    std::uint8_t* begin = band.bytes.get() + kHeadRoom;
    std::uint8_t* end = begin + band.size;
    if (b == 0) begin = std::copy_backward(zlibHeader, zlibHeader + 2, begin);
    if (b == bands - 1) {
      for (int k = 3; k >= 0; --k) *end++ = static_cast<std::uint8_t>(adler >> (8 * k));
    }
    const bool ok = WriteChunk(sink, "IDAT", begin, static_cast<std::size_t>(end - begin));
    band = Band{};
    return ok ? 0 : 2;
  };
  ParallelRows(0, workers, 1, [&](int from, int to) {
    for (int worker = from; worker < to; ++worker) {
      for (;;) {
        if (failure.load(std::memory_order_relaxed) != 0) return;
        const int b = nextBand.fetch_add(1);
        if (b >= bands) break;
        while (b - written.load() > ahead && failure.load(std::memory_order_relaxed) == 0) {
          std::this_thread::yield();
        }
        CompressBand(picture, channels, b * bandRows, std::min(h, (b + 1) * bandRows),
                     b == bands - 1, results[static_cast<std::size_t>(b)]);
        std::unique_lock<std::mutex> held(lock);
        done[static_cast<std::size_t>(b)] = 1;
        if (writing) continue;
        writing = true;
        while (nextToWrite < bands && done[static_cast<std::size_t>(nextToWrite)] != 0) {
          const int w = nextToWrite;
          held.unlock();
          const int failed = put(w);
          held.lock();
          if (failed != 0) {
            failure = failed;
            break;
          }
          nextToWrite = w + 1;
          written = nextToWrite;
        }
        writing = false;
      }
    }
  });
  if (failure == 1) Fail(kPng, msg::kSystemResources, "no memory to compress the image data");
  if (failure == 2) Fail(kPng, msg::kStreamWrite, "write failed");
  if (indexed && !WriteChunk(sink, kBandChunk, index.data(), index.size())) {
    Fail(kPng, msg::kStreamWrite, "write failed");
  }
  if (!WriteChunk(sink, "IEND", nullptr, 0)) Fail(kPng, msg::kStreamWrite, "write failed");
}

// ---------------------------------------------------------------------------
// Reading the bands of our own files on every core. Everything the index
// claims is checked against the file; on any doubt the caller reads the file
// serially with libpng, so a stale or hostile index costs at most a look.

struct IdatChunk {
  std::uint64_t fileAt;    // its data's offset in the file
  std::uint64_t streamAt;  // and in the zlib stream
  std::uint32_t length;
};

struct BandPlan {
  std::vector<IdatChunk> chunks;
  std::uint64_t streamLength = 0;
  std::uint32_t bandRows = 0;
  std::vector<std::uint64_t> starts;  // N + 1: the last is where the Adler-32 sum starts
  std::vector<std::uint32_t> adlers;
  bool walked = false;  // chunks and streamLength hold every IDAT chunk
};

// The most IDAT chunks a file is read through without libpng (libpng's own
// writer makes 8 KiB chunks: 8 GiB of them).
constexpr std::size_t kMaxChunks = std::size_t{1} << 20;

bool ReadBe32At(Source& source, std::uint64_t at, std::uint32_t& v) {
  std::uint8_t b[4];
  if (source.ReadAt(at, b, 4) != 4) return false;
  v = Be32(b);
  return true;
}

// Finds the IDAT chunks from the first one (whose data starts at `firstData`)
// and the band index right after them.
bool PlanBands(Source& source, std::uint64_t firstData, png_uint_32 height, BandPlan& plan) {
  std::uint64_t at = firstData - 8;
  std::uint8_t head[8];
  for (;;) {
    if (source.ReadAt(at, head, 8) != 8) return false;
    const std::uint32_t length = Be32(head);
    if (length > 0x7fffffffu) return false;
    if (std::memcmp(head + 4, "IDAT", 4) != 0) break;
    if (plan.chunks.size() >= kMaxChunks) return false;
    plan.chunks.push_back({at + 8, plan.streamLength, length});
    plan.streamLength += length;
    at += 12 + std::uint64_t{length};
    if (at > source.Size()) return false;
  }
  plan.walked = true;
  if (std::memcmp(head + 4, kBandChunk, 4) != 0 || plan.chunks.size() > kMaxBands) return false;
  const std::uint32_t length = Be32(head);
  if (length < kBandHead || length > kBandHead + kBandEntry * kMaxBands ||
      (length - kBandHead) % kBandEntry != 0) {
    return false;
  }
  std::vector<std::uint8_t> index(length + 4);
  std::uint32_t crc = 0;
  if (source.ReadAt(at + 8, index.data(), index.size()) != index.size()) return false;
  crc = static_cast<std::uint32_t>(crc32(crc32(0, head + 4, 4), index.data(), length));
  if (crc != Be32(&index[length])) return false;
  if (index[0] != kBandVersion || index[1] != kBandFlags || index[2] != 0 || index[3] != 0) {
    return false;
  }
  plan.bandRows = Be32(&index[4]);
  const std::uint32_t bands = Be32(&index[8]);
  if (plan.bandRows == 0 || bands < 2 || bands != (length - kBandHead) / kBandEntry ||
      (height + std::uint64_t{plan.bandRows} - 1) / plan.bandRows != bands ||
      plan.streamLength < 2 + 4) {
    return false;
  }
  for (std::uint32_t b = 0; b < bands; ++b) {
    const std::uint8_t* e = &index[kBandHead + kBandEntry * b];
    const std::uint64_t start = std::uint64_t{Be32(e)} << 32 | Be32(e + 4);
    const bool ordered = b == 0 ? start == 2 : start > plan.starts.back();
    if (!ordered || start >= plan.streamLength - 4) return false;
    plan.starts.push_back(start);
    plan.adlers.push_back(Be32(e + 8));
  }
  plan.starts.push_back(plan.streamLength - 4);
  return true;
}

// Copies the zlib stream's bytes [from, to) into `out`, checking the CRC of
// every IDAT chunk that starts inside [crcFrom, crcTo).
bool GatherStream(Source& source, const BandPlan& plan, std::uint64_t from, std::uint64_t to,
                  std::uint64_t crcFrom, std::uint64_t crcTo, std::uint8_t* out,
                  std::vector<std::uint8_t>& spare) {
  std::uint32_t crcRunning = 0;
  for (const IdatChunk& c : plan.chunks) {
    const std::uint64_t cEnd = c.streamAt + c.length;
    const bool checked = c.streamAt >= crcFrom && c.streamAt < crcTo;
    const std::uint64_t lo = std::max(from, c.streamAt), hi = std::min(to, cEnd);
    if (lo < hi) {
      const std::size_t n = static_cast<std::size_t>(hi - lo);
      if (source.ReadAt(c.fileAt + (lo - c.streamAt), out + (lo - from), n) != n) {
        return false;
      }
    }
    if (!checked) continue;
    const std::uint8_t type[4] = {'I', 'D', 'A', 'T'};
    std::uint32_t stored = 0;
    if (!ReadBe32At(source, c.fileAt + c.length, stored)) return false;
    // The chunk's data before the range and after it are read again in
    // pieces; what lies inside is in `out` already.
    const auto crcOfFile = [&](std::uint32_t crc, std::uint64_t a, std::uint64_t z) {
      spare.resize(std::size_t{64} << 10);
      while (a < z) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(z - a, spare.size()));
        if (source.ReadAt(c.fileAt + (a - c.streamAt), spare.data(), n) != n) return false;
        crc = crc32_gzip_refl(crc, spare.data(), n);
        a += n;
      }
      crcRunning = crc;
      return true;
    };
    std::uint32_t crc = crc32_gzip_refl(0, type, 4);
    if (lo < hi) {
      if (!crcOfFile(crc, c.streamAt, lo)) return false;
      crc = crc32_gzip_refl(crcRunning, out + (lo - from), hi - lo);
      if (!crcOfFile(crc, hi, cEnd)) return false;
    } else {
      if (!crcOfFile(crc, c.streamAt, cEnd)) return false;
    }
    crc = crcRunning;
    if (static_cast<std::uint32_t>(crc) != stored) return false;
  }
  return true;
}

SW_PNG_NO_COVERAGE int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

template <int kBpp>
SW_PNG_NO_COVERAGE void Unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev,
                                 std::size_t n) {
  switch (type) {
    case 1:
      for (std::size_t i = kBpp; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - kBpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      break;
    case 3:
      for (int i = 0; i < kBpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
      for (std::size_t i = kBpp; i < n; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - kBpp] + prev[i]) >> 1));
      }
      break;
    case 4:
      for (int i = 0; i < kBpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      for (std::size_t i = kBpp; i < n; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - kBpp], prev[i], prev[i - kBpp]));
      }
      break;
    default:
      break;
  }
}

void UnfilterRow(int bpp, std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev,
                 std::size_t n) {
  switch (bpp) {
    case 1:
      Unfilter<1>(type, row, prev, n);
      break;
    case 2:
      Unfilter<2>(type, row, prev, n);
      break;
    case 3:
      Unfilter<3>(type, row, prev, n);
      break;
    case 4:
      Unfilter<4>(type, row, prev, n);
      break;
    case 6:
      Unfilter<6>(type, row, prev, n);
      break;
    default:
      Unfilter<8>(type, row, prev, n);
      break;
  }
}

// One unfiltered PNG row into the picture's row, as libpng's transformations
// would give it (grey into R, G and B; no alpha: a filler of 0; 16 bits:
// little-endian words).
template <class P>
SW_PNG_NO_COVERAGE void UnpackRow(const std::uint8_t* in, int channels, int w,
                                  typename P::Pixel* out) {
  if constexpr (std::is_same_v<P, Picture16>) {
    if (channels <= 2) {
      for (int x = 0; x < w; ++x, in += 2 * channels) {
        const Colour16 v = static_cast<Colour16>(in[0] << 8 | in[1]);
        const Colour16 a = channels == 2 ? static_cast<Colour16>(in[2] << 8 | in[3]) : 0;
        out[x] = v | v << 16 | v << 32 | a << 48;
      }
      return;
    }
    for (int x = 0; x < w; ++x, in += 2 * channels) {
      Colour16 c = 0;
      for (int k = 0; k < channels; ++k) {
        c |= static_cast<Colour16>(in[2 * k] << 8 | in[2 * k + 1]) << (16 * k);
      }
      out[x] = c;
    }
  } else if (channels <= 2) {
    for (int x = 0; x < w; ++x, in += channels) {
      const Colour v = in[0];
      const Colour a = channels == 2 ? in[1] : 0;
      out[x] = v | v << 8 | v << 16 | a << 24;
    }
  } else if (channels == 4) {
    std::memcpy(out, in, static_cast<std::size_t>(w) * 4);
  } else {
    for (int x = 0; x < w; ++x, in += 3) {
      out[x] = static_cast<Colour>(in[0]) | static_cast<Colour>(in[1]) << 8 |
               static_cast<Colour>(in[2]) << 16;
    }
  }
}

// Inflates and unfilters band b into the picture; false on any mismatch with
// what the index claims. The Adler-32 of the band's rows goes to `adler`.
template <class P>
bool DecodeBand(Source& source, const BandPlan& plan, int b, int channels, P& picture,
                PageBuffer& buffer, uLong& adler) {
  const int bands = static_cast<int>(plan.starts.size()) - 1;
  const bool lastBand = b == bands - 1;
  const int bpp = channels * static_cast<int>(sizeof(typename P::Pixel) / 4);
  const int w = picture.Width();
  const std::size_t n = static_cast<std::size_t>(w) * bpp;
  const int y0 = b * static_cast<int>(plan.bandRows);
  const int y1 = std::min(picture.Height(), y0 + static_cast<int>(plan.bandRows));
  const std::uint64_t from = plan.starts[b], to = plan.starts[b + 1];
  // deflate never grows data by more than 5 bytes per 16 KiB stored block.
  const std::uint64_t raw = std::uint64_t{n + 1} * static_cast<std::uint64_t>(y1 - y0);
  if (to - from > raw + raw / 1024 + 1024) return false;
  const std::size_t inBytes = static_cast<std::size_t>(to - from);
  std::uint8_t* in = buffer.Reserve(inBytes);
  std::vector<std::uint8_t> spare;
  const std::uint64_t crcFrom = b == 0 ? 0 : from;
  const std::uint64_t crcTo = lastBand ? plan.streamLength : to;
  if (!GatherStream(source, plan, from, to, crcFrom, crcTo, in, spare)) return false;
  if (b == 0) {
    std::uint8_t h[2];
    const IdatChunk& c = plan.chunks.front();
    if (c.length < 2 || source.ReadAt(c.fileAt, h, 2) != 2) return false;
    if ((h[0] & 0x0F) != 8 || (h[0] >> 4) > 7 || (h[0] << 8 | h[1]) % 31 != 0 || (h[1] & 0x20)) {
      return false;
    }
  }
  // Inflated by igzip (about twice zlib's speed) a piece of rows at a time,
  // each piece unfiltered while it is in the cache.
  const std::size_t rowBytes = n + 1;
  const int pieceRows = static_cast<int>(std::max<std::size_t>(1, kPieceBytes / rowBytes));
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(pieceRows) * rowBytes);
  std::vector<std::uint8_t> above(rowBytes, 0);  // zeros above the picture's first row
  auto z = std::make_unique<inflate_state>();
  isal_inflate_init(z.get());
  z->crc_flag = ISAL_DEFLATE;
  z->next_in = in;
  z->avail_in = static_cast<std::uint32_t>(inBytes);
  bool ok = inBytes <= 0xffffffffu;
  std::uint32_t sum = 1;
  for (int y = y0; y < y1 && ok;) {
    const int rows = std::min(pieceRows, y1 - y);
    const std::size_t bytes = static_cast<std::size_t>(rows) * rowBytes;
    z->next_out = piece.data();
    z->avail_out = static_cast<std::uint32_t>(bytes);
    ok = isal_inflate(z.get()) == ISAL_DECOMP_OK && z->avail_out == 0;
    if (!ok) break;
    sum = isal_adler32(sum, piece.data(), bytes);
    const std::uint8_t* prev = above.data();
    for (int r = 0; r < rows && ok; ++r, ++y) {
      std::uint8_t* cur = piece.data() + static_cast<std::size_t>(r) * rowBytes;
      const std::uint8_t type = cur[0];
      ok = type <= 4 && (y > y0 || b == 0 || type <= 1);
      if (!ok) break;
      UnfilterRow(bpp, type, cur + 1, prev + 1, n);
      UnpackRow<P>(cur + 1, channels, w, picture.Row(y));
      prev = cur;
    }
    if (ok) std::memcpy(above.data(), prev, rowBytes);
  }
  if (ok) {
    // What is left must hold no more bytes: the band's flush (a band's end
    // on a byte boundary, not the last block), or the stream's end.
    std::uint8_t extra = 0;
    z->next_out = &extra;
    z->avail_out = 1;
    ok = isal_inflate(z.get()) == ISAL_DECOMP_OK && z->avail_out == 1 && z->avail_in == 0 &&
         z->tmp_in_size == 0;
    if (lastBand) {
      ok = ok && (z->block_state == ISAL_BLOCK_FINISH || z->block_state == ISAL_BLOCK_INPUT_DONE) &&
           z->read_in_length < 8;
    } else {
      // Waiting for the next block's header with no bit of it read: igzip
      // then says either.
      ok = ok && (z->block_state == ISAL_BLOCK_NEW_HDR || z->block_state == ISAL_BLOCK_HDR) &&
           z->bfinal == 0 && z->read_in_length == 0;
    }
  }
  adler = sum;
  return ok && adler == plan.adlers[b];
}

// The zlib stream's bytes after its 2-byte header and before its Adler-32,
// in order, a piece at a time, each IDAT chunk's CRC checked as its end is
// passed; the header and the sum are kept aside.
class StreamFeed {
 public:
  StreamFeed(Source& source, const BandPlan& plan) : source_(source), plan_(plan) {}
  // Up to `cap` bytes into `to` (0 at the end); false when a read or a CRC fails.
  bool Next(std::uint8_t* to, std::size_t cap, std::size_t& got) {
    got = 0;
    const std::uint64_t lo = 2, hi = plan_.streamLength - 4;
    while (chunk_ < plan_.chunks.size()) {
      const IdatChunk& c = plan_.chunks[chunk_];
      if (at_ == c.length) {
        std::uint32_t stored = 0;
        if (!ReadBe32At(source_, c.fileAt + c.length, stored) || stored != crc_) return false;
        ++chunk_;
        at_ = 0;
        crc_ = crc32_gzip_refl(0, reinterpret_cast<const std::uint8_t*>("IDAT"), 4);
        continue;
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cap, c.length - at_));
      if (source_.ReadAt(c.fileAt + at_, to, n) != n) return false;
      crc_ = crc32_gzip_refl(crc_, to, n);
      const std::uint64_t s0 = c.streamAt + at_, s1 = s0 + n;
      at_ += n;
      for (std::uint64_t i = s0; i < std::min<std::uint64_t>(s1, lo); ++i) head[i] = to[i - s0];
      for (std::uint64_t i = std::max(s0, hi); i < s1; ++i) tail[i - hi] = to[i - s0];
      const std::uint64_t a = std::max(s0, lo), b = std::min(s1, hi);
      if (a < b) {
        got = static_cast<std::size_t>(b - a);
        if (a > s0) std::memmove(to, to + (a - s0), got);
        return true;
      }
    }
    return true;
  }
  std::uint8_t head[2] = {};
  std::uint8_t tail[4] = {};

 private:
  Source& source_;
  const BandPlan& plan_;
  std::size_t chunk_ = 0;
  std::uint64_t at_ = 0;
  std::uint32_t crc_ = crc32_gzip_refl(0, reinterpret_cast<const std::uint8_t*>("IDAT"), 4);
};

// Any file's image data as one zlib stream, inflated by igzip (about twice
// zlib's speed) on this thread, read from the file a piece at a time; false on
// anything unusual, for libpng to read the file instead.
template <class P>
bool DecodeStream(Source& source, const BandPlan& plan, int channels, P& picture) {
  const int bpp = channels * static_cast<int>(sizeof(typename P::Pixel) / 4);
  const int w = picture.Width(), h = picture.Height();
  const std::size_t n = static_cast<std::size_t>(w) * bpp;
  const std::size_t rowBytes = n + 1;
  const std::uint64_t raw = std::uint64_t{rowBytes} * static_cast<std::uint64_t>(h);
  if (plan.streamLength < 2 + 4 || plan.streamLength - 6 > raw + raw / 1024 + 1024) return false;
  const int pieceRows = static_cast<int>(std::max<std::size_t>(1, kPieceBytes / rowBytes));
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(pieceRows) * rowBytes);
  std::vector<std::uint8_t> above(rowBytes, 0);
  std::vector<std::uint8_t> input(kPieceBytes);
  StreamFeed feed(source, plan);
  auto z = std::make_unique<inflate_state>();
  isal_inflate_init(z.get());
  z->crc_flag = ISAL_DEFLATE;
  z->avail_in = 0;
  bool ended = false;  // the feed has no more bytes
  // Inflates into [next_out, + avail_out) until it is full or the stream ends.
  const auto inflate = [&] {
    for (;;) {
      if (z->avail_in == 0 && !ended) {
        std::size_t got = 0;
        if (!feed.Next(input.data(), input.size(), got)) return false;
        ended = got == 0;
        z->next_in = input.data();
        z->avail_in = static_cast<std::uint32_t>(got);
      }
      const std::uint32_t in = z->avail_in, out = z->avail_out;
      if (isal_inflate(z.get()) != ISAL_DECOMP_OK) return false;
      if (z->avail_out == 0) return true;
      const bool done = z->block_state == ISAL_BLOCK_FINISH;
      if (done || (ended && z->avail_in == in && z->avail_out == out)) return true;
    }
  };
  std::uint32_t sum = 1;
  for (int y = 0; y < h;) {
    const int rows = std::min(pieceRows, h - y);
    const std::size_t bytes = static_cast<std::size_t>(rows) * rowBytes;
    z->next_out = piece.data();
    z->avail_out = static_cast<std::uint32_t>(bytes);
    if (!inflate() || z->avail_out != 0) return false;
    sum = isal_adler32(sum, piece.data(), bytes);
    const std::uint8_t* prev = above.data();
    for (int r = 0; r < rows; ++r, ++y) {
      std::uint8_t* cur = piece.data() + static_cast<std::size_t>(r) * rowBytes;
      if (cur[0] > 4) return false;
      UnfilterRow(bpp, cur[0], cur + 1, prev + 1, n);
      UnpackRow<P>(cur + 1, channels, w, picture.Row(y));
      prev = cur;
    }
    std::memcpy(above.data(), prev, rowBytes);
  }
  // The stream must end here, with nothing after it but its sum.
  std::uint8_t extra = 0;
  z->next_out = &extra;
  z->avail_out = 1;
  if (!inflate() || z->avail_out != 1 || z->block_state != ISAL_BLOCK_FINISH) return false;
  if (z->avail_in != 0 || z->tmp_in_size != 0 || z->read_in_length >= 8) return false;
  std::size_t got = 0;
  if (!ended && (!feed.Next(input.data(), input.size(), got) || got != 0)) return false;
  const std::uint8_t* hd = feed.head;
  if ((hd[0] & 0x0F) != 8 || (hd[0] >> 4) > 7 || (hd[0] << 8 | hd[1]) % 31 != 0 || (hd[1] & 0x20)) {
    return false;
  }
  return Be32(feed.tail) == sum;
}

// Reads our own banded file on every core. False (with nothing to undo: the
// caller's libpng read overwrites every row) when the file is not one or
// anything in it disagrees with its index.
std::atomic<PngReadPath> gLastReadPath{PngReadPath::kLibpng};

template <class P>
bool DecodeBands(Source& source, const PngState& s, P& picture) {
  // Grey with tRNS (alpha from a key colour) is libpng's to read.
  const bool ours =
      !s.interlaced && (s.bitDepth == 8 || s.bitDepth == 16) &&
      (((s.colourType == PNG_COLOR_TYPE_RGB || s.colourType == PNG_COLOR_TYPE_GRAY) && !s.alpha) ||
       s.colourType == PNG_COLOR_TYPE_RGB_ALPHA || s.colourType == PNG_COLOR_TYPE_GRAY_ALPHA);
  if (!ours || source.Tell() < 8 + 25 + 8) return false;  // signature, IHDR, IDAT head
  const bool grey = (s.colourType & PNG_COLOR_MASK_COLOR) == 0;
  const int channels = (grey ? 1 : 3) + (s.alpha ? 1 : 0);
  BandPlan plan;
  if (!PlanBands(source, source.Tell(), s.height, plan)) {
    BandPlan one;
    one.chunks = std::move(plan.chunks);
    one.streamLength = plan.streamLength;
    one.walked = plan.walked;
    if (!one.walked || !DecodeStream(source, one, channels, picture)) return false;
    gLastReadPath = PngReadPath::kOneStream;
    return true;
  }
  const int bands = static_cast<int>(plan.adlers.size());
  std::vector<uLong> adlers(static_cast<std::size_t>(bands), 1);
  std::atomic<bool> failed{false};
  ParallelRows(0, bands, 1, [&](int from, int to) {
    PageBuffer buffer;  // the compressed band, kept for the next band
    for (int b = from; b < to && !failed.load(std::memory_order_relaxed); ++b) {
      if (!DecodeBand(source, plan, b, channels, picture, buffer, adlers[b])) failed = true;
    }
  });
  if (failed) return false;
  // The stream's own sum: the bands' sums joined must give it.
  const std::size_t rowBytes =
      static_cast<std::size_t>(picture.Width()) * channels * (sizeof(typename P::Pixel) / 4) + 1;
  uLong adler = adlers[0];
  for (int b = 1; b < bands; ++b) {
    const int rows = std::min<int>(static_cast<int>(plan.bandRows),
                                   picture.Height() - b * static_cast<int>(plan.bandRows));
    adler = adler32_combine(adler, adlers[b], static_cast<z_off_t>(rowBytes * rows));
  }
  std::uint8_t bytes[4];
  std::vector<std::uint8_t> spare;
  if (!GatherStream(source, plan, plan.streamLength - 4, plan.streamLength, 0, 0, bytes, spare)) {
    return false;
  }
  if (Be32(bytes) != static_cast<std::uint32_t>(adler)) return false;
  gLastReadPath = PngReadPath::kBands;
  return true;
}

}  // namespace

void DecodePng(Source& source, const ReadOptions& options, PictureFile& out) {
  PngState s;
  s.source = &source;
  // No chunk may need more than the file holds (a compressed ICC profile
  // rarely inflates past a few MiB, hence the floor).
  constexpr std::uint64_t kChunkFloor = std::uint64_t{16} << 20;
  s.chunkLimit = static_cast<png_alloc_size_t>(
      std::min<std::uint64_t>(std::max(source.Size(), kChunkFloor), 0x7fffffff));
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
  // deflate shrinks data at most 1032 times: what is left of the file must be
  // able to hold the pixels before anything of their size is allocated.
  const std::uint64_t channels = png_get_channels(png, info);
  const std::uint64_t pixelBytes =
      (std::uint64_t{s.width} * channels * static_cast<std::uint64_t>(s.bitDepth) + 7) / 8 *
      s.height;
  const std::uint64_t left = source.Size() - std::min(source.Size(), source.Tell());
  if (pixelBytes / 1032 > left + 64) {
    Fail(kPng, msg::kStreamRead,
         "file cut short: " + std::to_string(left) + " bytes of image data cannot hold " +
             std::to_string(s.width) + " x " + std::to_string(s.height) + " pixels");
  }
  if (s.icc != nullptr && s.iccLength > 0) out.iccProfile.assign(s.icc, s.icc + s.iccLength);
  out.layout.grey = (s.colourType & PNG_COLOR_MASK_COLOR) == 0;
  const auto read = [&](auto& picture) {
    Allocate(picture, kPng, static_cast<int>(s.width), static_cast<int>(s.height));
    picture.SetHasAlpha(s.alpha);
    gLastReadPath = PngReadPath::kLibpng;
    if (!DecodeBands(source, s, picture)) ReadRows(png, info, s, picture);
    out.picture = std::move(picture);
  };
  if (s.bitDepth == 16) {
    Picture16 picture;
    read(picture);
  } else {
    Picture picture;
    read(picture);
  }
}

PngReadPath LastPngReadPathForTesting() {
  return gLastReadPath.load();
}

void SetPngBandRowsForTesting(int rows) {
  gBandRowsForTesting.store(rows, std::memory_order_relaxed);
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
  job.grey = WritesGrey(picture, options);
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
  std::visit([&](auto* p) { WriteImageData(sink, *p, job.grey); }, picture);
  return profileKept;
}

}  // namespace sw::codec
