#include "system/sysmemory.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

#include "engine/buffer.h"

namespace sw {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

std::uint64_t MemAvailable(const std::string& root) {
  std::ifstream in(root + "/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  return kNoLimit;
}

// A number file's value; "max" (v2) and a missing or unreadable file mean no
// limit.
std::uint64_t ReadNumber(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text == "max") return kNoLimit;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  return end != text.c_str() && *end == '\0' ? v : kNoLimit;
}

bool Exists(const std::string& file) {
  return std::ifstream(file).good();
}

// One value of a memory.stat file ("key value" lines); 0 when missing.
std::uint64_t ReadStat(const std::string& file, std::string_view wanted) {
  std::ifstream in(file);
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == wanted) return value;
  }
  return 0;
}

// The names of one cgroup version's files.
struct CgroupFiles {
  const char* limit;
  const char* usage;
  // Page cache the kernel drops before it refuses memory: counted in the
  // usage, but room all the same.
  const char* reclaimable;
};
constexpr CgroupFiles kV2{"memory.max", "memory.current", "inactive_file"};
constexpr CgroupFiles kV1{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"};

// The least room under the limits of the cgroup at `path` below `mount` and of
// each of its ancestors up to `mount` (a parent's limit binds its children).
std::uint64_t RoomUpFrom(const std::string& mount, std::string path, const CgroupFiles& files) {
  std::uint64_t room = kNoLimit;
  for (;;) {
    const std::string folder = mount + path;
    const std::uint64_t limit = ReadNumber(folder + "/" + files.limit);
    if (limit != kNoLimit) {
      std::uint64_t used = ReadNumber(folder + "/" + files.usage);
      if (used == kNoLimit) used = 0;
      used -= std::min(used, ReadStat(folder + "/memory.stat", files.reclaimable));
      room = std::min(room, limit > used ? limit - used : 0);
    }
    if (path.empty()) return room;
    const std::size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash);
  }
}

// One line of /proc/self/cgroup: "ID:CONTROLLERS:PATH".
struct CgroupLine {
  std::string controllers;
  std::string path;
};

std::vector<CgroupLine> OwnCgroups(const std::string& root) {
  std::vector<CgroupLine> lines;
  std::ifstream in(root + "/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::string path = line.substr(b + 1);
    while (!path.empty() && path.back() == '/') path.pop_back();  // "/" is the root: ""
    lines.push_back({line.substr(a + 1, b - a - 1), path});
  }
  return lines;
}

bool HasController(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Inside a container the path names the cgroup as the host sees it, while the
// container's mount shows its own cgroup at the top: use the path where it
// exists, the mount's top otherwise.
std::string Visible(const std::string& mount, const std::string& path, const char* limitFile) {
  return Exists(mount + path + "/" + limitFile) ? path : std::string();
}

std::uint64_t CgroupRoom(const std::string& root) {
  std::uint64_t room = kNoLimit;
  const std::string v2 = root + "/sys/fs/cgroup";
  const std::string v1 = root + "/sys/fs/cgroup/memory";
  for (const CgroupLine& line : OwnCgroups(root)) {
    if (line.controllers.empty()) {  // the v2 hierarchy: "0::PATH"
      room = std::min(room, RoomUpFrom(v2, Visible(v2, line.path, kV2.limit), kV2));
    } else if (HasController(line.controllers, "memory")) {
      room = std::min(room, RoomUpFrom(v1, Visible(v1, line.path, kV1.limit), kV1));
    }
  }
  return room;
}

}  // namespace

std::uint64_t SystemMemoryRoom(const std::string& root) {
  return std::min(MemAvailable(root), CgroupRoom(root));
}

std::uint64_t CachedSystemMemoryRoom() noexcept {
  using Clock = std::chrono::steady_clock;
  static thread_local Clock::time_point when{};
  static thread_local std::uint64_t cached = 0;
  const auto now = Clock::now();
  if (cached == 0 || now - when > std::chrono::milliseconds(50)) {
    try {
      cached = std::max<std::uint64_t>(SystemMemoryRoom(), 1);
    } catch (...) {
      cached = kNoLimit;  // an unreadable system is no reason to refuse
    }
    when = now;
  }
  return cached;
}

void InstallSystemMemoryProvider() noexcept {
  SetMemoryRoomProvider(&CachedSystemMemoryRoom);
}

}  // namespace sw
