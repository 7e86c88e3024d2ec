// How every 8-bit operator turns a wide sum into an output byte.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zephyl::nn {

// value / 2^shift, to the nearest with ties upward. Shifts outside 0 to 63 act as the nearer end.
constexpr int64_t roundingShift(int64_t value, int shift) {
  if (shift <= 0) return value;
  // Halving last keeps the rounding term from overflowing.
  const int64_t twice = value >> (std::min(shift, 63) - 1);
  return (twice >> 1) + (twice & 1);
}

// The real factor is multiplier / 2^shift.
struct Requantizer {
  int32_t multiplier = 1;
  int32_t shift = 0;
  int32_t zeroPoint = 0;

  constexpr uint8_t operator()(int32_t sum) const { return finish(int64_t{sum} * multiplier); }

  // For operators that have applied multipliers of their own, one to each input.
  constexpr uint8_t finish(int64_t scaled) const {
    const int64_t low = -int64_t{zeroPoint};
    return static_cast<uint8_t>(std::clamp(roundingShift(scaled, shift), low, low + 255) - low);
  }
};

}  // namespace zephyl::nn
