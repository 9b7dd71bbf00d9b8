// WebP through libwebp: lossy and lossless, with or without alpha, decoded
// straight into the picture (a file is fed to the incremental decoder in
// pieces, so it is never held whole). Animations are not read. The ICCP chunk
// is kept and written back.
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
constexpr std::size_t kPiece = std::size_t{256} << 10;
constexpr std::uint64_t kMaxProfile = std::uint64_t{64} << 20;

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The ICCP chunk of an extended (VP8X) file, if any. Chunks are walked in
// the file without reading the image data.
std::vector<std::uint8_t> ReadProfile(Source& source) {
  std::vector<std::uint8_t> profile;
  std::uint8_t head[8];
  std::uint64_t at = 12;
  while (source.ReadAt(at, head, 8) == 8) {
    const std::uint32_t size = Le32(head + 4);
    if (std::memcmp(head, "ICCP", 4) == 0) {
      if (size > kMaxProfile || at + 8 + size > source.Size()) break;
      profile.resize(size);
      if (source.ReadAt(at + 8, profile.data(), size) != size) profile.clear();
      break;
    }
    // The profile comes before the image data; past that there is none.
    if (std::memcmp(head, "VP8 ", 4) == 0 || std::memcmp(head, "VP8L", 4) == 0 ||
        std::memcmp(head, "ALPH", 4) == 0 || std::memcmp(head, "ANMF", 4) == 0) {
      break;
    }
    at += 8 + size + (size & 1);
  }
  return profile;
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
  // The headers: VP8X and the first image chunk's, which an ICC profile or
  // other chunks may push far into the file; read more until they are whole.
  std::vector<std::uint8_t> head;
  WebPBitstreamFeatures features;
  VP8StatusCode status = VP8_STATUS_NOT_ENOUGH_DATA;
  for (std::size_t want = 4096; status == VP8_STATUS_NOT_ENOUGH_DATA; want *= 16) {
    head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, source.Size())));
    head.resize(source.ReadAt(0, head.data(), head.size()));
    status = WebPGetFeatures(head.data(), head.size(), &features);
    if (head.size() == source.Size() || want > (std::size_t{64} << 20)) break;
  }
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) Fail(kWebp, msg::kStreamRead, "file cut short");
  if (status != VP8_STATUS_OK) Fail(kWebp, msg::kInvalidBitmap, StatusText(status));
  if (features.has_animation) Fail(kWebp, msg::kInvalidBitmap, "animations are not read");
  CheckSize(kWebp, static_cast<std::uint64_t>(features.width),
            static_cast<std::uint64_t>(features.height), options);
  out.iccProfile = ReadProfile(source);

  Picture picture;
  Allocate(picture, kWebp, features.width, features.height);
  picture.SetHasAlpha(features.has_alpha != 0);
  const std::size_t stride = static_cast<std::size_t>(features.width) * 4;
  const std::size_t bytes = stride * static_cast<std::size_t>(features.height);
  auto* rgba = reinterpret_cast<std::uint8_t*>(picture.Pixels());

  if (source.Data() != nullptr) {
    if (WebPDecodeRGBAInto(source.Data(), static_cast<std::size_t>(source.Size()), rgba, bytes,
                           static_cast<int>(stride)) == nullptr) {
      // The whole-file decoder says no more than that: ask the incremental
      // one what went wrong.
      std::unique_ptr<WebPIDecoder, IDecoderDeleter> probe(
          WebPINewRGB(MODE_RGBA, rgba, bytes, static_cast<int>(stride)));
      const VP8StatusCode why =
          probe ? WebPIUpdate(probe.get(), source.Data(), static_cast<std::size_t>(source.Size()))
                : VP8_STATUS_OUT_OF_MEMORY;
      Fail(kWebp,
           why == VP8_STATUS_SUSPENDED || why == VP8_STATUS_NOT_ENOUGH_DATA ? msg::kStreamRead
           : why == VP8_STATUS_OUT_OF_MEMORY                                ? msg::kSystemResources
                                                                            : msg::kStreamRead,
           StatusText(why == VP8_STATUS_OK ? VP8_STATUS_BITSTREAM_ERROR : why));
    }
  } else {
    std::unique_ptr<WebPIDecoder, IDecoderDeleter> decoder(
        WebPINewRGB(MODE_RGBA, rgba, bytes, static_cast<int>(stride)));
    if (!decoder) Fail(kWebp, msg::kSystemResources, "no memory for the decoder");
    std::vector<std::uint8_t> piece(kPiece);
    source.Seek(0);
    VP8StatusCode state = VP8_STATUS_SUSPENDED;
    while (state == VP8_STATUS_SUSPENDED) {
      const std::size_t got = source.Read(piece.data(), piece.size());
      if (got == 0) Fail(kWebp, msg::kStreamRead, "file cut short");
      state = WebPIAppend(decoder.get(), piece.data(), got);
    }
    if (state != VP8_STATUS_OK) {
      Fail(kWebp, state == VP8_STATUS_OUT_OF_MEMORY ? msg::kSystemResources : msg::kStreamRead,
           StatusText(state));
    }
  }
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
