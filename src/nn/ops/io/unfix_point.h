// unfixPoint: the layer that may end a quantised net and turns its result into the caller's form.
#pragma once

#include <array>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

struct QenN_UnfixPointLayer {
  static constexpr ClassId kClassId = 613;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kUnfixPoint;
  static constexpr int32_t kCutsBorder = 4;

  QenN_Layer base;
  int32_t divisor = 1;
  int32_t mode = 0;
  uint8_t borderTop = 0;
  uint8_t borderBottom = 0;
  uint8_t borderLeft = 0;
  uint8_t borderRight = 0;
  std::array<uint32_t, 6> reserved{};

  // In these modes input and output may both be the caller's buffer.
  bool passesThrough() const { return mode >= 8 && mode <= 10; }

  Result inferShape(const LayerView& op) const {
    Dims dims = op.input().dims;
    if (mode == kCutsBorder) {
      dims.h -= borderTop + borderBottom;
      dims.w -= borderLeft + borderRight;
      if (dims.h < 1 || dims.w < 1) return Result::kBadArgument;
    }
    op.output().dims = dims;
    return Result::kOk;
  }
};
static_assert(sizeof(QenN_UnfixPointLayer) == 68);
QENN_ASSERT_OFFSET(QenN_UnfixPointLayer, borderTop, 40);

}  // namespace zephyl::nn
