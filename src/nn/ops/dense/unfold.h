// Unfold: the patches that a window would visit, each laid out along the channels. Only the layer
// exists: no device computes it.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

struct QenN_UnfoldLayer {
  static constexpr ClassId kClassId = 0x3f5;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kUnfold;

  QenN_Layer base;
  uint32_t kernel_h = 1;
  uint32_t kernel_w = 1;
  uint32_t stride_h = 1;
  uint32_t stride_w = 1;
  uint32_t dilation_h = 1;
  uint32_t dilation_w = 1;
  int32_t pad_top = 0;
  int32_t pad_left = 0;
  int32_t pad_bottom = 0;
  int32_t pad_right = 0;
  uint32_t spatial = 0;  // 0: the patches as an H of oh * ow and a W of 1; 1: as oh x ow
  std::array<uint32_t, 7> reserved{};

  Result inferShape(const LayerView& op);
};
static_assert(sizeof(QenN_UnfoldLayer) == 104);
QENN_ASSERT_OFFSET(QenN_UnfoldLayer, pad_top, 56);
QENN_ASSERT_OFFSET(QenN_UnfoldLayer, spatial, 72);

}  // namespace zephyl::nn
