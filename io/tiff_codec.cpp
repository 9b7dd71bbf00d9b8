// TIFF through libtiff (the first image of the file).
//
// Read directly, at the file's depth: 8- and 16-bit unsigned samples, grey
// (min-is-black or min-is-white) or RGB, each with or without alpha, in strips
// or tiles, interleaved, with any compression libtiff has (none, LZW,
// Deflate, PackBits, ...). Associated (premultiplied) alpha is divided out.
// Everything else libtiff can turn into 8-bit RGBA (palette, 1/2/4-bit grey,
// YCbCr, CMYK, separate planes at 8 bits) goes through its RGBA reader, into
// the picture's own memory; other sample sizes are refused with a reason.
//
// Writing: 8 or 16 bits as the picture is, RGB or RGBA (unassociated alpha),
// Deflate (level 1) with the horizontal predictor, the ICC profile in its tag.
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/messages.h"
#include "io/codec.h"

namespace sw::codec {
namespace {

constexpr PictureFormat kTiff = PictureFormat::kTiff;
// No single block libtiff allocates for us (a strip's compressed bytes, a
// tile) may exceed this: a header cannot ask for more.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t{1} << 30;
constexpr std::uint64_t kMaxTileBytes = std::uint64_t{64} << 20;

// The client I/O for reading: a Source with a position.
struct ReadClient {
  Source* source = nullptr;
  std::uint64_t pos = 0;
  bool cutShort = false;
  std::string error;
};

// The client I/O for writing: a seekable descriptor, or memory.
struct WriteClient {
  int fd = -1;
  std::vector<std::uint8_t> memory;
  std::uint64_t pos = 0;
  std::uint64_t size = 0;
  bool failed = false;
  std::string error;
};

int OnError(TIFF*, void* user, const char* module, const char* format, va_list ap) {
  auto* error = static_cast<std::string*>(user);
  if (error->empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, ap);
    *error = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
  }
  return 1;  // handled: libtiff prints nothing
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;  // never printed
}

tmsize_t ReadProc(thandle_t h, void* to, tmsize_t n) {
  auto* c = static_cast<ReadClient*>(h);
  const std::size_t got = c->source->ReadAt(c->pos, to, static_cast<std::size_t>(n));
  c->pos += got;
  if (got < static_cast<std::size_t>(n)) c->cutShort = true;
  return static_cast<tmsize_t>(got);
}
tmsize_t NoWrite(thandle_t, void*, tmsize_t) {
  return -1;
}
toff_t ReadSeek(thandle_t h, toff_t off, int whence) {
  auto* c = static_cast<ReadClient*>(h);
  const std::uint64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? c->pos
                                                  : c->source->Size();
  c->pos = base + off;
  return c->pos;
}
int NoClose(thandle_t) {
  return 0;
}
toff_t ReadSize(thandle_t h) {
  return static_cast<ReadClient*>(h)->source->Size();
}
int NoMap(thandle_t, void**, toff_t*) {
  return 0;
}
void NoUnmap(thandle_t, void*, toff_t) {}

tmsize_t WriteProc(thandle_t h, void* from, tmsize_t n) {
  auto* c = static_cast<WriteClient*>(h);
  const auto bytes = static_cast<std::size_t>(n);
  if (c->fd >= 0) {
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t put = pwrite(c->fd, static_cast<const std::uint8_t*>(from) + done, bytes - done,
                                 static_cast<off_t>(c->pos + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        c->failed = true;
        return -1;
      }
      done += static_cast<std::size_t>(put);
    }
  } else {
    try {
      if (c->memory.size() < c->pos + bytes) c->memory.resize(c->pos + bytes);
    } catch (...) {
      c->failed = true;
      return -1;
    }
    std::memcpy(c->memory.data() + c->pos, from, bytes);
  }
  c->pos += bytes;
  c->size = std::max(c->size, c->pos);
  return n;
}
tmsize_t WriteClientRead(thandle_t h, void* to, tmsize_t n) {
  auto* c = static_cast<WriteClient*>(h);
  if (c->fd >= 0) {
    const ssize_t got = pread(c->fd, to, static_cast<std::size_t>(n), static_cast<off_t>(c->pos));
    if (got > 0) c->pos += static_cast<std::uint64_t>(got);
    return got;
  }
  const std::uint64_t left = c->pos < c->size ? c->size - c->pos : 0;
  const auto got =
      static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(n)));
  std::memcpy(to, c->memory.data() + c->pos, got);
  c->pos += got;
  return static_cast<tmsize_t>(got);
}
toff_t WriteSeek(thandle_t h, toff_t off, int whence) {
  auto* c = static_cast<WriteClient*>(h);
  const std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? c->pos : c->size;
  c->pos = base + off;
  return c->pos;
}
toff_t WriteSize(thandle_t h) {
  return static_cast<WriteClient*>(h)->size;
}

struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

std::unique_ptr<TIFFOpenOptions, OptionsFree> MakeOptions(std::string* error) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> o(TIFFOpenOptionsAlloc());
  if (!o) Fail(kTiff, msg::kSystemResources, "no memory for the decoder");
  TIFFOpenOptionsSetMaxSingleMemAlloc(o.get(), kMaxSingleAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(o.get(), OnError, error);
  TIFFOpenOptionsSetWarningHandlerExtR(o.get(), OnWarning, nullptr);
  return o;
}

// How the samples of one pixel are laid out, for the direct path.
struct Layout {
  int spp = 0;            // samples per pixel
  bool grey = false;      // else RGB
  bool inverted = false;  // min-is-white
  int alphaAt = -1;       // sample index of alpha, or -1
  bool associated = false;
};

template <class S>
S Unpremultiply(std::uint32_t c, std::uint32_t a) {
  constexpr std::uint32_t kMax = std::is_same_v<S, std::uint16_t> ? 65535 : 255;
  if (a == 0) return 0;
  return static_cast<S>(std::min<std::uint64_t>(kMax, (std::uint64_t{c} * kMax + a / 2) / a));
}

// Converts `count` pixels of interleaved samples of type S to the picture's pixels.
template <class S, class Px>
void ConvertPixels(const S* in, Px* out, int count, const Layout& l) {
  constexpr int kBits = sizeof(S) * 8;
  constexpr std::uint32_t kMax = (1u << kBits) - 1;
  for (int x = 0; x < count; ++x, in += l.spp) {
    std::uint32_t r, g, b;
    if (l.grey) {
      r = g = b = l.inverted ? kMax - in[0] : in[0];
    } else {
      r = in[0], g = in[1], b = in[2];
    }
    std::uint32_t a = 0;
    if (l.alphaAt >= 0) {
      a = in[l.alphaAt];
      if (l.associated) {
        r = Unpremultiply<S>(r, a), g = Unpremultiply<S>(g, a), b = Unpremultiply<S>(b, a);
      }
    }
    out[x] = static_cast<Px>(r) | static_cast<Px>(g) << kBits | static_cast<Px>(b) << (2 * kBits) |
             static_cast<Px>(a) << (3 * kBits);
  }
}

template <class P>
void ReadDirect(TIFF* tif, ReadClient& client, const Layout& l, int w, int h, P& picture) {
  using S = std::conditional_t<std::is_same_v<P, Picture16>, std::uint16_t, std::uint8_t>;
  const auto fail = [&](const char* what) {
    Fail(kTiff, msg::kStreamRead, client.error.empty() ? std::string(what) : client.error);
  };
  if (TIFFIsTiled(tif)) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const std::uint64_t tileBytes = static_cast<std::uint64_t>(TIFFTileSize64(tif));
    if (tw == 0 || th == 0 || tileBytes == 0 ||
        tileBytes < std::uint64_t{tw} * th * l.spp * sizeof(S)) {
      Fail(kTiff, msg::kInvalidBitmap, "bad tile size");
    }
    if (tileBytes > kMaxTileBytes) {
      Fail(kTiff, msg::kSystemResources, "tiles of " + std::to_string(tileBytes) + " bytes");
    }
    std::vector<S> tile(static_cast<std::size_t>(tileBytes / sizeof(S)));
    for (std::uint32_t ty = 0; ty < static_cast<std::uint32_t>(h); ty += th) {
      for (std::uint32_t tx = 0; tx < static_cast<std::uint32_t>(w); tx += tw) {
        if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) fail("a tile could not be read");
        const int cols = static_cast<int>(std::min<std::uint32_t>(tw, w - tx));
        const int rows = static_cast<int>(std::min<std::uint32_t>(th, h - ty));
        for (int r = 0; r < rows; ++r) {
          ConvertPixels(tile.data() + static_cast<std::size_t>(r) * tw * l.spp,
                        picture.Row(static_cast<int>(ty) + r) + tx, cols, l);
        }
      }
    }
    return;
  }
  const std::uint64_t lineBytes = static_cast<std::uint64_t>(TIFFScanlineSize64(tif));
  if (lineBytes < static_cast<std::uint64_t>(w) * l.spp * sizeof(S)) {
    Fail(kTiff, msg::kInvalidBitmap, "bad row size");
  }
  // RGBA rows are our own layout: decoded in place, only alpha to mind.
  const bool inPlace = !l.grey && l.spp == 4 && l.alphaAt == 3 && !l.associated &&
                       lineBytes == static_cast<std::uint64_t>(w) * sizeof(typename P::Pixel);
  std::vector<S> line(inPlace ? 0 : static_cast<std::size_t>(lineBytes / sizeof(S) + 1));
  for (int y = 0; y < h; ++y) {
    void* to = inPlace ? static_cast<void*>(picture.Row(y)) : line.data();
    if (TIFFReadScanline(tif, to, static_cast<std::uint32_t>(y), 0) < 0) {
      fail("a row could not be read");
    }
    if (!inPlace) ConvertPixels(line.data(), picture.Row(y), w, l);
  }
}

}  // namespace

void DecodeTiff(Source& source, const ReadOptions& options, PictureFile& out) {
  ReadClient client;
  client.source = &source;
  auto openOptions = MakeOptions(&client.error);
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("picture", "rm", &client, ReadProc,
                                                         NoWrite, ReadSeek, NoClose, ReadSize,
                                                         NoMap, NoUnmap, openOptions.get()));
  if (!tif) {
    Fail(kTiff, client.cutShort ? msg::kStreamRead : msg::kInvalidBitmap,
         client.error.empty() ? "no TIFF header" : client.error);
  }
  std::uint32_t width = 0, height = 0;
  std::uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG,
                format = SAMPLEFORMAT_UINT;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) {
    Fail(kTiff, msg::kInvalidBitmap, "no photometric interpretation");
  }
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  if (!TIFFIsCODECConfigured(compression)) {
    Fail(kTiff, msg::kInvalidBitmap, "compression " + std::to_string(compression) + " is not read");
  }
  CheckSize(kTiff, width, height, options);
  std::uint32_t iccLength = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc != nullptr) {
    const auto* p = static_cast<const std::uint8_t*>(icc);
    out.iccProfile.assign(p, p + iccLength);
  }
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);

  Layout l;
  l.spp = spp;
  const int colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
  const bool greyOrRgb = photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_MINISBLACK ||
                         photometric == PHOTOMETRIC_MINISWHITE;
  l.grey = colours == 1;
  l.inverted = photometric == PHOTOMETRIC_MINISWHITE;
  if (spp > colours && extraCount > 0 && extra != nullptr &&
      (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
    l.alphaAt = colours;
    l.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  const bool direct = greyOrRgb && (bps == 8 || bps == 16) && spp >= colours &&
                      (planar == PLANARCONFIG_CONTIG || spp == 1) && format == SAMPLEFORMAT_UINT;
  if (direct) {
    if (bps == 16) {
      Picture16 picture;
      Allocate(picture, kTiff, w, h);
      picture.SetHasAlpha(l.alphaAt >= 0);
      ReadDirect(tif.get(), client, l, w, h, picture);
      out.picture = std::move(picture);
    } else {
      Picture picture;
      Allocate(picture, kTiff, w, h);
      picture.SetHasAlpha(l.alphaAt >= 0);
      ReadDirect(tif.get(), client, l, w, h, picture);
      out.picture = std::move(picture);
    }
    return;
  }
  if (format != SAMPLEFORMAT_UINT) {
    Fail(kTiff, msg::kInvalidBitmap,
         format == SAMPLEFORMAT_IEEEFP ? "floating-point samples are not read"
                                       : "signed samples are not read");
  }
  if (bps == 16) {
    Fail(kTiff, msg::kInvalidBitmap,
         planar == PLANARCONFIG_SEPARATE ? "16-bit samples in separate planes are not read"
                                         : "16-bit samples are read as grey or RGB only");
  }
  if (bps > 8) {
    Fail(kTiff, msg::kInvalidBitmap, std::to_string(bps) + "-bit samples are not read");
  }
  char why[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), why)) {
    Fail(kTiff, msg::kInvalidBitmap, why[0] != '\0' ? why : "a form that is not read");
  }
  Picture picture;
  Allocate(picture, kTiff, w, h);
  // The RGBA reader writes 0xAABBGGRR words: our own pixels.
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height,
                                 reinterpret_cast<std::uint32_t*>(picture.Pixels()),
                                 ORIENTATION_TOPLEFT, 1)) {
    Fail(kTiff, msg::kStreamRead,
         client.error.empty() ? "the pixels could not be read" : client.error);
  }
  const bool alpha = extraCount > 0;
  picture.SetHasAlpha(alpha);
  if (!alpha) {
    Colour* p = picture.Pixels();
    for (std::size_t i = 0, n = picture.PixelCount(); i < n; ++i) p[i] &= 0x00FFFFFFu;
  }
  out.picture = std::move(picture);
}

namespace {

template <class P>
void WriteTiff(TIFF* tif, WriteClient& client, const P& picture, const WriteOptions& options) {
  using S = std::conditional_t<std::is_same_v<P, Picture16>, std::uint16_t, std::uint8_t>;
  constexpr int kBits = sizeof(S) * 8;
  const int w = picture.Width();
  const int h = picture.Height();
  const int spp = picture.HasAlpha() ? 4 : 3;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, kBits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);  // fastest: the predictor does most of the work
  if (spp == 4) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // Strips of about 256 KiB: few enough to index, small enough to stream.
  const std::size_t lineBytes = static_cast<std::size_t>(w) * spp * sizeof(S);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               static_cast<std::uint32_t>(std::max<std::size_t>(1, (256 << 10) / lineBytes)));
  if (!options.iccProfile.empty()) {
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(options.iccProfile.size()),
                 options.iccProfile.data());
  }
  // libtiff's predictor works on the row it is given: always a copy.
  std::vector<S> line(static_cast<std::size_t>(w) * spp);
  for (int y = 0; y < h; ++y) {
    const auto* from = picture.Row(y);
    S* to = line.data();
    for (int x = 0; x < w; ++x) {
      const auto c = from[x];
      *to++ = static_cast<S>(c);
      *to++ = static_cast<S>(c >> kBits);
      *to++ = static_cast<S>(c >> (2 * kBits));
      if (spp == 4) *to++ = static_cast<S>(c >> (3 * kBits));
    }
    if (TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0) < 0) {
      Fail(kTiff, msg::kStreamWrite, client.error.empty() ? "write failed" : client.error);
    }
  }
}

}  // namespace

void EncodeTiff(Sink& sink, PictureRef any, const WriteOptions& options) {
  WriteClient client;
  client.fd = sink.SeekableFd();
  if (client.fd >= 0) {
    const off_t at = lseek(client.fd, 0, SEEK_CUR);
    if (at != 0) client.fd = -1;  // only a file of its own is written in place
  }
  auto openOptions = MakeOptions(&client.error);
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("picture", "w", &client, WriteClientRead,
                                                         WriteProc, WriteSeek, NoClose, WriteSize,
                                                         NoMap, NoUnmap, openOptions.get()));
  if (!tif) Fail(kTiff, msg::kStreamWrite, client.error.empty() ? "cannot start" : client.error);
  std::visit([&](auto* picture) { WriteTiff(tif.get(), client, *picture, options); }, any);
  // Closing writes the directory.
  if (!TIFFFlush(tif.get()) || client.failed) {
    Fail(kTiff, msg::kStreamWrite, client.error.empty() ? "write failed" : client.error);
  }
  tif.reset();
  if (client.failed) Fail(kTiff, msg::kStreamWrite, "write failed");
  if (client.fd >= 0) {
    // Later writes to the descriptor go after the file.
    lseek(client.fd, static_cast<off_t>(client.size), SEEK_SET);
  } else if (!sink.Write(client.memory.data(), client.size)) {
    Fail(kTiff, msg::kStreamWrite, "write failed");
  }
}

}  // namespace sw::codec
