// PNG through libpng. Every colour type and depth is read: palette, grey
// (1..16 bits) and tRNS expand to RGB(A); 16-bit files give Picture16, all
// others Picture; Adam7 is deinterlaced straight into the picture's rows.
// gAMA, cHRM and sRGB are not applied (the pixels are taken as stored, as
// most tools do); iCCP is kept.
//
// Writing: 8 or 16 bits as the picture is, RGB or RGBA as its alpha flag.
// zlib level 2 with the Sub, Up and Average filters chosen per row: on photos
// and renders that gives files a few percent larger than zlib's default level
// with all filters, in a third of the time.
#include <png.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/messages.h"
#include "io/codec.h"

namespace sw::codec {
namespace {

constexpr PictureFormat kPng = PictureFormat::kPng;

struct WriteJob {
  const void* picture = nullptr;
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

template <class P>
void WriteRowsStep(png_structp png, const P& picture) {
  for (int y = 0; y < picture.Height(); ++y) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(picture.Row(y)));
  }
}

void WriteStep(png_structp png, png_infop info, PngState* s) {
  const WriteJob* job = s->job;
  png_set_write_fn(png, s, OnWrite, OnFlush);
  png_set_benign_errors(png, 1);  // an ICC profile libpng dislikes is left out, not fatal
  const bool alpha = job->sixteen ? static_cast<const Picture16*>(job->picture)->HasAlpha()
                                  : static_cast<const Picture*>(job->picture)->HasAlpha();
  const int w = job->sixteen ? static_cast<const Picture16*>(job->picture)->Width()
                             : static_cast<const Picture*>(job->picture)->Width();
  const int h = job->sixteen ? static_cast<const Picture16*>(job->picture)->Height()
                             : static_cast<const Picture*>(job->picture)->Height();
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h),
               job->sixteen ? 16 : 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!job->icc->empty()) {
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, job->icc->data(),
                 static_cast<png_uint_32>(job->icc->size()));
  }
  png_set_compression_level(png, 2);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG);
  png_write_info(png, info);
  if (job->sixteen) png_set_swap(png);
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // strips our unused alpha channel
  if (job->sixteen) {
    WriteRowsStep(png, *static_cast<const Picture16*>(job->picture));
  } else {
    WriteRowsStep(png, *static_cast<const Picture*>(job->picture));
  }
  png_write_end(png, info);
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

void EncodePng(Sink& sink, PictureRef picture, const WriteOptions& options) {
  PngState s;
  s.sink = &sink;
  WriteJob job;
  job.sixteen = std::holds_alternative<const Picture16*>(picture);
  job.picture = std::visit([](auto* p) { return static_cast<const void*>(p); }, picture);
  job.icc = &options.iccProfile;
  s.job = &job;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (png == nullptr) Fail(kPng, msg::kSystemResources, "no memory for the encoder");
  png_infop info = png_create_info_struct(png);
  WriteGuard guard{png, info};
  if (info == nullptr) Fail(kPng, msg::kSystemResources, "no memory for the encoder");
  if (!Protected(png, info, &s, WriteStep)) {
    Fail(kPng, msg::kStreamWrite, s.message);
  }
}

}  // namespace sw::codec
