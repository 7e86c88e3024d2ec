// The inverse of every square H x W plane. Only the layer exists: no back end computes it.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

struct QenN_InverseLayer {
  static constexpr ClassId kClassId = 0x42C;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kInverse;
  static constexpr Count kOutputs = Count::atLeast(1);

  QenN_Layer base;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op);
};
static_assert(sizeof(QenN_InverseLayer) == 64);

}  // namespace zephyl::nn
