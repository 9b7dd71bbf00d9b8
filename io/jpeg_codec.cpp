// JPEG through libjpeg-turbo: baseline and progressive, grey, YCbCr/RGB, CMYK
// and YCCK. Pictures come out upright: the EXIF orientation (1..8) is applied
// while the rows are decoded, so a rotated photo needs no second picture.
// CMYK follows Adobe's convention where the Adobe marker says so (the values
// stored inverted, as Photoshop writes them); R = (255 - C)(255 - K) / 255,
// rounded, and likewise G from M and B from Y. The APP2 ICC profile is kept.
//
// A grey file is recorded as grey.
//
// Writing: baseline, 4:2:0, the quality asked for, the ICC profile in APP2;
// one grey component when the options ask for grey and the picture is.
#include <stdio.h>  // jpeglib.h needs FILE and size_t declared first
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/messages.h"
#include "io/codec.h"

namespace sw::codec {
namespace {

constexpr PictureFormat kJpeg = PictureFormat::kJpeg;
constexpr std::size_t kInputBuffer = std::size_t{64} << 10;
// Each scan of a progressive file is a pass over every block, so scans are
// the work per pixel: a small file of many scans decodes for minutes. Real
// progressive files have about 10 (libjpeg's own progression: 10 for colour,
// 6 for grey; a full successive-approximation script about 30); no camera or
// encoder writes more than this.
constexpr int kMaxScans = 48;

// Plain data shared by the callbacks and the trampolines; no destructors.
struct JpegState {
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool cutShort;
  bool tooManyScans;
  bool writeFailed;
  // Reading.
  jpeg_decompress_struct d;
  bool created;
  jpeg_source_mgr src;
  Source* source;
  bool wholeGiven;
  JOCTET* input;
  JOCTET* icc;
  unsigned int iccLength;
  // Decoded rows go through `scratch` (or straight into the picture when
  // `direct`) and are placed by PlaceRow.
  std::uint8_t* scratch;
  bool direct;
  bool cmyk;
  bool adobe;
  int orientation;
  Colour* pixels;
  int outWidth;
  int outHeight;
  // Writing.
  jpeg_compress_struct c;
  jpeg_destination_mgr dest;
  Sink* sink;
  JOCTET* output;
  const void* picture;
  bool sixteen;
  bool grey;
  int quality;
  const std::vector<std::uint8_t>* profile;
};

JpegState* StateOf(j_common_ptr cinfo) {
  return static_cast<JpegState*>(cinfo->client_data);
}

void OnErrorExit(j_common_ptr cinfo) {
  JpegState* s = StateOf(cinfo);
  if (s->message[0] == '\0') (*cinfo->err->format_message)(cinfo, s->message);
  std::longjmp(s->jump, 1);
}
void OnOutputMessage(j_common_ptr) {}  // warnings are never printed
void OnEmitMessage(j_common_ptr, int) {}

void OnProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    StateOf(cinfo)->tooManyScans = true;
    std::snprintf(StateOf(cinfo)->message, JMSG_LENGTH_MAX,
                  "more than %d progressive scans (real files have about 10)", kMaxScans);
    std::longjmp(StateOf(cinfo)->jump, 1);
  }
}

void OnInitSource(j_decompress_ptr) {}
void OnTermSource(j_decompress_ptr) {}

boolean OnFillInput(j_decompress_ptr d) {
  JpegState* s = StateOf(reinterpret_cast<j_common_ptr>(d));
  std::size_t got = 0;
  if (s->source->Data() != nullptr) {
    if (!s->wholeGiven) {
      s->wholeGiven = true;
      s->src.next_input_byte = s->source->Data();
      got = static_cast<std::size_t>(s->source->Size());
    }
  } else {
    got = s->source->Read(s->input, kInputBuffer);
    s->src.next_input_byte = s->input;
  }
  if (got == 0) {
    s->cutShort = true;
    std::snprintf(s->message, JMSG_LENGTH_MAX, "file cut short");
    std::longjmp(s->jump, 1);
  }
  s->src.bytes_in_buffer = got;
  return TRUE;
}

void OnSkipInput(j_decompress_ptr d, long count) {
  JpegState* s = StateOf(reinterpret_cast<j_common_ptr>(d));
  while (count > static_cast<long>(s->src.bytes_in_buffer)) {
    count -= static_cast<long>(s->src.bytes_in_buffer);
    s->src.bytes_in_buffer = 0;
    OnFillInput(d);
  }
  if (count > 0) {
    s->src.next_input_byte += count;
    s->src.bytes_in_buffer -= static_cast<std::size_t>(count);
  }
}

void OnInitDestination(j_compress_ptr c) {
  JpegState* s = StateOf(reinterpret_cast<j_common_ptr>(c));
  s->dest.next_output_byte = s->output;
  s->dest.free_in_buffer = kInputBuffer;
}

boolean OnEmptyOutput(j_compress_ptr c) {
  JpegState* s = StateOf(reinterpret_cast<j_common_ptr>(c));
  if (!s->sink->Write(s->output, kInputBuffer)) {
    s->writeFailed = true;
    std::snprintf(s->message, JMSG_LENGTH_MAX, "write failed");
    std::longjmp(s->jump, 1);
  }
  OnInitDestination(c);
  return TRUE;
}

void OnTermDestination(j_compress_ptr c) {
  JpegState* s = StateOf(reinterpret_cast<j_common_ptr>(c));
  const std::size_t n = kInputBuffer - s->dest.free_in_buffer;
  if (n > 0 && !s->sink->Write(s->output, n)) {
    s->writeFailed = true;
    std::snprintf(s->message, JMSG_LENGTH_MAX, "write failed");
    std::longjmp(s->jump, 1);
  }
}

void SetUpErrors(JpegState* s, j_common_ptr cinfo) {
  jpeg_std_error(&s->err);
  s->err.error_exit = OnErrorExit;
  s->err.output_message = OnOutputMessage;
  s->err.emit_message = OnEmitMessage;
  cinfo->err = &s->err;
  cinfo->client_data = s;
}

// The trampoline: runs `step` with the error jump set; false when libjpeg
// (or a callback) jumped. No C++ object with a destructor lives in this frame
// or in any step.
bool Protected(JpegState* s, void (*step)(JpegState*)) {
  if (setjmp(s->jump)) return false;
  step(s);
  return true;
}

void ReadHeaderStep(JpegState* s) {
  SetUpErrors(s, reinterpret_cast<j_common_ptr>(&s->d));
  jpeg_create_decompress(&s->d);
  s->created = true;
  s->progress.progress_monitor = OnProgress;
  s->d.progress = &s->progress;
  s->src.init_source = OnInitSource;
  s->src.fill_input_buffer = OnFillInput;
  s->src.skip_input_data = OnSkipInput;
  s->src.resync_to_restart = jpeg_resync_to_restart;
  s->src.term_source = OnTermSource;
  s->src.bytes_in_buffer = 0;
  s->src.next_input_byte = nullptr;
  s->d.src = &s->src;
  jpeg_save_markers(&s->d, JPEG_APP0 + 1, 0xFFFF);  // EXIF
  jpeg_save_markers(&s->d, JPEG_APP0 + 2, 0xFFFF);  // ICC
  jpeg_read_header(&s->d, TRUE);
  if (!jpeg_read_icc_profile(&s->d, &s->icc, &s->iccLength)) {
    s->icc = nullptr;
    s->iccLength = 0;
  }
  s->cmyk = s->d.jpeg_color_space == JCS_CMYK || s->d.jpeg_color_space == JCS_YCCK;
  s->adobe = s->d.saw_Adobe_marker != 0;
  s->d.out_color_space = s->cmyk ? JCS_CMYK : JCS_EXT_RGBX;
  jpeg_calc_output_dimensions(&s->d);
}

std::uint32_t Mul255(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// Where stored pixel (x, y) of a w x h image lands for each EXIF orientation.
void Place(JpegState* s, const Colour* row, int y) {
  const int w = static_cast<int>(s->d.output_width);
  const int h = static_cast<int>(s->d.output_height);
  const int ow = s->outWidth;
  Colour* p = s->pixels;
  const auto at = [&](int x, int yy) -> Colour& {
    return p[static_cast<std::size_t>(yy) * ow + x];
  };
  switch (s->orientation) {
    case 2:
      for (int x = 0; x < w; ++x) at(w - 1 - x, y) = row[x];
      break;
    case 3:
      for (int x = 0; x < w; ++x) at(w - 1 - x, h - 1 - y) = row[x];
      break;
    case 4:
      std::memcpy(&at(0, h - 1 - y), row, static_cast<std::size_t>(w) * 4);
      break;
    case 5:
      for (int x = 0; x < w; ++x) at(y, x) = row[x];
      break;
    case 6:
      for (int x = 0; x < w; ++x) at(h - 1 - y, x) = row[x];
      break;
    case 7:
      for (int x = 0; x < w; ++x) at(h - 1 - y, w - 1 - x) = row[x];
      break;
    case 8:
      for (int x = 0; x < w; ++x) at(y, w - 1 - x) = row[x];
      break;
    default:
      std::memcpy(&at(0, y), row, static_cast<std::size_t>(w) * 4);
      break;
  }
}

void ReadImageStep(JpegState* s) {
  jpeg_start_decompress(&s->d);
  const int w = static_cast<int>(s->d.output_width);
  auto* rgb = reinterpret_cast<Colour*>(s->scratch + static_cast<std::size_t>(w) * 4);
  while (s->d.output_scanline < s->d.output_height) {
    const int y = static_cast<int>(s->d.output_scanline);
    JSAMPROW to = s->direct
                      ? reinterpret_cast<JSAMPROW>(s->pixels + static_cast<std::size_t>(y) * w)
                      : s->scratch;
    if (jpeg_read_scanlines(&s->d, &to, 1) != 1) continue;
    Colour* row = s->direct ? reinterpret_cast<Colour*>(to) : rgb;
    if (s->cmyk) {
      for (int x = 0; x < w; ++x) {
        std::uint32_t c = to[4 * x], m = to[4 * x + 1], yy = to[4 * x + 2], k = to[4 * x + 3];
        if (!s->adobe) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
        row[x] = Mul255(c, k) | Mul255(m, k) << 8 | Mul255(yy, k) << 16;
      }
    } else {
      const Colour* from = reinterpret_cast<const Colour*>(to);
      for (int x = 0; x < w; ++x) row[x] = from[x] & 0x00FFFFFFu;  // no alpha: 0
    }
    if (!s->direct) Place(s, row, y);
  }
  jpeg_finish_decompress(&s->d);
}

// The EXIF orientation (1..8) in an APP1 marker; 1 when there is none.
int ExifOrientation(jpeg_decompress_struct& d) {
  for (jpeg_saved_marker_ptr m = d.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 14) continue;
    const std::uint8_t* p = m->data;
    if (std::memcmp(p, "Exif\0\0", 6) != 0) continue;
    const std::uint8_t* t = p + 6;
    const std::size_t n = m->data_length - 6;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M')) return 1;
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
      return little ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1];
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
      return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    const std::uint32_t ifd = u32(4);
    if (ifd > n || n - ifd < 2) return 1;
    const std::uint32_t count = u16(ifd);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t e = ifd + 2 + std::size_t{12} * i;
      if (e + 12 > n) break;
      if (u16(e) == 0x0112 && u16(e + 2) == 3) {
        const std::uint32_t v = u16(e + 8);
        return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
      }
    }
    return 1;
  }
  return 1;
}

struct DecompressGuard {
  JpegState* s;
  ~DecompressGuard() {
    if (s->created) jpeg_destroy_decompress(&s->d);
    std::free(s->icc);
  }
};

void WriteStep(JpegState* s) {
  SetUpErrors(s, reinterpret_cast<j_common_ptr>(&s->c));
  jpeg_create_compress(&s->c);
  s->created = true;
  s->dest.init_destination = OnInitDestination;
  s->dest.empty_output_buffer = OnEmptyOutput;
  s->dest.term_destination = OnTermDestination;
  s->c.dest = &s->dest;
  const auto* p8 = static_cast<const Picture*>(s->picture);
  const auto* p16 = static_cast<const Picture16*>(s->picture);
  const int w = s->sixteen ? p16->Width() : p8->Width();
  const int h = s->sixteen ? p16->Height() : p8->Height();
  s->c.image_width = static_cast<JDIMENSION>(w);
  s->c.image_height = static_cast<JDIMENSION>(h);
  s->c.input_components = s->grey ? 1 : 4;
  s->c.in_color_space = s->grey ? JCS_GRAYSCALE : JCS_EXT_RGBX;
  jpeg_set_defaults(&s->c);
  jpeg_set_quality(&s->c, s->quality, TRUE);
  jpeg_start_compress(&s->c, TRUE);
  if (!s->profile->empty()) {
    jpeg_write_icc_profile(&s->c, s->profile->data(),
                           static_cast<unsigned int>(s->profile->size()));
  }
  for (int y = 0; y < h; ++y) {
    JSAMPROW row;
    if (s->grey) {
      // The red channel of each pixel (all three are equal).
      if (s->sixteen) {
        const Colour16* from = p16->Row(y);
        for (int x = 0; x < w; ++x)
          s->scratch[x] = static_cast<JSAMPLE>(To8(static_cast<std::uint32_t>(from[x] & 0xFFFF)));
      } else {
        const Colour* from = p8->Row(y);
        for (int x = 0; x < w; ++x) s->scratch[x] = static_cast<JSAMPLE>(from[x]);
      }
      row = s->scratch;
    } else if (s->sixteen) {
      auto* to = reinterpret_cast<Colour*>(s->scratch);
      const Colour16* from = p16->Row(y);
      for (int x = 0; x < w; ++x) to[x] = To8(from[x]);
      row = s->scratch;
    } else {
      row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(p8->Row(y)));
    }
    jpeg_write_scanlines(&s->c, &row, 1);
  }
  jpeg_finish_compress(&s->c);
}

struct CompressGuard {
  JpegState* s;
  ~CompressGuard() {
    if (s->created) jpeg_destroy_compress(&s->c);
  }
};

}  // namespace

void DecodeJpeg(Source& source, const ReadOptions& options, PictureFile& out) {
  // Zeroed plain data: the library structures are C structs.
  const auto state = std::make_unique<JpegState>();
  JpegState* s = state.get();
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  std::vector<JOCTET> input(source.Data() != nullptr ? 0 : kInputBuffer);
  s->source = &source;
  s->input = input.data();
  DecompressGuard guard{s};
  if (!Protected(s, ReadHeaderStep)) {
    Fail(kJpeg, s->cutShort ? msg::kStreamRead : msg::kInvalidBitmap, s->message);
  }
  const auto w = s->d.output_width;
  const auto h = s->d.output_height;
  CheckSize(kJpeg, w, h, options);
  if (s->icc != nullptr) out.iccProfile.assign(s->icc, s->icc + s->iccLength);
  out.layout.grey = s->d.jpeg_color_space == JCS_GRAYSCALE;
  s->orientation = ExifOrientation(s->d);
  const bool transposed = s->orientation >= 5;
  s->outWidth = static_cast<int>(transposed ? h : w);
  s->outHeight = static_cast<int>(transposed ? w : h);
  Picture picture;
  Allocate(picture, kJpeg, s->outWidth, s->outHeight);
  s->pixels = picture.Pixels();
  s->direct = s->orientation == 1 && !s->cmyk;
  // One decoded row and one converted row.
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(w) * 8);
  s->scratch = scratch.data();
  if (!Protected(s, ReadImageStep)) {
    Fail(kJpeg, s->tooManyScans ? msg::kInvalidBitmap : msg::kStreamRead, s->message);
  }
  out.picture = std::move(picture);
}

void EncodeJpeg(Sink& sink, PictureRef picture, const WriteOptions& options) {
  const auto state = std::make_unique<JpegState>();
  JpegState* s = state.get();
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->sixteen = std::holds_alternative<const Picture16*>(picture);
  s->grey = WritesGrey(picture, options);
  s->picture = std::visit([](auto* p) { return static_cast<const void*>(p); }, picture);
  const int w = std::visit([](auto* p) { return p->Width(); }, picture);
  std::vector<JOCTET> output(kInputBuffer);
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(w) * 4);
  s->output = output.data();
  s->scratch = scratch.data();
  s->sink = &sink;
  s->quality = options.jpegQuality < 1 ? 1 : options.jpegQuality > 100 ? 100 : options.jpegQuality;
  s->profile = &options.iccProfile;
  CompressGuard guard{s};
  if (!Protected(s, WriteStep)) {
    Fail(kJpeg, msg::kStreamWrite, s->message);
  }
}

}  // namespace sw::codec
