// The formats' table and their header probes. A probe reads a few fixed-size
// pieces of the file through Source::ReadAt (which never reads past the
// source's size), into buffers of its own fixed size: nothing a header claims
// decides how much is read or allocated, and a claim that points outside the
// file ends the probe with no answer.
#include "io/formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "io/bmpdecode.h"
#include "io/codec.h"
#include "io/picturefile.h"

namespace sw {
namespace {

using codec::Source;

constexpr std::uint64_t kMaxSide = INT_MAX;  // what a Picture can hold

// Fixed-size reads of a header, in either byte order.
class Bytes {
 public:
  Bytes(Source& source, std::uint64_t offset, std::size_t size) : size_(size) {
    got_ = size <= sizeof data_ ? source.ReadAt(offset, data_, size) : 0;
  }
  bool Complete() const { return got_ == size_; }
  const std::uint8_t* Data() const { return data_; }
  std::uint64_t U8(std::size_t at) const { return data_[at]; }
  std::uint64_t Le16(std::size_t at) const { return U8(at) | U8(at + 1) << 8; }
  std::uint64_t Be16(std::size_t at) const { return U8(at) << 8 | U8(at + 1); }
  std::uint64_t Le32(std::size_t at) const { return Le16(at) | Le16(at + 2) << 16; }
  std::uint64_t Be32(std::size_t at) const { return Be16(at) << 16 | Be16(at + 2); }
  std::uint64_t Le64(std::size_t at) const { return Le32(at) | Le32(at + 4) << 32; }
  std::uint64_t Be64(std::size_t at) const { return Be32(at) << 32 | Be32(at + 4); }
  std::uint64_t U16(std::size_t at, bool little) const { return little ? Le16(at) : Be16(at); }
  std::uint64_t U32(std::size_t at, bool little) const { return little ? Le32(at) : Be32(at); }
  std::uint64_t U64(std::size_t at, bool little) const { return little ? Le64(at) : Be64(at); }

 private:
  std::uint8_t data_[32] = {};
  std::size_t size_;
  std::size_t got_ = 0;
};

std::optional<PictureHeader> Sized(std::uint64_t width, std::uint64_t height, int bits = 8) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  return PictureHeader{width, height, bits};
}

// --- Recognition by signature.

bool IsBmp(const std::uint8_t* d, std::size_t n) {
  return n >= 2 && d[0] == 'B' && d[1] == 'M';
}
bool IsPng(const std::uint8_t* d, std::size_t n) {
  return n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0;
}
bool IsJpeg(const std::uint8_t* d, std::size_t n) {
  return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}
bool IsWebp(const std::uint8_t* d, std::size_t n) {
  return n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0;
}
bool IsTiff(const std::uint8_t* d, std::size_t n) {
  return n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0 ||
                    std::memcmp(d, "II+\0", 4) == 0 || std::memcmp(d, "MM\0+", 4) == 0);
}
bool IsExr(const std::uint8_t* d, std::size_t n) {
  return n >= 4 && std::memcmp(d, "v/1\x01", 4) == 0;
}

// --- Probes.

std::optional<PictureHeader> ProbeBmp(Source& s) {
  const Bytes h(s, 0, 26);
  if (!h.Complete() || !IsBmp(h.Data(), 26)) return std::nullopt;
  const std::uint64_t infoSize = h.Le32(14);
  if (infoSize == 12) return Sized(h.Le16(18), h.Le16(20));  // the OS/2 core header
  if (infoSize < 16) return std::nullopt;
  const auto width = static_cast<std::int32_t>(h.Le32(18));
  const std::int64_t height = static_cast<std::int32_t>(h.Le32(22));  // < 0: top-down
  if (width <= 0) return std::nullopt;
  return Sized(static_cast<std::uint64_t>(width),
               static_cast<std::uint64_t>(height < 0 ? -height : height));
}

std::optional<PictureHeader> ProbePng(Source& s) {
  const Bytes h(s, 0, 26);
  if (!h.Complete() || !IsPng(h.Data(), 8) || h.Be32(8) != 13 ||
      std::memcmp(h.Data() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  return Sized(h.Be32(16), h.Be32(20), h.U8(24) == 16 ? 16 : 8);
}

// The EXIF orientation (1..8) an APP1 segment at `at` of `length` bytes
// (after its length field) gives, as the JPEG reader takes it; nullopt when
// the segment is no EXIF segment.
std::optional<int> ExifOrientation(Source& s, std::uint64_t at, std::uint64_t length) {
  const Bytes head(s, at, 14);
  if (length < 14 || !head.Complete() || std::memcmp(head.Data(), "Exif\0\0", 6) != 0) {
    return std::nullopt;
  }
  const std::uint64_t tiff = at + 6;
  const std::uint64_t n = length - 6;
  const bool little = head.U8(6) == 'I' && head.U8(7) == 'I';
  if (!little && !(head.U8(6) == 'M' && head.U8(7) == 'M')) return 1;
  const std::uint64_t ifd = head.U32(10, little);
  if (ifd > n || n - ifd < 2) return 1;
  const Bytes countBytes(s, tiff + ifd, 2);
  if (!countBytes.Complete()) return 1;
  const std::uint64_t count = countBytes.U16(0, little);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t e = ifd + 2 + 12 * i;
    if (e + 12 > n) break;
    const Bytes entry(s, tiff + e, 12);
    if (!entry.Complete()) break;
    if (entry.U16(0, little) == 0x0112 && entry.U16(2, little) == 3) {
      const std::uint64_t v = entry.U16(8, little);
      return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
    }
  }
  return 1;
}

std::optional<PictureHeader> ProbeJpeg(Source& s) {
  // Markers up to the first scan: the frame header gives the size, the first
  // EXIF segment (before the scan, wherever it lies) its orientation.
  constexpr int kMaxSegments = 4096;
  std::uint64_t pos = 2;
  std::optional<PictureHeader> frame;
  std::optional<int> orientation;
  for (int i = 0; i < kMaxSegments; ++i) {
    const Bytes m(s, pos, 4);
    if (!m.Complete() || m.U8(0) != 0xFF) break;
    const std::uint64_t marker = m.U8(1);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      pos += 2;
      continue;
    }
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) break;
    const std::uint64_t length = m.Be16(2);
    if (length < 2) break;
    const bool sof =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof && !frame) {
      const Bytes f(s, pos + 4, 6);
      if (!f.Complete() || length < 8) return std::nullopt;
      // The reader takes 8-bit samples only; a height of 0 (given later by a
      // DNL marker) is not read either.
      if (f.U8(0) != 8) return std::nullopt;
      frame = Sized(f.Be16(3), f.Be16(1));
      if (!frame) return std::nullopt;
    } else if (marker == 0xE1 && !orientation) {
      orientation = ExifOrientation(s, pos + 4, length - 2);
    }
    pos += 2 + length;
  }
  if (frame && orientation && *orientation >= 5) std::swap(frame->width, frame->height);
  return frame;
}

std::optional<PictureHeader> ProbeWebp(Source& s) {
  const Bytes h(s, 0, 30);
  if (!h.Complete() || !IsWebp(h.Data(), 12)) return std::nullopt;
  const std::uint8_t* chunk = h.Data() + 12;
  if (std::memcmp(chunk, "VP8X", 4) == 0) {
    return Sized((h.Le32(24) & 0xFFFFFF) + 1, (h.Le32(27) & 0xFFFFFF) + 1);
  }
  if (std::memcmp(chunk, "VP8 ", 4) == 0) {
    if (h.U8(23) != 0x9D || h.U8(24) != 0x01 || h.U8(25) != 0x2A) return std::nullopt;
    return Sized(h.Le16(26) & 0x3FFF, h.Le16(28) & 0x3FFF);
  }
  if (std::memcmp(chunk, "VP8L", 4) == 0) {
    if (h.U8(20) != 0x2F) return std::nullopt;
    const std::uint64_t bits = h.Le32(21);
    return Sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  return std::nullopt;
}

std::optional<PictureHeader> ProbeTiff(Source& s) {
  // The first directory's ImageWidth, ImageLength and BitsPerSample, in a
  // classic TIFF (12-byte entries) or a BigTIFF (20-byte entries). The
  // directory usually follows the pixels, at the end of the file.
  const Bytes h(s, 0, 16);
  if (!h.Complete() || !IsTiff(h.Data(), 4)) return std::nullopt;
  const bool little = h.U8(0) == 'I';
  const bool big = h.U16(2, little) == 43;
  if (big && (h.U16(4, little) != 8 || h.U16(6, little) != 0)) return std::nullopt;
  const std::uint64_t ifd = big ? h.U64(8, little) : h.U32(4, little);
  const std::size_t countSize = big ? 8 : 2;
  const std::size_t entrySize = big ? 20 : 12;
  const std::size_t valueSize = big ? 8 : 4;
  const Bytes countBytes(s, ifd, countSize);
  if (ifd < 8 || !countBytes.Complete()) return std::nullopt;
  const std::uint64_t count = big ? countBytes.U64(0, little) : countBytes.U16(0, little);
  // More entries than a directory can hold fit no file this is meant for.
  if (count == 0 || count > 65535 || count * entrySize > s.Size() - ifd - countSize) {
    return std::nullopt;
  }
  std::uint64_t width = 0, height = 0, bits = 1;
  for (std::uint64_t i = 0; i < count; ++i) {
    const Bytes e(s, ifd + countSize + i * entrySize, entrySize);
    if (!e.Complete()) return std::nullopt;
    const std::uint64_t tag = e.U16(0, little);
    const std::uint64_t type = e.U16(2, little);
    const std::uint64_t values = big ? e.U64(4, little) : e.U32(4, little);
    const std::size_t at = big ? 12 : 8;
    if (tag > 258) continue;
    // SHORT, LONG or LONG8: the first value, where it is held in the entry or
    // at the offset the entry gives.
    const std::size_t typeSize = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
    if (typeSize == 0 || values == 0) continue;
    std::uint64_t value = 0;
    if (values * typeSize <= valueSize) {
      value = typeSize == 2   ? e.U16(at, little)
              : typeSize == 4 ? e.U32(at, little)
                              : e.U64(at, little);
    } else {
      const std::uint64_t offset = big ? e.U64(at, little) : e.U32(at, little);
      const Bytes v(s, offset, typeSize);
      if (!v.Complete()) return std::nullopt;
      value = typeSize == 2   ? v.U16(0, little)
              : typeSize == 4 ? v.U32(0, little)
                              : v.U64(0, little);
    }
    if (tag == 256) width = value;
    if (tag == 257) height = value;
    if (tag == 258) bits = value;
  }
  // 32 bits: floats (the reader refuses 32-bit integers).
  return Sized(width, height, bits >= 32 ? 32 : bits > 8 ? 16 : 8);
}

// A zero-terminated name of at most `most` characters at `at`; nullopt when
// it is longer or the file ends first.
std::optional<std::string> ExrName(Source& s, std::uint64_t at, std::size_t most) {
  char buffer[256];
  const std::size_t got = s.ReadAt(at, buffer, std::min(sizeof buffer, most + 1));
  const void* end = std::memchr(buffer, 0, got);
  if (end == nullptr) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(static_cast<const char*>(end) - buffer));
}

std::optional<PictureHeader> ProbeExr(Source& s) {
  // The first part's attributes (name, type, size, value) up to the empty
  // name that ends them; the dataWindow box gives the size.
  const Bytes h(s, 0, 8);
  if (!h.Complete() || !IsExr(h.Data(), 4)) return std::nullopt;
  const std::uint64_t flags = h.Le32(4);
  if ((flags & 0xFF) != 2 || (flags & 0x800) != 0) return std::nullopt;  // deep data: not read
  const std::size_t longest = (flags & 0x400) != 0 ? 255 : 31;
  constexpr int kMaxAttributes = 4096;
  std::uint64_t pos = 8;
  for (int i = 0; i < kMaxAttributes; ++i) {
    const auto name = ExrName(s, pos, longest);
    if (!name || name->empty()) return std::nullopt;
    pos += name->size() + 1;
    const auto type = ExrName(s, pos, longest);
    if (!type) return std::nullopt;
    pos += type->size() + 1;
    const Bytes sizeBytes(s, pos, 4);
    if (!sizeBytes.Complete()) return std::nullopt;
    const std::uint64_t size = sizeBytes.Le32(0);
    pos += 4;
    if (size > s.Size() - std::min(pos, s.Size())) return std::nullopt;
    if (*name == "dataWindow") {
      const Bytes box(s, pos, 16);
      if (*type != "box2i" || size != 16 || !box.Complete()) return std::nullopt;
      const auto at = [&](std::size_t k) {
        return std::int64_t{static_cast<std::int32_t>(box.Le32(k))};
      };
      const std::int64_t w = at(8) - at(0) + 1;
      const std::int64_t hgt = at(12) - at(4) + 1;
      if (w <= 0 || hgt <= 0) return std::nullopt;
      return Sized(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(hgt), 32);
    }
    pos += size;
  }
  return std::nullopt;
}

std::optional<PictureHeader> ProbeTga(Source& s) {
  const Bytes h(s, 0, 18);
  if (!h.Complete() || !codec::LooksLikeTga(h.Data(), 18)) return std::nullopt;
  return Sized(h.Le16(12), h.Le16(14));
}

// --- Codecs with the row's signatures.

void DecodeBmp(Source& source, const ReadOptions& options, PictureFile& out) {
  Picture picture;
  bmp::DecodeBmp(source.Data(), static_cast<std::size_t>(source.Size()), picture, options);
  out.picture = std::move(picture);
}

template <void (*Encode)(codec::Sink&, codec::PictureRef, const WriteOptions&)>
bool EncodeKeepingProfile(codec::Sink& sink, codec::PictureRef picture,
                          const WriteOptions& options) {
  Encode(sink, picture, options);
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct FdCloser {
  int fd;
  ~FdCloser() { close(fd); }
};

}  // namespace

const std::vector<FormatInfo>& PictureFormats() {
  // clang-format off
  static const std::vector<FormatInfo> formats = {
      // format, name, extensions, listed in the dialogs, MIME types,
      // alpha, 16 bits, ICC, largest side, recognise, probe, decode, encode
      {PictureFormat::kBmp, "BMP", {"bmp", "dib"}, {"bmp"}, {"image/bmp", "image/x-bmp"},
       false, false, false, 0, IsBmp, ProbeBmp, DecodeBmp, nullptr},
      {PictureFormat::kPng, "PNG", {"png"}, {"png"}, {"image/png"},
       true, true, true, 0, IsPng, ProbePng, codec::DecodePng, codec::EncodePng},
      {PictureFormat::kJpeg, "JPEG", {"jpg", "jpeg", "jpe", "jfif"}, {"jpg", "jpeg"}, {"image/jpeg"},
       false, false, true, 65500, IsJpeg, ProbeJpeg,
       codec::DecodeJpeg, EncodeKeepingProfile<codec::EncodeJpeg>},
      {PictureFormat::kWebp, "WebP", {"webp"}, {"webp"}, {"image/webp"},
       true, false, true, 16383, IsWebp, ProbeWebp,
       codec::DecodeWebp, EncodeKeepingProfile<codec::EncodeWebp>},
      // Float pictures are written as 32-bit floats.
      {PictureFormat::kTiff, "TIFF", {"tif", "tiff"}, {"tif", "tiff"}, {"image/tiff"},
       true, true, true, 0, IsTiff, ProbeTiff,
       codec::DecodeTiff, EncodeKeepingProfile<codec::EncodeTiff>, true, codec::EncodeTiff},
      // Read and written at 16 bits or as floats; not in the dialogs (see
      // FormatInfo::inDialogs).
      {PictureFormat::kExr, "OpenEXR", {"exr"}, {"exr"}, {"image/x-exr"},
       true, true, false, 0, IsExr, ProbeExr,
       codec::DecodeExr, EncodeKeepingProfile<codec::EncodeExr>, false, codec::EncodeExr},
      // No signature: last, so that every signature is tried first.
      {PictureFormat::kTga, "TGA", {"tga", "icb", "vda", "vst"}, {"tga"}, {"image/x-tga"},
       true, false, false, 65535, codec::LooksLikeTga, ProbeTga,
       codec::DecodeTga, EncodeKeepingProfile<codec::EncodeTga>},
  };
  // clang-format on
  return formats;
}

const FormatInfo& InfoOf(PictureFormat format) {
  for (const FormatInfo& f : PictureFormats()) {
    if (f.format == format) return f;
  }
  return PictureFormats().front();  // every enumerator has a row
}

std::string_view FormatName(PictureFormat format) {
  return InfoOf(format).name;
}

std::optional<PictureFormat> FormatFromContent(const std::uint8_t* data, std::size_t size) {
  for (const FormatInfo& f : PictureFormats()) {
    if (f.recognise(data, size)) return f.format;
  }
  return std::nullopt;
}

std::optional<PictureFormat> FormatFromExtension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  const std::string ext = Lower(path.substr(dot + 1));
  for (const FormatInfo& f : PictureFormats()) {
    for (std::string_view e : f.extensions) {
      if (e == ext) return f.format;
    }
  }
  return std::nullopt;
}

PictureFormat FormatForWriting(std::string_view path) {
  return FormatFromExtension(path).value_or(PictureFormat::kBmp);
}

std::string UsualExtensions(std::string_view separator) {
  std::string out;
  for (const FormatInfo& f : PictureFormats()) {
    if (!out.empty()) out += separator;
    out += f.extensions.front();
  }
  return out;
}

std::string FormatNames(std::string_view separator) {
  std::string out;
  for (const FormatInfo& f : PictureFormats()) {
    if (!out.empty()) out += separator;
    out += f.name;
  }
  return out;
}

std::optional<PictureHeader> ProbePicture(Source& source) {
  std::uint8_t head[32];
  const std::size_t n = source.ReadAt(0, head, sizeof head);
  const auto format = FormatFromContent(head, n);
  if (!format) return std::nullopt;
  return InfoOf(*format).probe(source);
}

std::optional<PictureHeader> ProbePicture(const std::uint8_t* data, std::size_t size) {
  Source source(data, size);
  return ProbePicture(source);
}

std::optional<PictureHeader> ProbePictureFile(const std::string& path) {
  // Without waiting for a writer: a pipe is refused below, not waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  FdCloser closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Source source(fd, static_cast<std::uint64_t>(st.st_size));
  auto header = ProbePicture(source);
  if (source.Failed()) return std::nullopt;
  return header;
}

}  // namespace sw
