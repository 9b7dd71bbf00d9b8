// How much memory the machine can give this process: the memory check's
// answer from the system, for both programs (no Qt). The engine asks through
// the provider InstallSystemMemoryProvider() gives it.
#pragma once

#include <cstdint>
#include <string>

namespace sw {

// Bytes free to this process under `root` ("" is the real system; the tests
// lay out a scratch folder in its place): /proc/meminfo's MemAvailable, and
// the room left under every memory limit of the process's own cgroup and its
// ancestors, found through /proc/self/cgroup (cgroup v2 memory.max and
// memory.current; v1 memory.limit_in_bytes and memory.usage_in_bytes; less
// the inactive page cache of memory.stat, which the kernel gives back before
// it refuses). The largest value when nothing limits it.
std::uint64_t SystemMemoryRoom(const std::string& root = "");

// SystemMemoryRoom() of the real system, read again at most every 50 ms
// (reading /proc per allocation would dominate small pictures).
std::uint64_t CachedSystemMemoryRoom() noexcept;

// Makes CachedSystemMemoryRoom the engine's memory provider; each program
// calls it at start-up.
void InstallSystemMemoryProvider() noexcept;

}  // namespace sw
