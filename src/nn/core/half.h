// IEEE 754 binary16 in software, so that every device is given the same bits.
#pragma once

#include <bit>
#include <cstdint>

namespace zephyl::nn {

// To the nearest, ties to even. Every NaN becomes 0x7FFF; from 65520 on the result is infinite.
constexpr uint16_t floatToHalf(float value) {
  constexpr uint32_t kInfinity = 0x7F800000U;
  constexpr uint32_t kOverflows = 0x477FF000U;
  constexpr uint32_t kSmallestNormal = 0x38800000U;  // 2^-14
  constexpr uint32_t kExponentGap = (127U - 15U) << 23;
  constexpr int kDroppedBits = 13;

  const auto bits = std::bit_cast<uint32_t>(value);
  const uint32_t magnitude = bits & 0x7FFFFFFFU;
  if (magnitude > kInfinity) return 0x7FFF;

  uint32_t half = 0x7C00;
  if (magnitude < kSmallestNormal) {
    // Floats just above 0.5 step by 2^-24 as subnormal halves do, so the addition rounds for us.
    half = std::bit_cast<uint32_t>(std::bit_cast<float>(magnitude) + 0.5F) -
           std::bit_cast<uint32_t>(0.5F);
  } else if (magnitude < kOverflows) {
    const uint32_t odd = (magnitude >> kDroppedBits) & 1U;
    half = (magnitude - kExponentGap + 0xFFFU + odd) >> kDroppedBits;
  }
  return static_cast<uint16_t>(half | ((bits >> 16) & 0x8000U));
}

// Exact.
constexpr float halfToFloat(uint16_t half) {
  const uint32_t exponent = (half >> 10) & 0x1FU;
  const uint32_t mantissa = half & 0x3FFU;
  uint32_t magnitude = 0;
  if (exponent == 0) {
    magnitude = std::bit_cast<uint32_t>(static_cast<float>(mantissa) * 0x1p-24F);
  } else {
    magnitude = (exponent == 0x1F ? 0xFFU : exponent + 127U - 15U) << 23 | mantissa << 13;
  }
  return std::bit_cast<float>(magnitude | (half & 0x8000U) << 16);
}

}  // namespace zephyl::nn
