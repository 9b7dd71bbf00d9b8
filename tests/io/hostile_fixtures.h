// Hostile picture files built byte by byte: each is small and aims at one way
// a reader can be made to hang, allocate from a header's claim, work for
// minutes or show a library's text. The readers' tests decode them; the fuzz
// seed generator writes them out, so every fuzz run starts from them.
//
// WebP files wrap the image chunk of a real file (`webp`, as our encoder
// writes it: RIFF, then one VP8L chunk); the others need nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

inline void Le(Bytes& b, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Be(Bytes& b, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Append(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
}

// ---------------------------------------------------------------------------
// WebP

struct Chunk {
  std::string tag;  // four characters
  Bytes data;
  // The size field as written; -1: the data's own size.
  std::int64_t claimedSize = -1;
};

inline Bytes Riff(const std::vector<Chunk>& chunks) {
  Bytes body;
  Append(body, "WEBP");
  for (const Chunk& c : chunks) {
    Append(body, c.tag);
    Le(body, c.claimedSize >= 0 ? static_cast<std::uint64_t>(c.claimedSize) : c.data.size(), 4);
    body.insert(body.end(), c.data.begin(), c.data.end());
    if (c.data.size() % 2 == 1) body.push_back(0);
  }
  Bytes file;
  Append(file, "RIFF");
  Le(file, body.size(), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// The image chunk of a simple-format file.
inline Chunk ImageChunk(const Bytes& webp) {
  const std::uint32_t size = webp[16] | webp[17] << 8 | webp[18] << 16 | webp[19] << 24;
  return {std::string(webp.begin() + 12, webp.begin() + 16),
          Bytes(webp.begin() + 20, webp.begin() + 20 + size)};
}

// VP8X for a w x h canvas with the given flags (0x20 ICC, 0x10 alpha).
inline Chunk Vp8x(int w, int h, std::uint8_t flags) {
  Bytes d{flags, 0, 0, 0};
  Le(d, static_cast<std::uint64_t>(w - 1), 3);
  Le(d, static_cast<std::uint64_t>(h - 1), 3);
  return {"VP8X", d};
}

// Past a first, honest unknown chunk (so libwebp's probe of the first 4 KiB
// never sees it), a chunk whose size 0xFFFFFFF8 adds up to 0 in 32 bits.
inline Bytes WebpWrappingChunk(const Bytes& webp, int w, int h) {
  return Riff(
      {Vp8x(w, h, 0), {"JUNK", Bytes(4100, 'j')}, {"JUNK", {}, 0xFFFFFFF8}, ImageChunk(webp)});
}

// An ICCP chunk of no bytes before the image.
inline Bytes WebpEmptyProfile(const Bytes& webp, int w, int h) {
  return Riff({Vp8x(w, h, 0x20), {"ICCP", {}}, ImageChunk(webp)});
}

// An unknown chunk of `bytes` before the image: reading it costs nothing.
inline Bytes WebpUnknownChunk(const Bytes& webp, int w, int h, std::size_t bytes) {
  return Riff({Vp8x(w, h, 0), {"JUNK", Bytes(bytes, 'u')}, ImageChunk(webp)});
}

// ---------------------------------------------------------------------------
// JPEG

// Entropy-coded bits, MSB first, with 0xFF stuffed and the end padded with 1s.
class BitWriter {
 public:
  void Put(std::uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<std::uint8_t>(byte_ << 1 | (bits >> i & 1));
      if (++fill_ == 8) Flush();
    }
  }
  Bytes Finish() {
    while (fill_ != 0) Put(1, 1);
    return std::move(out_);
  }

 private:
  void Flush() {
    out_.push_back(byte_);
    if (byte_ == 0xFF) out_.push_back(0);
    byte_ = 0;
    fill_ = 0;
  }
  Bytes out_;
  std::uint8_t byte_ = 0;
  int fill_ = 0;
};

inline void Segment(Bytes& b, std::uint8_t marker, const Bytes& body) {
  b.push_back(0xFF);
  b.push_back(marker);
  Be(b, body.size() + 2, 2);
  b.insert(b.end(), body.begin(), body.end());
}

// A progressive grey JPEG of w x h (mid grey): a DC scan, then `acScans` AC
// scans of the whole band, each an end-of-band run over every block. Only
// the first AC scan is a real refinement; decoders take the repeats as a
// bogus progression they warn of and decode anyway, a pass over every block
// each. So the file stays small (a few bytes a scan) while the work grows
// as pixels x scans.
inline Bytes JpegScans(int w, int h, int acScans) {
  Bytes b{0xFF, 0xD8};
  Bytes dqt{0};
  dqt.resize(65, 1);
  Segment(b, 0xDB, dqt);
  Bytes sof{8};
  Be(sof, static_cast<std::uint64_t>(h), 2);
  Be(sof, static_cast<std::uint64_t>(w), 2);
  sof.insert(sof.end(), {1, 1, 0x11, 0});
  Segment(b, 0xC2, sof);
  // DC: one code '0' of length 1, for difference category 0.
  Bytes dc{0x00, 1};
  dc.resize(17, 0);
  dc.push_back(0x00);
  Segment(b, 0xC4, dc);
  // AC: 15 four-bit codes, for EOB runs of 2^0 .. 2^14 blocks (EOB0..EOB14).
  Bytes ac{0x10, 0, 0, 0, 15};
  ac.resize(17, 0);
  for (int r = 0; r <= 14; ++r) ac.push_back(static_cast<std::uint8_t>(r << 4));
  Segment(b, 0xC4, ac);
  const std::uint64_t blocks =
      static_cast<std::uint64_t>((w + 7) / 8) * static_cast<std::uint64_t>((h + 7) / 8);
  {
    Segment(b, 0xDA, {1, 1, 0x00, 0, 0, 0x00});
    BitWriter bits;
    for (std::uint64_t i = 0; i < blocks; ++i) bits.Put(0, 1);
    const Bytes data = bits.Finish();
    b.insert(b.end(), data.begin(), data.end());
  }
  BitWriter runs;
  for (std::uint64_t left = blocks; left > 0;) {
    int r = 0;
    while (r < 14 && (std::uint64_t{2} << r) <= left) ++r;
    const std::uint64_t extra =
        std::min<std::uint64_t>(left - (std::uint64_t{1} << r), (std::uint64_t{1} << r) - 1);
    runs.Put(static_cast<std::uint32_t>(r), 4);
    if (r > 0) runs.Put(static_cast<std::uint32_t>(extra), r);
    left -= (std::uint64_t{1} << r) + extra;
  }
  const Bytes acData = runs.Finish();
  for (int s = 0; s < acScans; ++s) {
    Segment(b, 0xDA, {1, 1, 0x00, 1, 63, 0x00});
    b.insert(b.end(), acData.begin(), acData.end());
  }
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

// ---------------------------------------------------------------------------
// TIFF

struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT, 4 LONG
  std::vector<std::uint32_t> values;
};

struct TiffLayout {
  std::vector<TiffEntry> entries;  // sorted by tag; StripOffsets' value is filled in
  Bytes data;                      // the strip's (or tile's) bytes, after the directory
};

// A little-endian classic TIFF: header, one directory (values of more than
// four bytes after it), then the data. An entry of tag 273 (StripOffsets) or
// 324 (TileOffsets) with one value gets the data's offset.
inline Bytes BuildTiff(TiffLayout s) {
  const std::size_t ifdBytes = 2 + 12 * s.entries.size() + 4;
  std::size_t extra = 8 + ifdBytes;
  Bytes out{'I', 'I', 42, 0};
  Le(out, 8, 4);
  Bytes tail;
  std::vector<std::size_t> at;
  for (const TiffEntry& e : s.entries) {
    const std::size_t size = e.values.size() * (e.type == 3 ? 2 : 4);
    at.push_back(size > 4 ? extra + tail.size() : 0);
    if (size > 4) {
      for (std::uint32_t v : e.values) Le(tail, v, e.type == 3 ? 2 : 4);
    }
  }
  const std::size_t dataAt = extra + tail.size();
  Le(out, s.entries.size(), 2);
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    TiffEntry e = s.entries[i];
    if ((e.tag == 273 || e.tag == 324) && e.values.size() == 1)
      e.values[0] = static_cast<std::uint32_t>(dataAt);
    Le(out, e.tag, 2);
    Le(out, e.type, 2);
    Le(out, e.values.size(), 4);
    if (at[i] != 0) {
      Le(out, at[i], 4);
    } else {
      Bytes v;
      for (std::uint32_t x : e.values) Le(v, x, e.type == 3 ? 2 : 4);
      v.resize(4, 0);
      out.insert(out.end(), v.begin(), v.end());
    }
  }
  Le(out, 0, 4);
  out.insert(out.end(), tail.begin(), tail.end());
  out.insert(out.end(), s.data.begin(), s.data.end());
  return out;
}

// A w x h grey 8-bit TIFF in one uncompressed strip, with `samples` samples a
// pixel (those past the first are extra samples of no stated meaning) and
// `stripBytes` claimed for the strip (-1: the data's size).
inline TiffLayout GreyTiff(int w, int h, int samples, std::int64_t stripBytes = -1,
                           std::uint16_t compression = 1) {
  TiffLayout s;
  const std::size_t bytes = static_cast<std::size_t>(w) * h * samples;
  s.data.resize(std::min<std::size_t>(bytes, 4096));
  for (std::size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<std::uint8_t>(i * 7);
  const auto u = [](std::int64_t v) { return static_cast<std::uint32_t>(v); };
  s.entries = {
      {256, 4, {u(w)}},
      {257, 4, {u(h)}},
      {258, 3, {8}},
      {259, 3, {compression}},
      {262, 3, {1}},
      {273, 4, {0}},
      {277, 3, {u(samples)}},
      {278, 4, {u(h)}},
      {279, 4, {u(stripBytes >= 0 ? stripBytes : static_cast<std::int64_t>(s.data.size()))}}};
  if (samples > 1 && samples <= 64) {
    s.entries.push_back(
        {338, 3, std::vector<std::uint32_t>(static_cast<std::size_t>(samples - 1), 0)});
  }
  return s;
}

// A w x h TIFF of 32-bit float samples (`samples` a pixel: 1 grey, 3 RGB, 4
// RGBA with unassociated alpha) in one uncompressed strip holding `values`
// (w * h * samples of them, little-endian), claiming `stripBytes` for it (-1:
// the data's size).
inline TiffLayout FloatTiff(int w, int h, int samples, const std::vector<float>& values,
                            std::int64_t stripBytes = -1) {
  TiffLayout s;
  for (float v : values) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    Le(s.data, bits, 4);
  }
  const auto u = [](std::int64_t v) { return static_cast<std::uint32_t>(v); };
  s.entries = {
      {256, 4, {u(w)}},
      {257, 4, {u(h)}},
      {258, 3, std::vector<std::uint32_t>(static_cast<std::size_t>(samples), 32)},
      {259, 3, {1}},
      {262, 3, {samples >= 3 ? 2u : 1u}},
      {273, 4, {0}},
      {277, 3, {u(samples)}},
      {278, 4, {u(h)}},
      {279, 4, {u(stripBytes >= 0 ? stripBytes : static_cast<std::int64_t>(s.data.size()))}}};
  if (samples == 4 || samples == 2) s.entries.push_back({338, 3, {2}});
  s.entries.push_back({339, 3, std::vector<std::uint32_t>(static_cast<std::size_t>(samples), 3)});
  return s;
}

inline Bytes TiffWithoutTag(TiffLayout s, std::uint16_t tag) {
  std::erase_if(s.entries, [&](const TiffEntry& e) { return e.tag == tag; });
  return BuildTiff(s);
}

inline Bytes TiffWithTag(TiffLayout s, std::uint16_t tag, std::uint32_t value) {
  for (TiffEntry& e : s.entries) {
    if (e.tag == tag) e.values = {value};
  }
  return BuildTiff(s);
}

// ---------------------------------------------------------------------------

struct Seed {
  const char* format;  // the fuzz target's: "webp", "jpeg", "tiff"
  const char* name;
  Bytes bytes;
};

// One of each fault, small enough to run under the fuzzers' sanitizers.
inline std::vector<Seed> Seeds(const Bytes& webp, int webpWidth, int webpHeight) {
  TiffLayout tiled = GreyTiff(16, 16, 1);
  std::erase_if(tiled.entries,
                [](const TiffEntry& e) { return e.tag >= 273 && e.tag <= 279 && e.tag != 277; });
  tiled.entries.push_back({322, 4, {16}});
  tiled.entries.push_back({323, 4, {16}});
  tiled.entries.push_back({324, 4, {0}});
  tiled.entries.push_back({325, 4, {100000}});
  std::sort(tiled.entries.begin(), tiled.entries.end(),
            [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  return {
      {"webp", "wrapping_chunk", WebpWrappingChunk(webp, webpWidth, webpHeight)},
      {"webp", "empty_profile", WebpEmptyProfile(webp, webpWidth, webpHeight)},
      {"webp", "unknown_chunk", WebpUnknownChunk(webp, webpWidth, webpHeight, 5000)},
      {"jpeg", "many_scans", JpegScans(64, 64, 60)},
      {"jpeg", "ten_scans", JpegScans(24, 16, 9)},
      {"tiff", "samples_65535", BuildTiff(GreyTiff(16384, 1, 65535))},
      {"tiff", "extra_samples", BuildTiff(GreyTiff(5, 3, 3))},
      {"tiff", "strip_past_end", BuildTiff(GreyTiff(128, 128, 1, 16384))},
      {"tiff", "deflate_damaged", BuildTiff(GreyTiff(8, 8, 1, -1, 8))},
      {"tiff", "no_height", TiffWithoutTag(GreyTiff(8, 8, 1), 257)},
      {"tiff", "tile_past_end", BuildTiff(tiled)},
      {"tiff", "float_rgba",
       BuildTiff(FloatTiff(
           2, 2, 4, {0.5f, -1.0f, 1e6f, 1.0f, 0, 0, 0, 0, 0.25f, 2.0f, 3.0f, 0.5f, 1, 1, 1, 1}))},
      {"tiff", "float_nan",
       BuildTiff(FloatTiff(2, 1, 1, {0.5f, std::numeric_limits<float>::quiet_NaN()}))},
  };
}

}  // namespace hostile
