// The engine's colour arithmetic: full-range BT.601 (the JPEG factors) both ways, in 16.16 fixed
// point on bytes and in single precision on floats. The CPU, OpenCL and Vulkan forms all compute
// these, so they live in one place.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zephyl::nn::color {

template <class T>
struct Rgb {
  T r, g, b;
};

struct Yuv {
  uint8_t y, u, v;
};

inline uint8_t saturate(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Q16 with the rounding half folded into the luma. Arithmetic shifts keep negatives below 0.
struct Q16ToRgb {
  static constexpr int32_t kRed = 91881;     // 1.402
  static constexpr int32_t kGreenU = 22544;  // 0.344
  static constexpr int32_t kGreenV = 46793;  // 0.714
  static constexpr int32_t kBlue = 116130;   // 1.772
  static constexpr int32_t kHalf = 1 << 15;

  using Sample = uint8_t;
  static Rgb<uint8_t> convert(int y, int u, int v) {
    const int32_t luma = y * 65536 + kHalf;
    u -= 128;
    v -= 128;
    return {saturate((luma + kRed * v) >> 16), saturate((luma - kGreenU * u - kGreenV * v) >> 16),
            saturate((luma + kBlue * u) >> 16)};
  }
};

// Neither clamped nor scaled: values may leave 0..255.
struct FloatToRgb {
  using Sample = float;
  static Rgb<float> convert(int y, int u, int v) {
    const auto luma = static_cast<float>(y);
    const float blue = static_cast<float>(u) - 128.0F;
    const float red = static_cast<float>(v) - 128.0F;
    return {luma + 1.402F * red, luma - 0.71414F * red - 0.34414F * blue, luma + 1.772F * blue};
  }
};

// 8421376 is 128 in Q16 plus the rounding half.
struct Q16ToYuv {
  static constexpr int32_t kChromaOffset = 8421376;
  static uint8_t luma(Rgb<int32_t> p) {
    return saturate((19595 * p.r + 38470 * p.g + 7471 * p.b + 32768) >> 16);
  }
  static uint8_t u(Rgb<int32_t> p) {
    return saturate((-11056 * p.r - 21712 * p.g + 32768 * p.b + kChromaOffset) >> 16);
  }
  static uint8_t v(Rgb<int32_t> p) {
    return saturate((32768 * p.r - 27440 * p.g - 5328 * p.b + kChromaOffset) >> 16);
  }
};

// Floats on the 0..255 scale, clamped and truncated.
struct FloatToYuv {
  static uint8_t clamped(float value) {
    return static_cast<uint8_t>(std::clamp(value, 0.0F, 255.0F));
  }
  static uint8_t luma(Rgb<float> p) { return clamped(0.299F * p.r + 0.587F * p.g + 0.114F * p.b); }
  static uint8_t u(Rgb<float> p) {
    return clamped(128.0F - 0.1687F * p.r - 0.3313F * p.g + 0.5F * p.b);
  }
  static uint8_t v(Rgb<float> p) {
    return clamped(128.0F + 0.5F * p.r - 0.4187F * p.g - 0.0813F * p.b);
  }
};

}  // namespace zephyl::nn::color
