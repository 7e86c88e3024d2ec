// The functions of one element that the activation operators apply, in one table: a float formula
// each, the program that computes it on OpenCL, and an 8-bit form where the operator has one. The
// fused activation of core/activation.h gives the first rows; CPU loops, OpenCL sources and shaders
// all take their arithmetic from here.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "imgcore/numeric.h"
#include "nn/core/activation.h"

namespace zephyl::nn {

enum class UnaryFunction : uint8_t {
  kRelu,
  kRelu6,
  kPrelu,
  kSigmoid,
  kTanh,
  kHardSwish,
  kHardSigmoid,
  kElu,
  kClamp,
};

// What a function reads besides x: the channel's slope or bounds, and the layer's constants.
struct UnaryArguments {
  float slope = 0.0F;
  float lower = 0.0F;
  float upper = 0.0F;
  float alpha = 0.0F;
  float beta = 0.0F;
};

// How an 8-bit tensor computes the function, if it can.
enum class ByteForm : uint8_t {
  kNone,
  kRequantized,  // integer arithmetic with the layer's multipliers and shifts
  kTable,        // the layer's 256 entries, one for each input byte
};

struct UnaryRow {
  UnaryFunction function;
  std::string_view name;
  std::string_view program;  // the OpenCL kernel, or empty for none
  ByteForm bytes;
};

inline constexpr UnaryRow kUnaryFunctions[] = {
    {UnaryFunction::kRelu, "relu", "relu", ByteForm::kRequantized},
    {UnaryFunction::kRelu6, "relu6", "", ByteForm::kNone},
    {UnaryFunction::kPrelu, "prelu", "relu", ByteForm::kRequantized},
    {UnaryFunction::kSigmoid, "sigmoid", "sigmoid", ByteForm::kTable},
    {UnaryFunction::kTanh, "tanh", "tanh", ByteForm::kTable},
    {UnaryFunction::kHardSwish, "hardswish", "hardswish", ByteForm::kRequantized},
    {UnaryFunction::kHardSigmoid, "HardSigmoid", "hardsigmoid", ByteForm::kNone},
    {UnaryFunction::kElu, "elu", "elu", ByteForm::kNone},
    {UnaryFunction::kClamp, "clamp", "clamp", ByteForm::kNone},
};

constexpr const UnaryRow& unaryRow(UnaryFunction function) {
  return kUnaryFunctions[static_cast<size_t>(function)];
}

namespace unary {

// exp(x) in single precision: x = n ln 2 + r with |r| <= ln 2 / 2, and a polynomial in r. The
// argument is clamped to where the result stays finite and normal; a NaN, which the clamp keeps,
// stays one through the polynomial, and its exponent is taken as 0.
inline float exponential(float x) {
  constexpr float kLimit = 88.3762626647949F;
  constexpr float kLog2e = 1.44269504088896341F;
  constexpr float kLn2High = 0.693359375F;  // ln 2 in two parts, the first exact in a few bits
  constexpr float kLn2Low = -2.12194440e-4F;
  x = std::clamp(x, -kLimit, kLimit);
  const float n = std::floor(x * kLog2e + 0.5F);
  const float r = x - n * kLn2High - n * kLn2Low;
  float p = 1.9875691500e-4F;
  p = p * r + 1.3981999507e-3F;
  p = p * r + 8.3334519073e-3F;
  p = p * r + 4.1665795894e-2F;
  p = p * r + 1.6666665459e-1F;
  p = p * r + 0.5F;
  const float mantissa = p * r * r + r + 1.0F;
  // 2^n in two factors built in the exponent field: n lies in -127 to 128, beyond one factor's
  // range, and each half stays a normal number.
  const auto whole = static_cast<int32_t>(std::isnan(n) ? 0.0F : n);
  const int32_t half = whole / 2;
  const auto powerOfTwo = [](int32_t e) { return std::bit_cast<float>((e + 127) << 23); };
  return mantissa * powerOfTwo(half) * powerOfTwo(whole - half);
}

}  // namespace unary

// The float formula, as the CPU computes elements that fill a group of four.
template <UnaryFunction Function>
float applyUnary(float x, const UnaryArguments& a) {
  using enum UnaryFunction;
  if constexpr (Function == kRelu) {
    return activate(x, Activation::kRelu);
  } else if constexpr (Function == kRelu6) {
    return activate(x, Activation::kRelu6);
  } else if constexpr (Function == kPrelu) {
    return activate(x, Activation::kPrelu, a.slope);
  } else if constexpr (Function == kSigmoid) {
    return 1.0F / (1.0F + unary::exponential(-x));
  } else if constexpr (Function == kTanh) {
    const float e = unary::exponential(2.0F * x);
    const float g = 1.0F / (e + 1.0F);
    return e * g - g;
  } else if constexpr (Function == kHardSwish) {
    return x * (1.0F / 6.0F) * std::min(std::max(x + 3.0F, 0.0F), 6.0F);
  } else if constexpr (Function == kHardSigmoid) {
    return std::max(std::min(std::fma(a.alpha, x, a.beta), 1.0F), 0.0F);
  } else if constexpr (Function == kElu) {
    return x > 0.0F ? x : a.alpha * (std::exp(x) - 1.0F);
  } else {
    return std::max(std::min(x, a.upper), a.lower);
  }
}

// The form of the last one to three elements of a run: the same function, with library
// arithmetic where the grouped form takes the polynomial.
template <UnaryFunction Function>
float applyUnaryTail(float x, const UnaryArguments& a) {
  using enum UnaryFunction;
  if constexpr (Function == kSigmoid) {
    return static_cast<float>(1.0 / (std::exp(-static_cast<double>(x)) + 1.0));
  } else if constexpr (Function == kTanh) {
    constexpr float kLimit = 88.3762626647949F;
    const float t = std::clamp(2.0F * x, -kLimit, kLimit);
    const auto e = static_cast<float>(std::exp(static_cast<double>(t)));
    return (e - 1.0F) / (e + 1.0F);
  } else if constexpr (Function == kHardSwish) {
    if (x <= -3.0F) return 0.0F;
    if (x >= 3.0F) return x;
    return x * (x + 3.0F) / 6.0F;
  } else {
    return applyUnary<Function>(x, a);
  }
}

// The 8-bit relu: the input's scale over the output's in Q22, from the input's zero point up.
struct ByteRelu {
  int32_t inZero;
  int32_t outZero;
  int32_t multiplier;

  static ByteRelu of(float inScale, int32_t inZero, float outScale, int32_t outZero) {
    constexpr double kUnit = 4194304.0;  // 2^22
    const double ratio = outScale != 0.0F ? double{inScale} * kUnit / double{outScale} : 0.0;
    return {inZero, outZero, saturateCast<int32_t>(ratio)};  // a NaN scale multiplies by 0
  }
  uint8_t operator()(uint8_t x) const {
    if (x < inZero) return static_cast<uint8_t>(std::clamp(outZero, 0, 255));
    const int64_t scaled = ((int64_t{x} - inZero) * multiplier + (1 << 21)) >> 22;
    return static_cast<uint8_t>(std::clamp<int64_t>(outZero + scaled, 0, 255));
  }
};

// The 8-bit prelu: slope multiplier below the zero point, `positive` above, both over 2^shift.
struct BytePrelu {
  int32_t inZero;
  int32_t outZero;
  int32_t positive;
  int32_t shift;

  uint8_t operator()(uint8_t x, int32_t slope) const {
    const int64_t d = int64_t{x} - inZero;
    const int64_t v = d < 0 ? slope * d : d * positive;
    // A stored shift past 62 leaves nothing of a product of 40 bits either way.
    const int32_t s = std::clamp(shift, 0, 62);
    const int64_t rounding = s > 0 ? int64_t{1} << (s - 1) : 0;
    const int64_t shifted = (v + rounding) >> s;
    return static_cast<uint8_t>(std::clamp<int64_t>(outZero + shifted, 0, 255));
  }
};

// The 8-bit hardswish: a gate g in 0 to 2^t from the multiplier G, times the input scaled by A.
struct ByteHardSwish {
  int32_t inZero;
  int32_t outZero;
  int32_t scale;  // A
  int32_t gate;   // G
  int32_t shift;  // t

  uint8_t operator()(uint8_t x) const {
    const int32_t t = std::clamp(shift, 1, 30);
    const int64_t d = int64_t{x} - inZero;
    const int64_t g = std::clamp<int64_t>((int64_t{1} << (t - 1)) + d * gate, 0, int64_t{1} << t);
    // A stored zero point and multipliers far from a real model's take the product past 64 bits;
    // 128 hold it exactly.
    const __int128 acc = __int128{g} * (d * scale) + (int64_t{1} << (2 * t - 1));
    const auto result =
        static_cast<int64_t>(std::clamp<__int128>(acc >> (2 * t), INT16_MIN, INT16_MAX));
    return static_cast<uint8_t>(std::clamp<int64_t>(result + outZero, 0, 255));
  }
};

}  // namespace zephyl::nn
