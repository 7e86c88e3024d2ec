// How a window operator pads its input: how much, and with what.
#pragma once

#include <algorithm>
#include <cstdint>

#include "imgcore/numeric.h"

namespace zephyl::nn {

enum class PadMode : uint32_t { kExplicit = 0, kSame = 1, kValid = 2, kExplicitToo = 3 };

constexpr bool isKnown(PadMode mode) { return mode <= PadMode::kExplicitToo; }

enum class QenN_PadType : uint32_t {
  kConstant = 0,
  kReflect = 1,    // c b | a b c
  kSymmetric = 2,  // b a | a b c
  kReplicate = 3,  // a a | a b c
};

// The pads of one axis.
struct PadPair {
  int32_t before = 0;
  int32_t after = 0;
};

// In the order in which two-dimensional layers store them.
struct Pads {
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;

  constexpr bool operator==(const Pads&) const = default;
  constexpr bool any() const { return *this != Pads{}; }
};

// The input positions that a dilated kernel spans, in 64 bits: stored words of any size fit.
constexpr int64_t effectiveKernel(int64_t kernel, int64_t dilation) {
  return (kernel - 1) * dilation + 1;
}

// SAME: just enough for ceil(length / stride) windows; an odd one goes behind. A stride of 0
// leaves the whole length as the remainder. A total beyond an int32 is held at its largest, which
// no window rule lets through.
constexpr PadPair samePadding(int32_t length, int32_t kernel, int32_t stride,
                              int32_t dilation = 1) {
  const int64_t rest = stride != 0 ? length % stride : length;
  const int64_t total =
      std::max<int64_t>(effectiveKernel(kernel, dilation) - (rest != 0 ? rest : stride), 0);
  const int32_t held = saturateCast<int32_t>(total);
  return {held / 2, held - held / 2};
}

inline constexpr int kConstantBorder = -1;

// The position inside 0 .. length - 1 that stands for `index`, or kConstantBorder. A pad wider
// than the input keeps reflecting.
constexpr int borderIndex(int index, int length, QenN_PadType type) {
  if (index >= 0 && index < length) return index;
  if (type == QenN_PadType::kReplicate) return std::clamp(index, 0, length - 1);
  if (type != QenN_PadType::kReflect && type != QenN_PadType::kSymmetric) return kConstantBorder;

  const int repeatsEdge = type == QenN_PadType::kSymmetric ? 1 : 0;
  const int period = 2 * (length - 1 + repeatsEdge);
  if (period == 0) return 0;
  const int phase = (index % period + period) % period;
  return phase < length ? phase : period - repeatsEdge - phase;
}

}  // namespace zephyl::nn
