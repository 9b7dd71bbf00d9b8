// Division of unsigned 32-bit numerators by one fixed divisor, without a
// divide instruction per pixel, and exact: for every n < 2^32 the result is
// n / d truncated.
#pragma once

#include <cstdint>

namespace sw {

class ExactDivider {
 public:
  explicit ExactDivider(std::uint32_t d) {
    // k = 32 + ceil(log2 d) and m = ceil(2^k / d): the error term n * (m*d -
    // 2^k) stays below 2^k for every 32-bit n, so the quotient is exact.
    int log = 0;
    while ((std::uint64_t{1} << log) < d) ++log;
    shift_ = 32 + log;
    const unsigned __int128 one = 1;
    multiplier_ = static_cast<std::uint64_t>(((one << shift_) + d - 1) / d);
  }
  std::uint32_t operator()(std::uint32_t n) const {
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(n) * multiplier_) >> shift_);
  }

 private:
  std::uint64_t multiplier_ = 0;
  int shift_ = 0;
};

// x div 255, exact for 0 <= x <= 255 * 255 (every blend sum).
inline std::uint32_t Div255(std::uint32_t x) {
  return (x + 1 + (x >> 8)) >> 8;
}

}  // namespace sw
