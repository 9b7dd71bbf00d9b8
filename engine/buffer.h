// Raw, uninitialised memory for pictures and masks.
//
// Large blocks come from mmap with transparent huge pages requested, because
// first-touch page faults on 4 KiB pages cost several times a warm copy. Every
// request is checked against the memory the machine can actually give first:
// Linux overcommits, and an unchecked huge request would "succeed" and then get
// the process killed when its pages are touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sw {

// Where the memory check learns how many bytes the machine can give this
// process now. The engine reads no files: each program sets the system's
// answer at start-up (system/sysmemory.h), tests set their own. The
// provider must be cheap (it is asked on every allocation) and never throw.
using MemoryRoomProvider = std::uint64_t (*)();

// Sets the provider for every later allocation; nullptr: no limit known, so
// only the allocator refuses.
void SetMemoryRoomProvider(MemoryRoomProvider provider) noexcept;

// The provider's answer (at least 1), or the largest value without one.
std::uint64_t AvailableMemoryBytes() noexcept;

class Buffer {
 public:
  Buffer() = default;
  ~Buffer();
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Makes room for at least `bytes` bytes; the content becomes undefined.
  // Keeps the present block when it fits and is not far larger. Throws sw::Error with
  // `failureMessage` when the memory cannot be had; the buffer is then empty.
  void Reserve(std::size_t bytes, std::string_view failureMessage);
  void Release() noexcept;
  // Points at `bytes` bytes owned elsewhere (a caller's array) instead of a
  // block of its own. The memory must outlive the buffer; Release forgets it
  // and Reserve never writes into it, so a borrowed block is only ever read
  // or written in place.
  void Borrow(std::uint8_t* data, std::size_t bytes) noexcept;

  std::uint8_t* Data() noexcept { return data_; }
  const std::uint8_t* Data() const noexcept { return data_; }
  std::size_t Capacity() const noexcept { return capacity_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
  bool borrowed_ = false;
};

}  // namespace sw
