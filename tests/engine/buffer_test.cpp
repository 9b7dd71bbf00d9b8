// The memory check asks the provider it is given, and only that.
#include "engine/buffer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "engine/composition.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/picture.h"

namespace {

using namespace sw;

// gRoom is the figure the fake provider reports and gAsked counts how often it was consulted.
// SetUp resets only gAsked, so each test sets gRoom before its first allocation.
std::uint64_t gRoom = 0;
int gAsked = 0;
std::uint64_t TestRoom() {
  ++gAsked;
  return gRoom;
}

class MemoryProvider : public testing::Test {
 protected:
  void SetUp() override {
    gAsked = 0;
    SetMemoryRoomProvider(&TestRoom);
  }
  // The provider outlives the fixture, so leaving it installed would hold later tests to a stale
  // gRoom.
  void TearDown() override { SetMemoryRoomProvider(nullptr); }
};

// A missing throw yields a text that matches no expected message, so the comparison itself fails;
// exceptions other than Error pass through.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST_F(MemoryProvider, RequestsPastTheRoomFailWithTheCallersMessage) {
  gRoom = 1 << 20;
  Picture small;
  small.SetSize(256, 256);  // 256 KiB
  EXPECT_GT(gAsked, 0);
  Picture big;
  EXPECT_EQ(MessageOf([&] { big.SetSize(1024, 512); }), msg::kSystemResources);  // 2 MiB
  EXPECT_TRUE(big.IsEmpty());
  // A mask takes one byte per pixel, so this asks for 2 MiB against 1 MiB of room.
  EXPECT_EQ(MessageOf([&] { BlendMask mask(2048, 1024); }), msg::kOutOfMemory);
  gRoom = 4 << 20;  // more room now: the same request succeeds
  big.SetSize(1024, 512);
  EXPECT_EQ(big.Width(), 1024);
}

TEST_F(MemoryProvider, NoRoomAtAllStillLetsNothingThrough) {
  gRoom = 0;  // read as 1 byte, never as "no limit"
  EXPECT_EQ(AvailableMemoryBytes(), 1u);
  Picture p;
  EXPECT_EQ(MessageOf([&] { p.SetSize(1, 1); }), msg::kSystemResources);
}

// The message stays the caller's; the reason gives the figures to act on.
TEST_F(MemoryProvider, AFailureSaysHowMuchWasNeededAgainstWhatIsAvailable) {
  struct Case {
    std::uint64_t room;
    std::size_t bytes;
    const char* reason;
  };
  // Units in the reason are decimal and rounded: a room of 1 << 20 is 1,048,576 bytes and reads as
  // 1 MB.
  for (const Case& c : {Case{900'000'000, 2'100'000'000, "needs 2.1 GB, 0.9 GB available"},
                        Case{1 << 20, 34'000'000, "needs 34 MB, 1 MB available"},
                        Case{1, 12'000, "needs 12 KB, 1 byte available"}}) {
    gRoom = c.room;
    Buffer b;
    try {
      b.Reserve(c.bytes, msg::kOutOfMemory);
      ADD_FAILURE() << c.reason << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), msg::kOutOfMemory);
      EXPECT_EQ(e.Reason(), c.reason);
    }
    // A refused Reserve must leave the buffer without storage.
    EXPECT_EQ(b.Data(), nullptr);
  }
}

TEST(MemoryProviderUnset, WithoutOneNoLimitIsKnown) {
  // Cleared here too, so the result does not depend on which tests ran before.
  SetMemoryRoomProvider(nullptr);
  EXPECT_EQ(AvailableMemoryBytes(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
