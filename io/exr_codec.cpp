// OpenEXR through Debian's OpenEXR 3.1. The header is first read with the
// library's C core, which parses it without allocating anything of the
// picture's size and reports errors as codes (silently, with its handler
// replaced): the size check and the chunk table's plausibility come before the
// C++ library, which reads the pixels, sees the file. Every exception of the
// library ends here as sw::Error; nothing is printed.
#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <half.h>
#include <openexr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "io/codec.h"
#include "io/formats.h"
#include "io/fullpath.h"
#include "io/picturefile.h"

namespace sw {
namespace codec {
namespace {

constexpr PictureFormat kExr = PictureFormat::kExr;

// The C core's view of the bytes.
std::int64_t CoreRead(exr_const_context_t, void* user, void* buffer, std::uint64_t size,
                      std::uint64_t offset, exr_stream_error_func_ptr_t) {
  auto* source = static_cast<Source*>(user);
  if (offset >= source->Size()) return 0;
  return static_cast<std::int64_t>(source->ReadAt(offset, buffer, static_cast<std::size_t>(size)));
}
std::int64_t CoreSize(exr_const_context_t, void* user) {
  return static_cast<std::int64_t>(static_cast<Source*>(user)->Size());
}
void CoreSilent(exr_const_context_t, exr_result_t, const char*) {}

struct CoreContext {
  exr_context_t context = nullptr;
  ~CoreContext() {
    if (context != nullptr) exr_finish(&context);
  }
};

struct Window {
  int minX, minY, width, height;
};

// Each attribute of the headers (name, type, size, value) must fit in the
// file: the C++ library allocates an attribute of a type it does not know at
// the size its header claims before it reads a byte of it.
void CheckAttributeSizes(Source& source) {
  std::uint8_t magic[8];
  if (source.ReadAt(0, magic, 8) < 8) return;  // the core has refused it already
  const std::uint32_t flags = magic[4] | magic[5] << 8 | magic[6] << 16 | magic[7] << 24u;
  const std::size_t longest = (flags & 0x400) != 0 ? 255 : 31;
  const bool multipart = (flags & 0x1000) != 0;
  const std::uint64_t size = source.Size();
  std::uint64_t pos = 8;
  auto name = [&](std::string& out) {
    char buffer[257];
    const std::size_t got =
        source.ReadAt(pos, buffer, std::min<std::size_t>(sizeof buffer, longest + 1));
    const void* end = std::memchr(buffer, 0, got);
    if (end == nullptr) {
      Fail(kExr, msg::kInvalidBitmap, "an attribute name is too long or cut short");
    }
    out.assign(buffer, static_cast<std::size_t>(static_cast<const char*>(end) - buffer));
    pos += out.size() + 1;
  };
  std::string attribute, type;
  // A header ends with an empty name; a multi-part file's list of headers
  // ends with an empty header.
  for (int headers = 0; headers < 1 || multipart; ++headers) {
    name(attribute);
    if (attribute.empty()) break;
    while (!attribute.empty()) {
      name(type);
      std::uint8_t bytes[4];
      if (source.ReadAt(pos, bytes, 4) < 4) {
        Fail(kExr, msg::kStreamRead, "the file is cut short inside its header");
      }
      const std::uint64_t claimed = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24u;
      pos += 4;
      if (claimed > size - std::min(pos, size)) {
        Fail(kExr, msg::kStreamRead,
             "the header's attribute " + attribute + " claims " + std::to_string(claimed) +
                 " bytes, more than the file holds after it");
      }
      pos += claimed;
      name(attribute);
    }
  }
}

// The header's claims, checked before anything of their size exists.
Window CheckHeader(Source& source, const ReadOptions& options) {
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = CoreSilent;
  init.read_fn = CoreRead;
  init.size_fn = CoreSize;
  init.user_data = &source;
  init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE | EXR_CONTEXT_FLAG_DISABLE_CHUNK_RECONSTRUCTION;
  CoreContext core;
  const exr_result_t opened = exr_start_read(&core.context, "picture.exr", &init);
  if (opened != EXR_ERR_SUCCESS) {
    const bool cut = opened == EXR_ERR_READ_IO || source.Size() < 8;
    Fail(kExr, cut ? msg::kStreamRead : msg::kInvalidBitmap,
         std::string("the header is not one of a readable file (") +
             exr_get_default_error_message(opened) + ")");
  }
  CheckAttributeSizes(source);
  exr_storage_t storage{};
  if (exr_get_storage(core.context, 0, &storage) != EXR_ERR_SUCCESS ||
      (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED)) {
    Fail(kExr, msg::kInvalidBitmap, "deep data is not read, only flat scanline or tiled pictures");
  }
  exr_attr_box2i_t box{};
  if (exr_get_data_window(core.context, 0, &box) != EXR_ERR_SUCCESS) {
    Fail(kExr, msg::kInvalidBitmap, "the header has no data window");
  }
  const std::int64_t w = std::int64_t{box.max.x} - box.min.x + 1;
  const std::int64_t h = std::int64_t{box.max.y} - box.min.y + 1;
  if (w <= 0 || h <= 0) Fail(kExr, msg::kInvalidBitmap, "an empty data window");
  CheckSize(kExr, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), options);
  if (storage == EXR_STORAGE_TILED) {
    // The reader holds a tile's pixels at once: a tile far larger than the
    // picture would be a header's claim on memory.
    std::uint32_t tw = 0, th = 0;
    exr_tile_level_mode_t level{};
    exr_tile_round_mode_t round{};
    if (exr_get_tile_descriptor(core.context, 0, &tw, &th, &level, &round) != EXR_ERR_SUCCESS ||
        tw == 0 || th == 0) {
      Fail(kExr, msg::kInvalidBitmap, "a tiled picture without its tile size");
    }
    const std::uint64_t tilePixels = std::uint64_t{tw} * th;
    if (tilePixels > std::max<std::uint64_t>(static_cast<std::uint64_t>(w * h), 1u << 20)) {
      Fail(kExr, msg::kSystemResources,
           "tiles of " + std::to_string(tw) + " x " + std::to_string(th) +
               " pixels, far larger than the picture");
    }
  }
  // The chunk table (8 bytes a chunk) follows the header: a count the file
  // cannot hold is a cut file, refused before the table is allocated.
  std::int32_t chunks = 0;
  if (exr_get_chunk_count(core.context, 0, &chunks) != EXR_ERR_SUCCESS || chunks <= 0) {
    Fail(kExr, msg::kInvalidBitmap, "the header gives no chunk count");
  }
  if (static_cast<std::uint64_t>(chunks) * 8 > source.Size()) {
    Fail(kExr, msg::kStreamRead,
         "the file is cut short: " + std::to_string(chunks) + " chunks do not fit its " +
             std::to_string(source.Size()) + " bytes");
  }
  // Every chunk of the full-resolution picture (its offset, and the size its
  // leader gives) must lie within the file: a cut file or a forged chunk
  // table is refused here, before the picture is allocated for it.
  exr_chunk_info_t info{};
  if (storage == EXR_STORAGE_SCANLINE) {
    std::int32_t lines = 0;
    if (exr_get_scanlines_per_chunk(core.context, 0, &lines) != EXR_ERR_SUCCESS || lines <= 0) {
      Fail(kExr, msg::kInvalidBitmap, "the header gives no lines a chunk");
    }
    for (std::int64_t y = box.min.y; y <= box.max.y; y += lines) {
      if (exr_read_scanline_chunk_info(core.context, 0, static_cast<int>(y), &info) !=
          EXR_ERR_SUCCESS) {
        Fail(kExr, msg::kStreamRead,
             "the chunk of line " + std::to_string(y) +
                 " is not within the file (cut short, or its chunk table is damaged)");
      }
    }
  } else {
    std::uint32_t tw = 0, th = 0;
    exr_tile_level_mode_t level{};
    exr_tile_round_mode_t round{};
    exr_get_tile_descriptor(core.context, 0, &tw, &th, &level, &round);
    for (std::int64_t ty = 0; ty * th < h; ++ty) {
      for (std::int64_t tx = 0; tx * tw < w; ++tx) {
        if (exr_read_tile_chunk_info(core.context, 0, static_cast<int>(tx), static_cast<int>(ty), 0,
                                     0, &info) != EXR_ERR_SUCCESS) {
          Fail(kExr, msg::kStreamRead,
               "the tile (" + std::to_string(tx) + ", " + std::to_string(ty) +
                   ") is not within the file (cut short, or its chunk table is damaged)");
        }
      }
    }
  }
  return {box.min.x, box.min.y, static_cast<int>(w), static_cast<int>(h)};
}

// The C++ library's view of the bytes; a read past the end is a cut file.
class SourceStream final : public Imf::IStream {
 public:
  explicit SourceStream(Source& source) : Imf::IStream("picture.exr"), source_(source) {}
  bool read(char c[], int n) override {
    if (n < 0) throw Iex::InputExc("a negative read");
    const std::size_t got = source_.ReadAt(pos_, c, static_cast<std::size_t>(n));
    pos_ += got;
    if (got < static_cast<std::size_t>(n)) throw Iex::InputExc("the file is cut short");
    return pos_ < source_.Size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }

 private:
  Source& source_;
  std::uint64_t pos_ = 0;
};

// The encoder's bytes, in memory: the writer seeks back to fill in the chunk
// table, which a pipe cannot.
class MemoryStream final : public Imf::OStream {
 public:
  MemoryStream() : Imf::OStream("picture.exr") {}
  void write(const char c[], int n) override {
    if (n <= 0) return;
    const std::size_t end = static_cast<std::size_t>(pos_) + static_cast<std::size_t>(n);
    if (end > bytes.size()) bytes.resize(end);
    std::memcpy(bytes.data() + pos_, c, static_cast<std::size_t>(n));
    pos_ = end;
  }
  std::uint64_t tellp() override { return pos_; }
  void seekp(std::uint64_t pos) override { pos_ = pos; }
  std::vector<char> bytes;

 private:
  std::uint64_t pos_ = 0;
};

const char* ChannelName(int k) {
  return k == 0 ? "R" : k == 1 ? "G" : k == 2 ? "B" : "A";
}

// Which channels make the picture: R, G, B (and A); else Y (and A); else the
// file's one channel, whatever its name (a height map's "height" or "Z").
struct Layout {
  std::string colour[3];  // the names read into R, G, B; grey: one name
  bool grey = false;
  bool alpha = false;
};

Layout ChooseChannels(const Imf::ChannelList& channels) {
  std::vector<std::string> names;
  for (auto it = channels.begin(); it != channels.end(); ++it) {
    if (it.channel().xSampling != 1 || it.channel().ySampling != 1) {
      Fail(kExr, msg::kInvalidBitmap,
           std::string("channel ") + it.name() + " is subsampled, which is not read");
    }
    names.emplace_back(it.name());
  }
  auto has = [&](const char* name) { return channels.findChannel(name) != nullptr; };
  const bool alpha = has("A");
  if (has("R") && has("G") && has("B")) return Layout{{"R", "G", "B"}, false, alpha};
  if (has("RY") || has("BY")) {
    Fail(kExr, msg::kInvalidBitmap, "luminance and chroma channels (RY, BY) are not read");
  }
  if (has("Y")) return Layout{{"Y", "", ""}, true, alpha};
  if (names.size() == 1) return Layout{{names[0], "", ""}, true, false};
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  Fail(kExr, msg::kInvalidBitmap,
       "channels " + list + ": neither R, G, B nor Y, nor a single channel");
}

void CheckFinite(const PictureF& picture, bool grey) {
  const int channels = grey ? 1 : 3;
  for (int y = 0; y < picture.Height(); ++y) {
    const ColourF* row = picture.Row(y);
    for (int x = 0; x < picture.Width(); ++x) {
      const float v[4] = {row[x].r, row[x].g, row[x].b, row[x].a};
      for (int k = 0; k < 4; ++k) {
        if (k >= channels && k < 3) continue;
        if (!std::isfinite(v[k])) {
          Fail(kExr, msg::kInvalidBitmap,
               std::string(std::isnan(v[k]) ? "a NaN" : "an infinite value") + " in channel " +
                   (k == 3 ? "A"
                    : grey ? "Y"
                           : ChannelName(k)) +
                   " at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
        }
      }
    }
  }
}

PictureF ReadFloat(Source& source, const ReadOptions& options, ChannelLayout& read) {
  const Window window = CheckHeader(source, options);
  SourceStream stream(source);
  PictureF picture;
  Layout layout;
  bool opened = false;
  try {
    Imf::InputFile file(stream, 0);
    opened = true;
    layout = ChooseChannels(file.header().channels());
    const Imath::Box2i dw = file.header().dataWindow();
    if (dw.min.x != window.minX || dw.min.y != window.minY ||
        dw.max.x - dw.min.x + 1 != window.width || dw.max.y - dw.min.y + 1 != window.height) {
      Fail(kExr, msg::kInvalidBitmap, "the data window changed between two reads");
    }
    try {
      picture.SetSize(window.width, window.height);
    } catch (const Error& e) {
      Fail(kExr, e.what(),
           "no memory for " + std::to_string(window.width) + " x " + std::to_string(window.height) +
               " pixels");
    }
    std::memset(static_cast<void*>(picture.Pixels()), 0, picture.PixelCount() * sizeof(ColourF));
    picture.SetHasAlpha(layout.alpha);
    Imf::FrameBuffer frame;
    float* base = &picture.Pixels()[0].r;
    const std::size_t xStride = sizeof(ColourF);
    const std::size_t yStride = xStride * static_cast<std::size_t>(window.width);
    for (int k = 0; k < (layout.grey ? 1 : 3); ++k) {
      frame.insert(layout.colour[k], Imf::Slice::Make(Imf::FLOAT, base + k, dw, xStride, yStride));
    }
    if (layout.alpha)
      frame.insert("A", Imf::Slice::Make(Imf::FLOAT, base + 3, dw, xStride, yStride));
    file.setFrameBuffer(frame);
    file.readPixels(dw.min.y, dw.max.y);
  } catch (const Error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    Fail(kExr, opened ? msg::kStreamRead : msg::kInvalidBitmap, e.what());
  }
  CheckFinite(picture, layout.grey);
  read.grey = layout.grey;
  if (layout.grey) read.channel = layout.colour[0];
  if (layout.grey) {
    for (std::size_t i = 0; i < picture.PixelCount(); ++i) {
      ColourF& c = picture.Pixels()[i];
      c.g = c.b = c.r;
    }
  }
  return picture;
}

}  // namespace

PictureF Widen(PictureRef ref) {
  PictureF out;
  std::visit(
      [&](auto* p) {
        using Px = typename std::remove_pointer_t<decltype(p)>::Pixel;
        constexpr int bits = sizeof(Px) == sizeof(Colour) ? 8 : 16;
        constexpr double top = bits == 8 ? 255.0 : 65535.0;
        constexpr std::uint64_t mask = bits == 8 ? 0xFF : 0xFFFF;
        out.SetSize(p->Width(), p->Height());
        out.SetHasAlpha(p->HasAlpha());
        for (std::size_t i = 0; i < p->PixelCount(); ++i) {
          const std::uint64_t c = p->Pixels()[i];
          auto f = [&](int k) { return static_cast<float>(((c >> (bits * k)) & mask) / top); };
          out.Pixels()[i] = {f(0), f(1), f(2), p->HasAlpha() ? f(3) : 0.0f};
        }
      },
      ref);
  return out;
}

void DecodeExr(Source& source, const ReadOptions& options, PictureFile& out) {
  PictureF picture = ReadFloat(source, options, out.layout);
  if (options.keepFloat) {
    out.floatPicture = std::move(picture);
    out.picture = Picture();
  } else {
    out.picture = Narrow16(picture);
  }
}

void EncodeExr(Sink& sink, const PictureF& picture, const WriteOptions& options) {
  const int w = picture.Width();
  const int h = picture.Height();
  const bool alpha = picture.HasAlpha();
  // Grey: one channel, named as the file it came from named it (A is alpha's
  // name when there is alpha).
  const bool grey = WritesGrey(picture, options);
  const int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
  const std::string& asked = options.layout.channel;
  const std::string greyName = asked.empty() || (alpha && asked == "A") ? std::string("Y") : asked;
  std::string names[4];
  int offsets[4];  // of each channel's float in a ColourF
  for (int k = 0; k < channels; ++k) {
    const int c = grey ? (k == 0 ? 0 : 3) : k;
    names[k] = grey && k == 0 ? greyName : ChannelName(c);
    offsets[k] = c;
  }
  if (options.exrHalf) {
    // The largest half is 65504: a value past it would be written infinite.
    for (std::size_t i = 0; i < picture.PixelCount(); ++i) {
      const ColourF& c = picture.Pixels()[i];
      const float all[4] = {c.r, c.g, c.b, c.a};
      float v[4];
      for (int k = 0; k < channels; ++k) v[k] = all[offsets[k]];
      for (int k = 0; k < channels; ++k) {
        if (std::abs(v[k]) > 65504.0f) {
          Fail(kExr, msg::kStreamWrite,
               "a value of " + std::to_string(v[k]) + " does not fit a half float (at most 65504)");
        }
      }
    }
  }
  MemoryStream stream;
  try {
    Imf::Header header(w, h);
    header.compression() = Imf::ZIP_COMPRESSION;
    const Imf::PixelType type = options.exrHalf ? Imf::HALF : Imf::FLOAT;
    for (int k = 0; k < channels; ++k) header.channels().insert(names[k], Imf::Channel(type));
    Imf::OutputFile file(stream, header, 0);
    // The library converts types on reading only: halves are written from
    // halves, made a band of rows at a time.
    constexpr int kBand = 64;
    std::vector<half> halves;
    if (options.exrHalf) {
      halves.resize(static_cast<std::size_t>(w) * std::min(h, kBand) * channels);
    }
    for (int y0 = 0; y0 < h; y0 += options.exrHalf ? kBand : h) {
      const int y1 = options.exrHalf ? std::min(h, y0 + kBand) : h;
      Imf::FrameBuffer frame;
      if (options.exrHalf) {
        for (int y = y0; y < y1; ++y) {
          const ColourF* row = picture.Row(y);
          half* out = halves.data() + static_cast<std::size_t>(y - y0) * w * channels;
          for (int x = 0; x < w; ++x) {
            const float v[4] = {row[x].r, row[x].g, row[x].b, row[x].a};
            for (int k = 0; k < channels; ++k) out[x * channels + k] = half(v[offsets[k]]);
          }
        }
        const std::size_t xStride = sizeof(half) * channels;
        const std::size_t yStride = xStride * static_cast<std::size_t>(w);
        // Row y0 of the band is the buffer's first; the library indexes from
        // row 0 of the picture, so the base sits y0 rows before it.
        const auto base = reinterpret_cast<std::uintptr_t>(halves.data()) - y0 * yStride;
        for (int k = 0; k < channels; ++k) {
          frame.insert(names[k],
                       Imf::Slice(Imf::HALF, reinterpret_cast<char*>(base + k * sizeof(half)),
                                  xStride, yStride));
        }
      } else {
        // The library only reads through these pointers.
        char* base = reinterpret_cast<char*>(const_cast<ColourF*>(picture.Pixels()));
        const std::size_t xStride = sizeof(ColourF);
        const std::size_t yStride = xStride * static_cast<std::size_t>(w);
        for (int k = 0; k < channels; ++k) {
          frame.insert(names[k],
                       Imf::Slice(Imf::FLOAT, base + offsets[k] * sizeof(float), xStride, yStride));
        }
      }
      file.setFrameBuffer(frame);
      file.writePixels(y1 - y0);
    }
  } catch (const Error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    Fail(kExr, msg::kStreamWrite, e.what());
  }
  if (!sink.Write(stream.bytes.data(), stream.bytes.size())) {
    Fail(kExr, msg::kStreamWrite, "the bytes could not be written");
  }
}

void EncodeExr(Sink& sink, PictureRef picture, const WriteOptions& options) {
  EncodeExr(sink, Widen(picture), options);
}

}  // namespace codec

// Float pictures: the formats with a float encoder (OpenEXR, TIFF) keep them
// as they are; every other format gets them at 16 bits, clamped to 0..1.
WriteResult WritePicture(const std::string& path, const PictureF& picture,
                         const WriteOptions& options) {
  const auto format = FormatFromExtension(path);
  if (!format || InfoOf(*format).encodeFloat == nullptr) {
    WriteResult result = WritePicture(path, codec::Narrow16(picture), options);
    result.droppedFloat = true;
    return result;
  }
  return WritePicture(path, *format, picture, options);
}

WriteResult WritePicture(const std::string& path, PictureFormat format, const PictureF& picture,
                         const WriteOptions& options) {
  const FormatInfo& info = InfoOf(format);
  if (info.encodeFloat == nullptr) {
    WriteResult result = WritePicture(path, format, AnyPicture(codec::Narrow16(picture)), options);
    result.droppedFloat = true;
    return result;
  }
  if (picture.IsEmpty()) throw Error(msg::kInvalidBitmap, "an empty picture is not written");
  ReplaceFileSafely(
      path,
      [&](int fd) {
        codec::FdSink sink(fd);
        info.encodeFloat(sink, picture, options);
        if (!sink.Flush()) codec::Fail(format, msg::kStreamWrite, std::strerror(errno));
      },
      options.replace);
  WriteResult result;
  result.format = format;
  result.droppedProfile = !options.iccProfile.empty() && !info.iccProfile;
  return result;
}

WriteResult EncodePictureToFd(int fd, PictureFormat format, const PictureF& picture,
                              const WriteOptions& options) {
  const FormatInfo& info = InfoOf(format);
  if (info.encodeFloat == nullptr) {
    WriteResult result = EncodePictureToFd(fd, format, codec::Narrow16(picture), options);
    result.droppedFloat = true;
    return result;
  }
  if (picture.IsEmpty()) throw Error(msg::kInvalidBitmap, "an empty picture is not written");
  codec::FdSink sink(fd);
  info.encodeFloat(sink, picture, options);
  if (!sink.Flush()) codec::Fail(format, msg::kStreamWrite, std::strerror(errno));
  WriteResult result;
  result.format = format;
  result.droppedProfile = !options.iccProfile.empty() && !info.iccProfile;
  return result;
}

}  // namespace sw
