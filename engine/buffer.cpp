#include "engine/buffer.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "engine/error.h"

namespace sw {
namespace {

// Below this, malloc serves: it reuses freed blocks warm (glibc raises its own
// mapping threshold after a free), so a mask allocated per run costs no page
// faults on the second run.
constexpr std::size_t kMapThreshold = std::size_t{32} << 20;  // glibc's own ceiling
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::atomic<MemoryRoomProvider> gProvider{nullptr};

// "2.1 GB", "0.9 GB", "34 MB", "12 KB": the figure a reader acts on.
std::string Amount(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 10'000'000'000) {
    std::snprintf(text, sizeof text, "%.0f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 100'000'000) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes >= 1000) {
    std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%llu byte%s", static_cast<unsigned long long>(bytes),
                  bytes == 1 ? "" : "s");
  }
  return text;
}

// The message as given, with how much was asked for against what there is.
[[noreturn]] void Refuse(std::string_view message, std::size_t bytes, std::uint64_t room) {
  std::string reason = "needs " + Amount(bytes);
  if (room == std::numeric_limits<std::uint64_t>::max()) {
    reason += ", more than the system would give";
  } else {
    reason += ", " + Amount(room) + " available";
  }
  throw Error(message, reason);
}

}  // namespace

void SetMemoryRoomProvider(MemoryRoomProvider provider) noexcept {
  gProvider.store(provider);
}

std::uint64_t AvailableMemoryBytes() noexcept {
  const MemoryRoomProvider provider = gProvider.load();
  if (provider == nullptr) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t room = provider();
  return room == 0 ? 1 : room;
}

Buffer::~Buffer() {
  Release();
}

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      borrowed_(std::exchange(other.borrowed_, false)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    borrowed_ = std::exchange(other.borrowed_, false);
  }
  return *this;
}

void Buffer::Release() noexcept {
  if (data_ != nullptr && !borrowed_) {
    if (mapped_) {
      munmap(data_, capacity_);
    } else {
      std::free(data_);
    }
  }
  data_ = nullptr;
  capacity_ = 0;
  mapped_ = false;
  borrowed_ = false;
}

void Buffer::Borrow(std::uint8_t* data, std::size_t bytes) noexcept {
  Release();
  data_ = data;
  capacity_ = bytes;
  borrowed_ = true;
}

void Buffer::Reserve(std::size_t bytes, std::string_view failureMessage) {
  // Keep the present block unless it is too small, or so much larger that
  // holding on to it would waste more than it saves.
  if (!borrowed_ && bytes <= capacity_ && bytes >= capacity_ / 4) return;
  Release();
  if (bytes == 0) return;
  // The old block is gone already, so it does not count against the room.
  const std::uint64_t room = AvailableMemoryBytes();
  if (bytes > room) Refuse(failureMessage, bytes, room);
  if (bytes < kMapThreshold) {
    void* p = std::malloc(bytes);
    if (p == nullptr) Refuse(failureMessage, bytes, room);
    data_ = static_cast<std::uint8_t*>(p);
    capacity_ = bytes;
    return;
  }
  const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) Refuse(failureMessage, bytes, room);
#ifdef MADV_HUGEPAGE
  madvise(p, size, MADV_HUGEPAGE);
#endif
  data_ = static_cast<std::uint8_t*>(p);
  capacity_ = size;
  mapped_ = true;
}

}  // namespace sw
