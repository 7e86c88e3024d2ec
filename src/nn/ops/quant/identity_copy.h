// A copy of one tensor into another, for nets that need the value in a second buffer.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

struct QenN_IdentityCopyLayer {
  static constexpr ClassId kClassId = 0x2B;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kIdentityCopy;
  static constexpr bool kInPlace = true;

  QenN_Layer base;
  std::array<uint32_t, 9> reserved{};

  static Result inferShape(const LayerView& op) { return copyNchw(op); }
};
static_assert(sizeof(QenN_IdentityCopyLayer) == 68);

struct QenN_IdentityCpuEnv {
  static constexpr ClassId kClassId = 0x71;
  using Layer = QenN_IdentityCopyLayer;

  ClassTag tag;
  std::array<uint32_t, 8> unused{};

  // Nothing to do when both tensors share their memory.
  static Result forward(const Op<Layer>& op);
};
static_assert(sizeof(QenN_IdentityCpuEnv) == 36);

}  // namespace zephyl::nn
