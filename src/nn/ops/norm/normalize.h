// Per-channel normalisation of images of up to four channels: (x - mean[c]) * scale[c], 8-bit
// input giving float output on the CPU. Unnormalize is its inverse, x / scale[c] + mean[c].
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

inline constexpr int kNormalizeChannels = 4;

// Both layers carry values for four channels only: a wider input is refused.
Result copyAtMostFourChannels(const LayerView& op);

struct QenN_NormalizeLayer {
  static constexpr ClassId kClassId = 0xED;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kNormalize;

  QenN_Layer base;
  std::array<float, kNormalizeChannels> mean{};
  std::array<float, kNormalizeChannels> scale{};
  std::array<uint32_t, 9> reserved{};

  static Result inferShape(const LayerView& op) { return copyAtMostFourChannels(op); }
};
static_assert(sizeof(QenN_NormalizeLayer) == 100);
QENN_ASSERT_OFFSET(QenN_NormalizeLayer, scale, 48);

struct QenN_UnnormalizeLayer {
  static constexpr ClassId kClassId = 0xFA;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kUnnormalize;

  QenN_Layer base;
  std::array<float, kNormalizeChannels> mean{};
  std::array<float, kNormalizeChannels> scale{};
  uint32_t reserved64 = 1;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyAtMostFourChannels(op); }
};
static_assert(sizeof(QenN_UnnormalizeLayer) == 100);

// Reads float or 8-bit input and always writes float.
struct QenN_NormalizeCpuEnv {
  static constexpr ClassId kClassId = 0x199;
  using Layer = QenN_NormalizeLayer;

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  Result forward(const Op<Layer>& op) const;
};
static_assert(sizeof(QenN_NormalizeCpuEnv) == 36);

}  // namespace zephyl::nn
