#include "io/codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "engine/error.h"
#include "engine/messages.h"

namespace sw::codec {
namespace {

constexpr std::size_t kReadAhead = std::size_t{256} << 10;
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

}  // namespace

std::size_t Source::ReadAt(std::uint64_t offset, void* to, std::size_t bytes) noexcept {
  if (offset >= size_) return 0;
  bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, size_ - offset));
  if (data_ != nullptr) {
    std::memcpy(to, data_ + offset, bytes);
    return bytes;
  }
  auto* out = static_cast<std::uint8_t*>(to);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(fd_, out + done, bytes - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed_ = true;  // an error, or a file cut short since it was measured
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t Source::Read(void* to, std::size_t bytes) noexcept {
  auto* out = static_cast<std::uint8_t*>(to);
  std::size_t done = 0;
  if (data_ != nullptr || bytes >= kReadAhead) {
    done = ReadAt(pos_, out, bytes);
    pos_ += done;
    return done;
  }
  while (done < bytes) {
    if (pos_ < bufferStart_ || pos_ >= bufferStart_ + bufferFill_) {
      if (pos_ >= size_) break;
      if (buffer_.empty()) {
        try {
          buffer_.resize(kReadAhead);
        } catch (...) {
          failed_ = true;
          break;
        }
      }
      bufferStart_ = pos_;
      bufferFill_ = ReadAt(pos_, buffer_.data(), buffer_.size());
      if (bufferFill_ == 0) break;
    }
    const std::size_t at = static_cast<std::size_t>(pos_ - bufferStart_);
    const std::size_t n = std::min(bytes - done, bufferFill_ - at);
    std::memcpy(out + done, buffer_.data() + at, n);
    done += n;
    pos_ += n;
  }
  return done;
}

void Source::Seek(std::uint64_t pos) noexcept {
  pos_ = pos;
}

FdSink::FdSink(int fd) : fd_(fd) {
  struct stat st;
  seekable_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int FdSink::SeekableFd() const noexcept {
  return seekable_ && fill_ == 0 ? fd_ : -1;
}

bool FdSink::Flush() noexcept {
  const std::uint8_t* p = buffer_.data();
  std::size_t left = fill_;
  fill_ = 0;
  while (left > 0) {
    const ssize_t put = write(fd_, p, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

bool FdSink::Write(const void* bytes, std::size_t size) noexcept {
  if (buffer_.empty()) {
    try {
      buffer_.resize(kWriteBuffer);
    } catch (...) {
      return false;
    }
  }
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    const std::size_t n = std::min(size, buffer_.size() - fill_);
    std::memcpy(buffer_.data() + fill_, p, n);
    fill_ += n;
    p += n;
    size -= n;
    if (fill_ == buffer_.size() && !Flush()) return false;
  }
  return true;
}

bool VectorSink::Write(const void* data, std::size_t size) noexcept {
  try {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
  } catch (...) {
    return false;
  }
}

void Fail(PictureFormat format, std::string_view message, std::string_view reason) {
  std::string full(FormatName(format));
  full.append(": ").append(reason);
  throw Error(message, full);
}

void CheckSize(PictureFormat format, std::uint64_t width, std::uint64_t height,
               const ReadOptions& options) {
  if (width == 0 || height == 0) {
    Fail(format, msg::kInvalidBitmap, "a width or height of 0");
  }
  const bool tooLarge = width > INT_MAX || height > INT_MAX || width > options.maxPixels / height;
  if (tooLarge) {
    Fail(format, msg::kSystemResources,
         std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
             std::to_string(options.maxPixels) + " pixels a picture may have");
  }
}

template <class P>
void Allocate(P& picture, PictureFormat format, int width, int height) {
  try {
    picture.SetSize(width, height);
  } catch (const Error& e) {
    Fail(format, e.what(),
         "no memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
  }
}
template void Allocate(Picture&, PictureFormat, int, int);
template void Allocate(Picture16&, PictureFormat, int, int);

Colour To8(Colour16 c) {
  return To8(static_cast<std::uint32_t>(c & 0xFFFF)) |
         To8(static_cast<std::uint32_t>(c >> 16 & 0xFFFF)) << 8 |
         To8(static_cast<std::uint32_t>(c >> 32 & 0xFFFF)) << 16 |
         To8(static_cast<std::uint32_t>(c >> 48)) << 24;
}

Colour16 To16(Colour c) {
  return static_cast<Colour16>(c & 0xFF) * 257 | static_cast<Colour16>(c >> 8 & 0xFF) * 257 << 16 |
         static_cast<Colour16>(c >> 16 & 0xFF) * 257 << 32 |
         static_cast<Colour16>(c >> 24) * 257 << 48;
}

}  // namespace sw::codec
