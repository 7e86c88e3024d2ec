// Constant expansion: the input's channels followed by `added` channels of one fill value. Only
// the channel axis grows; the fill word holds an f32.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_ConstExpandLayer {
  static constexpr ClassId kClassId = 0x1BC;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kConstExpand;
  static constexpr int32_t kChannelAxis = 1;

  QenN_Layer base;
  float fill = 0.0F;
  int32_t added = 1;
  int32_t axis = 0;  // must be the channel axis
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;
  // The output's dims by the rule, or an error with `output` as it was.
  Result outputOf(const LayerView& op, Dims& output) const;
};
static_assert(sizeof(QenN_ConstExpandLayer) == 76);
QENN_ASSERT_OFFSET(QenN_ConstExpandLayer, axis, 40);

struct QenN_ConstExpandOclEnv {
  static constexpr ClassId kClassId = 0x1C2;
  using Layer = QenN_ConstExpandLayer;

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ConstExpandOclEnv) == 204);

}  // namespace zephyl::nn
