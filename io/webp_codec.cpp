// WebP through libwebp: lossy and lossless, with or without alpha, decoded
// straight into the picture in one call. From a file only the chunks the
// decoder needs are read (found by their headers; metadata and unknown
// chunks are never read), so the time is linear in the image data. Animations
// are not read. The ICCP chunk is kept and written back.
//
// Writing: lossless by default, or lossy at the quality asked for; alpha as
// the picture has it; 16-bit pictures are rounded to 8 bits.
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/messages.h"
#include "io/codec.h"

namespace sw::codec {
namespace {

constexpr PictureFormat kWebp = PictureFormat::kWebp;
constexpr std::uint64_t kMaxProfile = std::uint64_t{64} << 20;

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The chunks of a file that decoding needs, found by walking the chunk
// headers alone: unknown chunks of any size cost nothing to pass.
struct Chunks {
  std::uint64_t vp8x = 0;  // offset of each chunk's header; 0: none
  std::uint64_t iccp = 0;
  std::uint64_t alph = 0;
  std::uint64_t image = 0;  // VP8 or VP8L
  std::uint32_t iccpSize = 0, alphSize = 0, imageSize = 0;
  bool animation = false;
};

// Every step moves forward by at least one header (sizes are added in 64
// bits, so no size wraps the walk back) and the walk ends at the end of the
// file or the RIFF, whichever comes first.
Chunks WalkChunks(Source& source) {
  Chunks c;
  std::uint8_t riff[12];
  if (source.ReadAt(0, riff, 12) != 12) Fail(kWebp, msg::kStreamRead, "file cut short");
  const std::uint64_t end =
      std::min<std::uint64_t>(source.Size(), std::uint64_t{8} + Le32(riff + 4));
  std::uint64_t at = 12;
  std::uint8_t head[8];
  while (at + 8 <= end) {
    if (source.ReadAt(at, head, 8) != 8) break;
    const std::uint32_t size = Le32(head + 4);
    if (at + 8 + size > end) {
      Fail(kWebp, msg::kStreamRead,
           "file cut short: a chunk of " + std::to_string(size) + " bytes at byte " +
               std::to_string(at) + " goes past the end at byte " + std::to_string(end));
    }
    const auto is = [&](const char* tag) { return std::memcmp(head, tag, 4) == 0; };
    if (is("VP8X") && at == 12) {
      c.vp8x = at;
    } else if (is("ICCP") && c.iccp == 0) {
      c.iccp = at;
      c.iccpSize = size;
    } else if (is("ALPH") && c.alph == 0) {
      c.alph = at;
      c.alphSize = size;
    } else if (is("ANMF") || is("ANIM")) {
      c.animation = true;
      return c;
    } else if (is("VP8 ") || is("VP8L")) {
      c.image = at;
      c.imageSize = size;
      return c;
    }
    at += std::uint64_t{8} + size + (size & 1);
  }
  if (source.Failed()) Fail(kWebp, msg::kStreamRead, "the file could not be read");
  Fail(kWebp, msg::kStreamRead, "file cut short: no image data before the end");
}

// The ICCP chunk's content, if any (an empty chunk is no profile).
std::vector<std::uint8_t> ReadProfile(Source& source, const Chunks& c) {
  std::vector<std::uint8_t> profile;
  if (c.iccp == 0 || c.iccpSize == 0 || c.iccpSize > kMaxProfile) return profile;
  profile.resize(c.iccpSize);
  if (source.ReadAt(c.iccp + 8, profile.data(), c.iccpSize) != c.iccpSize) profile.clear();
  return profile;
}

void PutLe32(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A file of the chunks decoding needs (VP8X, ALPH, the image), read from
// `source` whole, or of their first `imagePrefix` image bytes (enough for the
// headers): one block libwebp can decode in one call.
std::vector<std::uint8_t> Assemble(Source& source, const Chunks& c, std::uint64_t imagePrefix) {
  const std::uint64_t imageBytes = std::min<std::uint64_t>(c.imageSize, imagePrefix);
  const auto padded = [](std::uint64_t n) { return n + (n & 1); };
  const std::uint64_t total =
      12 + (c.vp8x ? 18 : 0) + (c.alph ? 8 + padded(c.alphSize) : 0) + 8 + padded(c.imageSize);
  // Whole, the image chunk keeps its padding byte, as the RIFF size counts it.
  std::vector<std::uint8_t> out(
      static_cast<std::size_t>(12 + (c.vp8x ? 18 : 0) + (c.alph ? 8 + padded(c.alphSize) : 0) + 8 +
                               (imageBytes == c.imageSize ? padded(imageBytes) : imageBytes)));
  std::memcpy(out.data(), "RIFF", 4);
  PutLe32(out.data() + 4, total - 8);
  std::memcpy(out.data() + 8, "WEBP", 4);
  std::size_t at = 12;
  const auto copy = [&](std::uint64_t from, std::uint64_t bytes) {
    if (source.ReadAt(from, out.data() + at, static_cast<std::size_t>(bytes)) != bytes) {
      Fail(kWebp, msg::kStreamRead, "the file could not be read");
    }
    at += static_cast<std::size_t>(bytes);
  };
  if (c.vp8x) {
    copy(c.vp8x, 18);
    // Only alpha matters to the decoder; the chunks the other flags announce
    // are left out.
    out[20] &= 0x10;
  }
  if (c.alph) copy(c.alph, 8 + padded(c.alphSize));
  copy(c.image, 8 + imageBytes);
  return out;
}

const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "file cut short";
    default:
      return "decoding failed";
  }
}

struct IDecoderDeleter {
  void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

}  // namespace

void DecodeWebp(Source& source, const ReadOptions& options, PictureFile& out) {
  const Chunks chunks = WalkChunks(source);
  if (chunks.animation) Fail(kWebp, msg::kInvalidBitmap, "animations are not read");
  // In memory the file is decoded as it is; from a file, the chunks decoding
  // needs are read into one block (the headers first, to check the size).
  std::vector<std::uint8_t> assembled;
  const std::uint8_t* data = source.Data();
  std::size_t size = static_cast<std::size_t>(source.Size());
  if (data == nullptr) {
    assembled = Assemble(source, chunks, 64);
    data = assembled.data();
    size = assembled.size();
  }
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data, size, &features);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) Fail(kWebp, msg::kStreamRead, "file cut short");
  if (status != VP8_STATUS_OK) Fail(kWebp, msg::kInvalidBitmap, StatusText(status));
  if (features.has_animation) Fail(kWebp, msg::kInvalidBitmap, "animations are not read");
  CheckSize(kWebp, static_cast<std::uint64_t>(features.width),
            static_cast<std::uint64_t>(features.height), options);
  out.iccProfile = ReadProfile(source, chunks);
  if (source.Data() == nullptr) {
    assembled = Assemble(source, chunks, chunks.imageSize);
    data = assembled.data();
    size = assembled.size();
  }

  Picture picture;
  Allocate(picture, kWebp, features.width, features.height);
  picture.SetHasAlpha(features.has_alpha != 0);
  const std::size_t stride = static_cast<std::size_t>(features.width) * 4;
  const std::size_t bytes = stride * static_cast<std::size_t>(features.height);
  auto* rgba = reinterpret_cast<std::uint8_t*>(picture.Pixels());
  if (WebPDecodeRGBAInto(data, size, rgba, bytes, static_cast<int>(stride)) == nullptr) {
    // The whole-file decoder says no more than that: ask the incremental
    // one what went wrong.
    std::unique_ptr<WebPIDecoder, IDecoderDeleter> probe(
        WebPINewRGB(MODE_RGBA, rgba, bytes, static_cast<int>(stride)));
    const VP8StatusCode why =
        probe ? WebPIUpdate(probe.get(), data, size) : VP8_STATUS_OUT_OF_MEMORY;
    Fail(kWebp, why == VP8_STATUS_OUT_OF_MEMORY ? msg::kSystemResources : msg::kStreamRead,
         StatusText(why == VP8_STATUS_OK ? VP8_STATUS_BITSTREAM_ERROR : why));
  }
  assembled = {};
  if (!picture.HasAlpha()) {
    Colour* p = picture.Pixels();
    for (std::size_t i = 0, n = picture.PixelCount(); i < n; ++i) p[i] &= 0x00FFFFFFu;
  }
  out.picture = std::move(picture);
}

namespace {

struct PictureFree {
  void operator()(WebPPicture* p) const { WebPPictureFree(p); }
};

int WriteToVector(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
  try {
    out->insert(out->end(), data, data + size);
  } catch (...) {
    return 0;
  }
  return 1;
}

template <class P>
void FillArgb(WebPPicture& pic, const P& picture) {
  const bool alpha = picture.HasAlpha();
  for (int y = 0; y < picture.Height(); ++y) {
    const auto* from = picture.Row(y);
    std::uint32_t* to = pic.argb + static_cast<std::size_t>(y) * pic.argb_stride;
    for (int x = 0; x < picture.Width(); ++x) {
      Colour c;
      if constexpr (std::is_same_v<P, Picture16>) {
        c = To8(from[x]);
      } else {
        c = from[x];
      }
      const std::uint32_t a = alpha ? c >> 24 : 0xFF;
      to[x] = a << 24 | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    }
  }
}

}  // namespace

void EncodeWebp(Sink& sink, PictureRef any, const WriteOptions& options) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) Fail(kWebp, msg::kStreamWrite, "library version mismatch");
  if (options.webpLossless) {
    // Level 1 of 9: near the best size for photos and renders at a fraction
    // of the default effort.
    WebPConfigLosslessPreset(&config, 1);
    // Lossless means every value: colours under transparent pixels too.
    config.exact = 1;
  } else {
    config.quality = static_cast<float>(std::clamp(options.webpQuality, 0, 100));
  }
  config.thread_level = 1;  // a second thread where the encoder can use one
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) Fail(kWebp, msg::kStreamWrite, "library version mismatch");
  std::visit(
      [&](auto* picture) {
        pic.width = picture->Width();
        pic.height = picture->Height();
      },
      any);
  pic.use_argb = 1;
  std::unique_ptr<WebPPicture, PictureFree> owner(&pic);
  if (!WebPPictureAlloc(&pic)) Fail(kWebp, msg::kSystemResources, "no memory for the encoder");
  std::visit([&](auto* picture) { FillArgb(pic, *picture); }, any);
  std::vector<std::uint8_t> encoded;
  pic.writer = WriteToVector;
  pic.custom_ptr = &encoded;
  if (!WebPEncode(&config, &pic)) {
    Fail(kWebp,
         pic.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? msg::kSystemResources : msg::kStreamWrite,
         "encoding failed");
  }
  owner.reset();

  if (!options.iccProfile.empty()) {
    WebPData image{encoded.data(), encoded.size()};
    WebPMux* mux = WebPMuxCreate(&image, 0);
    WebPData profile{options.iccProfile.data(), options.iccProfile.size()};
    WebPData assembled{nullptr, 0};
    const bool ok = mux != nullptr && WebPMuxSetChunk(mux, "ICCP", &profile, 0) == WEBP_MUX_OK &&
                    WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    WebPMuxDelete(mux);
    if (!ok) {
      WebPDataClear(&assembled);
      Fail(kWebp, msg::kStreamWrite, "the ICC profile could not be added");
    }
    const bool written = sink.Write(assembled.bytes, assembled.size);
    WebPDataClear(&assembled);
    if (!written) Fail(kWebp, msg::kStreamWrite, "write failed");
    return;
  }
  if (!sink.Write(encoded.data(), encoded.size())) Fail(kWebp, msg::kStreamWrite, "write failed");
}

}  // namespace sw::codec
