// 8-bit to float: each value q becomes scale * (q - zero point).
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

struct QenN_DequantizeLayer {
  static constexpr ClassId kClassId = 0x29;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kDequantize;

  QenN_Layer base;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_DequantizeLayer) == 64);

struct QenN_DequantizeCpuEnv {
  static constexpr ClassId kClassId = 0x33C;
  using Layer = QenN_DequantizeLayer;

  ClassTag tag;
  std::array<uint32_t, 8> unused{};

  // Takes scale and zero point from the input tensor, not the layer: with scale 0.5 and zero point
  // 128, q = 130 gives 1.0. Only the zero point's low byte counts, so 259 acts as 3.
  static Result forward(const Op<Layer>& op);
};
static_assert(sizeof(QenN_DequantizeCpuEnv) == 36);

}  // namespace zephyl::nn
