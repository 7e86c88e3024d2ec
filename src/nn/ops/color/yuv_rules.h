// The engine's colour arithmetic: full-range BT.601 (the JPEG factors) both ways, in 16.16 fixed
// point on bytes and in single precision on floats. The CPU, OpenCL and Vulkan forms all compute
// these; the factors live in nn/core/yuv_factors.h, which the Vulkan shaders include as well.
#pragma once

#include <algorithm>
#include <cstdint>

#include "nn/core/yuv_factors.h"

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
  static constexpr int32_t kRed = kQ16Red;
  static constexpr int32_t kGreenU = kQ16GreenU;
  static constexpr int32_t kGreenV = kQ16GreenV;
  static constexpr int32_t kBlue = kQ16Blue;
  static constexpr int32_t kHalf = kQ16Half;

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
    return {luma + kFloatRed * red, luma - kFloatGreenV * red - kFloatGreenU * blue,
            luma + kFloatBlue * blue};
  }
};

// 8421376 is 128 in Q16 plus the rounding half.
struct Q16ToYuv {
  static constexpr int32_t kChromaOffset = kQ16ChromaOffset;
  static uint8_t luma(Rgb<int32_t> p) {
    return saturate((kQ16LumaR * p.r + kQ16LumaG * p.g + kQ16LumaB * p.b + kQ16Half) >> 16);
  }
  static uint8_t u(Rgb<int32_t> p) {
    return saturate((kQ16UR * p.r + kQ16UG * p.g + kQ16UB * p.b + kChromaOffset) >> 16);
  }
  static uint8_t v(Rgb<int32_t> p) {
    return saturate((kQ16VR * p.r + kQ16VG * p.g + kQ16VB * p.b + kChromaOffset) >> 16);
  }
};

// The gray of the gray crops: the luma sum without its rounding half, so (0, 0, 255) is 29.
inline uint8_t grayOf(Rgb<int32_t> p) {
  return saturate((kQ16LumaR * p.r + kQ16LumaG * p.g + kQ16LumaB * p.b) >> 16);
}

// Floats on the 0..255 scale, clamped and truncated.
struct FloatToYuv {
  static uint8_t clamped(float value) {
    return static_cast<uint8_t>(std::clamp(value, 0.0F, 255.0F));
  }
  static uint8_t luma(Rgb<float> p) {
    return clamped(kFloatLumaR * p.r + kFloatLumaG * p.g + kFloatLumaB * p.b);
  }
  // Negative factors are added: x + (-a) y is x - a y to the bit.
  static uint8_t u(Rgb<float> p) {
    return clamped(kFloatChromaOffset + kFloatUR * p.r + kFloatUG * p.g + kFloatUB * p.b);
  }
  static uint8_t v(Rgb<float> p) {
    return clamped(kFloatChromaOffset + kFloatVR * p.r + kFloatVG * p.g + kFloatVB * p.b);
  }
};

}  // namespace zephyl::nn::color
