// Division by one fixed divisor without a divide instruction per pixel, and
// exact: for every numerator up to the stated largest one, n / d truncated.
#pragma once

#include <cstdint>

namespace sw {

class ExactDivider {
 public:
  // `largest` is the largest numerator that will be divided (at most 2^31).
  ExactDivider(std::uint32_t d, std::uint32_t largest) {
    // With 2^k >= largest * d and m = ceil(2^k / d), the error term
    // n * (m * d - 2^k) / (d * 2^k) stays below 1 / d for every n <= largest,
    // so floor(n * m / 2^k) is exact; and n * m < 2^64 for such k.
    shift_ = 0;
    while ((std::uint64_t{1} << shift_) < std::uint64_t{largest} * d) ++shift_;
    multiplier_ = ((std::uint64_t{1} << shift_) + d - 1) / d;
  }
  std::uint32_t operator()(std::uint32_t n) const {
    return static_cast<std::uint32_t>((n * multiplier_) >> shift_);
  }
  std::uint64_t Multiplier() const { return multiplier_; }
  int Shift() const { return shift_; }

 private:
  std::uint64_t multiplier_ = 0;
  int shift_ = 0;
};

// x div 255, exact for 0 <= x <= 255 * 255 (every blend sum).
inline std::uint32_t Div255(std::uint32_t x) {
  return (x + 1 + (x >> 8)) >> 8;
}

}  // namespace sw
