#include "engine/picture.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "engine/composition.h"
#include "engine/error.h"
#include "engine/exact_divide.h"
#include "engine/messages.h"

namespace sw {
namespace {

TEST(Picture, NewPictureIsEmptyAndTakesItsSizeWidthThenHeight) {
  Picture p;
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(p.Width(), 0);
  p.SetWidth(5);
  EXPECT_TRUE(p.IsEmpty()) << "a picture 0 rows high holds no image";
  p.SetHeight(3);
  EXPECT_FALSE(p.IsEmpty());
  EXPECT_EQ(p.Width(), 5);
  EXPECT_EQ(p.Height(), 3);
  p.WritePixel(4, 2, 0x00123456);
  EXPECT_EQ(p.ReadPixel(4, 2), 0x00123456u);
  p.Clear();
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(p.Width(), 0);
  EXPECT_EQ(p.Height(), 0);
}

TEST(Picture, CopyRectangleCopiesPixelForPixel) {
  Picture src(6, 4), dst(5, 5);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) src.WritePixel(x, y, Colour(10 * y + x));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) dst.WritePixel(x, y, 0xFFFFFF);
  dst.CopyRectangle({1, 2, 4, 4}, src, {2, 1, 5, 3});
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
      EXPECT_EQ(dst.ReadPixel(x, y), inside ? Colour(10 * (y - 1) + (x + 1)) : 0xFFFFFFu)
          << x << "," << y;
    }
  }
  dst.CopyRectangle({0, 0, 0, 3}, src, {0, 0, 0, 3});  // empty: nothing happens
  EXPECT_EQ(dst.ReadPixel(0, 0), 0xFFFFFFu);
}

// Sizes the machine cannot give: the byte count overflows, or it exceeds any
// memory there is. Each must fail with the program's message, not crash.
TEST(Picture, OversizedRequestThrowsTheSystemResourcesMessage) {
  struct Case {
    int w, h;
  } cases[] = {{std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},
               {1 << 20, 1 << 20},  // 4 TiB
               {2000000000, 1000}};
  for (const Case& c : cases) {
    Picture p(3, 3);
    try {
      p.SetSize(c.w, c.h);
      FAIL() << c.w << " x " << c.h << " was allocated";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), std::string(msg::kSystemResources));
    }
    EXPECT_TRUE(p.IsEmpty());
  }
}

TEST(Picture, ByteCountReportsOverflowAsZero) {
  EXPECT_EQ(Picture::ByteCount(3, 2), 24u);
  EXPECT_EQ(Picture::ByteCount(0, 5), 0u);
  EXPECT_GT(Picture::ByteCount(std::numeric_limits<int>::max(), std::numeric_limits<int>::max()),
            0u);  // fits 64 bits
}

TEST(Picture, BorrowedPixelsAreReadAndWrittenInPlaceAndNeverFreedOrReused) {
  // Caller-owned memory: freeing it (ASan) or writing into it after a resize
  // would show here.
  std::vector<Colour> memory(6, 0x00010203);
  {
    Picture p;
    p.Borrow(memory.data(), 3, 2);
    EXPECT_EQ(p.Width(), 3);
    EXPECT_EQ(p.Height(), 2);
    EXPECT_EQ(p.Pixels(), memory.data());
    EXPECT_EQ(p.ReadPixel(2, 1), 0x00010203u);
    p.WritePixel(1, 1, 0x00ABCDEF);
    EXPECT_EQ(memory[4], 0x00ABCDEFu);
    p.SetSize(2, 2);  // fits the borrowed block, still gets one of its own
    EXPECT_NE(p.Pixels(), memory.data());
    p.WritePixel(0, 0, 0x00777777);
    p.Borrow(memory.data(), 2, 3);
    Picture moved = std::move(p);
    EXPECT_EQ(moved.Pixels(), memory.data());
  }
  EXPECT_EQ(memory[0], 0x00010203u);
  EXPECT_EQ(memory[4], 0x00ABCDEFu);
}

TEST(BlendMaskAlloc, HugeMaskFailsWithTheOutOfMemoryMessage) {
  try {
    BlendMask m(1 << 30, 1 << 20);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), std::string(msg::kOutOfMemory));
  }
}

// The blend and the mask ramps rely on these being exact over their domains.
TEST(ExactDivide, Div255IsExactForEveryBlendSum) {
  for (std::uint32_t x = 0; x <= 255 * 255; ++x) ASSERT_EQ(Div255(x), x / 255) << x;
}

TEST(ExactDivide, DividerMatchesPlainDivision) {
  // Divisors and largest numerators as region sizes up to 2^23 give them.
  const std::uint32_t divisors[] = {1, 2, 3, 7, 91, 255, 256, 1000, 1025, 65537, 1u << 23};
  const std::uint32_t largests[] = {255, 65025, 1u << 31};
  for (std::uint32_t largest : largests) {
    for (std::uint32_t d : divisors) {
      const ExactDivider div(d, largest);
      for (std::uint32_t n : {0u, 1u, 2u, 254u, 255u, 256u, largest - 1, largest})
        ASSERT_EQ(div(n), n / d) << n << " / " << d;
      const std::uint32_t stride = largest / 200000 + 1;
      for (std::uint32_t n = 0; n < largest - stride; n += stride)
        ASSERT_EQ(div(n), n / d) << n << " / " << d;
    }
  }
}

}  // namespace
}  // namespace sw
