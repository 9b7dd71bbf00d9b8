// Format dispatch: by content when reading, by extension when writing. The
// codecs themselves live in *_codec.cpp; BMP keeps its own reader and writer.
#include "io/picturefile.h"

#include <fcntl.h>
#include <sys/mman.h>  // memfd_create
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/buffer.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "io/bmpdecode.h"
#include "io/bmpfile.h"
#include "io/codec.h"
#include "io/fullpath.h"

namespace sw {
namespace {

using codec::PictureRef;
using codec::Source;

// Serves twice: as the size of the stack buffer ReadPicture identifies a file from, and as the cap
// on what DecodePicture hands to FailUnknown.
constexpr std::size_t kHead = 4096;

// Closes the descriptor on every way out of a scope, thrown errors included. A second copy for the
// same descriptor would close it twice, so keep one per open file.
struct FdCloser {
  int fd;
  ~FdCloser() { close(fd); }
};

// Callers pass strerror(errno) as the reason. It is evaluated before the body runs, so the work of
// building the full path cannot change which error is reported.
[[noreturn]] void FailOpen(const std::string& path, std::string_view reason) {
  throw Error(msg::Format(msg::kCannotOpenFile, FullPath(path)), reason);
}

// What the content is when no signature matched: the BMP reader's verdict on
// it, so any file that is no picture fails as it always has.
[[noreturn]] void FailUnknown(const std::uint8_t* head, std::size_t headSize) {
  const std::string kReason = "the content is none of the forms read (" + FormatNames() + ")";
  Picture unused;
  try {
    // Run only for the error it throws: the text of that error is kept and its reason replaced by
    // the list of forms read. The decoded picture is thrown away.
    bmp::DecodeBmp(head, headSize, unused);
  } catch (const Error& e) {
    throw Error(e.what(), kReason);
  }
  // Reached when the BMP reader accepts the bytes although no signature matched. The function must
  // not return, so this still ends in an error.
  throw Error(msg::kInvalidBitmap, kReason);
}

// Runs the format's decoder from the table. Errors the decoder throws itself pass through
// unchanged, while running out of memory is turned into an error that names the format.
void Decode(PictureFormat format, Source& source, const ReadOptions& options, PictureFile& out) {
  try {
    InfoOf(format).decode(source, options, out);
  } catch (const std::bad_alloc&) {
    codec::Fail(format, msg::kSystemResources, "out of memory");
  }
  // Checked after a normal return, because a decoder may finish without noticing that a read
  // failed; its picture is then refused. The format is recorded last, so it is set only on
  // success.
  if (source.Failed()) codec::Fail(format, msg::kStreamRead, "the file could not be read");
  out.format = format;
}

// A pipe or a device, read to its end.
void ReadAll(int fd, Buffer& bytes, std::size_t& size) {
  std::size_t capacity = 0;
  size = 0;
  for (;;) {
    // Growth comes before the read: with a full buffer the read would ask for 0 bytes, get 0 and
    // be taken for the end. The buffer starts at 1 MiB and at least doubles, so 1.5 MiB of input
    // takes two allocations, with the first full MiB copied across.
    if (size == capacity) {
      Buffer bigger;
      bigger.Reserve(capacity == 0 ? std::size_t{1} << 20 : capacity * 2, msg::kSystemResources);
      if (size > 0) std::memcpy(bigger.Data(), bytes.Data(), size);
      bytes = std::move(bigger);
      capacity = bytes.Capacity();
    }
    const ssize_t got = read(fd, bytes.Data() + size, capacity - size);
    // A signal arriving before any data is no failure; the read is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Error(msg::kStreamRead, std::strerror(errno));
    if (got == 0) return;
    size += static_cast<std::size_t>(got);
  }
}

// Each side is tested by itself, and a side equal to the limit passes: with a limit of 65500,
// 65500 x 10 is accepted and 65501 x 10 refused. A limit of 0 means none.
void CheckWritable(const std::string& path, PictureFormat format, int w, int h) {
  const int limit = InfoOf(format).maxSide;
  if (limit > 0 && (w > limit || h > limit)) {
    throw Error(
        msg::Format(msg::kCannotCreateFile, FullPath(path)),
        std::string(FormatName(format)) + ": at most " + std::to_string(limit) + " pixels a side");
  }
}

// Worked out from the format's table entry before anything is encoded. A 16-bit picture with alpha
// going to a format with neither sets both droppedAlpha and droppedDepth. Alpha counts when
// HasAlpha() says so; the pixels are not looked at.
WriteResult ResultFor(PictureFormat format, PictureRef picture, const WriteOptions& options) {
  WriteResult r;
  r.format = format;
  const bool alpha = std::visit([](auto* p) { return p->HasAlpha(); }, picture);
  const bool sixteen = std::holds_alternative<const Picture16*>(picture);
  const FormatInfo& info = InfoOf(format);
  r.droppedAlpha = alpha && !info.alpha;
  r.droppedDepth = sixteen && !info.sixteenBits;
  r.droppedProfile = !options.iccProfile.empty() && !info.iccProfile;
  return r;
}

void Encode(PictureFormat format, codec::Sink& sink, PictureRef picture,
            const WriteOptions& options, WriteResult& result) {
  const auto encode = InfoOf(format).encode;
  if (encode == nullptr) return;  // BMP has its own writer
  try {
    // A false return means the picture was written but its profile was not. The flag is only ever
    // turned on here, so what ResultFor found stays.
    if (!encode(sink, picture, options)) result.droppedProfile = true;
  } catch (const std::bad_alloc&) {
    codec::Fail(format, msg::kSystemResources, "out of memory");
  }
}

// The 8-bit picture BMP writes: the picture itself, or a rounded copy.
template <class F>
void WithEightBits(PictureRef picture, F&& f) {
  if (auto* p8 = std::get_if<const Picture*>(&picture)) {
    f(**p8);
    return;
  }
  const Picture16& p16 = *std::get<const Picture16*>(picture);
  Picture eight(p16.Width(), p16.Height());
  for (int y = 0; y < p16.Height(); ++y) {
    const Colour16* from = p16.Row(y);
    Colour* to = eight.Row(y);
    // The mask clears the top byte after rounding, so 0xFF336699 becomes 0x00336699.
    for (int x = 0; x < p16.Width(); ++x) to[x] = codec::To8(from[x]) & 0x00FFFFFFu;
  }
  // The rounded copy lives only until f returns, so f must not keep a reference to it.
  f(eight);
}

// The format, an empty picture and the side limit are all settled before the target is touched, so
// a refusal here leaves an existing file as it was.
WriteResult Write(const std::string& path, std::optional<PictureFormat> format, PictureRef picture,
                  const WriteOptions& options) {
  if (!format) format = FormatFromExtension(path);
  if (!format) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot counts only after the last slash: in "a.b/photo" the dot is at 1 and the slash at 3,
    // so the name has no extension.
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    throw Error(msg::Format(msg::kCannotCreateFile, FullPath(path)),
                hasExtension ? "no picture format has the extension \"" + path.substr(dot) + "\""
                             : std::string("the name has no extension to choose a format by"));
  }
  const bool empty = std::visit([](auto* p) { return p->IsEmpty(); }, picture);
  if (empty) throw Error(msg::kInvalidBitmap, "an empty picture is not written");
  const int w = std::visit([](auto* p) { return p->Width(); }, picture);
  const int h = std::visit([](auto* p) { return p->Height(); }, picture);
  CheckWritable(path, *format, w, h);
  WriteResult result = ResultFor(*format, picture, options);
  if (*format == PictureFormat::kBmp) {
    WithEightBits(picture, [&](const Picture& p) { WriteBmpFile(path, p, options.replace); });
    return result;
  }
  ReplaceFileSafely(
      path,
      [&](int fd) {
        codec::FdSink sink(fd);
        Encode(*format, sink, picture, options, result);
        // Flushed inside the callback, so that a failure to write the last bytes is thrown while
        // ReplaceFileSafely is still running and can keep the old file.
        if (!sink.Flush()) codec::Fail(*format, msg::kStreamWrite, std::strerror(errno));
      },
      options.replace);
  return result;
}

}  // namespace

std::string WriteResult::Describe(std::string_view path) const {
  if (!DroppedAnything()) return {};
  std::string parts;
  // The comma goes before every part but the first, so no trailing one has to be removed.
  const auto add = [&](std::string_view part) {
    if (!parts.empty()) parts += ", ";
    parts += part;
  };
  if (droppedAlpha) add("without alpha");
  if (droppedDepth) add("at 8 bits a channel");
  if (droppedProfile) add("without the ICC profile");
  std::string line(path);
  line.append(": written as ").append(FormatName(format)).append(" ").append(parts);
  line.append(" (all the format holds)");
  return line;
}

PictureFile DecodePicture(const std::uint8_t* data, std::size_t size, const ReadOptions& options) {
  const auto format = FormatFromContent(data, size);
  // The signature test sees all the bytes, but the BMP attempt gets at most the first 4096, as it
  // does for a file read by name.
  if (!format) FailUnknown(data, std::min(size, kHead));
  Source source(data, size);
  PictureFile out;
  Decode(*format, source, options, out);
  return out;
}

PictureFile ReadPicture(const std::string& path, const ReadOptions& options) {
  // Opening a pipe waits for a writer: one that must not be read is opened
  // without waiting, and refused below.
  const int flags = O_RDONLY | O_CLOEXEC | (options.regularFilesOnly ? O_NONBLOCK : 0);
  const int fd = open(path.c_str(), flags);
  if (fd < 0) FailOpen(path, std::strerror(errno));
  // Declared before the Source that uses the descriptor, so it is destroyed after it and the
  // descriptor outlives its reader.
  FdCloser closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) FailOpen(path, std::strerror(errno));
  // Opening a folder for reading succeeds on Linux, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) FailOpen(path, "a folder, not a file");
  if (!S_ISREG(st.st_mode)) {
    if (options.regularFilesOnly) FailOpen(path, "not a regular file");
    // The size fstat gives is no guide to how much a pipe or device will deliver, so the content
    // is gathered in memory first and decoded from there.
    Buffer bytes;
    std::size_t size = 0;
    ReadAll(fd, bytes, size);
    return DecodePicture(bytes.Data(), size, options);
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t head[kHead];
  Source source(fd, size);
  const std::size_t headSize = source.ReadAt(0, head, sizeof head);
  // Tested before the format, or a disk error would be reported as content of an unknown form. A
  // short file is no failure: headSize is then below 4096, and the bytes of head past it are
  // uninitialised.
  if (source.Failed()) throw Error(msg::kStreamRead, std::strerror(errno));
  const auto format = FormatFromContent(head, headSize);
  if (!format) FailUnknown(head, headSize);
  PictureFile out;
  if (*format == PictureFormat::kBmp) {
    // The BMP reader reads large files a band at a time from the file itself.
    Picture picture;
    // Takes the path, not the descriptor opened above, which has served to identify the format.
    // The profile and layout in out keep their defaults.
    ReadBmpFile(path, picture, options);
    out.picture = std::move(picture);
    out.format = PictureFormat::kBmp;
    return out;
  }
  Decode(*format, source, options, out);
  return out;
}

WriteResult WritePicture(const std::string& path, const Picture& picture,
                         const WriteOptions& options) {
  return Write(path, std::nullopt, &picture, options);
}
WriteResult WritePicture(const std::string& path, const Picture16& picture,
                         const WriteOptions& options) {
  return Write(path, std::nullopt, &picture, options);
}
WriteResult WritePicture(const std::string& path, const AnyPicture& picture,
                         const WriteOptions& options) {
  // The visitor passes a pointer to whichever depth the variant holds, so the pixels are not
  // copied.
  return std::visit([&](const auto& p) { return Write(path, std::nullopt, &p, options); }, picture);
}
WriteResult WritePicture(const std::string& path, PictureFormat format, const Picture& picture,
                         const WriteOptions& options) {
  return Write(path, format, &picture, options);
}
WriteResult WritePicture(const std::string& path, PictureFormat format, const AnyPicture& picture,
                         const WriteOptions& options) {
  return std::visit([&](const auto& p) { return Write(path, format, &p, options); }, picture);
}

namespace {

// Writes straight to the caller's descriptor and leaves it open. Nothing is replaced or undone
// here, so a failure part way leaves the bytes already written.
WriteResult EncodeToFd(int fd, PictureFormat format, PictureRef picture,
                       const WriteOptions& options) {
  const bool empty = std::visit([](auto* p) { return p->IsEmpty(); }, picture);
  if (empty) throw Error(msg::kInvalidBitmap, "an empty picture is not written");
  WriteResult result = ResultFor(format, picture, options);
  if (format == PictureFormat::kBmp) {
    WithEightBits(picture, [&](const Picture& p) { bmp::EncodeBmpToFd(fd, p); });
    return result;
  }
  codec::FdSink sink(fd);
  Encode(format, sink, picture, options, result);
  if (!sink.Flush()) codec::Fail(format, msg::kStreamWrite, std::strerror(errno));
  return result;
}

}  // namespace

WriteResult EncodePictureToFd(int fd, PictureFormat format, const Picture& picture,
                              const WriteOptions& options) {
  return EncodeToFd(fd, format, &picture, options);
}
WriteResult EncodePictureToFd(int fd, PictureFormat format, const Picture16& picture,
                              const WriteOptions& options) {
  return EncodeToFd(fd, format, &picture, options);
}

std::vector<std::uint8_t> EncodePicture(PictureFormat format, const AnyPicture& any,
                                        const WriteOptions& options, WriteResult* result) {
  // Both branches must return one type for std::visit, hence the explicit PictureRef. It points
  // into the caller's picture.
  const PictureRef picture = std::visit([](const auto& p) { return PictureRef(&p); }, any);
  const bool empty = std::visit([](auto* p) { return p->IsEmpty(); }, picture);
  if (empty) throw Error(msg::kInvalidBitmap, "an empty picture is not written");
  WriteResult notes = ResultFor(format, picture, options);
  // Filled in before encoding, so the caller has the expected losses even if the encoder throws,
  // and again afterwards because Encode may add a dropped profile.
  if (result != nullptr) *result = notes;
  if (format != PictureFormat::kBmp) {
    codec::VectorSink sink;
    Encode(format, sink, picture, options, notes);
    if (result != nullptr) *result = notes;
    return std::move(sink.bytes);
  }
  // The BMP encoder writes to a descriptor: an anonymous file in memory.
  const int fd = memfd_create("bmp", MFD_CLOEXEC);
  if (fd < 0) throw Error(msg::kStreamWrite, std::strerror(errno));
  FdCloser closer{fd};
  WithEightBits(picture, [&](const Picture& p) { bmp::EncodeBmpToFd(fd, p); });
  // The new file starts at position 0, so the position after encoding is the number of bytes
  // written. This relies on the encoder leaving it at the end.
  const off_t size = lseek(fd, 0, SEEK_CUR);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // Reads from offset 0 whatever the current position, so no seek back is needed; a short read
  // counts as failure.
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    throw Error(msg::kStreamWrite, std::strerror(errno));
  }
  return bytes;
}

}  // namespace sw
