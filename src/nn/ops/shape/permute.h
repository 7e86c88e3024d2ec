// Permute: output axis i is input axis order[i], over N, C, H and W. The batch stays in front.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

using AxisOrder = std::array<int32_t, 4>;

struct QenN_PermuteLayer {
  static constexpr ClassId kClassId = 0x1D;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kPermute;

  QenN_Layer base;
  AxisOrder order = {0, 2, 3, 1};
  std::array<int32_t, 4> inputStrides{};  // these three from shape inference, as if dense
  std::array<int32_t, 4> outputStrides{};
  int32_t elementCount = 0;
  uint32_t orderLength = 4;
  uint32_t unused = 1;
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op);

  // The order in which elements really move. Only the first `orderLength` entries count, and the
  // axes that they leave out follow in turn; a length outside 1 to 4 is a plain copy. It fails when
  // that would move the batch or would not give the output's size.
  Result movement(const LayerView& op, AxisOrder& moved) const;
};
static_assert(sizeof(QenN_PermuteLayer) == 124);
QENN_ASSERT_OFFSET(QenN_PermuteLayer, orderLength, 84);

struct QenN_PermuteCpuEnv {
  static constexpr ClassId kClassId = 0xFD;
  using Layer = QenN_PermuteLayer;

  ClassTag tag;

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
};

struct QenN_PermuteOclEnv {
  static constexpr ClassId kClassId = 0x119;
  using Layer = QenN_PermuteLayer;
  static constexpr char kKernel[] = "permute";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_PermuteOclEnv) == 204);

}  // namespace zephyl::nn
