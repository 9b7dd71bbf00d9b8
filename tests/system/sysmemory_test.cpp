// The memory probe read from a scratch folder laid out as /proc and
// /sys/fs/cgroup are on the machines it meets.
#include "system/sysmemory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>

#include "engine/buffer.h"

namespace {

namespace fs = std::filesystem;
// Each layout case writes its files under a fresh temporary root, asks the probe for the room
// there and compares the answer with a number worked out by hand. A second test asks the running
// machine instead, where only bounds can be checked. The largest 64-bit value stands for "no limit
// found" in both.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

struct Case {
  const char* name;
  // Paths have no leading slash: joining an absolute path to the root would discard the root.
  std::map<std::string, std::string> files;  // path under the root -> content
  std::uint64_t room;
};

// The three figures differ so that reading the wrong line shows: MemAvailable gives 8000 * 1024 =
// 8192000 bytes, MemFree would give 102400.
const char* kMeminfo = "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    8000 kB\n";

// Room is limit less usage, plus inactive page cache: 1000000 - 900000 + 500000 = 600000 in the V2
// cache case. The V1 one counts total_inactive_file, 5000 - 4500 + 2000 = 2500; the inactive_file
// line would give 510. Usage of 1200 over a limit of 1000 must give 0, not an unsigned
// wrap-around.
const Case kCases[] = {
    {"NothingToRead", {}, kNoLimit},
    {"MemAvailableOnly", {{"proc/meminfo", kMeminfo}}, 8000 * 1024},
    {"V2NestedCgroup",
     {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
      {"sys/fs/cgroup/user.slice/app.scope/memory.max", "1000000\n"},
      {"sys/fs/cgroup/user.slice/app.scope/memory.current", "400000\n"}},
     600000},
    {"V2AncestorLimitBinds",
     {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
      {"sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
      {"sys/fs/cgroup/user.slice/app.scope/memory.current", "100000\n"},
      {"sys/fs/cgroup/user.slice/memory.max", "500000\n"},
      {"sys/fs/cgroup/user.slice/memory.current", "300000\n"}},
     200000},
    {"V2ContainerSeesItsOwnCgroupAtTheTop",
     {{"proc/self/cgroup", "0::/docker/0123abcd\n"},
      {"sys/fs/cgroup/memory.max", "2000\n"},
      {"sys/fs/cgroup/memory.current", "500\n"}},
     1500},
    {"V2Unlimited",
     {{"proc/self/cgroup", "0::/user.slice\n"},
      {"sys/fs/cgroup/user.slice/memory.max", "max\n"},
      {"proc/meminfo", kMeminfo}},
     8000 * 1024},
    {"V1MemoryController",
     {{"proc/self/cgroup", "4:cpu,cpuacct:/other\n3:memory:/docker/abc\n1:name=systemd:/x\n"},
      {"sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "3000\n"},
      {"sys/fs/cgroup/memory/docker/abc/memory.usage_in_bytes", "1000\n"},
      {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
     2000},
    {"V1SharedHierarchy",
     {{"proc/self/cgroup", "7:cpuset,memory:/job\n"},
      {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "5000\n"},
      {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "1000\n"}},
     4000},
    {"V2InactivePageCacheIsRoom",
     {{"proc/self/cgroup", "0::/a\n"},
      {"sys/fs/cgroup/a/memory.max", "1000000\n"},
      {"sys/fs/cgroup/a/memory.current", "900000\n"},
      {"sys/fs/cgroup/a/memory.stat",
       "anon 300000\nfile 600000\nactive_file 100000\ninactive_file 500000\n"}},
     600000},
    {"V1InactivePageCacheIsRoom",
     {{"proc/self/cgroup", "3:memory:/job\n"},
      {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "5000\n"},
      {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "4500\n"},
      {"sys/fs/cgroup/memory/job/memory.stat",
       "cache 3000\ninactive_file 10\ntotal_inactive_file 2000\n"}},
     2500},
    {"OverTheLimitLeavesNothing",
     {{"proc/self/cgroup", "0::/a\n"},
      {"sys/fs/cgroup/a/memory.max", "1000\n"},
      {"sys/fs/cgroup/a/memory.current", "1200\n"}},
     0},
    {"TheSmallerOfMemoryAndLimit",
     {{"proc/meminfo", kMeminfo},
      {"proc/self/cgroup", "0::/a\n"},
      {"sys/fs/cgroup/a/memory.max", "100000000\n"},
      {"sys/fs/cgroup/a/memory.current", "0\n"}},
     8000 * 1024},
};

class SystemMemory : public testing::TestWithParam<Case> {};

TEST_P(SystemMemory, FindsTheRoomUnderEveryLimit) {
  std::string tmpl = (fs::temp_directory_path() / "sysmemory-XXXXXX").string();
  // mkdtemp fills in the X's in place, so root is taken from tmpl only afterwards.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  for (const auto& [path, content] : GetParam().files) {
    fs::create_directories((root / path).parent_path());
    // The temporary stream closes at the end of the statement, so the content is written out
    // before the probe reads it.
    std::ofstream(root / path) << content;
  }
  // EXPECT rather than ASSERT, so that a wrong answer still reaches the clean-up below.
  EXPECT_EQ(sw::SystemMemoryRoom(root.string()), GetParam().room);
  fs::remove_all(root);
}

// The case name becomes the last part of the test's name, so it must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Layouts, SystemMemory, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// On this machine: an answer, and the installed provider gives it to the engine.
TEST(SystemMemoryProvider, TheEngineAsksTheSystem) {
  EXPECT_GT(sw::SystemMemoryRoom(), 0u);
  sw::InstallSystemMemoryProvider();
  const std::uint64_t room = sw::AvailableMemoryBytes();
  EXPECT_LT(room, kNoLimit);  // /proc/meminfo at least is there
  EXPECT_GT(room, 0u);
  // Reached even when a check above fails, so the installed provider is not left set for later
  // tests.
  sw::SetMemoryRoomProvider(nullptr);
}

}  // namespace
