// Softmax along the channels, the height or the width: exp(x - max) over the sum of those terms.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_SoftmaxLayer {
  static constexpr ClassId kClassId = 0x6;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kSoftmax;

  QenN_Layer base;
  int32_t axis = Dims::kC;
  int32_t innerCount = 1;  // from shape inference: the elements behind the axis in memory order,
  int32_t outerCount = 1;  // and before it
  uint32_t unused = 0;
  // 8-bit: the weight of a value that many steps below the maximum. The images of float nets may
  // end before it.
  std::array<uint16_t, 256> exponentials{};
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op);
  // T[d] = round(2^15 * exp(-d * scale)), for an input of that scale.
  void fillExponentials(float inputScale);
  bool hasComputableAxis() const { return axis >= Dims::kC && axis <= Dims::kW; }
};
static_assert(sizeof(QenN_SoftmaxLayer) == 592);
QENN_ASSERT_OFFSET(QenN_SoftmaxLayer, exponentials, 48);

struct QenN_SoftmaxCpuEnv {
  static constexpr ClassId kClassId = 0x86;
  using Layer = QenN_SoftmaxLayer;
  static constexpr char kTypeError[] = "Error: Unsupported data element type.";

  ClassTag tag;
  std::array<WorkspaceOffset, 2> scratch{};  // the maxima and the sums
  std::array<uint32_t, 8> reserved{};

  Result forwardFloat(const Op<Layer>& op) const;
  Result forwardU8(const Op<Layer>& op) const;

  // Of each of the two areas: a float for every group of one batch item.
  static size_t scratchBytes(const Op<Layer>& op);
};
static_assert(sizeof(QenN_SoftmaxCpuEnv) == 44);

struct QenN_SoftmaxOclEnv {
  static constexpr ClassId kClassId = 0x81;
  using Layer = QenN_SoftmaxLayer;
  static constexpr uint32_t kGroupPerRow = 3;

  ClassTag tag;
  OclStep kernel;
  uint32_t widthMode = 0;  // becomes kGroupPerRow, and stays so, once init has seen long rows
  std::array<uint32_t, 31> reserved{};

  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_SoftmaxOclEnv) == 204);
QENN_ASSERT_OFFSET(QenN_SoftmaxOclEnv, widthMode, 76);

}  // namespace zephyl::nn
