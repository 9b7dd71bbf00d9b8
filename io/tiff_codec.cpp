// TIFF through libtiff (the first image of the file).
//
// Read directly, at the file's depth: 8- and 16-bit unsigned samples, grey
// (min-is-black or min-is-white) or RGB, each with or without alpha, in strips
// or tiles, interleaved, with any compression libtiff has (none, LZW,
// Deflate, PackBits, ...). Associated (premultiplied) alpha is divided out.
// Everything else libtiff can turn into 8-bit RGBA (palette, 1/2/4-bit grey,
// YCbCr, CMYK, separate planes at 8 bits) goes through its RGBA reader, into
// the picture's own memory; other sample sizes are refused with a reason.
// 32-bit floating-point samples (grey or RGB, with or without alpha, strips or
// tiles, interleaved) are read as floats, kept as they are (values outside
// 0..1 too); a NaN or an infinite sample is refused with where it is.
//
// Writing: 8 or 16 bits as the picture is, RGB or RGBA (unassociated alpha),
// or grey (min-is-black, with or without alpha) when the options ask for grey
// and the picture is; Deflate (level 1) with the horizontal predictor, the ICC
// profile in its tag; a float picture as 32-bit floats with the
// floating-point predictor.
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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
// Grey or RGB (CMYK through the RGBA reader), alpha, and extra samples the
// reader skips: a pixel of more is no picture, and its row buffer would be
// sized by the header alone.
constexpr std::uint16_t kMaxSamples = 16;

// The client I/O for reading: a Source with a position. `error` keeps
// libtiff's first error; it is library detail, never shown: the reasons are
// the reader's own (see Failure below).
struct ReadClient {
  Source* source = nullptr;
  std::uint64_t pos = 0;
  bool cutShort = false;
  std::string error;
};

std::string CompressionName(std::uint16_t c) {
  switch (c) {
    case COMPRESSION_NONE:
      return "uncompressed";
    case COMPRESSION_LZW:
      return "LZW";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return "Deflate";
    case COMPRESSION_PACKBITS:
      return "PackBits";
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return "JPEG";
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      return "CCITT fax";
    default:
      return "compression " + std::to_string(c);
  }
}

std::string Bytes(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// Why strip or tile `strile` (holding rows `firstRow`.. of `rows`, or a
// tile) could not be read, in figures: where its data lies against the
// file's size, or that its compressed data is damaged.
[[noreturn]] void FailStrile(TIFF* tif, const ReadClient& client, std::uint32_t strile,
                             const std::string& what) {
  const std::uint64_t size = client.source->Size();
  const std::uint64_t offset = TIFFGetStrileOffset(tif, strile);
  const std::uint64_t count = TIFFGetStrileByteCount(tif, strile);
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (count > static_cast<std::uint64_t>(kMaxSingleAlloc)) {
    Fail(kTiff, msg::kSystemResources,
         what + " claims " + Bytes(count) + ", more than the " + Bytes(kMaxSingleAlloc) +
             " one may have");
  }
  if (client.cutShort || offset >= size || count > size - offset) {
    Fail(kTiff, msg::kStreamRead,
         "file cut short: " + what + " needs bytes " + std::to_string(offset) + " to " +
             std::to_string(offset + count) + ", the file has " + Bytes(size));
  }
  if (client.source->Failed()) Fail(kTiff, msg::kStreamRead, "the file could not be read");
  Fail(kTiff, msg::kStreamRead,
       "the " + CompressionName(compression) + " data of " + what + " (" + Bytes(count) +
           " at byte " + std::to_string(offset) + ") is damaged");
}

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

std::string PhotometricName(std::uint16_t p) {
  switch (p) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      return "grey";
    case PHOTOMETRIC_RGB:
      return "RGB";
    case PHOTOMETRIC_PALETTE:
      return "a colour map";
    case PHOTOMETRIC_MASK:
      return "a transparency mask";
    case PHOTOMETRIC_SEPARATED:
      return "CMYK";
    case PHOTOMETRIC_YCBCR:
      return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return "Lab colour";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return "LogLuv colour";
    default:
      return "photometric interpretation " + std::to_string(p);
  }
}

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

// The position of the pixel a conversion is at, for a reason.
struct At {
  int x = 0, y = 0;
};

[[noreturn]] void FailNotFinite(float v, const char* channel, At at) {
  Fail(kTiff, msg::kInvalidBitmap,
       std::string(std::isnan(v) ? "a NaN" : "an infinite value") + " in channel " + channel +
           " at (" + std::to_string(at.x) + ", " + std::to_string(at.y) + ")");
}

// Floats: the samples as they are (min-is-white grey as 1 - v), associated
// alpha divided out where it is not 0; a sample that is not finite, or a
// division that overflows, is refused.
void ConvertPixels(const float* in, ColourF* out, int count, const Layout& l, At at) {
  for (int x = 0; x < count; ++x, in += l.spp) {
    const At here{at.x + x, at.y};
    ColourF c;
    if (l.grey) {
      if (!std::isfinite(in[0])) FailNotFinite(in[0], "Y", here);
      c.r = c.g = c.b = l.inverted ? 1.0f - in[0] : in[0];
    } else {
      static constexpr const char* kNames[3] = {"R", "G", "B"};
      for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(in[k])) FailNotFinite(in[k], kNames[k], here);
      }
      c.r = in[0], c.g = in[1], c.b = in[2];
    }
    if (l.alphaAt >= 0) {
      c.a = in[l.alphaAt];
      if (!std::isfinite(c.a)) FailNotFinite(c.a, "A", here);
      if (l.associated && c.a != 0.0f) {
        c.r /= c.a, c.g /= c.a, c.b /= c.a;
        if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b)) {
          Fail(kTiff, msg::kInvalidBitmap,
               "a colour too large for its alpha (" + std::to_string(c.a) + ") at (" +
                   std::to_string(here.x) + ", " + std::to_string(here.y) + ")");
        }
      }
    }
    out[x] = c;
  }
}
template <class S, class Px>
void ConvertPixels(const S* in, Px* out, int count, const Layout& l, At) {
  ConvertPixels(in, out, count, l);
}

// The sample type of each picture type.
template <class P>
using SampleOf = std::conditional_t<
    P::kFloat, float,
    std::conditional_t<std::is_same_v<P, Picture16>, std::uint16_t, std::uint8_t>>;

template <class P>
void ReadDirect(TIFF* tif, ReadClient& client, const Layout& l, int w, int h, P& picture) {
  using S = SampleOf<P>;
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
    // Not zero-filled: each tile is decoded over it whole before use.
    const auto tile =
        std::make_unique_for_overwrite<S[]>(static_cast<std::size_t>(tileBytes / sizeof(S)));
    const std::uint32_t tiles = TIFFNumberOfTiles(tif);
    for (std::uint32_t ty = 0; ty < static_cast<std::uint32_t>(h); ty += th) {
      for (std::uint32_t tx = 0; tx < static_cast<std::uint32_t>(w); tx += tw) {
        if (TIFFReadTile(tif, tile.get(), tx, ty, 0, 0) < 0) {
          const std::uint32_t index = TIFFComputeTile(tif, tx, ty, 0, 0);
          FailStrile(tif, client, index,
                     "tile " + std::to_string(index + 1) + " of " + std::to_string(tiles) +
                         " (at " + std::to_string(tx) + ", " + std::to_string(ty) + ")");
        }
        const int cols = static_cast<int>(std::min<std::uint32_t>(tw, w - tx));
        const int rows = static_cast<int>(std::min<std::uint32_t>(th, h - ty));
        for (int r = 0; r < rows; ++r) {
          ConvertPixels(tile.get() + static_cast<std::size_t>(r) * tw * l.spp,
                        picture.Row(static_cast<int>(ty) + r) + tx, cols, l,
                        At{static_cast<int>(tx), static_cast<int>(ty) + r});
        }
      }
    }
    return;
  }
  const std::uint64_t lineBytes = static_cast<std::uint64_t>(TIFFScanlineSize64(tif));
  if (lineBytes < static_cast<std::uint64_t>(w) * l.spp * sizeof(S)) {
    Fail(kTiff, msg::kInvalidBitmap, "bad row size");
  }
  // RGBA rows are our own layout: decoded in place, only alpha to mind
  // (floats are checked on the way, so they always go through the row).
  const bool inPlace = !P::kFloat && !l.grey && l.spp == 4 && l.alphaAt == 3 && !l.associated &&
                       lineBytes == static_cast<std::uint64_t>(w) * sizeof(typename P::Pixel);
  // Not zero-filled: each row is decoded over it whole before use.
  const auto line = std::make_unique_for_overwrite<S[]>(
      inPlace ? 0 : static_cast<std::size_t>(lineBytes / sizeof(S) + 1));
  for (int y = 0; y < h; ++y) {
    void* to = inPlace ? static_cast<void*>(picture.Row(y)) : line.get();
    if (TIFFReadScanline(tif, to, static_cast<std::uint32_t>(y), 0) < 0) {
      const std::uint32_t strip = TIFFComputeStrip(tif, static_cast<std::uint32_t>(y), 0);
      FailStrile(tif, client, strip,
                 "strip " + std::to_string(strip + 1) + " of " +
                     std::to_string(TIFFNumberOfStrips(tif)) + " (row " + std::to_string(y + 1) +
                     " of " + std::to_string(h) + ")");
    }
    if (!inPlace) ConvertPixels(line.get(), picture.Row(y), w, l, At{0, y});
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
    if (client.cutShort) {
      Fail(kTiff, msg::kStreamRead,
           "file cut short: the file of " + Bytes(source.Size()) +
               " ends inside its header or its first image directory");
    }
    Fail(kTiff, msg::kInvalidBitmap,
         "the header or the first image directory is damaged (a required field is missing or "
         "out of range)");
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
  if (spp == 0 || spp > kMaxSamples) {
    Fail(kTiff, msg::kInvalidBitmap,
         std::to_string(spp) + " samples a pixel; at most " + std::to_string(kMaxSamples) +
             " are read (colour, alpha and extra samples)");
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
  out.layout.grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  if (spp > colours && extraCount > 0 && extra != nullptr &&
      (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
    l.alphaAt = colours;
    l.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  if (format == SAMPLEFORMAT_IEEEFP) {
    if (bps != 32) {
      Fail(kTiff, msg::kInvalidBitmap,
           std::to_string(bps) + "-bit floating-point samples are not read (32-bit ones are)");
    }
    if (!greyOrRgb || spp < colours) {
      Fail(kTiff, msg::kInvalidBitmap,
           PhotometricName(photometric) + " of floating-point samples is not read");
    }
    if (planar == PLANARCONFIG_SEPARATE && spp > 1) {
      Fail(kTiff, msg::kInvalidBitmap, "floating-point samples in separate planes are not read");
    }
    // 16 bytes a pixel: uncompressed data the file cannot hold is refused
    // before the picture is allocated for it.
    const std::uint64_t need = std::uint64_t{width} * height * spp * sizeof(float);
    if (compression == COMPRESSION_NONE && need > source.Size()) {
      Fail(kTiff, msg::kStreamRead,
           "file cut short: " + std::to_string(width) + " x " + std::to_string(height) +
               " uncompressed pixels of " + Bytes(spp * sizeof(float)) + " need " + Bytes(need) +
               ", the file has " + Bytes(source.Size()));
    }
    PictureF picture;
    Allocate(picture, kTiff, w, h);
    picture.SetHasAlpha(l.alphaAt >= 0);
    ReadDirect(tif.get(), client, l, w, h, picture);
    if (options.keepFloat) {
      out.floatPicture = std::move(picture);
      out.picture = Picture();
    } else {
      out.picture = Narrow16(picture);
    }
    return;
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
  if (format != SAMPLEFORMAT_UINT) Fail(kTiff, msg::kInvalidBitmap, "signed samples are not read");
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
    Fail(kTiff, msg::kInvalidBitmap,
         PhotometricName(photometric) + " of " + std::to_string(bps) + "-bit samples, " +
             std::to_string(spp) + " a pixel" +
             (planar == PLANARCONFIG_SEPARATE ? ", in separate planes," : ",") + " is not read");
  }
  Picture picture;
  Allocate(picture, kTiff, w, h);
  // The RGBA reader writes 0xAABBGGRR words: our own pixels.
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height,
                                 reinterpret_cast<std::uint32_t*>(picture.Pixels()),
                                 ORIENTATION_TOPLEFT, 1)) {
    const std::uint32_t striles =
        TIFFIsTiled(tif.get()) ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
    // The first strip or tile whose data is not all in the file, else the
    // data itself is damaged.
    std::uint32_t bad = 0;
    for (std::uint32_t i = 0; i < striles; ++i) {
      const std::uint64_t offset = TIFFGetStrileOffset(tif.get(), i);
      const std::uint64_t count = TIFFGetStrileByteCount(tif.get(), i);
      if (offset >= source.Size() || count > source.Size() - offset) {
        bad = i;
        client.cutShort = true;
        break;
      }
    }
    FailStrile(tif.get(), client, bad,
               std::string(TIFFIsTiled(tif.get()) ? "tile " : "strip ") + std::to_string(bad + 1) +
                   " of " + std::to_string(striles));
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
void WriteTiff(TIFF* tif, WriteClient&, const P& picture, bool grey, const WriteOptions& options) {
  using S = SampleOf<P>;
  constexpr int kBits = sizeof(S) * 8;
  const int w = picture.Width();
  const int h = picture.Height();
  const int colours = grey ? 1 : 3;
  const bool alpha = picture.HasAlpha();
  const int spp = colours + (alpha ? 1 : 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, kBits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  if constexpr (P::kFloat) {
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    // Byte planes of the differences: the floats' own predictor.
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
  } else {
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  }
  TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);  // fastest: the predictor does most of the work
  if (alpha) {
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
      if constexpr (P::kFloat) {
        *to++ = c.r;
        if (!grey) {
          *to++ = c.g;
          *to++ = c.b;
        }
        if (alpha) *to++ = c.a;
      } else {
        *to++ = static_cast<S>(c);
        if (!grey) {
          *to++ = static_cast<S>(c >> kBits);
          *to++ = static_cast<S>(c >> (2 * kBits));
        }
        if (alpha) *to++ = static_cast<S>(c >> (3 * kBits));
      }
    }
    if (TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0) < 0) {
      Fail(kTiff, msg::kStreamWrite, "write failed");
    }
  }
}

// Opens the file on `sink`, lets `write` fill it, and closes it.
template <class Write>
void EncodeWith(Sink& sink, Write write) {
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
  if (!tif) Fail(kTiff, msg::kStreamWrite, "the file could not be started");
  write(tif.get(), client);
  // Closing writes the directory.
  if (!TIFFFlush(tif.get()) || client.failed) {
    Fail(kTiff, msg::kStreamWrite, "write failed");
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

}  // namespace

void EncodeTiff(Sink& sink, PictureRef any, const WriteOptions& options) {
  const bool grey = WritesGrey(any, options);
  EncodeWith(sink, [&](TIFF* tif, WriteClient& client) {
    std::visit([&](auto* picture) { WriteTiff(tif, client, *picture, grey, options); }, any);
  });
}

void EncodeTiff(Sink& sink, const PictureF& picture, const WriteOptions& options) {
  const bool grey = WritesGrey(picture, options);
  EncodeWith(sink, [&](TIFF* tif, WriteClient& client) {
    WriteTiff(tif, client, picture, grey, options);
  });
}

}  // namespace sw::codec
