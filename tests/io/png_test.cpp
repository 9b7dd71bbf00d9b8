// The PNG codec on its own: the banded files it writes and reads back on
// several threads, an index that lies, and what hostile files may cost.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/parallel.h"
#include "io/codec.h"
#include "io/picturefile.h"
#include "support/pictures.h"

namespace {

using sw::AnyPicture;
using sw::Picture;
using sw::Picture16;
using sw::PictureFormat;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Bytes of PNG files.

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void AddChunk(Bytes& png, const char* type, const Bytes& data, std::uint32_t claimed = 0) {
  std::uint8_t head[8];
  PutBe32(head, claimed != 0 ? claimed : static_cast<std::uint32_t>(data.size()));
  std::memcpy(head + 4, type, 4);
  png.insert(png.end(), head, head + 8);
  png.insert(png.end(), data.begin(), data.end());
  uLong crc = crc32(0, head + 4, 4);
  crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  std::uint8_t tail[4];
  PutBe32(tail, static_cast<std::uint32_t>(crc));
  png.insert(png.end(), tail, tail + 4);
}

Bytes Signature() {
  return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}

Bytes Ihdr(std::uint32_t w, std::uint32_t h, int depth, int colourType) {
  Bytes d(13, 0);
  PutBe32(&d[0], w);
  PutBe32(&d[4], h);
  d[8] = static_cast<std::uint8_t>(depth);
  d[9] = static_cast<std::uint8_t>(colourType);
  return d;
}

// A zlib stream of `raw` followed by `zeros` zero bytes, made in pieces so a
// large run of zeros costs little memory.
Bytes Deflated(const Bytes& raw, std::uint64_t zeros = 0) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE);
  Bytes out;
  std::uint8_t buffer[1 << 16];
  const Bytes block(1 << 20, 0);
  const auto feed = [&](const std::uint8_t* p, std::size_t n, int flush) {
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
  };
  feed(raw.data(), raw.size(), Z_NO_FLUSH);
  for (; zeros > 0; zeros -= std::min<std::uint64_t>(zeros, block.size())) {
    feed(block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(zeros, block.size())),
         Z_NO_FLUSH);
  }
  feed(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// A w x h RGB 8-bit file of unfiltered grey rows, its image data followed by
// `excess` zero bytes in the same stream.
Bytes GreyRgb(std::uint32_t w, std::uint32_t h, std::uint64_t excess = 0) {
  Bytes raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), 3 * w, static_cast<std::uint8_t>(y * 7));
  }
  Bytes png = Signature();
  AddChunk(png, "IHDR", Ihdr(w, h, 8, 2));
  const Bytes z = Deflated(raw, excess);
  for (std::size_t at = 0; at < z.size(); at += 1 << 16) {
    AddChunk(png, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + (1 << 16))));
  }
  AddChunk(png, "IEND", {});
  return png;
}

// A small valid file with a chunk of `type` inserted after IHDR whose length
// field claims `claimed` bytes while the file ends a few bytes later.
Bytes WithClaimingChunk(const char* type, std::uint32_t claimed) {
  Bytes png = Signature();
  AddChunk(png, "IHDR", Ihdr(1, 1, 8, 2));
  AddChunk(png, type, Bytes{'k', 'e', 'y', 0, 0, 'x'}, claimed);
  return png;
}

struct Chunk {
  std::size_t at;  // of its length field
  std::string type;
  std::uint32_t length;
};

std::vector<Chunk> Chunks(const Bytes& png) {
  std::vector<Chunk> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = Be32(&png[at]);
    out.push_back({at, std::string(png.begin() + at + 4, png.begin() + at + 8), length});
    at += 12 + length;
  }
  return out;
}

const Chunk* Find(const std::vector<Chunk>& chunks, const std::string& type) {
  for (const Chunk& c : chunks) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

void FixCrc(Bytes& png, const Chunk& c) {
  const uLong crc = crc32(0, &png[c.at + 4], c.length + 4);
  PutBe32(&png[c.at + 8 + c.length], static_cast<std::uint32_t>(crc));
}

Bytes WithoutChunk(const Bytes& png, const std::string& type) {
  Bytes out = png;
  const std::vector<Chunk> chunks = Chunks(png);
  const Chunk* c = Find(chunks, type);
  if (c != nullptr) {
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(c->at),
              out.begin() + static_cast<std::ptrdiff_t>(c->at + 12 + c->length));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Pictures.

// Photo-like: gradients with noise, so every filter type turns up.
template <class P>
P Photo(int w, int h, bool alpha, std::uint32_t seed) {
  P p(w, h);
  p.SetHasAlpha(alpha);
  constexpr int kBits = P::kChannelBits;
  using Px = typename P::Pixel;
  const Px max = kBits == 16 ? 0xFFFF : 0xFF;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const Px n = seed >> 16 & 0x1F;
      const Px r = (static_cast<Px>(x) * max / w + n) & max;
      const Px g = (static_cast<Px>(y) * max / h + (n >> 1)) & max;
      const Px b = (r ^ g) & max;
      const Px a = alpha ? (static_cast<Px>(x + y) * max / (w + h) + (n & 3)) & max : 0;
      p.Row(y)[x] = r | g << kBits | b << (2 * kBits) | a << (3 * kBits);
    }
  }
  return p;
}

// Where the reader's sequential position stopped: at the first IDAT's data
// when it read the bands (each at its own offset), past the image data when
// libpng read the rows one after another.
bool ReadByBands(const Bytes& png) {
  sw::codec::Source source(png.data(), png.size());
  sw::PictureFile out;
  sw::codec::DecodePng(source, {}, out);
  return sw::codec::LastPngReadPathForTesting() == sw::codec::PngReadPath::kBands;
}

template <class P>
P Decoded(const Bytes& png) {
  sw::PictureFile f = sw::DecodePicture(png.data(), png.size());
  EXPECT_EQ(f.format, PictureFormat::kPng);
  return std::get<P>(std::move(f.picture));
}

// ---------------------------------------------------------------------------
// Round trips: banded and single-band files, every depth and layout.

struct RoundTrip {
  const char* name;
  int width, height;
  bool sixteen, alpha;
  bool banded;        // the writer makes two bands or more
  bool grey = false;  // a grey picture written as grey (colour types 0 and 4)
};

// The picture's red channel in green and blue too.
template <class P>
void MakeGrey(P& p) {
  constexpr int kBits = P::kChannelBits;
  using Px = typename P::Pixel;
  const Px one = (Px{1} << kBits) - 1;
  for (std::size_t i = 0; i < p.PixelCount(); ++i) {
    const Px c = p.Pixels()[i];
    const Px r = c & one;
    p.Pixels()[i] = r | r << kBits | r << (2 * kBits) | (c & (one << (3 * kBits)));
  }
}

class PngRoundTrip : public testing::TestWithParam<RoundTrip> {};

template <class P>
void CheckRoundTrip(const RoundTrip& c) {
  P source = Photo<P>(c.width, c.height, c.alpha, 7);
  sw::WriteOptions options;
  if (c.grey) {
    MakeGrey(source);
    options.layout.grey = true;
  }
  const Bytes png = sw::EncodePicture(PictureFormat::kPng, AnyPicture(source.Clone()), options);
  // IHDR's colour type: grey (0), grey and alpha (4), RGB (2), RGBA (6).
  EXPECT_EQ(png[8 + 8 + 9], (c.grey ? 0 : 2) + (c.alpha ? 4 : 0));
  const std::vector<Chunk> chunks = Chunks(png);
  ASSERT_EQ(Find(chunks, "swBd") != nullptr, c.banded);
  // The index comes after the image data, so that decoders reading the file
  // as it streams meet it last, and is the chunk before IEND.
  if (c.banded) {
    EXPECT_EQ(chunks[chunks.size() - 2].type, "swBd");
  }
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    P read;
    sw::RunWithThreads(threads, [&] { read = Decoded<P>(png); });
    EXPECT_TRUE(swtest::SamePicture(read, source));
    EXPECT_EQ(read.HasAlpha(), c.alpha);
  }
  EXPECT_EQ(ReadByBands(png), c.banded);
  // Without the index libpng reads every row: the same pixels.
  const Bytes plain = WithoutChunk(png, "swBd");
  EXPECT_TRUE(swtest::SamePicture(Decoded<P>(plain), source));
  EXPECT_FALSE(ReadByBands(plain));
  // ... and the reader takes its image data as one stream, without libpng.
  EXPECT_EQ(sw::codec::LastPngReadPathForTesting(), sw::codec::PngReadPath::kOneStream);
}

TEST_P(PngRoundTrip, IsExactOnEveryThreadCount) {
  const RoundTrip& c = GetParam();
  if (c.sixteen) {
    CheckRoundTrip<Picture16>(c);
  } else {
    CheckRoundTrip<Picture>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngRoundTrip,
    testing::Values(RoundTrip{"Rgb8Banded", 700, 1700, false, false, true},
                    RoundTrip{"Rgba8Banded", 600, 1500, false, true, true},
                    RoundTrip{"Rgb16Banded", 300, 1800, true, false, true},
                    RoundTrip{"Rgba16Banded", 300, 1500, true, true, true},
                    RoundTrip{"Rgb8OneBand", 64, 48, false, false, false},
                    RoundTrip{"Rgba16OneBand", 33, 7, true, true, false},
                    RoundTrip{"OneColumnBanded", 1, 300000, false, false, true},
                    RoundTrip{"OneRowPerBand", 300000, 3, false, true, true},
                    RoundTrip{"Grey8Banded", 2500, 1300, false, false, true, true},
                    RoundTrip{"GreyAlpha8Banded", 1200, 1300, false, true, true, true},
                    RoundTrip{"Grey16Banded", 900, 1500, true, false, true, true},
                    RoundTrip{"GreyAlpha16Banded", 300, 1500, true, true, true, true},
                    RoundTrip{"Grey8OneBand", 64, 48, false, false, false, true},
                    RoundTrip{"GreyAlpha16OneBand", 33, 7, true, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// An index that does not match its file: the pixels are still exactly the
// file's (read serially), or the file's own damage is reported.

struct Tamper {
  const char* name;
  // Changes the file; `index` is the band index's chunk.
  void (*apply)(Bytes& png, const Chunk& index);
  bool damaged;  // the image data itself is broken: the read fails
};

std::uint8_t* Entry(Bytes& png, const Chunk& index, int band) {
  return &png[index.at + 8 + 12 + 12 * static_cast<std::size_t>(band)];
}

void AddToOffset(Bytes& png, const Chunk& index, int band, std::int64_t by) {
  std::uint8_t* e = Entry(png, index, band);
  const std::uint64_t v = (std::uint64_t{Be32(e)} << 32 | Be32(e + 4)) + by;
  PutBe32(e, static_cast<std::uint32_t>(v >> 32));
  PutBe32(e + 4, static_cast<std::uint32_t>(v));
}

// The image data deflated again as one stream in one IDAT (as a tool that
// recompresses and copies the safe-to-copy index would leave it).
void Recompress(Bytes& png, const Chunk&) {
  const std::vector<Chunk> chunks = Chunks(png);
  Bytes stream;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") stream.insert(stream.end(), &png[c.at + 8], &png[c.at + 8 + c.length]);
  }
  Bytes raw(64 << 20);
  uLongf rawSize = static_cast<uLongf>(raw.size());
  ASSERT_EQ(uncompress(raw.data(), &rawSize, stream.data(), static_cast<uLong>(stream.size())),
            Z_OK);
  raw.resize(rawSize);
  Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(Find(chunks, "IDAT")->at));
  AddChunk(out, "IDAT", Deflated(raw));
  for (const Chunk& c : chunks) {
    if (c.type != "IDAT" && c.at > Find(chunks, "IDAT")->at) {
      out.insert(out.end(), &png[c.at], &png[c.at + 12 + c.length]);
    }
  }
  png = out;
}

const Tamper kTampers[] = {
    {"OffsetOneLate", [](Bytes& p, const Chunk& i) { AddToOffset(p, i, 2, 1); }, false},
    {"OffsetOneEarly", [](Bytes& p, const Chunk& i) { AddToOffset(p, i, 2, -1); }, false},
    {"OffsetsOutOfOrder", [](Bytes& p, const Chunk& i) { AddToOffset(p, i, 1, 1 << 30); }, false},
    {"OffsetPastTheStream",
     [](Bytes& p, const Chunk& i) { AddToOffset(p, i, 3, std::int64_t{1} << 40); }, false},
    {"FirstOffsetNotAfterTheHeader", [](Bytes& p, const Chunk& i) { AddToOffset(p, i, 0, 1); },
     false},
    {"WrongBandSum", [](Bytes& p, const Chunk& i) { Entry(p, i, 1)[8] ^= 1; }, false},
    {"ZeroRowsPerBand", [](Bytes& p, const Chunk& i) { PutBe32(&p[i.at + 12], 0); }, false},
    {"HugeRowsPerBand", [](Bytes& p, const Chunk& i) { PutBe32(&p[i.at + 12], ~0u); }, false},
    {"MoreRowsPerBand",
     [](Bytes& p, const Chunk& i) { PutBe32(&p[i.at + 12], Be32(&p[i.at + 12]) + 1); }, false},
    {"BandCountUnlikeTheEntries",
     [](Bytes& p, const Chunk& i) { PutBe32(&p[i.at + 16], Be32(&p[i.at + 16]) + 1); }, false},
    {"UnknownVersion", [](Bytes& p, const Chunk& i) { p[i.at + 8] = 2; }, false},
    {"UnknownFlags", [](Bytes& p, const Chunk& i) { p[i.at + 9] = 1; }, false},
    {"Recompressed", Recompress, false},
    // A byte of image data changed with the chunk's CRC made good again: the
    // band fails and so must the serial read.
    {"ImageDataChanged",
     [](Bytes& p, const Chunk&) {
       const std::vector<Chunk> chunks = Chunks(p);
       const Chunk& idat = chunks[4];
       ASSERT_EQ(idat.type, "IDAT");
       p[idat.at + 8 + idat.length / 2] ^= 0x55;
       FixCrc(p, idat);
     },
     true},
    // ... and left bad.
    {"ImageDataCrcBad",
     [](Bytes& p, const Chunk&) {
       const std::vector<Chunk> chunks = Chunks(p);
       p[chunks[4].at + 8 + chunks[4].length / 2] ^= 0x55;
     },
     true},
};

class PngBandIndex : public testing::TestWithParam<Tamper> {};

TEST_P(PngBandIndex, ThatLiesNeitherCrashesNorMisleads) {
  const Picture source = Photo<Picture>(500, 3000, false, 11);
  Bytes png = sw::EncodePicture(PictureFormat::kPng, AnyPicture(source.Clone()));
  const std::vector<Chunk> chunks = Chunks(png);
  const Chunk* index = Find(chunks, "swBd");
  ASSERT_NE(index, nullptr);
  ASSERT_GE(Be32(&png[index->at + 16]), 4u);  // bands
  const Chunk indexChunk = *index;
  GetParam().apply(png, indexChunk);
  const std::vector<Chunk> after = Chunks(png);
  const Chunk* changed = Find(after, "swBd");
  ASSERT_NE(changed, nullptr);
  FixCrc(png, *changed);  // so the index itself is read and checked
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    if (GetParam().damaged) {
      try {
        sw::RunWithThreads(threads, [&] { sw::DecodePicture(png.data(), png.size()); });
        ADD_FAILURE() << "read a damaged file";
      } catch (const sw::Error& e) {
        EXPECT_EQ(e.what(), sw::msg::kStreamRead);
        EXPECT_EQ(e.Reason().rfind("PNG: ", 0), 0u) << e.Reason();
      }
    } else {
      Picture read;
      sw::RunWithThreads(threads, [&] { read = Decoded<Picture>(png); });
      EXPECT_TRUE(swtest::SamePicture(read, source));
      EXPECT_FALSE(ReadByBands(png));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PngBandIndex, testing::ValuesIn(kTampers),
                         [](const auto& info) { return std::string(info.param.name); });

// A band whose first row is filtered against the row above (which a reader
// starting there has not got): the index cannot be trusted for it.
TEST(PngBandIndex, BandStartingWithAnUpFilteredRowIsReadSerially) {
  const Picture source = Photo<Picture>(400, 1400, false, 5);
  const Bytes png = sw::EncodePicture(PictureFormat::kPng, AnyPicture(source.Clone()));
  const std::vector<Chunk> chunks = Chunks(png);
  const Chunk* index = Find(chunks, "swBd");
  ASSERT_NE(index, nullptr);
  const std::uint32_t bandRows = Be32(&png[index->at + 12]);
  // Rebuild the file with every row Up-filtered but each band's first one
  // (`firstType`), in bands at the same rows, each band flushed as the
  // writer does.
  const auto rebuild = [&](std::uint8_t firstType) {
    const std::size_t n = 400 * 3;
    Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(Find(chunks, "IDAT")->at));
    Bytes indexData(&png[index->at + 8], &png[index->at + 8 + index->length]);
    Bytes prev(n, 0);
    uLong total = adler32(0, nullptr, 0);
    std::uint64_t streamAt = 2;
    const int bands = static_cast<int>(Be32(&indexData[8]));
    for (int b = 0; b < bands; ++b) {
      Bytes raw;
      for (int y = b * static_cast<int>(bandRows);
           y < std::min(1400, (b + 1) * static_cast<int>(bandRows)); ++y) {
        Bytes row(n);
        for (int x = 0; x < 400; ++x) {
          for (int k = 0; k < 3; ++k)
            row[3 * x + k] = static_cast<std::uint8_t>(source.Row(y)[x] >> 8 * k);
        }
        const bool up = y > 0 && (firstType == 2 || y != b * static_cast<int>(bandRows));
        raw.push_back(up ? 2 : 0);
        for (std::size_t i = 0; i < n; ++i) {
          raw.push_back(static_cast<std::uint8_t>(row[i] - (up ? prev[i] : 0)));
        }
        prev = row;
      }
      z_stream z{};
      deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      Bytes d(deflateBound(&z, static_cast<uLong>(raw.size())) + 64);
      z.next_in = raw.data();
      z.avail_in = static_cast<uInt>(raw.size());
      z.next_out = d.data();
      z.avail_out = static_cast<uInt>(d.size());
      deflate(&z, b + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH);
      d.resize(d.size() - z.avail_out);
      deflateEnd(&z);
      const uLong sum = adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size()));
      total = b == 0 ? sum : adler32_combine(total, sum, static_cast<z_off_t>(raw.size()));
      std::uint8_t* e = &indexData[12 + 12 * static_cast<std::size_t>(b)];
      PutBe32(e, 0);
      PutBe32(e + 4, static_cast<std::uint32_t>(streamAt));
      PutBe32(e + 8, static_cast<std::uint32_t>(sum));
      streamAt += d.size();
      if (b == 0) d.insert(d.begin(), {0x78, 0x01});
      if (b + 1 == bands) {
        std::uint8_t t[4];
        PutBe32(t, static_cast<std::uint32_t>(total));
        d.insert(d.end(), t, t + 4);
      }
      AddChunk(out, "IDAT", d);
    }
    AddChunk(out, "swBd", indexData);
    AddChunk(out, "IEND", {});
    return out;
  };
  for (std::uint8_t firstType : {0, 2}) {
    SCOPED_TRACE(int{firstType});
    const Bytes out = rebuild(firstType);
    for (int threads : {1, 4}) {
      Picture read;
      sw::RunWithThreads(threads, [&] { read = Decoded<Picture>(out); });
      EXPECT_TRUE(swtest::SamePicture(read, source));
    }
    // Only the rule for the first rows decides between the two.
    EXPECT_EQ(ReadByBands(out), firstType == 0);
  }
}

// ---------------------------------------------------------------------------
// Hostile files: the failure's message and reason, and the memory the read
// took (its peak resident size, in a child process of its own).

struct Hostile {
  const char* name;
  Bytes bytes;
  std::string_view message;
  std::string reasonStart;
};

struct Outcome {
  std::string message;
  std::string reason;
  long peakKiB = 0;
};

Outcome ReadInChild(const Bytes& png) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string text = "read\n\n";
    try {
      sw::codec::Source source(png.data(), png.size());
      sw::PictureFile out;
      sw::codec::DecodePng(source, {}, out);
    } catch (const sw::Error& e) {
      text = std::string(e.what()) + "\n" + e.Reason() + "\n";
    } catch (...) {
      text = "other\n\n";
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    text += std::to_string(usage.ru_maxrss) + "\n";
    if (write(fds[1], text.data(), text.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  const std::size_t a = text.find('\n'), b = text.find('\n', a + 1);
  if (a == std::string::npos || b == std::string::npos) return o;
  o.message = text.substr(0, a);
  o.reason = text.substr(a + 1, b - a - 1);
  o.peakKiB = std::atol(text.c_str() + b + 1);
  return o;
}

TEST(PngHostile, FailsWithItsReasonAndNoLargeAllocation) {
  using namespace sw::msg;
  Bytes rgba16 = Signature();
  AddChunk(rgba16, "IHDR", Ihdr(268435456, 1, 16, 6));
  AddChunk(rgba16, "IDAT", Deflated(Bytes(64, 0)));
  AddChunk(rgba16, "IEND", {});
  Bytes wide = rgba16;
  PutBe32(&wide[16], 0x7fffffff);
  FixCrc(wide, Chunks(wide)[0]);

  const std::vector<Hostile> cases = {
      {"text_claiming_2GiB", WithClaimingChunk("tEXt", 0x7fffffff), kStreamRead, "PNG: "},
      {"ztxt_claiming_2GiB", WithClaimingChunk("zTXt", 0x7fffffff), kStreamRead, "PNG: "},
      {"iccp_claiming_2GiB", WithClaimingChunk("iCCP", 0x7fffffff), kStreamRead, "PNG: "},
      {"unknown_chunk_claiming_2GiB", WithClaimingChunk("xyZw", 0x7fffffff), kStreamRead, "PNG: "},
      // Inside the pixel limit, but 74 bytes cannot hold 2 GiB of rows.
      {"rgba16_268435456_by_1", rgba16, kStreamRead,
       "PNG: file cut short: 27 bytes of image data cannot hold 268435456 x 1 pixels"},
      {"rgba16_2147483647_by_1", wide, kSystemResources,
       "PNG: 2147483647 x 1 pixels, more than the 268435456 pixels a picture may have"},
      // 256 MiB of zeros after the last row of a 64 x 64 picture (260 KB).
      {"idat_zlib_bomb", GreyRgb(64, 64, std::uint64_t{256} << 20), kStreamRead,
       "PNG: the image data goes on after the last row"},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = ReadInChild(c.bytes);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.reason.rfind(c.reasonStart, 0), 0u) << o.reason;
    EXPECT_LT(o.peakKiB, 200 * 1024) << "peak " << o.peakKiB << " KiB";
  }
}

// Data after the last row within what a real encoder leaves is read as before.
TEST(PngHostile, ALittleImageDataAfterTheLastRowIsIgnored) {
  for (std::uint64_t excess : {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{1} << 20}) {
    SCOPED_TRACE(excess);
    const Picture p = Decoded<Picture>(GreyRgb(64, 64, excess));
    EXPECT_EQ(p.Row(63)[5], (63u * 7 & 0xFF) * 0x010101u);
  }
}

}  // namespace
